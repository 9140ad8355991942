// Behaviour of the injected page scripts, run in a node vm context with a small
// fake of the page's window: fetch, crypto, timers, the WebKit message handler
// and the document's event listeners. The scripts come from the shell's own
// filling tool (BW_DUMP_PAGE_SCRIPTS), so these are the texts the shell injects.
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import {readFileSync} from 'node:fs';
import {test} from 'node:test';
import vm from 'node:vm';

import {FakeCustomEvent, FakeEvent} from './fake_events.mjs';

const DUMP_TOOL = process.env.BW_DUMP_PAGE_SCRIPTS;
if (!DUMP_TOOL) {
    throw new Error('BW_DUMP_PAGE_SCRIPTS must name the bw_dump_page_scripts executable');
}

// The shared identifiers, read from the header both halves are built from.
const N = Object.fromEntries([
    ...readFileSync(new URL('../../../src/bridge/names.hpp', import.meta.url), 'utf8')
        .matchAll(/inline constexpr std::string_view (\w+) = "([^"]*)";/g),
].map((m) => [m[1], m[2]]));

const KEY = 'Kx9.-:+=^!/*?&<>()[]';
const SCRIPT_ORDER = ['core', 'transport', 'events', 'channel', 'path', 'drag', 'zoom'];
const LISTENERS_OBJECT = '__internal_unstable_listeners_object_id__';
const LISTENERS_FUNCTION = '__internal_unstable_listeners_function_id__';

const dumped = new Map();
function scripts_for(args) {
    const id = args.join(' ');
    if (!dumped.has(id)) {
        dumped.set(id, JSON.parse(execFileSync(DUMP_TOOL, args, {encoding: 'utf8'})));
    }
    return dumped.get(id);
}

function deferred() {
    let resolve;
    let reject;
    const promise = new Promise((res, rej) => {
        resolve = res;
        reject = rej;
    });
    return {promise, resolve, reject};
}

const settle = async () => {
    for (let i = 0; i < 5; i += 1) {
        await new Promise((resolve) => setImmediate(resolve));
    }
};

// Values made in the page's realm have that realm's prototypes; compare their JSON.
const plain = (value) => JSON.parse(JSON.stringify(value));
const bytes_of = (value) =>
    Array.from(new Uint8Array(ArrayBuffer.isView(value) ? value.buffer : value));

function make_response(headers, body) {
    const data = typeof body === 'string' ? new TextEncoder().encode(body) : Uint8Array.from(body);
    const text = new TextDecoder().decode(data);
    return {
        status: 200,
        headers: new Headers(headers),
        json: async () => JSON.parse(text),
        text: async () => text,
        arrayBuffer: async () => data.buffer.slice(0),
    };
}

function make_listener_target() {
    const listeners = new Map();
    const target = {
        addEventListener(type, fn) {
            if (!listeners.has(type)) {
                listeners.set(type, []);
            }
            listeners.get(type).push(fn);
        },
        dispatch(type, event) {
            for (const fn of listeners.get(type) || []) {
                fn(event);
            }
        },
        // As the DOM's: false when a listener cancelled the event.
        dispatchEvent(event) {
            FakeEvent.dispatch_with_phase(event, () => target.dispatch(event.type, event));
            return !event.defaultPrevented;
        },
    };
    return target;
}

// A page with the scripts loaded. `loaded` limits how many scripts run at
// first; `load_rest()` runs the others.
// With `reply`, the message handler answers each post with a promise that
// the test settles through `replies`, as the engine does for a handler that
// replies.
// The engine's own window.print, which opens the shell's print dialog.
function engine_print() {}

