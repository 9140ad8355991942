// Zoom hot keys: the platform's modifier with "-", "=" or "+", and "0"; Control
// with the mouse wheel. Each change is sent to the shell.
(function() {
'use strict';

const bridge = window[__TEMPLATE_bridge_object__];
const OS_NAME = __TEMPLATE_os_name__;
const STEP = 0.2;
const MIN_LEVEL = 0.2;
const MAX_LEVEL = 10;

let level = 1;

function set_level(wanted) {
    const clamped = Math.min(MAX_LEVEL, Math.max(MIN_LEVEL, Math.round(wanted * 100) / 100));
    if (clamped === level) {
        return;
    }
    level = clamped;
    bridge.invoke('plugin:webview|set_webview_zoom', {value: level});
}

function has_modifier(event) { return OS_NAME === 'macos' ? event.metaKey : event.ctrlKey; }

window.addEventListener('keydown', function(event) {
    if (!has_modifier(event)) {
        return;
    }
    if (event.key === '-') {
        set_level(level - STEP);
    } else if (event.key === '=' || event.key === '+') {
        set_level(level + STEP);
    } else if (event.key === '0') {
        set_level(1);
    } else {
        return;
    }
    event.preventDefault();
});

window.addEventListener('wheel', function(event) {
    if (!event.ctrlKey || event.deltaY === 0) {
        return;
    }
    set_level(event.deltaY < 0 ? level + STEP : level - STEP);
    event.preventDefault();
}, {passive: false});
})();
