// The application's own facts and the unread count.
import {invoke} from './core.js';
import {commands} from './names.js';

/** Shows the unread count in the tray icon's tooltip; 0 or below clears it. */
export async function setBadge(count) {
    await invoke(commands.setBadge, {count});
}

export function getName() {
    return invoke(commands.appName);
}

export function getVersion() {
    return invoke(commands.appVersion);
}

export function getIdentifier() {
    return invoke(commands.appIdentifier);
}

export function getShellVersion() {
    return invoke(commands.appShellVersion);
}

export function getBundleType() {
    return invoke(commands.appBundleType);
}