function make_page({os = 'linux', zoom = false, loaded = Infinity, handler = true,
                    reply = false} = {}) {
    const args = [KEY, os, ...(zoom ? ['--zoom'] : [])];
    const scripts = scripts_for(args);
    const warnings = [];
    const errors = [];
    const posted = [];
    const replies = [];
    const fetches = [];
    const timers = [];
    let random = 1000;
    const document = make_listener_target();
    const window_events = make_listener_target();

    const sandbox = {
        console: {
            warn: (...parts) => warnings.push(parts.join(' ')),
            error: (...parts) => errors.push(parts.join(' ')),
            log: () => {},
        },
        setTimeout: (fn, ms) => timers.push({fn, ms}),
        Headers,
        Blob,
        TextEncoder,
        crypto: {
            getRandomValues(cells) {
                for (let i = 0; i < cells.length; i += 1) {
                    cells[i] = random;
                    random += 1;
                }
                return cells;
            },
        },
        fetch(url, init) {
            // The bridge may pass its headers as a plain record; compare them as Headers.
            const headers = new Headers(init.headers);
            const call = {
                url, method: init.method, headers, body: init.body,
                init_prototypes: [Object.getPrototypeOf(init), Object.getPrototypeOf(init.headers)],
                ...deferred(),
            };
            fetches.push(call);
            return call.promise;
        },
        Event: FakeEvent,
        CustomEvent: FakeCustomEvent,
        document,
        addEventListener: window_events.addEventListener,
        dispatchEvent: window_events.dispatchEvent,
        print: engine_print,
    };
    // The shell's own script world: its own globals, the same window events,
    // and the only place the message handler is.
    const world = {
        console: sandbox.console,
        Event: FakeEvent,
        CustomEvent: FakeCustomEvent,
        addEventListener: window_events.addEventListener,
        dispatchEvent: window_events.dispatchEvent,
        webkit: {
            messageHandlers: handler ? {
                [N.ipc_handler]: {
                    postMessage(text) {
                        posted.push(text);
                        if (!reply) {
                            return undefined;
                        }
                        const answer = deferred();
                        replies.push(answer);
                        return answer.promise;
                    },
                },
            } : {},
        },
    };
    vm.createContext(sandbox);
    vm.runInContext('globalThis.window = globalThis;', sandbox);
    vm.createContext(world);
    vm.runInContext('globalThis.window = globalThis;', world);
    if (handler) {
        vm.runInContext(scripts_for([...args, '--world'])[0], world, {filename: 'message_world.js'});
    }

    let next_script = 0;
    const load_until = (count) => {
        for (; next_script < Math.min(count, scripts.length); next_script += 1) {
            vm.runInContext(
                scripts[next_script], sandbox, {filename: SCRIPT_ORDER[next_script] + '.js'});
        }
    };
    load_until(loaded);

    const page = {
        sandbox,
        warnings,
        errors,
        posted,
        replies,
        fetches,
        timers,
        document,
        window_events,
        load_rest: () => load_until(Infinity),
        run: (code) => vm.runInContext(code, sandbox),
        get bridge() { return sandbox[N.bridge_object]; },
        set_random: (value) => {
            random = value;
        },
        run_timers() {
            const due = timers.splice(0);
            for (const timer of due) {
                timer.fn();
            }
            return due;
        },
        // What the native half evaluates to hand a value to a callback.
        run_callback(id, json_text) {
            page.run(
                `window[${JSON.stringify(N.bridge_object)}].runCallback(${id}, ${json_text});`);
        },
    };
    return page;
}

function command_of(call) {
    const prefix = `${N.ipc_scheme}://localhost/`;
    assert.ok(call.url.startsWith(prefix), call.url);
    return decodeURIComponent(call.url.slice(prefix.length));
}

function answer(call, {status = 'ok', type = 'application/json', body = 'null'} = {}) {
    const headers = {'Content-Type': type};
    if (status !== null) {
        headers[N.response_status_header] = status;
    }
    call.resolve(make_response(headers, body));
}

// The script the native listen command evaluates: it creates the registry
// entries if missing and stores the listener record.
function native_listen_script(event, event_id, target, handler_id) {
    const object = JSON.stringify(LISTENERS_OBJECT);
    return `(function () {
    const registry = window[${object}] || (window[${object}] = Object.create(null));
    const by_id = registry[${JSON.stringify(event)}] ||
      (registry[${JSON.stringify(event)}] = Object.create(null));
    Object.defineProperty(by_id, ${event_id}, {
      value: { target: ${JSON.stringify(target)}, handlerId: ${handler_id} },
      configurable: true,
    });
  })();`;
}

function native_emit_script(event, payload_json, ids) {
    const fn = JSON.stringify(LISTENERS_FUNCTION);
    return `if (window[${fn}]) { window[${fn}]({ event: ${JSON.stringify(event)}, payload: ${
        payload_json} }, ${JSON.stringify(ids)}); }`;
}

// Answers the page's requests the way the shell's event commands would.
function serve_event_commands(page) {
    let next_event_id = 1;
    const served = [];
    return {
        served,
        async serve() {
            await settle();
            while (page.fetches.length > 0) {
                const call = page.fetches.shift();
                const cmd = command_of(call);
                const args = JSON.parse(call.body);
                served.push({cmd, args});
                if (cmd === 'plugin:event|listen') {
                    const id = next_event_id++;
                    page.run(native_listen_script(args.event, id, args.target, args.handler));
                    answer(call, {body: String(id)});
                } else {
                    answer(call);
                }
                await settle();
            }
        },
    };
}

test('invoke made before the transport exists waits and leaves in call order', async () => {
    const page = make_page({loaded: 1});
    const results = [];
    page.bridge.invoke('first', {n: 1}).then((v) => results.push(['first', v]));
    page.bridge.invoke('second', {n: 2}).then((v) => results.push(['second', v]));
    assert.equal(page.fetches.length, 0);

    assert.deepEqual(page.run_timers().map((t) => t.ms), [50]);
    assert.equal(page.fetches.length, 0);
    assert.deepEqual(page.timers.map((t) => t.ms), [50], 'looked at again after 50 ms');

    page.load_rest();
    page.bridge.invoke('third', {n: 3});
    assert.equal(page.fetches.length, 0, 'a later call queues behind the waiting ones');
    page.run_timers();
    assert.deepEqual(page.fetches.map(command_of), ['first', 'second', 'third']);
    assert.deepEqual(page.fetches.map((c) => JSON.parse(c.body).n), [1, 2, 3]);

    page.bridge.invoke('fourth');
    assert.equal(page.fetches.length, 4, 'with an empty queue a call leaves at once');
    assert.equal(page.fetches[3].body, '{}', 'the payload defaults to an empty object');

    answer(page.fetches[1], {body: '"two"'});
    answer(page.fetches[0], {body: '"one"'});
    await settle();
    assert.deepEqual(results.map(plain), [['second', 'two'], ['first', 'one']].map(plain));
});

