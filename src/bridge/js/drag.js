// Drag regions: a left-button press in a region moves the window. On macOS a
// double click in a region that ends where it began also toggles maximise.
//
// Along the event's path, innermost first: a clickable element without the
// attribute blocks; "false" blocks; "deep" makes the element and everything in
// it a region; "" or "true" makes the element a region for presses directly on
// it, and has no say about presses on its descendants.
(function() {
'use strict';

const bridge = window[__TEMPLATE_bridge_object__];
const OS_NAME = __TEMPLATE_os_name__;
const ATTRIBUTE = 'data-brindlewick-drag-region';

const CLICKABLE_TAGS = new Set([
    'A',
    'BUTTON',
    'INPUT',
    'SELECT',
    'TEXTAREA',
    'LABEL',
    'SUMMARY',
    'OPTION',
]);
const INTERACTIVE_ROLES = new Set([
    'button',
    'link',
    'checkbox',
    'radio',
    'switch',
    'tab',
    'menuitem',
    'menuitemcheckbox',
    'menuitemradio',
    'option',
    'textbox',
    'searchbox',
    'combobox',
    'listbox',
    'slider',
    'spinbutton',
    'treeitem',
    'gridcell',
]);

function is_clickable(element) {
    if (CLICKABLE_TAGS.has(element.tagName)) {
        return true;
    }
    if (element.isContentEditable) {
        return true;
    }
    const tab_index = element.getAttribute('tabindex');
    if (tab_index !== null && tab_index.trim() !== '-1') {
        return true;
    }
    const role = element.getAttribute('role');
    return role !== null && INTERACTIVE_ROLES.has(role.trim().toLowerCase());
}

function in_drag_region(event) {
    const path = event.composedPath();
    for (let i = 0; i < path.length; i += 1) {
        const element = path[i];
        if (!element || typeof element.getAttribute !== 'function') {
            continue;
        }
        const value = element.getAttribute(ATTRIBUTE);
        if (value === null) {
            if (is_clickable(element)) {
                return false;
            }
            continue;
        }
        if (value === 'false') {
            return false;
        }
        if (value === 'deep') {
            return true;
        }
        if ((value === '' || value === 'true') && i === 0) {
            return true;
        }
    }
    return false;
}

let pressed_at = null;

document.addEventListener('mousedown', function(event) {
    if (event.button !== 0 || !in_drag_region(event)) {
        return;
    }
    if (event.detail === 1) {
        bridge.invoke('plugin:window|start_dragging');
    } else if (event.detail === 2 && OS_NAME === 'macos') {
        pressed_at = {x: event.clientX, y: event.clientY};
    }
});

document.addEventListener('mouseup', function(event) {
    const start = pressed_at;
    pressed_at = null;
    if (start !== null && event.button === 0 && event.clientX === start.x &&
        event.clientY === start.y) {
        bridge.invoke('plugin:window|internal_toggle_maximize');
    }
});
})();
