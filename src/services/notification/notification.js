// Puts a Notification of the web's shape in front of the shell's native
// notifications. Runs at document start, after the bridge object exists.
(function() {
'use strict';

const bridge = window[__TEMPLATE_bridge_object__];
if (!bridge || typeof bridge.invoke !== 'function') {
    return;
}
// Taken now, so that page code cannot swap them under the shim.
const invoke = bridge.invoke;
const transformCallback = bridge.transformCallback;
const unregisterCallback = bridge.unregisterCallback;
const EventTargetBase = window.EventTarget;
const EventType = window.Event;
const define = Object.defineProperty;
const PLUGIN = 'plugin:notification|';
const CHANNEL_PREFIX = __TEMPLATE_channel_prefix__;

let permission = 'default';
let writing = false;

function set_permission(value) {
    writing = true;
    try {
        Notification.permission = value;
    } finally {
        writing = false;
    }
}

function warn(error) {
    console.warn('notification: ' + error);
}

// A channel whose values reach `receive` in the order the shell sent them;
// it lets go of its callback after the end marker.
function open_channel(receive) {
    const waiting = new Map();
    let next = 0;
    let end = null;
    const id = transformCallback(function(delivery) {
        if (delivery === null || typeof delivery !== 'object') {
            return;
        }
        if (delivery.end) {
            end = delivery.index;
        } else {
            waiting.set(delivery.index, delivery.message);
        }
        while (waiting.has(next)) {
            const message = waiting.get(next);
            waiting.delete(next);
            next += 1;
            try {
                receive(message);
            } catch (error) {
                console.error(error);
            }
        }
        if (end !== null && next >= end) {
            unregisterCallback(id);
        }
    });
    return {id: id, value: CHANNEL_PREFIX + id};
}

const EVENT_TYPES = {show: true, click: true, close: true, error: true};

class Notification extends EventTargetBase {
    constructor(title, options) {
        super();
        const record = options || {};
        let sent = record;
        if (Object.isFrozen(record)) {
            // Already frozen by an earlier notification: its own title cannot be
            // written, so this one goes out with a copy that carries the new title.
            sent = Object.freeze(Object.assign({}, record, {title: title}));
        } else {
            record.title = title;
            Object.freeze(record);
        }
        define(this, 'title', {value: sent.title, enumerable: true});
        define(this, 'body', {value: typeof sent.body === 'string' ? sent.body : '', enumerable: true});
        define(this, 'tag', {value: typeof sent.tag === 'string' ? sent.tag : '', enumerable: true});
        define(this, 'data', {value: sent.extra === undefined ? null : sent.extra, enumerable: true});
        this.onshow = null;
        this.onclick = null;
        this.onclose = null;
        this.onerror = null;

        const self = this;
        const channel = open_channel(function(message) {
            if (message === null || typeof message !== 'object' || !EVENT_TYPES[message.type]) {
                return;
            }
            const event = new EventType(message.type, {cancelable: message.type === 'click'});
            if (message.type === 'click') {
                define(event, 'action', {value: message.action, enumerable: true});
                if (typeof message.reply === 'string') {
                    define(event, 'reply', {value: message.reply, enumerable: true});
                }
            } else if (message.type === 'close') {
                define(event, 'reason', {value: message.reason, enumerable: true});
            }
            const handler = self['on' + message.type];
            if (typeof handler === 'function') {
                handler.call(self, event);
            }
            self.dispatchEvent(event);
        });
        invoke(PLUGIN + 'notify', {options: sent, onEvent: channel.value}).catch(function(error) {
            unregisterCallback(channel.id);
            warn(error);
        });
    }
}

define(Notification, 'permission', {
    enumerable: true,
    get: function() {
        return permission;
    },
    set: function(value) {
        if (!writing) {
            throw new Error('Readonly property');
        }
        permission = value;
    },
});

Notification.requestPermission = function requestPermission() {
    return invoke(PLUGIN + 'request_permission').then(function(result) {
        set_permission(result === 'prompt' || result === 'prompt-with-rationale' ? 'default' : result);
        return result;
    });
};

window.Notification = Notification;

if (permission === 'default') {
    invoke(PLUGIN + 'is_permission_granted').then(function(granted) {
        set_permission(granted === null ? 'default' : granted ? 'granted' : 'denied');
    }, warn);
}
})();
