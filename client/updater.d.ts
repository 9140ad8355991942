import type {JsonValue} from './core.js';

export type HeaderList = [string, string][] | Record<string, string> | {entries(): Iterable<[string, string]>; get(name: string): string | null};

export interface CheckOptions {
    headers?: HeaderList;
    /** Milliseconds, for each request to the feed. */
    timeout?: number;
    proxy?: string;
    target?: string;
    allowDowngrades?: boolean;
}

export interface DownloadOptions {
    headers?: HeaderList;
    /** Milliseconds. */
    timeout?: number;
}

export type DownloadEvent =
    | {event: 'Started'; data: {contentLength: number | null}}
    | {event: 'Progress'; data: {chunkLength: number}}
    | {event: 'Finished'};

export interface UpdateOffer {
    rid: number;
    currentVersion: string;
    version: string;
    date: string | null;
    body: string | null;
    rawJson: JsonValue;
}

export declare class Update implements UpdateOffer {
    constructor(offer: UpdateOffer);
    readonly rid: number;
    readonly currentVersion: string;
    readonly version: string;
    readonly date: string | null;
    readonly body: string | null;
    readonly rawJson: JsonValue;
    download(onEvent?: (event: DownloadEvent) => void, options?: DownloadOptions): Promise<void>;
    install(): Promise<void>;
    downloadAndInstall(onEvent?: (event: DownloadEvent) => void, options?: DownloadOptions): Promise<void>;
    close(): Promise<void>;
}

export declare function check(options?: CheckOptions): Promise<Update | null>;
