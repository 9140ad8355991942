// Native notifications.
import {invoke, Channel} from './core.js';
import {commands} from './names.js';

const listeners = new Set();

/**
 * Calls `handler` with each event of the notifications this page sends:
 * {type: 'show' | 'click' | 'close' | 'error', id, tag, extra}, with `action`
 * on a click ('' for the notification itself, else the action's id), `reply`
 * when the user typed one, and `reason` on a close. Returns a function that
 * stops the calls.
 */
export function onNotificationEvent(handler) {
    listeners.add(handler);
    return () => {
        listeners.delete(handler);
    };
}

function tell(event) {
    for (const handler of [...listeners]) {
        try {
            handler(event);
        } catch (error) {
            console.error(error);
        }
    }
}

/** Shows a notification: a title alone, or a notification record. */
export async function sendNotification(options) {
    const record = typeof options === 'string' ? {title: options} : options;
    const channel = new Channel(tell);
    try {
        await invoke(commands.notify, {options: record === undefined ? {} : record, onEvent: channel});
    } catch (error) {
        channel.close();
        throw error;
    }
}

/** Keeps action types that notifications name by their `actionTypeId`. */
export async function registerActionTypes(types) {
    await invoke(commands.registerActionTypes, {types});
}

export async function isPermissionGranted() {
    return (await invoke(commands.isPermissionGranted)) === true;
}

/** Resolves with "granted", "denied" or "default" (the user has not decided). */
export async function requestPermission() {
    const state = await invoke(commands.requestPermission);
    return state === 'prompt' || state === 'prompt-with-rationale' ? 'default' : state;
}