test('scheme transport posts to the command URL with the bridge headers', () => {
    const page = make_page();
    page.set_random(77);
    page.bridge.invoke(
        'plugin:notification|notify', {options: {title: 'A'}},
        {headers: {'X-Extra': 'yes', 'Content-Type': 'text/plain'}});
    const [call] = page.fetches;
    assert.equal(call.url, `${N.ipc_scheme}://localhost/plugin%3Anotification%7Cnotify`);
    assert.equal(call.method, 'POST');
    assert.equal(call.body, '{"options":{"title":"A"}}');
    assert.equal(call.headers.get('content-type'), 'application/json');
    assert.equal(call.headers.get(N.callback_header), '77');
    assert.equal(call.headers.get(N.error_header), '78');
    assert.equal(call.headers.get(N.invoke_key_header), KEY);
    assert.equal(call.headers.get('x-extra'), 'yes');
});

test('byte payloads are sent as octet-stream bodies', () => {
    const page = make_page();
    const cases = [
        ['new Uint8Array([1, 2, 255])', [1, 2, 255]],
        ['new Uint8Array([7, 8]).buffer', [7, 8]],
        ['new Uint16Array([258])', [2, 1]],
        ['[1, 2, 3]', [1, 2, 3]],
    ];
    for (const [source, expected] of cases) {
        page.bridge.invoke('bytes', page.run(source));
        const call = page.fetches.pop();
        assert.equal(call.headers.get('content-type'), 'application/octet-stream', source);
        assert.deepEqual(bytes_of(call.body), expected, source);
    }
});

test('a Blob payload is read and sent as its bytes', async () => {
    const page = make_page();
    page.bridge.invoke('bytes', new Blob([new Uint8Array([5, 6, 7])]));
    assert.equal(page.fetches.length, 0, 'the bytes are read first');
    await settle();
    const call = page.fetches.pop();
    assert.equal(call.headers.get('content-type'), 'application/octet-stream');
    assert.deepEqual(bytes_of(call.body), [5, 6, 7]);
});

test('the fetch options and headers that carry the key have no prototype', () => {
    const page = make_page();
    page.bridge.invoke('one', {a: 1}, {headers: {'X-A': '1'}});
    assert.deepEqual(page.fetches[0].init_prototypes, [null, null]);
});

test('the response-status header and content type settle the promise', async () => {
    const cases = [
        {name: 'ok json', reply: {body: '{"a":[1,2]}'}, resolved: {a: [1, 2]}},
        {name: 'ok null', reply: {}, resolved: null},
        {name: 'ok text', reply: {type: 'text/plain', body: 'hello'}, resolved: 'hello'},
        {
            name: 'ok bytes',
            reply: {type: 'application/octet-stream', body: [0, 9, 250]},
            bytes: [0, 9, 250]
        },
        {
            name: 'joined type',
            reply: {type: 'application/json, application/json', body: '5'},
            resolved: 5
        },
        {
            name: 'error json',
            reply: {status: 'error', body: '"Command x not found"'},
            rejected: 'Command x not found'
        },
        {
            name: 'failure before dispatch',
            reply: {status: null, type: 'text/plain', body: 'missing Origin header'},
            rejected: 'missing Origin header',
        },
        {
            name: 'unreadable json',
            reply: {body: '{oops'},
            rejected_match: /JSON|Unexpected|Expected/
        },
    ];
    const page = make_page();
    for (const c of cases) {
        const outcome =
            page.bridge.invoke('cmd').then((value) => ({value}), (reason) => ({reason}));
        answer(page.fetches.shift(), c.reply);
        const got = await outcome;
        if ('resolved' in c) {
            assert.deepEqual(plain(got), {value: c.resolved}, c.name);
        } else if ('bytes' in c) {
            assert.equal(Object.prototype.toString.call(got.value), '[object ArrayBuffer]', c.name);
            assert.deepEqual(bytes_of(got.value), c.bytes, c.name);
        } else if ('rejected' in c) {
            assert.deepEqual(got, {reason: c.rejected}, c.name);
        } else {
            assert.match(String(got.reason), c.rejected_match, c.name);
        }
        assert.equal(page.bridge.callbacks.size, 0, `${c.name}: both callbacks are removed`);
    }
    assert.equal(page.posted.length, 0, 'an answered request never falls back');
    assert.equal(page.warnings.length, 0);
});

test('after a failed fetch this call and every later one use the message handler', async () => {
    const page = make_page();
    page.set_random(500);
    const first = page.bridge.invoke('set_badge', {count: 3}, {headers: {'X-A': '1'}});
    page.fetches.shift().reject(new TypeError('Load failed'));
    await settle();

    assert.equal(page.warnings.length, 1);
    assert.equal(page.posted.length, 1);
    assert.equal(typeof page.posted[0], 'string');
    assert.deepEqual(JSON.parse(page.posted[0]), {
        cmd: 'set_badge',
        callback: 500,
        error: 501,
        payload: {count: 3},
        options: {headers: {'X-A': '1'}, customProtocolIpcBlocked: true},
        [N.invoke_key_field]: KEY,
        [N.reply_field]: true,
    });

    page.bridge.invoke('plugin:deep-link|get_current', null, {
        headers: new Headers([['X-B', '2']]),
    });
    assert.equal(page.fetches.length, 0, 'the scheme is not tried again in this document');
    const second = JSON.parse(page.posted[1]);
    assert.equal(second.cmd, 'plugin:deep-link|get_current');
    assert.equal(second.payload, null);
    assert.deepEqual(second.options, {headers: {'x-b': '2'}, customProtocolIpcBlocked: true});
    assert.equal(second[N.invoke_key_field], KEY);

    page.run_callback(500, 'null');
    assert.equal(await first, null);
});

