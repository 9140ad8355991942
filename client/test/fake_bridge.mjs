// A stand-in for the shell's injected bridge, as docs/page-bridge.md describes
// it: a callback registry, `invoke` that serialises its payload the way the
// shell's transport does, the event support object, and commands answered by
// the test's own handlers. A handler that throws a string is the shell's error.
import {
    BRIDGE_OBJECT,
    CHANNEL_PREFIX,
    EVENT_OBJECT,
    SERIALIZE_HOOK,
    SHELL_FLAG,
    commands,
} from '../names.js';

export function remove_fake_bridge() {
    delete globalThis[BRIDGE_OBJECT];
    delete globalThis[EVENT_OBJECT];
    delete globalThis[SHELL_FLAG];
}

export function install_fake_bridge(handlers = {}) {
    const callbacks = new Map();
    const calls = [];
    const listeners = [];  // the shell's listener table: {event, eventId, handler}
    const registry = {};   // the page-side listener records
    let next_id = 1;
    let next_event_id = 100;

    const replacer = function(key, value) {
        const original = this[key];
        if (original !== null && typeof original === 'object' &&
            typeof original[SERIALIZE_HOOK] === 'function') {
            return original[SERIALIZE_HOOK]();
        }
        return value;
    };

    const builtin = {
        [commands.listen]: (args) => {
            const eventId = next_event_id++;
            listeners.push({event: args.event, eventId, handler: args.handler, target: args.target});
            (registry[args.event] ??= {})[eventId] = {target: args.target, handlerId: args.handler};
            return eventId;
        },
        [commands.unlisten]: (args) => {
            const at = listeners.findIndex((l) => l.event === args.event && l.eventId === args.eventId);
            if (at >= 0) listeners.splice(at, 1);
            return null;
        },
    };

    const bridge = {
        plugins: {},
        metadata: {currentWindow: {label: 'main'}, currentWebview: {label: 'main'}},
        callbacks,
        transformCallback(fn, once) {
            const id = next_id++;
            callbacks.set(id, (data) => {
                if (once) callbacks.delete(id);
                return fn && fn(data);
            });
            return id;
        },
        unregisterCallback(id) {
            callbacks.delete(id);
        },
        runCallback(id, data) {
            const callback = callbacks.get(id);
            if (callback) callback(data);
        },
        invoke(cmd, payload = {}, options) {
            const args = JSON.parse(JSON.stringify(payload, replacer));
            calls.push({cmd, args, options});
            const handler = handlers[cmd] ?? builtin[cmd];
            return new Promise((resolve, reject) => {
                setImmediate(async () => {
                    if (!handler) {
                        reject('Command ' + cmd + ' not allowed by ACL');
                        return;
                    }
                    try {
                        resolve(await handler(args));
                    } catch (error) {
                        reject(error);
                    }
                });
            });
        },
    };

    globalThis[SHELL_FLAG] = true;
    globalThis[BRIDGE_OBJECT] = bridge;
    globalThis[EVENT_OBJECT] = {
        unregisterListener(event, eventId) {
            const record = registry[event]?.[eventId];
            if (record) {
                bridge.unregisterCallback(record.handlerId);
                delete registry[event][eventId];
            }
        },
    };

    return {
        bridge,
        calls,
        callbacks,
        listeners,
        registry,
        commands_called: () => calls.map((c) => c.cmd),
        // The shell's emission to every target.
        emit(event, payload) {
            for (const l of listeners.filter((x) => x.event === event)) {
                if (registry[event]?.[l.eventId]) {
                    bridge.runCallback(l.handler, {event, payload, id: l.eventId});
                }
            }
        },
        // Deliveries on a channel given as a command argument.
        channel_id(argument) {
            if (typeof argument !== 'string' || !argument.startsWith(CHANNEL_PREFIX)) {
                throw new Error('not a channel argument: ' + JSON.stringify(argument));
            }
            return Number(argument.slice(CHANNEL_PREFIX.length));
        },
        send(argument, index, message) {
            bridge.runCallback(this.channel_id(argument), {message, index});
        },
        end(argument, index) {
            bridge.runCallback(this.channel_id(argument), {end: true, index});
        },
    };
}

export const settle = async () => {
    for (let i = 0; i < 5; i += 1) {
        await new Promise((resolve) => setImmediate(resolve));
    }
};
