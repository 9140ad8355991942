// The page side of events: the entry point the shell calls to deliver an
// event, the event support object, and helpers for subscribing and emitting.
(function() {
'use strict';

const BRIDGE = __TEMPLATE_bridge_object__;
const EVENT_OBJECT = __TEMPLATE_event_object__;
// The shell's listen command creates the registry and fills it; the page
// side only reads it and removes records.
const LISTENERS_OBJECT = '__internal_unstable_listeners_object_id__';
const LISTENERS_FUNCTION = '__internal_unstable_listeners_function_id__';

const bridge = window[BRIDGE];

function listener_record(event, event_id) {
    const registry = window[LISTENERS_OBJECT];
    if (!registry) {
        return undefined;
    }
    const by_id = registry[event];
    return by_id ? by_id[event_id] : undefined;
}

// Each listener gets an object of its own, so that a handler keeping the
// event sees its own id rather than the last listener's.
function deliver(event_data, event_ids) {
    for (const event_id of event_ids) {
        const record = listener_record(event_data.event, event_id);
        if (record) {
            bridge.runCallback(record.handlerId, Object.assign({}, event_data, {id: event_id}));
        }
    }
}

function unregisterListener(event, event_id) {
    const record = listener_record(event, event_id);
    if (record) {
        bridge.unregisterCallback(record.handlerId);
        delete window[LISTENERS_OBJECT][event][event_id];
    }
}

Object.defineProperty(window, LISTENERS_FUNCTION, {
    value: deliver,
    writable: false,
    configurable: false,
    enumerable: false,
});
Object.defineProperty(window, EVENT_OBJECT, {
    value: Object.freeze({unregisterListener: unregisterListener}),
    writable: false,
    configurable: false,
    enumerable: true,
});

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

function unlisten(event, event_id) {
    unregisterListener(event, event_id);
    return bridge.invoke('plugin:event|unlisten', {event: event, eventId: event_id});
}

// Resolves with a function that ends the subscription.
function listen(event, handler, options) {
    const handler_id = bridge.transformCallback(handler);
    return bridge
        .invoke('plugin:event|listen', {
            event: event,
            target: event_target(options && options.target),
            handler: handler_id,
        })
        .then(
            function(event_id) { return function() { return unlisten(event, event_id); }; },
            function(reason) {
                bridge.unregisterCallback(handler_id);
                throw reason;
            });
}

function once(event, handler, options) {
    let stop = null;
    let done = false;
    function handle_first(data) {
        if (done) {
            return;
        }
        done = true;
        if (stop) {
            stop();
        }
        handler(data);
    }
    function keep_stop(unlisten_fn) {
        stop = unlisten_fn;
        if (done) {
            unlisten_fn();
        }
        return unlisten_fn;
    }
    return listen(event, handle_first, options).then(keep_stop);
}

function emit(event, payload) {
    return bridge.invoke('plugin:event|emit', {event: event, payload: payload});
}

function emitTo(target, event, payload) {
    return bridge.invoke('plugin:event|emit_to', {
        target: event_target(target),
        event: event,
        payload: payload,
    });
}

bridge.plugins.event = Object.freeze({
    listen: listen,
    once: once,
    unlisten: unlisten,
    emit: emit,
    emitTo: emitTo,
});
})();