test('an answer in the message\'s reply settles the call; without one the script does', async () => {
    const page = make_page({reply: true});
    page.set_random(500);
    const first = page.bridge.invoke('first');
    page.fetches.shift().reject(new TypeError('blocked'));
    await settle();
    assert.equal(page.replies.length, 1);
    page.replies[0].resolve('[[500,{"done":1}]]');
    assert.deepEqual(plain(await first), {done: 1});

    const second = page.bridge.invoke('second').then((v) => ({ok: v}), (e) => ({err: e}));
    const refused = page.bridge.invoke('third').then((v) => ({ok: v}), (e) => ({err: e}));
    page.replies[1].resolve(undefined);
    page.replies[2].resolve('[[505,"Command third not allowed by ACL"]]');
    await settle();
    assert.deepEqual(await refused, {err: 'Command third not allowed by ACL'});
    assert.equal(page.bridge.callbacks.size, 2, 'the second call still waits for its script');
    page.run_callback(502, '"late"');
    assert.deepEqual(await second, {ok: 'late'});

    // The global that the page may post through hands replies over too.
    const fourth = page.bridge.transformCallback(null, true);
    page.sandbox[N.ipc_handler].postMessage('{}');
    page.replies[3].resolve(`[[${fourth},null]]`);
    await settle();
    assert.equal(page.bridge.callbacks.size, 0);
    assert.equal(page.warnings.length, 1, 'only the fallback warned');
    assert.equal(page.errors.length, 0);
});

test('the message handler global is frozen and forwards the text', () => {
    const page = make_page();
    const handler = page.sandbox[N.ipc_handler];
    assert.ok(Object.isFrozen(handler));
    assert.throws(
        () => page.run(`'use strict'; window[${JSON.stringify(N.ipc_handler)}] = {};`),
        {name: 'TypeError'});
    assert.equal(page.sandbox[N.ipc_handler], handler);
    handler.postMessage('{"cmd":"x"}');
    handler.postMessage('{}');
    // The shell's script world adds the key, which the page never holds.
    assert.deepEqual(page.posted.map((text) => JSON.parse(text)), [
        {[N.invoke_key_field]: KEY, [N.reply_field]: true, cmd: 'x'},
        {[N.invoke_key_field]: KEY, [N.reply_field]: true},
    ]);
    // Texts that are no JSON object, or longer than the bridge takes, are
    // refused before anything copies them on.
    assert.throws(() => handler.postMessage('["x"]'), /not available/);
    assert.throws(() => handler.postMessage('{' + ' '.repeat(16 * 1024 * 1024) + '}'),
                  {name: 'RangeError'});
    assert.equal(page.posted.length, 2);
});

test('a request sent while another is handed over goes too, and the handed-over events keep no text', async () => {
    const page = make_page({reply: true});
    // A listener of the page's own on the request event that sends a request
    // of its own while the first is being handed over.
    page.run(`
        window.addEventListener(${JSON.stringify(N.message_request_event)}, (event) => {
            window.request_event = event;
            if (!window.sent_inner) {
                window.sent_inner = true;
                window[${JSON.stringify(N.ipc_handler)}].postMessage('{"cmd":"inner"}');
            }
        }, true);
        window.addEventListener(${JSON.stringify(N.message_reply_event)}, (event) => {
            window.reply_event = event;
        }, true);
    `);
    const handler = page.sandbox[N.ipc_handler];
    handler.postMessage('{"cmd":"outer"}');
    handler.postMessage('{"cmd":"after"}');
    assert.deepEqual(page.posted.map((text) => JSON.parse(text).cmd), ['outer', 'inner', 'after']);
    assert.equal(page.run('window.request_event.detail'), null);

    const id = page.bridge.transformCallback(null, true);
    page.replies[0].resolve(`[[${id},"${'x'.repeat(1000)}"]]`);
    await settle();
    assert.equal(page.bridge.callbacks.size, 0, 'the reply reached the page');
    assert.equal(page.run('window.reply_event.detail'), null);
});

