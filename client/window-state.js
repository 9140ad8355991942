// The window geometry the shell saves at exit and restores at start.
import {BRIDGE_OBJECT, commands} from './names.js';
import {invoke} from './core.js';

/** Which aspects a save or restore covers; combine with |. */
export const StateFlags = Object.freeze({
    SIZE: 1,
    POSITION: 2,
    MAXIMIZED: 4,
    VISIBLE: 8,
    DECORATIONS: 16,
    FULLSCREEN: 32,
    ALL: 63,
});

function with_flags(args, flags) {
    return flags === undefined ? args : Object.assign(args, {flags});
}

/** Writes every window's state to the state file now. */
export async function save(flags) {
    await invoke(commands.windowStateSave, with_flags({}, flags));
}

/** Applies the saved state to a window, by default this page's. */
export async function restore(label, flags) {
    const own = globalThis[BRIDGE_OBJECT]?.metadata?.currentWindow?.label;
    await invoke(commands.windowStateRestore, with_flags({label: label ?? own ?? 'main'}, flags));
}

/** The state file's name. */
export function filename() {
    return invoke(commands.windowStateFilename);
}
