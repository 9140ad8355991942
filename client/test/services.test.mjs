import assert from 'node:assert/strict';
import {afterEach, test} from 'node:test';

import {
    ShellError,
    app,
    appWindow,
    deepLink,
    globalShortcut,
    isPermissionGranted,
    notification,
    requestPermission,
    sendNotification,
    setBadge,
    updater,
    windowState,
} from '../index.js';
import {install_fake_bridge, remove_fake_bridge} from './fake_bridge.mjs';

afterEach(remove_fake_bridge);

test('each wrapper sends its command with its arguments and answers typed', async (t) => {
    const cases = [
        [() => setBadge(3), 'set_badge', {count: 3}, null, undefined],
        // Each notification's events come on a channel of its own (the fake's first callback id).
        [() => sendNotification('Hi'), 'plugin:notification|notify',
         {options: {title: 'Hi'}, onEvent: '__CHANNEL__:1'}, null, undefined],
        [() => sendNotification(), 'plugin:notification|notify',
         {options: {}, onEvent: '__CHANNEL__:1'}, null, undefined],
        [() => sendNotification({title: 'A', body: 'B', sound: 'x'}), 'plugin:notification|notify',
         {options: {title: 'A', body: 'B', sound: 'x'}, onEvent: '__CHANNEL__:1'}, null, undefined],
        [() => notification.registerActionTypes([{id: 't', actions: [{id: 'a', title: 'A'}]}]),
         'plugin:notification|register_action_types',
         {types: [{id: 't', actions: [{id: 'a', title: 'A'}]}]}, null, undefined],
        [isPermissionGranted, 'plugin:notification|is_permission_granted', {}, true, true],
        [isPermissionGranted, 'plugin:notification|is_permission_granted', {}, null, false],
        [requestPermission, 'plugin:notification|request_permission', {}, 'granted', 'granted'],
        [requestPermission, 'plugin:notification|request_permission', {}, 'prompt', 'default'],
        [requestPermission, 'plugin:notification|request_permission', {}, 'prompt-with-rationale',
         'default'],
        [deepLink.getCurrent, 'plugin:deep-link|get_current', {}, null, null],
        [deepLink.getCurrent, 'plugin:deep-link|get_current', {}, ['brindlewick://a'],
         ['brindlewick://a']],
        [() => globalShortcut.unregister('k'), 'plugin:global-shortcut|unregister',
         {shortcuts: ['k']}, null, undefined],
        [() => globalShortcut.isRegistered('cmd+k'), 'plugin:global-shortcut|is_registered',
         {shortcut: 'cmd+k'}, false, false],
        [() => windowState.save(), 'plugin:window-state|save_window_state', {}, null, undefined],
        [() => windowState.save(windowState.StateFlags.SIZE | windowState.StateFlags.POSITION),
         'plugin:window-state|save_window_state', {flags: 3}, null, undefined],
        [() => windowState.restore(), 'plugin:window-state|restore_state', {label: 'main'}, null,
         undefined],
        [() => windowState.restore('other', 63), 'plugin:window-state|restore_state',
         {label: 'other', flags: 63}, null, undefined],
        [windowState.filename, 'plugin:window-state|filename', {}, '.window-state.json',
         '.window-state.json'],
        [app.getVersion, 'plugin:app|version', {}, '0.1.0', '0.1.0'],
        [app.getName, 'plugin:app|name', {}, 'Brindlewick', 'Brindlewick'],
        [app.getIdentifier, 'plugin:app|identifier', {}, 'com.brindlewick.desktop',
         'com.brindlewick.desktop'],
        [appWindow.show, 'plugin:window|show', {}, null, undefined],
        [appWindow.setFocus, 'plugin:window|set_focus', {}, null, undefined],
        [appWindow.innerSize, 'plugin:window|inner_size', {}, {width: 1200, height: 820},
         {width: 1200, height: 820}],
        [appWindow.isVisible, 'plugin:window|is_visible', {}, true, true],
    ];
    for (const [call, command, args, answer, expected] of cases) {
        await t.test(`${command} ${JSON.stringify(args)} -> ${JSON.stringify(answer)}`, async () => {
            const fake = install_fake_bridge({[command]: () => answer});
            assert.deepEqual(await call(), expected);
            assert.deepEqual(fake.calls.map((c) => [c.cmd, c.args]), [[command, args]]);
        });
    }
});

