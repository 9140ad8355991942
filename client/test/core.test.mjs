import assert from 'node:assert/strict';
import {afterEach, test} from 'node:test';

import {
    Channel,
    OutsideShellError,
    ShellError,
    emit,
    emitTo,
    invoke,
    isInsideShell,
    listen,
    once,
} from '../index.js';
import {install_fake_bridge, remove_fake_bridge, settle} from './fake_bridge.mjs';

afterEach(remove_fake_bridge);

test('invoke resolves with the answer and sends the arguments and options as given', async () => {
    const fake = install_fake_bridge({'plugin:app|version': () => '0.1.0'});
    assert.equal(await invoke('plugin:app|version', {a: 1}, {headers: {'X-A': 'b'}}), '0.1.0');
    assert.deepEqual(fake.calls, [{cmd: 'plugin:app|version', args: {a: 1},
                                   options: {headers: {'X-A': 'b'}}}]);
    assert.equal(fake.callbacks.size, 0);
});

test('a failing command rejects with a ShellError carrying the shell text', async (t) => {
    const cases = [
        {thrown: 'Command plugin:window|close not allowed by ACL',
         message: 'Command plugin:window|close not allowed by ACL'},
        {thrown: {code: 7}, message: '{"code":7}'},
        {thrown: null, message: 'null'},
        {thrown: new Error('transport failed'), message: 'transport failed'},
    ];
    for (const {thrown, message} of cases) {
        await t.test(message, async () => {
            install_fake_bridge({x: () => { throw thrown; }});
            const error = await invoke('x', {}).then(() => null, (e) => e);
            assert.ok(error instanceof ShellError, String(error));
            assert.ok(error instanceof Error);
            assert.equal(error.message, message);
            assert.equal(error.command, 'x');
            assert.equal(error.value, thrown);
            assert.equal(error instanceof OutsideShellError, false);
        });
    }
});

test('outside the shell every call fails clearly and nothing is left waiting', async () => {
    remove_fake_bridge();
    assert.equal(isInsideShell(), false);
    const error = await invoke('set_badge', {count: 1}).then(() => null, (e) => e);
    assert.ok(error instanceof OutsideShellError);
    assert.ok(error instanceof ShellError);
    assert.match(error.message, /set_badge needs the Brindlewick shell.*__BRINDLEWICK__ is missing/);
    await assert.rejects(listen('a', () => {}), OutsideShellError);
    await assert.rejects(emit('a'), OutsideShellError);
    assert.throws(() => new Channel(), OutsideShellError);

    install_fake_bridge();
    assert.equal(isInsideShell(), true);
});

test('listen delivers events until unlisten, which clears both sides once', async () => {
    const fake = install_fake_bridge();
    const seen = [];
    const stop = await listen('my-app://saved', (e) => seen.push(e));
    assert.deepEqual(fake.calls[0], {cmd: 'plugin:event|listen', options: undefined,
                                     args: {event: 'my-app://saved', target: {kind: 'Any'},
                                            handler: fake.listeners[0].handler}});
    fake.emit('my-app://saved', {id: 7});
    fake.emit('other://event', 1);
    fake.emit('my-app://saved', null);
    assert.deepEqual(seen, [{event: 'my-app://saved', payload: {id: 7}, id: 100},
                            {event: 'my-app://saved', payload: null, id: 100}]);

    await stop();
    await stop();
    assert.deepEqual(fake.commands_called(),
                     ['plugin:event|listen', 'plugin:event|unlisten']);
    assert.deepEqual(fake.calls[1].args, {event: 'my-app://saved', eventId: 100});
    assert.equal(fake.callbacks.size, 0);
    assert.deepEqual(fake.registry['my-app://saved'], {});
    fake.emit('my-app://saved', 2);
    assert.equal(seen.length, 2);
});

