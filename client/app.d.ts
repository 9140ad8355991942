/** Shows the unread count in the tray icon's tooltip; 0 or below clears it. */
export declare function setBadge(count: number): Promise<void>;
export declare function getName(): Promise<string>;
export declare function getVersion(): Promise<string>;
export declare function getIdentifier(): Promise<string>;
export declare function getShellVersion(): Promise<string>;
export declare function getBundleType(): Promise<string>;
