// Puts a Notification of the web's shape in front of the shell's native
// notifications. Runs at document start, after the bridge object exists.
(function() {
'use strict';

const bridge = window[__TEMPLATE_bridge_object__];
if (!bridge || typeof bridge.invoke !== 'function') {
    return;
}
// Taken now, so that page code cannot swap the function under the shim.
const invoke = bridge.invoke;
const PLUGIN = 'plugin:notification|';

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

function Notification(title, options) {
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
    invoke(PLUGIN + 'notify', {options: sent}).catch(warn);
}

Object.defineProperty(Notification, 'permission', {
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
