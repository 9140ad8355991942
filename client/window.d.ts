export interface PhysicalSize {
    width: number;
    height: number;
}

export interface PhysicalPosition {
    x: number;
    y: number;
}

export declare function show(): Promise<void>;
export declare function hide(): Promise<void>;
export declare function setFocus(): Promise<void>;
export declare function unminimize(): Promise<void>;
export declare function title(): Promise<string>;
export declare function isVisible(): Promise<boolean>;
export declare function isFocused(): Promise<boolean>;
export declare function isMinimized(): Promise<boolean>;
export declare function isMaximized(): Promise<boolean>;
export declare function isFullscreen(): Promise<boolean>;
export declare function innerSize(): Promise<PhysicalSize>;
export declare function outerSize(): Promise<PhysicalSize>;
export declare function innerPosition(): Promise<PhysicalPosition>;
export declare function outerPosition(): Promise<PhysicalPosition>;
export declare function scaleFactor(): Promise<number>;