test('functions the page replaces after loading never see the invoke key', async () => {
    const page = make_page();
    page.run(`
        window.seen = [];
        const note = (what, value) => { window.seen.push(what + ' ' + String(value)); };
        const real_stringify = JSON.stringify;
        JSON.stringify = function(...args) {
            const text = real_stringify.apply(JSON, args);
            note('stringify', text);
            return text;
        };
        window.fetch = (url, init) => { note('fetch', real_stringify(init)); return new Promise(() => {}); };
        window.Headers = class extends Headers {
            set(name, value) { note('Headers.set', value); super.set(name, value); }
        };
        window.addEventListener(${JSON.stringify(N.message_request_event)},
                                (event) => note('event', event.detail), true);
        for (const name of ['content-type', ${JSON.stringify(N.invoke_key_header)},
                            ${JSON.stringify(N.invoke_key_header.toLowerCase())},
                            ${JSON.stringify(N.invoke_key_field)}]) {
            Object.defineProperty(Object.prototype, name, {set(value) { note('setter', value); }});
        }
        Object.prototype.toJSON = function() {
            note('toJSON', Object.entries(this).map(([k, v]) => k + '=' + String(v)).join(' '));
            return this;
        };
    `);
    page.bridge.invoke('one', {a: 1}, {headers: {'X-A': '1'}});
    assert.equal(page.fetches.length, 1, 'the fetch taken at injection was used');
    assert.equal(page.fetches[0].headers.get(N.invoke_key_header), KEY);
    page.fetches.shift().reject(new TypeError('blocked'));
    await settle();
    page.bridge.invoke('two', {b: 2});
    assert.equal(page.posted.length, 2, 'the message handler taken at injection was used');
    for (const text of page.posted) {
        assert.equal(JSON.parse(text)[N.invoke_key_field], KEY);
    }
    const seen = Array.from(page.run('window.seen'));
    assert.ok(seen.length > 0, 'the page functions did run');
    assert.deepEqual(seen.filter((entry) => entry.includes(KEY)), []);
});

test('without the message handler the fallback fails each call with a clear error', async () => {
    const page = make_page({handler: false});
    const call = page.bridge.invoke('set_badge', {count: 1});
    page.fetches.shift().reject(new TypeError('blocked'));
    await assert.rejects(call, new RegExp(`message handler "${N.ipc_handler}" is not available`));
    await assert.rejects(page.bridge.invoke('again'), /not available/);
});

test('a message envelope that does not serialise to an object fails its call', async () => {
    const page = make_page();
    page.bridge.invoke('first').catch(() => {});
    page.fetches.shift().reject(new TypeError('blocked'));
    await settle();
    page.run('Object.prototype.toJSON = function() { return "not an object"; };');
    await assert.rejects(page.bridge.invoke('second'), /did not serialise to a JSON object/);
    assert.equal(page.posted.length, 1, 'only the first call was posted');
});

test('runCallbacks hands each value over in order; a throwing callback stops no other', () => {
    const page = make_page();
    const got = [];
    const ids = [1, 2, 3].map((n) => page.bridge.transformCallback((data) => {
        got.push(data);
        if (n === 2) {
            throw new Error('callback two failed');
        }
    }));
    page.run(`window.${N.bridge_object}.runCallbacks([[${ids[0]},"a"],[${ids[1]},{"b":1}],` +
             `[${ids[2]},[3]],[99,null]])`);
    assert.deepEqual(got.map(plain), ['a', {b: 1}, [3]]);
    assert.equal(page.errors.length, 1);
    assert.match(page.errors[0], /callback two failed/);
    assert.equal(page.warnings.length, 1, 'the unknown id only warns');
});

test('stringify turns maps, bytes and hooked objects into JSON on both transports', async () => {
    const source = `({
    map: new Map([['a', 1], ['nested', new Map([['b', true]])]]),
    bytes: new Uint8Array([1, 2, 255]),
    buffer: new Uint8Array([4, 5]).buffer,
    hooked: { secret: 1, [${
        JSON.stringify(N.serialize_hook)}]() { return { as: 'hook', raw: new Uint8Array([9]) }; } },
    list: [new Map([['k', 'v']])],
  })`;
    const expected = {
        map: {a: 1, nested: {b: true}},
        bytes: [1, 2, 255],
        buffer: [4, 5],
        hooked: {as: 'hook', raw: [9]},
        list: [{k: 'v'}],
    };
    const page = make_page();
    page.bridge.invoke('scheme', page.run(source));
    const call = page.fetches.shift();
    assert.deepEqual(JSON.parse(call.body), expected);

    call.reject(new TypeError('blocked'));
    await settle();
    page.bridge.invoke('message', page.run(source));
    assert.deepEqual(JSON.parse(page.posted[0]).payload, expected);
    assert.deepEqual(JSON.parse(page.posted[1]).payload, expected);
});

test('a payload that cannot be stringified fails only its own call', async () => {
    const page = make_page();
    const cyclic = page.run('(() => { const o = {}; o.self = o; return o; })()');
    await assert.rejects(page.bridge.invoke('cyclic', cyclic), /circular|cyclic/i);
    assert.equal(page.fetches.length, 0);
    assert.equal(page.bridge.callbacks.size, 0);
    page.bridge.invoke('fine', {});
    assert.equal(page.fetches.length, 1);
});

test('runCallback for an unknown id only warns', () => {
    const page = make_page();
    page.run_callback(4242, '{"late":true}');
    assert.equal(page.warnings.length, 1);
    assert.match(page.warnings[0], /4242/);
    assert.match(page.warnings[0], /reload/);
    assert.equal(page.errors.length, 0);
});

