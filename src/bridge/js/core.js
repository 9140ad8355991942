// The bridge object and its core functions. Runs first at document start,
// before any other injected script and before the page's own scripts.
(function() {
'use strict';

const BRIDGE = __TEMPLATE_bridge_object__;
const SHELL_FLAG = __TEMPLATE_shell_flag__;
const PATTERN_PROPERTY = __TEMPLATE_pattern_property__;
const FREEZE_PROTOTYPE = __TEMPLATE_freeze_prototype__;
const LABEL = __TEMPLATE_webview_label__;
const QUEUE_INTERVAL_MS = 50;

function define_constant(target, name, value) {
    Object.defineProperty(target, name, {
        value: value,
        writable: false,
        configurable: false,
        enumerable: true,
    });
}

function deep_freeze(value) {
    for (const key of Object.getOwnPropertyNames(value)) {
        const member = value[key];
        if (member !== null && typeof member === 'object') {
            deep_freeze(member);
        }
    }
    return Object.freeze(value);
}

if (!Object.prototype.hasOwnProperty.call(window, SHELL_FLAG)) {
    define_constant(window, SHELL_FLAG, true);
}
if (window[BRIDGE] === undefined) {
    define_constant(window, BRIDGE, {plugins: {}});
}
const bridge = window[BRIDGE];

if (FREEZE_PROTOTYPE) {
    Object.freeze(Object.prototype);
}

define_constant(bridge, PATTERN_PROPERTY, deep_freeze({pattern: 'brownfield'}));

define_constant(bridge, 'ipc', Object.freeze(function ipc(message) {
    const pattern = bridge[PATTERN_PROPERTY].pattern;
    if (pattern === 'brownfield') {
        bridge.postMessage(message);
    } else {
        console.error('unknown bridge pattern "' + pattern + '"; the message was not sent');
    }
}));

const callbacks = new Map();

// One cell for every draw: a typed array per call is a costly allocation.
// The random source is looked up once; each lookup goes through the page's
// global object.
const cell = new Uint32Array(1);
const get_random_values = window.crypto.getRandomValues.bind(window.crypto);

function draw_callback_id() {
    for (;;) {
        get_random_values(cell);
        if (!callbacks.has(cell[0])) {
            return cell[0];
        }
    }
}

function transformCallback(callback, once) {
    const id = draw_callback_id();
    callbacks.set(id, function(data) {
        if (once) {
            callbacks.delete(id);
        }
        if (callback) {
            return callback(data);
        }
    });
    return id;
}

function unregisterCallback(id) { callbacks.delete(id); }

function runCallback(id, data) {
    const callback = callbacks.get(id);
    if (callback) {
        callback(data);
    } else {
        console.warn(
            'no callback is registered under id ' + id + '; the page may have been reloaded ' +
            'while the shell was still working on a request');
    }
}

// The shell delivers callback values as runCallbacks([[id, data], ...]): a
// script of that one-argument shape is read by the engine's JSON reader
// instead of being compiled, which makes each delivery several times cheaper.
function runCallbacks(deliveries) {
    for (const delivery of deliveries) {
        try {
            runCallback(delivery[0], delivery[1]);
        } catch (e) {
            console.error(e);
        }
    }
}

function convertFileSrc(path, protocol) {
    return (protocol === undefined ? 'asset' : protocol) + '://localhost/' +
        encodeURIComponent(path);
}

// Calls made before the transport exists wait here and leave in call order;
// once something waits, later calls queue behind it so the order holds.
const queue = [];
let queue_timer = null;

function transport_ready() {
    return typeof bridge.ipc === 'function' && typeof bridge.postMessage === 'function';
}

function drain_queue() {
    queue_timer = null;
    if (!transport_ready()) {
        queue_timer = setTimeout(drain_queue, QUEUE_INTERVAL_MS);
        return;
    }
    while (queue.length > 0) {
        bridge.ipc(queue.shift());
    }
}

function send(message) {
    if (queue.length === 0 && transport_ready()) {
        bridge.ipc(message);
        return;
    }
    queue.push(message);
    if (queue_timer === null) {
        queue_timer = setTimeout(drain_queue, QUEUE_INTERVAL_MS);
    }
}

function invoke(cmd, payload, options) {
    return new Promise(function(resolve, reject) {
        const callback = transformCallback(function(data) {
            resolve(data);
            unregisterCallback(error);
        }, true);
        const error = transformCallback(function(data) {
            reject(data);
            unregisterCallback(callback);
        }, true);
        send({
            cmd: cmd,
            callback: callback,
            error: error,
            payload: payload === undefined ? {} : payload,
            options: options,
        });
    });
}

define_constant(bridge, 'transformCallback', transformCallback);
define_constant(bridge, 'unregisterCallback', unregisterCallback);
define_constant(bridge, 'runCallback', runCallback);
define_constant(bridge, 'runCallbacks', runCallbacks);
define_constant(bridge, 'callbacks', callbacks);
define_constant(bridge, 'convertFileSrc', convertFileSrc);
define_constant(bridge, 'invoke', invoke);
define_constant(
    bridge, 'metadata',
    deep_freeze({currentWindow: {label: LABEL}, currentWebview: {label: LABEL}}));
})();
