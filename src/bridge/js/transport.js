// The bridge object's postMessage: requests go to the ipc scheme with fetch;
// once that fails in a document, they go to the script message handler.
(function() {
'use strict';

const INVOKE_KEY = __TEMPLATE_invoke_key__;
const BRIDGE = __TEMPLATE_bridge_object__;
const SERIALIZE_HOOK = __TEMPLATE_serialize_hook__;
const CALLBACK_HEADER = __TEMPLATE_callback_header__;
const ERROR_HEADER = __TEMPLATE_error_header__;
const INVOKE_KEY_HEADER = __TEMPLATE_invoke_key_header__;
const RESPONSE_STATUS_HEADER = __TEMPLATE_response_status_header__;
const IPC_SCHEME = __TEMPLATE_ipc_scheme__;
const IPC_HANDLER = __TEMPLATE_ipc_handler__;
const REQUEST_EVENT = __TEMPLATE_message_request_event__;
const REPLY_EVENT = __TEMPLATE_message_reply_event__;
const MAX_TEXT = __TEMPLATE_max_message_text__;

const bridge = window[BRIDGE];

// Everything that sees the invoke key is taken now, before any page script
// runs: a page that later replaces fetch, JSON.stringify, Headers or the
// WebKit message handler's postMessage cannot read the key from a request.
const native_fetch = window.fetch;
const native_stringify = JSON.stringify;
const native_parse = JSON.parse;
const native_then = Promise.prototype.then;
const NativeHeaders = window.Headers;
const NativeBlob = window.Blob;
const blob_bytes = NativeBlob.prototype.arrayBuffer;
const apply = Reflect.apply;
const create_record = Object.create;
const NativeCustomEvent = window.CustomEvent;
const dispatch = window.dispatchEvent;
const add_listener = window.addEventListener;

// Request header names in the form fetch reports them, so that a header the
// page gave is replaced rather than joined.
const CONTENT_TYPE = 'content-type';
const CALLBACK_NAME = CALLBACK_HEADER.toLowerCase();
const ERROR_NAME = ERROR_HEADER.toLowerCase();
const INVOKE_KEY_NAME = INVOKE_KEY_HEADER.toLowerCase();
// A reply is "[[id,value]]" for runCallbacks; an answer that comes as a
// script (or never, for a message the shell dropped) has none.
apply(add_listener, window, [REPLY_EVENT, function(event) {
    if (typeof event.detail === 'string') {
        bridge.runCallbacks(native_parse(event.detail));
    }
}, true]);

// The message handler lives in the shell's own script world, which alone
// adds the invoke key: requests go to it as events on the window, and one it
// takes is cancelled. A text over the bridge's body limit is refused here,
// before anything copies it.
//
// One request event is made once and dispatched again for each request: a new
// event per request gets a wrapper in each script world, which cost 10 to 15
// microseconds of each message's round trip. A fresh event is made only while
// the kept one is itself being dispatched (a request sent from a listener of it).
const request_event = new NativeCustomEvent(REQUEST_EVENT, {cancelable: true});
const init_event = NativeCustomEvent.prototype.initCustomEvent;
const event_phase = Object.getOwnPropertyDescriptor(window.Event.prototype, 'eventPhase').get;
const NOT_DISPATCHING = window.Event.NONE;

function hand_over(text) {
    if (apply(event_phase, request_event, []) !== NOT_DISPATCHING) {
        const event = new NativeCustomEvent(REQUEST_EVENT, {detail: text, cancelable: true});
        return apply(dispatch, window, [event]);
    }
    apply(init_event, request_event, [REQUEST_EVENT, false, true, text]);
    const not_taken = apply(dispatch, window, [request_event]);
    // The kept event does not hold on to the text, which may be megabytes.
    apply(init_event, request_event, [REQUEST_EVENT, false, true, null]);
    return not_taken;
}

function forward_to_handler(text) {
    if (typeof text !== 'string') {
        throw new TypeError('a message to the shell must be a string');
    }
    if (text.length > MAX_TEXT) {
        throw new RangeError('the message is longer than the shell takes (' + MAX_TEXT + ' bytes)');
    }
    if (hand_over(text)) {
        throw new Error('the shell\'s message handler "' + IPC_HANDLER + '" is not available here');
    }
}
Object.defineProperty(window, IPC_HANDLER, {
    value: Object.freeze({postMessage: forward_to_handler}),
    writable: false,
    configurable: false,
    enumerable: false,
});

function to_ipc_value(value) {
    if (value !== null && typeof value === 'object') {
        if (typeof value[SERIALIZE_HOOK] === 'function') {
            value = value[SERIALIZE_HOOK]();
        }
        if (value instanceof Map) {
            return Object.fromEntries(value);
        }
        if (value instanceof Uint8Array) {
            return Array.from(value);
        }
        if (value instanceof ArrayBuffer) {
            return Array.from(new Uint8Array(value));
        }
    }
    return value;
}

// True when JSON.stringify gives the same text without the replacer: plain
// objects, arrays and primitives, nothing with the serialisation hook or
// toJSON. Most payloads are such, and skipping the replacer's call per member
// makes them several times cheaper to send.
function is_plain(value, depth) {
    if (value === null || typeof value !== 'object') {
        return true;
    }
    if (depth > 32 || typeof value[SERIALIZE_HOOK] === 'function' ||
        typeof value.toJSON === 'function') {
        return false;
    }
    if (Array.isArray(value)) {
        for (let i = 0; i < value.length; ++i) {
            if (!is_plain(value[i], depth + 1)) {
                return false;
            }
        }
        return true;
    }
    const proto = Object.getPrototypeOf(value);
    if (proto !== Object.prototype && proto !== null) {
        return false;
    }
    for (const key in value) {
        if (!is_plain(value[key], depth + 1)) {
            return false;
        }
    }
    return true;
}

function stringify(value) {
    if (is_plain(value, 0)) {
        return native_stringify(value);
    }
    return native_stringify(value, function(key, member) { return to_ipc_value(member); });
}

// Byte payloads travel as the request body; a plain array is taken as a
// list of byte values rather than being turned into comma-separated text.
function encode_payload(payload) {
    if (payload instanceof ArrayBuffer || ArrayBuffer.isView(payload)) {
        return {content_type: 'application/octet-stream', body: payload};
    }
    if (Array.isArray(payload)) {
        return {content_type: 'application/octet-stream', body: Uint8Array.from(payload)};
    }
    return {content_type: 'application/json', body: stringify(payload)};
}

function plain_headers(headers) {
    if (headers === undefined || headers === null) {
        return headers;
    }
    if (headers instanceof NativeHeaders || Array.isArray(headers)) {
        return Object.fromEntries(new NativeHeaders(headers).entries());
    }
    return headers;
}

let scheme_failed = false;

function send_by_message(message) {
    const options = Object.assign({}, message.options);
    if (options.headers !== undefined) {
        options.headers = plain_headers(options.headers);
    }
    options.customProtocolIpcBlocked = true;
    // The key is joined to the text in the shell's script world: serialisation
    // may run page code (toJSON, the serialisation hook), which must not see it.
    const text = stringify({
        cmd: message.cmd,
        callback: message.callback,
        error: message.error,
        payload: message.payload,
        options: options,
    });
    if (typeof text !== 'string' || text[0] !== '{') {
        throw new TypeError('the request did not serialise to a JSON object');
    }
    forward_to_handler(text);
}

function media_type(headers) {
    const value = headers.get('content-type') || '';
    // The shell's own answers carry a bare media type.
    if (value === 'application/json' || value === 'application/octet-stream') {
        return value;
    }
    return value.split(',')[0].split(';')[0].trim().toLowerCase();
}

function read_body(response, headers) {
    switch (media_type(headers)) {
        case 'application/json':
            return response.json();
        case 'text/plain':
            return response.text();
        default:
            return response.arrayBuffer();
    }
}

function send_by_scheme(message) {
    const encoded = encode_payload(message.payload);
    // A record without a prototype: no setter of the page's sees the key.
    const headers = create_record(null);
    const given = message.options && message.options.headers;
    if (given !== undefined && given !== null) {
        for (const [name, value] of new NativeHeaders(given)) {
            headers[name] = value;
        }
    }
    headers[CONTENT_TYPE] = encoded.content_type;
    headers[CALLBACK_NAME] = String(message.callback);
    headers[ERROR_NAME] = String(message.error);
    headers[INVOKE_KEY_NAME] = INVOKE_KEY;

    // Without a prototype as well: fetch reads many members of its options
    // (signal, cache, mode ...), and a getter the page put on Object.prototype
    // for one of them would run with these options, and their key, at hand.
    const init = create_record(null);
    init.method = 'POST';
    init.body = encoded.body;
    init.headers = headers;

    // Only a failed fetch means the scheme is unusable; a body that cannot be
    // read is that call's error, and resending it would run the command twice.
    native_fetch(bridge.convertFileSrc(message.cmd, IPC_SCHEME), init)
        .then(
            function(response) {
                const answer_headers = response.headers;
                const target = answer_headers.get(RESPONSE_STATUS_HEADER) === 'ok' ?
                    message.callback :
                    message.error;
                // Not returned: nothing waits on the outer promise, and
                // adopting the inner one would cost two more engine turns.
                read_body(response, answer_headers).then(
                    function(body) { bridge.runCallback(target, body); },
                    function(reason) { bridge.runCallback(message.error, String(reason)); });
            },
            function(reason) {
                console.warn(
                    'the ipc scheme could not be reached (' + reason + '); ' +
                    'this document now sends its requests through the message handler');
                scheme_failed = true;
                send_or_fail(send_by_message, message);
            });
}

// A request that cannot even be sent (a value that does not stringify, a
// header the page gave that is not valid) fails that call alone.
function send_or_fail(sender, message) {
    try {
        sender(message);
    } catch (reason) {
        bridge.runCallback(message.error, String(reason));
    }
}

function send(message) {
    send_or_fail(scheme_failed ? send_by_message : send_by_scheme, message);
}

// A Blob or File payload is sent as its bytes, read first: the engine is
// never handed a Blob body for the ipc scheme.
function postMessage(message) {
    if (message.payload instanceof NativeBlob) {
        apply(native_then, apply(blob_bytes, message.payload, []), [
            function(bytes) {
                message.payload = new Uint8Array(bytes);
                send(message);
            },
            function(reason) { bridge.runCallback(message.error, String(reason)); },
        ]);
        return;
    }
    send(message);
}

Object.defineProperty(bridge, 'postMessage', {
    value: postMessage,
    writable: false,
    configurable: false,
    enumerable: true,
});
})();