test('callbacks: once removes itself, ids never collide, unregister removes', () => {
    const page = make_page();
    const seen = [];
    page.set_random(10);
    const once = page.bridge.transformCallback((d) => seen.push(['once', d]), true);
    page.set_random(10);
    const kept = page.bridge.transformCallback((d) => seen.push(['kept', d]));
    assert.equal(once, 10);
    assert.equal(kept, 11, 'a drawn id already in use is drawn again');
    page.bridge.runCallback(once, 1);
    page.bridge.runCallback(once, 2);
    page.bridge.runCallback(kept, 3);
    page.bridge.runCallback(kept, 4);
    assert.deepEqual(seen, [['once', 1], ['kept', 3], ['kept', 4]]);
    assert.equal(page.warnings.length, 1, 'the second call of a once-callback finds nothing');
    page.bridge.unregisterCallback(kept);
    assert.equal(page.bridge.callbacks.size, 0);
    const silent = page.bridge.transformCallback(undefined, true);
    page.bridge.runCallback(silent, 'ignored');
    assert.equal(page.bridge.callbacks.size, 0);
});

test('the shell flag, pattern and metadata are fixed and frozen', () => {
    const page = make_page();
    const bridge = page.bridge;
    assert.equal(page.sandbox[N.shell_flag], true);
    assert.throws(
        () => page.run(`'use strict'; window[${JSON.stringify(N.shell_flag)}] = false;`),
        {name: 'TypeError'});
    const pattern = bridge[N.pattern_property];
    assert.deepEqual(plain(pattern), {pattern: 'brownfield'});
    assert.ok(Object.isFrozen(pattern));
    assert.throws(
        () => page.run(`'use strict'; window[${JSON.stringify(N.bridge_object)}][${
            JSON.stringify(N.pattern_property)}] = {};`),
        {name: 'TypeError'});
    assert.ok(Object.isFrozen(bridge.ipc));
    assert.deepEqual(
        plain(bridge.metadata), {currentWindow: {label: 'main'}, currentWebview: {label: 'main'}});
    assert.ok(
        Object.isFrozen(bridge.metadata.currentWindow) &&
        Object.isFrozen(bridge.metadata.currentWebview));
    assert.deepEqual(plain(bridge.plugins.path), {sep: '/', delimiter: ':'});
    assert.equal(bridge.convertFileSrc('/a b/c.png'), 'asset://localhost/%2Fa%20b%2Fc.png');
    assert.equal(bridge.convertFileSrc('set_badge', 'ipc'), 'ipc://localhost/set_badge');
    assert.equal(page.run('Object.isFrozen(Object.prototype)'), false, 'prototype freezing is off');
});

test('the event entry point hands each listener {event, payload, id}', () => {
    const page = make_page();
    const got = [];
    const a = page.bridge.transformCallback((e) => got.push(['a', e]));
    const b = page.bridge.transformCallback((e) => got.push(['b', e]));
    page.run(native_listen_script('deep-link://new-url', 1, {kind: 'Any'}, a));
    page.run(native_listen_script('deep-link://new-url', 2, {kind: 'Window', label: 'main'}, b));
    page.run(native_emit_script('deep-link://new-url', '["brindlewick://x"]', [1, 2, 99]));
    assert.deepEqual(plain(got), [
        ['a', {event: 'deep-link://new-url', payload: ['brindlewick://x'], id: 1}],
        ['b', {event: 'deep-link://new-url', payload: ['brindlewick://x'], id: 2}],
    ]);
    assert.notEqual(got[0][1], got[1][1], 'each listener gets its own event object');

    page.sandbox[N.event_object].unregisterListener('deep-link://new-url', 1);
    assert.equal(page.bridge.callbacks.has(a), false);
    page.run(native_emit_script('deep-link://new-url', 'null', [1, 2]));
    assert.deepEqual(got.slice(2).map((g) => [g[0], g[1].id]), [['b', 2]]);
    page.sandbox[N.event_object].unregisterListener('deep-link://new-url', 1);
    page.sandbox[N.event_object].unregisterListener('never-registered', 5);
    assert.equal(page.warnings.length, 0);
});

test('the event entry point does nothing before any listener exists', () => {
    const page = make_page();
    page.run(native_emit_script('brindlewick://focus', 'null', [1]));
    assert.equal(page.warnings.length + page.errors.length, 0);
    assert.ok(Object.isFrozen(page.sandbox[N.event_object]));
});

test('listen, emit, emitTo and unlisten helpers talk to the event commands', async () => {
    const page = make_page();
    const shell = serve_event_commands(page);
    const events = page.bridge.plugins.event;
    const got = [];

    const stop_pending = events.listen('demo://ping', (e) => got.push(plain(e)));
    const window_pending =
        events.listen('demo://ping', (e) => got.push(['main', e.id]), {target: 'main'});
    await shell.serve();
    const stop = await stop_pending;
    await window_pending;
    assert.deepEqual(
        shell.served.map((s) => s.args.target), [{kind: 'Any'}, {kind: 'AnyLabel', label: 'main'}]);
    assert.equal(typeof shell.served[0].args.handler, 'number');

    page.run(native_emit_script('demo://ping', '{"n":1}', [1, 2]));
    assert.deepEqual(got, [{event: 'demo://ping', payload: {n: 1}, id: 1}, ['main', 2]]);

    const unlistened = stop();
    await shell.serve();
    await unlistened;
    page.run(native_emit_script('demo://ping', '{"n":2}', [1, 2]));
    assert.deepEqual(got.slice(2), [['main', 2]]);

    const emitted = events.emit('demo://ping', {n: 3});
    const emitted_to = events.emitTo('main', 'demo://ping');
    await shell.serve();
    await Promise.all([emitted, emitted_to]);
    assert.deepEqual(shell.served.slice(2).map((s) => [s.cmd, s.args]), [
        ['plugin:event|unlisten', {event: 'demo://ping', eventId: 1}],
        ['plugin:event|emit', {event: 'demo://ping', payload: {n: 3}}],
        ['plugin:event|emit_to', {target: {kind: 'AnyLabel', label: 'main'}, event: 'demo://ping'}],
    ]);
});

