import type {UnlistenFn} from './core.js';

export declare function getCurrent(): Promise<string[] | null>;
export declare function onOpenUrl(handler: (urls: string[]) => void): Promise<UnlistenFn>;
