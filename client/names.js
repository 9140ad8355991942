// Every name this library shares with the shell: the bridge's globals, the
// command keys and the event names. They are the ones docs/page-bridge.md
// lists, and client/test/names.test.mjs holds this file to that document.

/** The read-only flag that is `true` inside the shell. */
export const SHELL_FLAG = 'isBrindlewick';
/** The bridge object. */
export const BRIDGE_OBJECT = '__BRINDLEWICK__';
/** The event support object, with `unregisterListener(event, eventId)`. */
export const EVENT_OBJECT = '__BRINDLEWICK_EVENTS__';
/** An argument with a method of this name is sent as what the method returns. */
export const SERIALIZE_HOOK = '__BRINDLEWICK_TO_IPC__';
/** A channel argument is this prefix followed by the channel's callback id. */
export const CHANNEL_PREFIX = '__CHANNEL__:';

export const commands = Object.freeze({
    setBadge: 'set_badge',

    listen: 'plugin:event|listen',
    unlisten: 'plugin:event|unlisten',
    emit: 'plugin:event|emit',
    emitTo: 'plugin:event|emit_to',

    notify: 'plugin:notification|notify',
    isPermissionGranted: 'plugin:notification|is_permission_granted',
    requestPermission: 'plugin:notification|request_permission',
    registerActionTypes: 'plugin:notification|register_action_types',

    deepLinkGetCurrent: 'plugin:deep-link|get_current',

    shortcutRegister: 'plugin:global-shortcut|register',
    shortcutUnregister: 'plugin:global-shortcut|unregister',
    shortcutIsRegistered: 'plugin:global-shortcut|is_registered',

    windowStateSave: 'plugin:window-state|save_window_state',
    windowStateRestore: 'plugin:window-state|restore_state',
    windowStateFilename: 'plugin:window-state|filename',

    updaterCheck: 'plugin:updater|check',
    updaterDownload: 'plugin:updater|download',
    updaterInstall: 'plugin:updater|install',
    updaterDownloadAndInstall: 'plugin:updater|download_and_install',
    resourcesClose: 'plugin:resources|close',

    appName: 'plugin:app|name',
    appVersion: 'plugin:app|version',
    appIdentifier: 'plugin:app|identifier',
    appShellVersion: 'plugin:app|shell_version',
    appBundleType: 'plugin:app|bundle_type',

    windowShow: 'plugin:window|show',
    windowHide: 'plugin:window|hide',
    windowSetFocus: 'plugin:window|set_focus',
    windowUnminimize: 'plugin:window|unminimize',
    windowTitle: 'plugin:window|title',
    windowIsVisible: 'plugin:window|is_visible',
    windowIsFocused: 'plugin:window|is_focused',
    windowIsMinimized: 'plugin:window|is_minimized',
    windowIsMaximized: 'plugin:window|is_maximized',
    windowIsFullscreen: 'plugin:window|is_fullscreen',
    windowInnerSize: 'plugin:window|inner_size',
    windowOuterSize: 'plugin:window|outer_size',
    windowInnerPosition: 'plugin:window|inner_position',
    windowOuterPosition: 'plugin:window|outer_position',
    windowScaleFactor: 'plugin:window|scale_factor',
});

export const events = Object.freeze({
    openUrl: 'deep-link://new-url',
});
