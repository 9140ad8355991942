// Updates of the shell itself: check the feed, download with progress, install.
import {Channel, ShellError, invoke} from './core.js';
import {commands} from './names.js';

// The shell takes headers as [name, value] pairs.
function header_pairs(headers) {
    if (headers === undefined || headers === null) {
        return undefined;
    }
    if (Array.isArray(headers)) {
        return headers;
    }
    if (typeof headers.entries === 'function' && typeof headers.get === 'function') {
        return Array.from(headers.entries());
    }
    return Object.entries(headers);
}

function request_options(options, keys) {
    const args = {};
    for (const key of keys) {
        const value = key === 'headers' ? header_pairs(options?.headers) : options?.[key];
        if (value !== undefined) {
            args[key] = value;
        }
    }
    return args;
}

/** An update the feed offers; it holds the shell's handle until `close()`. */
export class Update {
    #bytes_rid = null;

    constructor(offer) {
        this.rid = offer.rid;
        this.currentVersion = offer.currentVersion;
        this.version = offer.version;
        this.date = offer.date;
        this.body = offer.body;
        this.rawJson = offer.rawJson;
    }

    // Runs a command that streams download events; resolves once the command
    // has answered and every event has reached `onEvent`.
    async #with_events(command, args, onEvent) {
        const channel = new Channel(onEvent);
        let answer;
        try {
            answer = await invoke(command, Object.assign(args, {onEvent: channel}));
        } catch (error) {
            channel.close();
            throw error;
        }
        await channel.ended;
        return answer;
    }

    /** Downloads the package and checks its signature; keeps it for `install()`. */
    async download(onEvent, options) {
        const bytes_rid = await this.#with_events(
            commands.updaterDownload,
            Object.assign({rid: this.rid}, request_options(options, ['headers', 'timeout'])),
            onEvent);
        const previous = this.#bytes_rid;
        this.#bytes_rid = bytes_rid;
        if (previous !== null) {
            await invoke(commands.resourcesClose, {rid: previous}).catch(() => {});
        }
    }

    /** Installs the downloaded package in place of the running bundle. */
    async install() {
        if (this.#bytes_rid === null) {
            throw new ShellError(
                'Brindlewick: download the update before installing it', commands.updaterInstall);
        }
        await invoke(commands.updaterInstall, {updateRid: this.rid, bytesRid: this.#bytes_rid});
        // The shell let go of the package once it was installed.
        this.#bytes_rid = null;
    }

    async downloadAndInstall(onEvent, options) {
        await this.#with_events(
            commands.updaterDownloadAndInstall,
            Object.assign({rid: this.rid}, request_options(options, ['headers', 'timeout'])),
            onEvent);
    }

    /** Releases the shell's handles of this update and of its downloaded package. */
    async close() {
        if (this.#bytes_rid !== null) {
            const bytes_rid = this.#bytes_rid;
            this.#bytes_rid = null;
            await invoke(commands.resourcesClose, {rid: bytes_rid}).catch(() => {});
        }
        await invoke(commands.resourcesClose, {rid: this.rid});
    }
}

/** Asks the update feed; resolves with the offered Update, or null when there is none. */
export async function check(options) {
    const offer = await invoke(
        commands.updaterCheck,
        request_options(options, ['headers', 'timeout', 'proxy', 'target', 'allowDowngrades']));
    return offer === null ? null : new Update(offer);
}
