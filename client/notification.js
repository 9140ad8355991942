// Native notifications.
import {invoke} from './core.js';
import {commands} from './names.js';

/** Shows a notification: a title alone, or a notification record. */
export async function sendNotification(options) {
    const record = typeof options === 'string' ? {title: options} : options;
    await invoke(commands.notify, {options: record === undefined ? {} : record});
}

export async function isPermissionGranted() {
    return (await invoke(commands.isPermissionGranted)) === true;
}

/** Resolves with "granted", "denied" or "default" (the user has not decided). */
export async function requestPermission() {
    const state = await invoke(commands.requestPermission);
    return state === 'prompt' || state === 'prompt-with-rationale' ? 'default' : state;
}
