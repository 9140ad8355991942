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
export type {
    Event,
    EventCallback,
    EventTarget,
    InvokeOptions,
    JsonValue,
    ListenOptions,
    UnlistenFn,
} from './core.js';
export {setBadge} from './app.js';
export {isPermissionGranted, requestPermission, sendNotification} from './notification.js';
export type {NotificationOptions, Permission, Schedule} from './notification.js';
export type {ShortcutEvent, ShortcutHandler} from './global-shortcut.js';
export type {CheckOptions, DownloadEvent, DownloadOptions, UpdateOffer} from './updater.js';
export type {PhysicalPosition, PhysicalSize} from './window.js';
export * as app from './app.js';
export * as notification from './notification.js';
export * as deepLink from './deep-link.js';
export * as globalShortcut from './global-shortcut.js';
export * as windowState from './window-state.js';
export * as updater from './updater.js';
export * as appWindow from './window.js';
