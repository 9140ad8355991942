// Links of the brindlewick: scheme that opened or reached the shell.
import {invoke, listen} from './core.js';
import {commands, events} from './names.js';

/** The last batch of links the shell received, or null before the first. */
export function getCurrent() {
    return invoke(commands.deepLinkGetCurrent);
}

/** Calls `handler` with each new batch of links; resolves with the unlisten function. */
export function onOpenUrl(handler) {
    return listen(events.openUrl, (event) => handler(event.payload));
}