test('a refused listen leaves no handler behind', async () => {
    const page = make_page();
    const pending = page.bridge.plugins.event.listen('bad name', () => {});
    answer(
        page.fetches.shift(),
        {status: 'error', body: '"Event name must include only alphanumeric characters"'});
    await assert.rejects(pending, (reason) => reason.startsWith('Event name'));
    assert.equal(page.bridge.callbacks.size, 0);
});

test('once delivers a single event and unlistens', async () => {
    const page = make_page();
    const shell = serve_event_commands(page);
    const got = [];
    const pending = page.bridge.plugins.event.once('demo://one', (e) => got.push(e.payload));
    await shell.serve();
    await pending;
    page.run(native_emit_script('demo://one', '1', [1]));
    page.run(native_emit_script('demo://one', '2', [1]));
    await shell.serve();
    assert.deepEqual(got, [1]);
    assert.deepEqual(
        shell.served.map((s) => s.cmd), ['plugin:event|listen', 'plugin:event|unlisten']);
});

test(
    'channel values reach the page in index order, large ones through the fetch command',
    async () => {
        const page = make_page();
        const channel = page.bridge.plugins.channel.open();
        const got = [];
        let ended = 0;
        channel.onmessage = (m) => got.push(m);
        channel.onend = () => {
            ended += 1;
        };

        page.bridge.invoke('plugin:updater|download', {onEvent: channel, rid: 1});
        const request = page.fetches.shift();
        assert.deepEqual(JSON.parse(request.body), {onEvent: `__CHANNEL__:${channel.id}`, rid: 1});

        // What the shell evaluates for a value too large to deliver inline.
        page.run(`window[${JSON.stringify(N.bridge_object)}]
    .invoke(${JSON.stringify(N.channel_fetch_command)}, null, { headers: { ${
            JSON.stringify(N.channel_id_header)}: "7" } })
    .then((response) => window[${JSON.stringify(N.bridge_object)}].runCallback(${
            channel.id}, { message: response, index: 1 }))
    .catch((e) => console.error(e));`);
        page.run_callback(
            channel.id, '{"message":{"event":"Progress","data":{"chunkLength":3}},"index":2}');
        page.run_callback(channel.id, '{"end":true,"index":4}');
        page.run_callback(channel.id, '{"message":"zero","index":0}');
        assert.deepEqual(plain(got), ['zero'], 'index 2 waits for index 1');

        const fetch_call = page.fetches.shift();
        assert.equal(command_of(fetch_call), N.channel_fetch_command);
        assert.equal(fetch_call.body, 'null');
        assert.equal(fetch_call.headers.get(N.channel_id_header), '7');
        answer(fetch_call, {type: 'application/octet-stream', body: [1, 2, 3]});
        await settle();
        assert.equal(got.length, 3);
        assert.deepEqual(bytes_of(got[1]), [1, 2, 3]);
        assert.deepEqual(plain(got[2]), {event: 'Progress', data: {chunkLength: 3}});
        assert.equal(ended, 0, 'the end marker waits for every message before it');
        assert.equal(page.bridge.callbacks.has(channel.id), true);

        page.run(`window[${JSON.stringify(N.bridge_object)}].runCallback(${
            channel.id}, { message: new Uint8Array([5, 6]).buffer, index: 3 });`);
        assert.deepEqual(bytes_of(got[3]), [5, 6]);
        assert.equal(ended, 1);
        assert.equal(
            page.bridge.callbacks.has(channel.id), false, 'an ended channel frees its callback');
    });

test('a channel dropped after three messages ends with index 3', () => {
    const page = make_page();
    const got = [];
    let ended = false;
    const channel = page.bridge.plugins.channel.open((m) => got.push(m));
    channel.onend = () => {
        ended = true;
    };
    for (const [index, message] of [[0, 'a'], [1, 'b'], [2, 'c']]) {
        page.run_callback(channel.id, JSON.stringify({message, index}));
    }
    assert.equal(ended, false);
    page.run_callback(channel.id, '{"end":true,"index":3}');
    assert.deepEqual(got, ['a', 'b', 'c']);
    assert.equal(ended, true);
});

test('print stays the engine\'s own and sends nothing to the shell', () => {
    const page = make_page();
    assert.equal(page.sandbox.print, engine_print);
    page.run('window.print()');
    assert.deepEqual(page.fetches, []);
});

function element(tag, attributes = {}, editable = false) {
    return {
        tagName: tag,
        isContentEditable: editable,
        getAttribute: (name) => (name in attributes ? attributes[name] : null),
    };
}

function mouse(path, fields = {}) {
    return {button: 0, detail: 1, clientX: 10, clientY: 10, composedPath: () => path, ...fields};
}