test('wrappers reject with the shell text of a refusal or argument error', async () => {
    install_fake_bridge({
        set_badge: () => {
            throw 'invalid args `count` for command `set_badge`: invalid type: string "3", expected i64';
        },
    });
    await assert.rejects(setBadge('3'), {
        name: 'ShellError',
        command: 'set_badge',
        message: 'invalid args `count` for command `set_badge`: invalid type: string "3", expected i64',
    });
    await assert.rejects(windowState.save(),
                         {message: 'Command plugin:window-state|save_window_state not allowed by ACL'});
});

test('a registered shortcut reports presses and releases to its handler', async () => {
    let channel;
    const fake = install_fake_bridge({
        'plugin:global-shortcut|register': (args) => {
            channel = args.handler;
            return null;
        },
    });
    const seen = [];
    await globalShortcut.register('CommandOrControl+Shift+K', (e) => seen.push(e));
    assert.deepEqual(fake.calls[0].args.shortcuts, ['CommandOrControl+Shift+K']);
    const pressed = {shortcut: 'shift+super+KeyK', id: 570949661, state: 'Pressed'};
    const released = {...pressed, state: 'Released'};
    fake.send(channel, 0, pressed);
    fake.send(channel, 1, released);
    assert.deepEqual(seen, [pressed, released]);
    // Unregistering ends the shell's channel, which lets go of the handler.
    fake.end(channel, 2);
    assert.equal(fake.callbacks.size, 0);
});

test('a refused shortcut leaves no handler behind', async () => {
    const fake = install_fake_bridge({
        'plugin:global-shortcut|register': () => {
            throw 'Found empty token while parsing hotkey: Shift+';
        },
    });
    await assert.rejects(globalShortcut.register(['Shift+'], () => {}),
                         {message: 'Found empty token while parsing hotkey: Shift+'});
    assert.equal(fake.callbacks.size, 0);
});

test('onOpenUrl hands each batch of links to the handler', async () => {
    const fake = install_fake_bridge();
    const batches = [];
    const stop = await deepLink.onOpenUrl((urls) => batches.push(urls));
    assert.deepEqual(fake.calls[0].args.event, 'deep-link://new-url');
    fake.emit('deep-link://new-url', ['brindlewick://a']);
    fake.emit('deep-link://new-url', ['brindlewick://b', 'brindlewick://c']);
    assert.deepEqual(batches, [['brindlewick://a'], ['brindlewick://b', 'brindlewick://c']]);
    await stop();
    fake.emit('deep-link://new-url', ['brindlewick://d']);
    assert.equal(batches.length, 2);
});

const OFFER = {
    rid: 5,
    currentVersion: '0.1.0',
    version: '0.2.0',
    date: '2026-12-16T08:00:00Z',
    body: 'New things',
    rawJson: {version: '0.2.0'},
};

// The updater's commands as the shell runs them: download events on the
// channel, then the answer, and the channel's end after the command returns.
function updater_shell(overrides = {}) {
    const fake = install_fake_bridge({
        'plugin:updater|check': () => OFFER,
        'plugin:updater|download': (args) => {
            fake.send(args.onEvent, 1, {event: 'Progress', data: {chunkLength: 3}});
            fake.send(args.onEvent, 0, {event: 'Started', data: {contentLength: 3}});
            setImmediate(() => {
                fake.send(args.onEvent, 2, {event: 'Finished'});
                fake.end(args.onEvent, 3);
            });
            return 9;
        },
        'plugin:updater|install': () => null,
        'plugin:resources|close': () => null,
        ...overrides,
    });
    return fake;
}

