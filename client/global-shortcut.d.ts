export interface ShortcutEvent {
    /** The canonical text, e.g. "shift+super+KeyK". */
    shortcut: string;
    id: number;
    state: 'Pressed' | 'Released';
}

export type ShortcutHandler = (event: ShortcutEvent) => void;

export declare function register(shortcuts: string | string[], handler: ShortcutHandler): Promise<void>;
export declare function unregister(shortcuts: string | string[]): Promise<void>;
export declare function isRegistered(shortcut: string): Promise<boolean>;
