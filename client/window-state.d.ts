export declare const StateFlags: Readonly<{
    SIZE: 1;
    POSITION: 2;
    MAXIMIZED: 4;
    VISIBLE: 8;
    DECORATIONS: 16;
    FULLSCREEN: 32;
    ALL: 63;
}>;

export declare function save(flags?: number): Promise<void>;
export declare function restore(label?: string, flags?: number): Promise<void>;
export declare function filename(): Promise<string>;
