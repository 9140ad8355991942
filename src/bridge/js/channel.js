// The page side of channels. The shell delivers {message, index} for each
// value and {end: true, index: count} when the command drops the channel; large
// values are fetched first, so they can arrive after later ones. A channel
// object puts them back in order and is passed to a command as an argument.
(function() {
'use strict';

const BRIDGE = __TEMPLATE_bridge_object__;
const SERIALIZE_HOOK = __TEMPLATE_serialize_hook__;
const CHANNEL_PREFIX = '__CHANNEL__:';

const bridge = window[BRIDGE];

function open(onmessage) {
    const waiting = new Map();
    let next_index = 0;
    let end_index = null;

    const channel = {
        id: 0,
        onmessage: onmessage || null,
        onend: null,
        close: function() { bridge.unregisterCallback(channel.id); },
    };
    channel[SERIALIZE_HOOK] = function() { return CHANNEL_PREFIX + channel.id; };

    channel.id = bridge.transformCallback(function(delivery) {
        if (delivery.end) {
            end_index = delivery.index;
        } else {
            waiting.set(delivery.index, delivery.message);
        }
        while (waiting.has(next_index)) {
            const message = waiting.get(next_index);
            waiting.delete(next_index);
            next_index += 1;
            if (channel.onmessage) {
                channel.onmessage(message);
            }
        }
        if (end_index !== null && next_index >= end_index) {
            channel.close();
            if (channel.onend) {
                channel.onend();
            }
        }
    });
    return channel;
}

bridge.plugins.channel = Object.freeze({open: open});
})();
