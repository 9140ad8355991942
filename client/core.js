// Calls, events and channels over the shell's page bridge.
import {
    BRIDGE_OBJECT,
    CHANNEL_PREFIX,
    EVENT_OBJECT,
    SERIALIZE_HOOK,
    SHELL_FLAG,
    commands,
} from './names.js';

/** A command's failure: `message` is the shell's own text. */
export class ShellError extends Error {
    constructor(message, command, value) {
        super(message);
        this.name = 'ShellError';
        this.command = command;
        this.value = value;
    }
}

/** The page is not inside the Brindlewick shell, so nothing can reach it. */
export class OutsideShellError extends ShellError {
    constructor(command) {
        super(
            'Brindlewick: ' + command + ' needs the Brindlewick shell, but this page runs ' +
                'outside it (window.' + BRIDGE_OBJECT + ' is missing)',
            command, undefined);
        this.name = 'OutsideShellError';
    }
}

/** Whether the page runs inside the shell. */
export function isInsideShell() {
    return globalThis[SHELL_FLAG] === true && typeof globalThis[BRIDGE_OBJECT] === 'object';
}

// The bridge is looked up at each use: the shell defines it before any page
// script runs, and a page outside the shell gets a clear error per call.
function bridge_for(what) {
    const bridge = globalThis[BRIDGE_OBJECT];
    if (bridge === null || typeof bridge !== 'object' || typeof bridge.invoke !== 'function') {
        throw new OutsideShellError(what);
    }
    return bridge;
}

function error_text(value) {
    if (typeof value === 'string') {
        return value;
    }
    if (value instanceof Error) {
        return value.message;
    }
    try {
        const text = JSON.stringify(value);
        return text === undefined ? String(value) : text;
    } catch {
        return String(value);
    }
}

/**
 * Calls a command of the shell. Resolves with its answer; rejects with a
 * ShellError holding the shell's error text.
 */
export async function invoke(command, args, options) {
    const bridge = bridge_for(command);
    try {
        return await bridge.invoke(command, args === undefined ? {} : args, options);
    } catch (value) {
        throw value instanceof ShellError ? value : new ShellError(error_text(value), command, value);
    }
}

/**
 * A stream of values from one command to this page. Pass it as a command's
 * channel argument; `onmessage` receives the values in the order the command
 * sent them and `onend` runs once after the last.
 */
export class Channel {
    #bridge;
    #waiting = new Map();
    #next_index = 0;
    #end_index = null;
    #open = true;
    #settle_ended;

    constructor(onmessage) {
        this.#bridge = bridge_for('a channel');
        this.onmessage = onmessage || null;
        this.onend = null;
        /** Settles when the command has sent its last value or the channel was closed. */
        this.ended = new Promise((resolve) => {
            this.#settle_ended = resolve;
        });
        this.id = this.#bridge.transformCallback((delivery) => this.#receive(delivery));
    }

    #receive(delivery) {
        if (!this.#open || delivery === null || typeof delivery !== 'object') {
            return;
        }
        if (delivery.end) {
            this.#end_index = delivery.index;
        } else {
            this.#waiting.set(delivery.index, delivery.message);
        }
        while (this.#open && this.#waiting.has(this.#next_index)) {
            const message = this.#waiting.get(this.#next_index);
            this.#waiting.delete(this.#next_index);
            this.#next_index += 1;
            if (this.onmessage) {
                this.onmessage(message);
            }
        }
        if (this.#open && this.#end_index !== null && this.#next_index >= this.#end_index) {
            this.close();
            if (this.onend) {
                this.onend();
            }
        }
    }

    /** Stops listening; values the command sends later are dropped. */
    close() {
        if (!this.#open) {
            return;
        }
        this.#open = false;
        this.#waiting.clear();
        this.#bridge.unregisterCallback(this.id);
        this.#settle_ended();
    }

    [SERIALIZE_HOOK]() {
        return CHANNEL_PREFIX + this.id;
    }

    toJSON() {
        return CHANNEL_PREFIX + this.id;
    }
}

// A label alone stands for every window and web view of that label.
function event_target(target) {
    if (target === undefined || target === null) {
        return {kind: 'Any'};
    }
    if (typeof target === 'string') {
        return {kind: 'AnyLabel', label: target};
    }
    return target;
}

/**
 * Calls `handler` with {event, payload, id} for each emission of `event`.
 * Resolves with a function that ends the subscription.
 */
export async function listen(event, handler, options) {
    const bridge = bridge_for(commands.listen);
    const handler_id = bridge.transformCallback(handler);
    let event_id;
    try {
        event_id = await invoke(commands.listen, {
            event,
            target: event_target(options && options.target),
            handler: handler_id,
        });
    } catch (error) {
        bridge.unregisterCallback(handler_id);
        throw error;
    }
    let listening = true;
    return async function unlisten() {
        if (!listening) {
            return;
        }
        listening = false;
        const support = globalThis[EVENT_OBJECT];
        if (support && typeof support.unregisterListener === 'function') {
            support.unregisterListener(event, event_id);
        }
        bridge.unregisterCallback(handler_id);
        await invoke(commands.unlisten, {event, eventId: event_id});
    };
}

/** Like listen, for the first emission only. */
export async function once(event, handler, options) {
    let stop = null;
    let done = false;
    const unlisten = await listen(event, (data) => {
        if (done) {
            return;
        }
        done = true;
        if (stop) {
            stop().catch(() => {});
        }
        handler(data);
    }, options);
    stop = unlisten;
    if (done) {
        await unlisten();
    }
    return unlisten;
}

/** Emits `event` to every listener of every page. */
export async function emit(event, payload) {
    await invoke(commands.emit, {event, payload});
}

/** Emits `event` to the listeners of one target (a label or a target object). */
export async function emitTo(target, event, payload) {
    await invoke(commands.emitTo, {target: event_target(target), event, payload});
}