test('a left press in a drag region starts dragging the window', () => {
    const R = 'data-brindlewick-drag-region';
    const region = element('DIV', {[R]: ''});
    const deep = element('DIV', {[R]: 'deep'});
    const cases = [
        ['press on a region itself', [region, element('BODY')], true],
        ['"true" on itself', [element('DIV', {[R]: 'true'})], true],
        ['child of a shallow region', [element('SPAN'), region], false],
        ['child of a shallow region inside a deep one', [element('SPAN'), region, deep], true],
        ['child of a deep region', [element('SPAN'), element('P'), deep], true],
        ['button in a deep region', [element('BUTTON'), deep], false],
        ['button marked as region', [element('BUTTON', {[R]: ''}), deep], true],
        ['link in a deep region', [element('A'), deep], false],
        ['text in a button in a deep region', [element('SPAN'), element('BUTTON'), deep], false],
        ['focusable element', [element('DIV', {tabindex: '0'}), deep], false],
        ['tab index -1', [element('DIV', {tabindex: '-1'}), deep], true],
        ['interactive role', [element('DIV', {role: 'button'}), deep], false],
        ['presentational role', [element('DIV', {role: 'presentation'}), deep], true],
        ['editable element', [element('DIV', {}, true), deep], false],
        [
            '"false" inside a deep region', [element('SPAN'), element('DIV', {[R]: 'false'}), deep],
            false
        ],
        ['no region', [element('SPAN'), element('BODY'), {}, {}], false],
    ];
    for (const [name, path, drags] of cases) {
        const page = make_page();
        page.document.dispatch('mousedown', mouse(path));
        page.document.dispatch('mouseup', mouse(path));
        assert.deepEqual(
            page.fetches.map(command_of), drags ? ['plugin:window|start_dragging'] : [], name);
    }

    const page = make_page();
    page.document.dispatch('mousedown', mouse([region], {button: 2}));
    page.document.dispatch('mousedown', mouse([region], {detail: 2}));
    page.document.dispatch('mouseup', mouse([region], {detail: 2}));
    assert.deepEqual(page.fetches, [], 'right button and, on linux, double clicks do nothing');
});

test('on macOS a double click released in place toggles maximise', () => {
    const region = element('DIV', {'data-brindlewick-drag-region': 'deep'});
    const page = make_page({os: 'macos'});
    page.document.dispatch('mousedown', mouse([region], {detail: 1}));
    page.document.dispatch('mouseup', mouse([region], {detail: 1}));
    page.document.dispatch('mousedown', mouse([region], {detail: 2}));
    page.document.dispatch('mouseup', mouse([region], {detail: 2}));
    page.document.dispatch('mousedown', mouse([region], {detail: 2}));
    page.document.dispatch('mouseup', mouse([region], {detail: 2, clientX: 30}));
    assert.deepEqual(page.fetches.map(command_of), [
        'plugin:window|start_dragging',
        'plugin:window|internal_toggle_maximize',
    ]);
});

test('zoom hot keys step the level within bounds and send each change', () => {
    const linux = make_page({zoom: true});
    const values = [];
    const take = (page) => {
        while (page.fetches.length > 0) {
            const call = page.fetches.shift();
            assert.equal(command_of(call), 'plugin:webview|set_webview_zoom');
            values.push(JSON.parse(call.body).value);
        }
    };
    const key = (page, k, extra = {}) => {
        let prevented = false;
        page.window_events.dispatch('keydown', {
            key: k,
            ctrlKey: false,
            metaKey: false,
            ...extra,
            preventDefault: () => {
                prevented = true;
            }
        });
        return prevented;
    };

    assert.equal(key(linux, '=', {ctrlKey: true}), true);
    key(linux, '+', {ctrlKey: true});
    key(linux, '-', {ctrlKey: true});
    key(linux, '=', {metaKey: true});
    assert.equal(key(linux, 'a', {ctrlKey: true}), false);
    key(linux, '0', {ctrlKey: true});
    take(linux);
    assert.deepEqual(values, [1.2, 1.4, 1.2, 1]);

    values.length = 0;
    for (let i = 0; i < 60; i += 1) {
        key(linux, '=', {ctrlKey: true});
    }
    take(linux);
    assert.equal(values.at(-1), 10);
    assert.equal(values.filter((v) => v === 10).length, 1, 'no change past the top is sent');
    values.length = 0;
    for (let i = 0; i < 60; i += 1) {
        key(linux, '-', {ctrlKey: true});
    }
    take(linux);
    assert.equal(values.at(-1), 0.2);
    assert.ok(values.every((v) => v >= 0.2 && v <= 10 && Number.isFinite(v)));

    values.length = 0;
    let prevented = false;
    linux.window_events.dispatch('wheel', {
        ctrlKey: true,
        deltaY: -3,
        preventDefault: () => {
            prevented = true;
        }
    });
    linux.window_events.dispatch('wheel', {ctrlKey: false, deltaY: -3, preventDefault: () => {}});
    take(linux);
    assert.deepEqual(values, [0.4]);
    assert.equal(prevented, true);

    const mac = make_page({os: 'macos', zoom: true});
    values.length = 0;
    key(mac, '=', {ctrlKey: true});
    key(mac, '=', {metaKey: true});
    take(mac);
    assert.deepEqual(values, [1.2], 'on macOS the modifier is Command');

    const off = make_page();
    key(off, '=', {ctrlKey: true});
    assert.equal(off.fetches.length, 0, 'no zoom keys unless enabled');
});
