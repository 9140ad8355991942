// The Brindlewick client library: import what the page needs from here.
export {
    Channel,
    OutsideShellError,
    ShellError,
    emit,
    emitTo,
    invoke,
    isInsideShell,
    listen,
    once,
} from './core.js';
export {setBadge} from './app.js';
export {isPermissionGranted, requestPermission, sendNotification} from './notification.js';
export * as app from './app.js';
export * as notification from './notification.js';
export * as deepLink from './deep-link.js';
export * as globalShortcut from './global-shortcut.js';
export * as windowState from './window-state.js';
export * as updater from './updater.js';
export * as appWindow from './window.js';