test('listen targets: none is Any, a label is AnyLabel, an object is sent as given', async () => {
    const fake = install_fake_bridge();
    await listen('e', () => {});
    await listen('e', () => {}, {target: 'main'});
    await listen('e', () => {}, {target: {kind: 'Window', label: 'main'}});
    assert.deepEqual(fake.calls.map((c) => c.args.target),
                     [{kind: 'Any'}, {kind: 'AnyLabel', label: 'main'},
                      {kind: 'Window', label: 'main'}]);
});

test('a refused listen rejects with the shell text and keeps no handler', async () => {
    const fake = install_fake_bridge({
        'plugin:event|listen': () => {
            throw 'invalid args `event` for command `listen`: Event name must include only ' +
                'alphanumeric characters, `-`, `/`, `:` and `_`.';
        },
    });
    await assert.rejects(listen('bad name', () => {}), {
        name: 'ShellError',
        message: 'invalid args `event` for command `listen`: Event name must include only ' +
            'alphanumeric characters, `-`, `/`, `:` and `_`.',
    });
    assert.equal(fake.callbacks.size, 0);
});

test('once hands over the first event only and unlistens', async () => {
    const fake = install_fake_bridge();
    const seen = [];
    await once('ping', (e) => seen.push(e.payload));
    fake.emit('ping', 1);
    fake.emit('ping', 2);
    await settle();
    assert.deepEqual(seen, [1]);
    assert.deepEqual(fake.commands_called(), ['plugin:event|listen', 'plugin:event|unlisten']);
    assert.equal(fake.callbacks.size, 0);
});

test('emit and emitTo send the event, its payload and the target', async () => {
    const fake = install_fake_bridge({
        'plugin:event|emit': () => null,
        'plugin:event|emit_to': () => null,
    });
    assert.equal(await emit('my-app://saved', {id: 7}), undefined);
    await emitTo('main', 'my-app://saved');
    await emitTo({kind: 'Any'}, 'my-app://saved', 3);
    assert.deepEqual(fake.calls.map((c) => [c.cmd, c.args]), [
        ['plugin:event|emit', {event: 'my-app://saved', payload: {id: 7}}],
        ['plugin:event|emit_to', {target: {kind: 'AnyLabel', label: 'main'}, event: 'my-app://saved'}],
        ['plugin:event|emit_to', {target: {kind: 'Any'}, event: 'my-app://saved', payload: 3}],
    ]);
});

test('a channel hands values over in index order and ends once after the last', async () => {
    let argument;
    const fake = install_fake_bridge({stream: (args) => { argument = args.onEvent; return null; }});
    const seen = [];
    let ends = 0;
    const channel = new Channel((m) => seen.push(m));
    channel.onend = () => { ends += 1; };
    await invoke('stream', {onEvent: channel});
    assert.equal(argument, '__CHANNEL__:' + channel.id);
    assert.equal(JSON.stringify({c: channel}), JSON.stringify({c: argument}));

    fake.send(argument, 1, 'b');
    assert.deepEqual(seen, []);
    fake.end(argument, 3);
    fake.send(argument, 0, 'a');
    assert.deepEqual(seen, ['a', 'b']);
    assert.equal(ends, 0);
    fake.send(argument, 2, {c: 3});
    assert.deepEqual(seen, ['a', 'b', {c: 3}]);
    assert.equal(ends, 1);
    await channel.ended;
    assert.equal(fake.callbacks.has(channel.id), false);
    fake.end(argument, 3);
    assert.equal(ends, 1);
});

test('a closed channel drops later values and its ended promise settles', async () => {
    let argument;
    const fake = install_fake_bridge({stream: (args) => { argument = args.onEvent; return null; }});
    const seen = [];
    const channel = new Channel((m) => seen.push(m));
    await invoke('stream', {onEvent: channel});
    fake.send(argument, 0, 'a');
    channel.close();
    fake.send(argument, 1, 'b');
    await channel.ended;
    assert.deepEqual(seen, ['a']);
    assert.equal(fake.callbacks.size, 0);
});