test('check answers null when there is no update and converts its options', async () => {
    const fake = install_fake_bridge({'plugin:updater|check': () => null});
    assert.equal(await updater.check(), null);
    await updater.check({headers: {'X-Channel': 'beta'}, timeout: 500, allowDowngrades: true});
    await updater.check({headers: [['A', '1'], ['A', '2']], proxy: 'http://127.0.0.1:3128',
                         target: 'linux-x86_64'});
    assert.deepEqual(fake.calls.map((c) => c.args), [
        {},
        {headers: [['X-Channel', 'beta']], timeout: 500, allowDowngrades: true},
        {headers: [['A', '1'], ['A', '2']], proxy: 'http://127.0.0.1:3128', target: 'linux-x86_64'},
    ]);
});

test('an update downloads with its events in order, then installs what it downloaded', async () => {
    const fake = updater_shell();
    const update = await updater.check();
    assert.ok(update instanceof updater.Update);
    assert.deepEqual({...update}, OFFER);

    await assert.rejects(update.install(), {
        name: 'ShellError',
        message: 'Brindlewick: download the update before installing it',
    });
    const events = [];
    await update.download((e) => events.push(e), {timeout: 1000});
    // Every event has arrived by the time the download resolves.
    assert.deepEqual(events, [
        {event: 'Started', data: {contentLength: 3}},
        {event: 'Progress', data: {chunkLength: 3}},
        {event: 'Finished'},
    ]);
    const download = fake.calls.find((c) => c.cmd === 'plugin:updater|download');
    assert.equal(download.args.rid, 5);
    assert.equal(download.args.timeout, 1000);

    await update.install();
    assert.deepEqual(fake.calls.at(-1), {cmd: 'plugin:updater|install',
                                         args: {updateRid: 5, bytesRid: 9}, options: undefined});
    // The installed package's id went with the install: another install needs another download.
    await assert.rejects(update.install(), /download the update before installing it/);
    await update.close();
    assert.deepEqual(fake.calls.at(-1).args, {rid: 5});
    assert.equal(fake.callbacks.size, 0);
});

test('closing an update releases its downloaded package too', async () => {
    const fake = updater_shell();
    const update = await updater.check();
    await update.download();
    await update.close();
    assert.deepEqual(
        fake.calls.filter((c) => c.cmd === 'plugin:resources|close').map((c) => c.args.rid), [9, 5]);
});

test('a failed download and install rejects with the shell text and stops listening', async () => {
    let channel;
    const fake = updater_shell({
        'plugin:updater|download_and_install': (args) => {
            channel = args.onEvent;
            fake.send(channel, 0, {event: 'Finished'});
            throw 'The signature was created with a different key than the one provided';
        },
    });
    const update = await updater.check();
    const events = [];
    await assert.rejects(update.downloadAndInstall((e) => events.push(e)), {
        name: 'ShellError',
        command: 'plugin:updater|download_and_install',
        message: 'The signature was created with a different key than the one provided',
    });
    assert.deepEqual(events, [{event: 'Finished'}]);
    assert.equal(fake.callbacks.size, 0);
});

test('notification events reach every listener in order until the notification closes', async () => {
    const fake = install_fake_bridge({'plugin:notification|notify': () => null});
    const seen = [];
    const stop = notification.onNotificationEvent((event) => seen.push(event));
    await sendNotification({title: 'A', tag: 't', extra: {room: 7}});
    const channel = fake.calls[0].args.onEvent;
    const base = {id: 5, tag: 't', extra: {room: 7}};
    // Out of order, as a large value fetched later can arrive.
    fake.send(channel, 1, {...base, type: 'click', action: ''});
    fake.send(channel, 0, {...base, type: 'show'});
    fake.send(channel, 2, {...base, type: 'close', reason: 2});
    fake.end(channel, 3);
    assert.deepEqual(seen.map((e) => e.type), ['show', 'click', 'close']);
    assert.deepEqual(seen[1], {...base, type: 'click', action: ''});
    assert.equal(fake.callbacks.has(fake.channel_id(channel)), false, 'the channel lets go after its end');
    stop();
    await sendNotification('B');
    fake.send(fake.calls[1].args.onEvent, 0, {...base, type: 'show'});
    assert.equal(seen.length, 3, 'a removed listener hears nothing');
});
