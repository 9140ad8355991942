// The bridge object's postMessage: requests go to the ipc scheme with fetch;
// once that fails in a document, they go to the script message handler.
(function() {
'use strict';

const INVOKE_KEY = __TEMPLATE_invoke_key__;
const BRIDGE = __TEMPLATE_bridge_object__;
const SERIALIZE_HOOK = __TEMPLATE_serialize_hook__;
const INVOKE_KEY_FIELD = __TEMPLATE_invoke_key_field__;
const CALLBACK_HEADER = __TEMPLATE_callback_header__;
const ERROR_HEADER = __TEMPLATE_error_header__;
const INVOKE_KEY_HEADER = __TEMPLATE_invoke_key_header__;
const RESPONSE_STATUS_HEADER = __TEMPLATE_response_status_header__;
const IPC_SCHEME = __TEMPLATE_ipc_scheme__;
const IPC_HANDLER = __TEMPLATE_ipc_handler__;

const bridge = window[BRIDGE];

// The page reaches the web view's message handler through this frozen
// global, which the page cannot replace.
function forward_to_handler(text) { window.webkit.messageHandlers[IPC_HANDLER].postMessage(text); }
Object.defineProperty(window, IPC_HANDLER, {
    value: Object.freeze({postMessage: forward_to_handler}),
    writable: false,
    configurable: false,
    enumerable: false,
});
const message_handler = window[IPC_HANDLER];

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

function stringify(value) {
    return JSON.stringify(value, function(key, member) { return to_ipc_value(member); });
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
    if (headers instanceof Headers || Array.isArray(headers)) {
        return Object.fromEntries(new Headers(headers).entries());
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
    const envelope = {
        cmd: message.cmd,
        callback: message.callback,
        error: message.error,
        payload: message.payload,
        options: options,
    };
    envelope[INVOKE_KEY_FIELD] = INVOKE_KEY;
    message_handler.postMessage(stringify(envelope));
}

function media_type(response) {
    const value = response.headers.get('content-type') || '';
    return value.split(',')[0].split(';')[0].trim().toLowerCase();
}

function read_body(response) {
    switch (media_type(response)) {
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
    const headers = new Headers(message.options && message.options.headers);
    headers.set('Content-Type', encoded.content_type);
    headers.set(CALLBACK_HEADER, String(message.callback));
    headers.set(ERROR_HEADER, String(message.error));
    headers.set(INVOKE_KEY_HEADER, INVOKE_KEY);

    // Only a failed fetch means the scheme is unusable; a body that cannot be
    // read is that call's error, and resending it would run the command twice.
    fetch(bridge.convertFileSrc(message.cmd, IPC_SCHEME), {
        method: 'POST',
        body: encoded.body,
        headers: headers,
    })
        .then(
            function(response) {
                const target = response.headers.get(RESPONSE_STATUS_HEADER) === 'ok' ?
                    message.callback :
                    message.error;
                return read_body(response).then(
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

function postMessage(message) {
    send_or_fail(scheme_failed ? send_by_message : send_by_scheme, message);
}

Object.defineProperty(bridge, 'postMessage', {
    value: postMessage,
    writable: false,
    configurable: false,
    enumerable: true,
});
})();
