// Compiled by `tsc -p client` only: the declarations give pages typed results
// and events, and refuse wrong calls.
import {
    Channel,
    ShellError,
    deepLink,
    globalShortcut,
    invoke,
    listen,
    sendNotification,
    setBadge,
    updater,
    appWindow,
    windowState,
} from '../index.js';
import type {DownloadEvent, Event, ShortcutEvent} from '../index.js';

export async function usage(): Promise<void> {
    await setBadge(3);
    // @ts-expect-error the count is a number
    await setBadge('3');

    await sendNotification('Hello');
    await sendNotification({title: 'A', body: 'B', sound: 'NSUserNotificationDefaultSoundName'});
    // @ts-expect-error groupSummary is a boolean
    await sendNotification({groupSummary: 'yes'});

    const urls: string[] | null = await deepLink.getCurrent();
    const stop = await deepLink.onOpenUrl((links: string[]) => links.length);
    await stop();
    void urls;

    await globalShortcut.register('CommandOrControl+Shift+K', (e: ShortcutEvent) => {
        const state: 'Pressed' | 'Released' = e.state;
        void state;
    });
    // @ts-expect-error the handler receives a shortcut event, not a string
    await globalShortcut.register('k', (e: string) => e);
    const held: boolean = await globalShortcut.isRegistered('k');
    void held;

    await windowState.save(windowState.StateFlags.SIZE | windowState.StateFlags.POSITION);
    await windowState.restore();
    const file: string = await windowState.filename();
    void file;

    const update = await updater.check({timeout: 5000, headers: {'X-Channel': 'beta'}});
    if (update) {
        const version: string = update.version;
        void version;
        await update.downloadAndInstall((e: DownloadEvent) => {
            if (e.event === 'Progress') {
                const bytes: number = e.data.chunkLength;
                void bytes;
            } else if (e.event === 'Started') {
                const length: number | null = e.data.contentLength;
                void length;
            }
        });
        await update.close();
    }
    // @ts-expect-error an update check has no such option
    await updater.check({channel: 'beta'});

    const size = await appWindow.innerSize();
    const width: number = size.width;
    void width;

    const unlisten = await listen<{id: number}>('my-app://saved', (e: Event<{id: number}>) => {
        const id: number = e.payload.id;
        void id;
    });
    await unlisten();

    const channel = new Channel<number>((n: number) => n + 1);
    channel.close();
    const answer = await invoke<string>('plugin:app|version');
    answer.toUpperCase();

    try {
        await invoke('nope');
    } catch (e) {
        if (e instanceof ShellError) {
            const text: string = e.message;
            const command: string = e.command;
            void text;
            void command;
        }
    }
}
