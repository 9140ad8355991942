// System-wide key combinations, reported while another program is in front too.
import {Channel, invoke} from './core.js';
import {commands} from './names.js';

function list(shortcuts) {
    return Array.isArray(shortcuts) ? shortcuts : [shortcuts];
}

/**
 * Claims one combination or several; `handler` receives {shortcut, id, state}
 * with state "Pressed" or "Released" for each of them.
 */
export async function register(shortcuts, handler) {
    const channel = new Channel(handler);
    try {
        await invoke(commands.shortcutRegister, {shortcuts: list(shortcuts), handler: channel});
    } catch (error) {
        channel.close();
        throw error;
    }
}

export async function unregister(shortcuts) {
    await invoke(commands.shortcutUnregister, {shortcuts: list(shortcuts)});
}

export function isRegistered(shortcut) {
    return invoke(commands.shortcutIsRegistered, {shortcut});
}
