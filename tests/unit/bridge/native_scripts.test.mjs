// The scripts the native half evaluates (listener records, event delivery,
// long callback values, channel deliveries) run against the injected page
// scripts in a node vm context: both halves must agree on every name and shape.
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import {readFileSync} from 'node:fs';
import {test} from 'node:test';
import vm from 'node:vm';

import {FakeCustomEvent, FakeEvent} from '../../e2e/js/fake_events.mjs';

const PAGE_TOOL = process.env.BW_DUMP_PAGE_SCRIPTS;
const NATIVE_TOOL = process.env.BW_DUMP_NATIVE_SCRIPTS;
if (!PAGE_TOOL || !NATIVE_TOOL) {
    throw new Error('BW_DUMP_PAGE_SCRIPTS and BW_DUMP_NATIVE_SCRIPTS must name the dump tools');
}

// The shared identifiers, read from the header both halves are built from.
const N = Object.fromEntries([
    ...readFileSync(new URL('../../../src/bridge/names.hpp', import.meta.url), 'utf8')
        .matchAll(/inline constexpr std::string_view (\w+) = "([^"]*)";/g),
].map((m) => [m[1], m[2]]));

const page_scripts = JSON.parse(execFileSync(PAGE_TOOL, ['key'], {encoding: 'utf8'}));

function make_page() {
    const console_lines = [];
    const fetches = [];
    let random = 500;
    const sandbox = {
        console: {
            warn: (...parts) => console_lines.push(['warn', parts.join(' ')]),
            error: (...parts) => console_lines.push(['error', parts.join(' ')]),
            log: () => {},
        },
        setTimeout: () => {},
        Headers,
        Blob,
        Event: FakeEvent,
        CustomEvent: FakeCustomEvent,
        crypto: {
            getRandomValues(cells) {
                cells[0] = random++;
                return cells;
            },
        },
        fetch(url, init) {
            const headers = new Headers(init.headers);
            return new Promise((resolve) => fetches.push({url, headers, resolve}));
        },
        webkit: {messageHandlers: {[N.ipc_handler]: {postMessage: () => {}}}},
        document: {addEventListener: () => {}},
        addEventListener: () => {},
    };
    vm.createContext(sandbox);
    vm.runInContext('globalThis.window = globalThis;', sandbox);
    for (const script of page_scripts) {
        vm.runInContext(script, sandbox);
    }
    return {sandbox, console_lines, fetches, run: (code) => vm.runInContext(code, sandbox)};
}

const settle = async () => {
    for (let i = 0; i < 5; i += 1) {
        await new Promise((resolve) => setImmediate(resolve));
    }
};
const plain = (value) => JSON.parse(JSON.stringify(value));

test('native scripts deliver events, long values and channel messages to the page', async () => {
    const page = make_page();
    const bridge = page.sandbox[N.bridge_object];
    const received = [];
    const handler_a = bridge.transformCallback((event) => received.push(['a', plain(event)]));
    const handler_b = bridge.transformCallback((event) => received.push(['b', plain(event)]));
    let big = null;
    const callback = bridge.transformCallback((value) => (big = plain(value)), true);
    const messages = [];
    let ended = false;
    const channel = bridge.plugins.channel.open((message) => messages.push(message));
    channel.onend = () => (ended = true);

    const native = JSON.parse(execFileSync(
        NATIVE_TOOL, [handler_a, handler_b, callback, channel.id].map(String),
        {encoding: 'utf8'}));

    for (const script of native.listen) {
        page.run(script);
    }
    for (const script of native.emit) {
        page.run(script);
    }
    const payload = ["brindlewick://open?x='1'"];
    assert.deepEqual(received, [
        ['a', {event: 'deep-link://new-url', payload, id: 1}],
        ['b', {event: 'deep-link://new-url', payload, id: 2}],
    ]);

    // The page's own unregisterListener finds and removes the record the shell stored.
    page.sandbox[N.event_object].unregisterListener('deep-link://new-url', 1);
    received.length = 0;
    for (const script of native.emit) {
        page.run(script);
    }
    assert.deepEqual(received.map((r) => r[0]), ['b']);

    page.run(native.big);
    assert.equal(big.quote, "it's");
    assert.equal(big.slash, 'a\\b');
    assert.equal(big.pad.length, 12000);

    for (const script of native.channel) {
        page.run(script);
    }
    // The long value waits for its fetch, so nothing after it is handed out yet.
    assert.equal(messages.length, 1);
    assert.equal(page.fetches.length, 1);
    const fetch = page.fetches[0];
    assert.equal(decodeURIComponent(fetch.url),
                 `${N.ipc_scheme}://localhost/${N.channel_fetch_command}`);
    assert.equal(fetch.headers.get(N.channel_id_header), '0');
    fetch.resolve({
        headers: new Headers({'Content-Type': 'application/json', [N.response_status_header]: 'ok'}),
        json: async () => JSON.parse(native.stored),
    });
    await settle();
    assert.equal(messages.length, 3);
    assert.deepEqual(plain(messages[0]), {n: 1});
    assert.equal(messages[1], 'y'.repeat(9000));
    assert.deepEqual(Array.from(new Uint8Array(messages[2])), [1, 2, 255]);
    assert.ok(ended);
    assert.deepEqual(page.console_lines, []);
});
