import type {SERIALIZE_HOOK} from './names.js';

/** Any value that travels as JSON. */
export type JsonValue = null | boolean | number | string | JsonValue[] | {[key: string]: JsonValue};

/** A command's failure; `message` is the shell's own text. */
export declare class ShellError extends Error {
    constructor(message: string, command: string, value?: unknown);
    /** The command that failed. */
    readonly command: string;
    /** The error value as the shell sent it (as a rule the same text). */
    readonly value: unknown;
}

/** Thrown or rejected when the page runs outside the shell. */
export declare class OutsideShellError extends ShellError {
    constructor(command: string);
}

export declare function isInsideShell(): boolean;

export interface InvokeOptions {
    headers?: Record<string, string>;
}

export declare function invoke<T = unknown>(
    command: string, args?: unknown, options?: InvokeOptions): Promise<T>;

export declare class Channel<T = unknown> {
    constructor(onmessage?: ((message: T) => void) | null);
    /** The callback id that names the channel. */
    readonly id: number;
    onmessage: ((message: T) => void) | null;
    onend: (() => void) | null;
    /** Settles once the last value has been handed over, or when the channel is closed. */
    readonly ended: Promise<void>;
    close(): void;
    [SERIALIZE_HOOK](): string;
    toJSON(): string;
}

/** Who an event is for: a label alone means every window and web view of that label. */
export type EventTarget =
    | {kind: 'Any'}
    | {kind: 'App'}
    | {kind: 'AnyLabel' | 'Window' | 'Webview' | 'WebviewWindow'; label: string};

export interface Event<T> {
    event: string;
    payload: T;
    /** The event id of the listener this delivery is for. */
    id: number;
}

export type EventCallback<T> = (event: Event<T>) => void;
export type UnlistenFn = () => Promise<void>;

export interface ListenOptions {
    target?: EventTarget | string;
}

export declare function listen<T = unknown>(
    event: string, handler: EventCallback<T>, options?: ListenOptions): Promise<UnlistenFn>;
export declare function once<T = unknown>(
    event: string, handler: EventCallback<T>, options?: ListenOptions): Promise<UnlistenFn>;
export declare function emit(event: string, payload?: unknown): Promise<void>;
export declare function emitTo(
    target: EventTarget | string, event: string, payload?: unknown): Promise<void>;
