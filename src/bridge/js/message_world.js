// Runs in the shell's own script world of the documents that hold the bridge,
// the one place from which the ipc message handler can be reached: neither the
// page's scripts nor any frame without this script can post to it. The page's
// transport hands its requests over as events on the window; this script adds
// the invoke key, which the page never sees, and hands replies back the same way.
(function() {
'use strict';

const INVOKE_KEY = __TEMPLATE_invoke_key__;
const INVOKE_KEY_FIELD = __TEMPLATE_invoke_key_field__;
const REPLY_FIELD = __TEMPLATE_reply_field__;
const IPC_HANDLER = __TEMPLATE_ipc_handler__;
const REQUEST_EVENT = __TEMPLATE_message_request_event__;
const REPLY_EVENT = __TEMPLATE_message_reply_event__;
const MAX_TEXT = __TEMPLATE_max_message_text__;

const handler = window.webkit.messageHandlers[IPC_HANDLER];
const HEAD = '{' + JSON.stringify(INVOKE_KEY_FIELD) + ':' + JSON.stringify(INVOKE_KEY) + ',' +
    JSON.stringify(REPLY_FIELD) + ':true';

// As on the page's side, one reply event serves every reply; a fresh one is
// made only while the kept one is being dispatched.
const reply_event = new CustomEvent(REPLY_EVENT);

function hand_back(reply) {
    if (typeof reply !== 'string') {
        return;
    }
    if (reply_event.eventPhase !== Event.NONE) {
        window.dispatchEvent(new CustomEvent(REPLY_EVENT, {detail: reply}));
        return;
    }
    reply_event.initCustomEvent(REPLY_EVENT, false, false, reply);
    window.dispatchEvent(reply_event);
    reply_event.initCustomEvent(REPLY_EVENT, false, false, null);
}

function reply_failed(reason) {
    console.error('the shell\'s reply to a message could not be read: ' + reason);
}

// A request is taken (its event cancelled) only when it is a JSON object text
// within the bridge's body limit; anything longer is never copied further.
window.addEventListener(REQUEST_EVENT, function(event) {
    const text = event.detail;
    if (typeof text !== 'string' || text.length > MAX_TEXT || text[0] !== '{') {
        return;
    }
    event.preventDefault();
    const rest = text.slice(1);
    const reply = handler.postMessage(HEAD + (/^\s*}/.test(rest) ? '' : ',') + rest);
    if (reply !== null && typeof reply === 'object') {
        reply.then(hand_back, reply_failed);
    }
}, true);
})();
