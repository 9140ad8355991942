// The IPC benchmark page. Each figure is measured against its lower limit in
// the same document: the bridge (__BRINDLEWICK__.invoke, channels) against the
// bench-only "benchraw" scheme and script message handler, which answer at
// once without any bridge logic. Results go to the bench shell, which prints
// them for the driver.
//
// page.html (data-mode "scheme") measures the scheme transport, byte payloads
// and channels, then opens message.html (data-mode "message"), whose content
// security policy blocks the ipc scheme so that the bridge uses script messages.
'use strict';

const B = window.__BRINDLEWICK__;
const MODE = document.documentElement.dataset.mode;
const RAW = 'benchraw://localhost/';
const raw_messages = window.webkit.messageHandlers.benchraw;
const MiB = 1024 * 1024;

const DEFAULTS = {
    round_trip_blocks: 40,     // blocks per side, alternating raw and bridge
    round_trip_per_block: 100,  // round trips per block: 25-60 ms at the 1 ms timer step
    warmup_round_trips: 200,
    diagnostic_blocks: 40,
    ladder_per_block: 100,
    bytes_size: 8 * MiB,
    bytes_rounds: 15,
    small_count: 10000,
    small_size: 16,
    small_rounds: 9,
    large_count: 100,
    large_size: MiB,
    large_rounds: 3,
    settle_ms: 3000,
};

// The bridge says on the console when a document falls back to messages.
const warnings = [];
const console_warn = console.warn.bind(console);
console.warn = (...args) => {
    warnings.push(args.join(' '));
    console_warn(...args);
};

function status(text) {
    document.getElementById('status').textContent = text;
}

function post_raw(path, body) {
    return fetch(RAW + path, {method: 'POST', body: body});
}

function report(value) {
    return post_raw('report', JSON.stringify(value));
}

// The driver reads /proc while the page waits here.
function mark(name) {
    return post_raw('mark?name=' + encodeURIComponent(name)).then(r => r.json());
}

function sleep(ms) {
    return new Promise(resolve => setTimeout(resolve, ms));
}

function median(values) {
    const sorted = [...values].sort((a, b) => a - b);
    const middle = sorted.length >> 1;
    return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

function expect(condition, what) {
    if (!condition) {
        throw new Error('check failed: ' + what);
    }
}

// The raw side's entry points, called by scripts the bench shell evaluates.
const raw_replies = new Map();
let raw_next_id = 0;
let raw_stream = null;

window.__benchRaw = {
    reply(id) {
        const resolve = raw_replies.get(id);
        raw_replies.delete(id);
        resolve(null);
    },
    value(value) {
        raw_stream.received += 1;
    },
    fetchValue(id) {
        post_raw('take?id=' + id).then(r => r.arrayBuffer()).then(buffer => {
            raw_stream.received += 1;
            raw_stream.bytes += buffer.byteLength;
            raw_stream.check();
        }, raw_stream.fail);
    },
    end(count) {
        raw_stream.expected = count;
        raw_stream.check();
    },
};

function raw_message_round_trip() {
    return new Promise(resolve => {
        const id = ++raw_next_id;
        raw_replies.set(id, resolve);
        raw_messages.postMessage('rt ' + id);
    });
}

function raw_fetch_round_trip() {
    return post_raw('noop', '{}').then(r => r.json());
}

// A POST of '{}' with the four headers the bridge's requests carry, read as
// the bridge reads its answers.
function fetch_like_the_bridge(url, key) {
    return fetch(url, {
               method: 'POST',
               body: '{}',
               headers: {
                   'Content-Type': 'application/json',
                   'Brindlewick-Callback': '3735928559',
                   'Brindlewick-Error': '3405691582',
                   'Brindlewick-Invoke-Key': key,
               },
           })
        .then(r => {
            expect(r.headers.get('Brindlewick-Response') === 'ok', 'the status header is exposed');
            expect(r.headers.get('content-type') === 'application/json', 'the content type');
            return r.json();
        });
}

// Diagnostics: the raw round trips with one part of the bridge's work added.
// Here: the bridge's request headers, its answer's headers, and reading them
// as the bridge does.
function raw_fetch_with_bridge_headers() {
    return fetch_like_the_bridge(RAW + 'noop-bridge-headers', 'abcdefghijklmnopqrst');
}

function raw_message_answered_by_reply() {
    return window.webkit.messageHandlers.benchrawreply.postMessage('{}');
}

function raw_message_with_bridge_reply() {
    return new Promise(resolve => {
        const id = B.transformCallback(resolve, true);
        raw_messages.postMessage('rt-bridge-reply ' + id);
    });
}

// Diagnostics: the bridge's native half reached directly, without the page
// scripts, with the request the page scripts would send. Against the raw
// side with the bridge's headers this is the native half's share in the real
// web view; against invoke, the page scripts' share.
let invoke_key = null;

function direct_ipc_fetch() {
    return fetch_like_the_bridge('ipc://localhost/bench_noop', invoke_key);
}

function direct_ipc_message() {
    return new Promise(resolve => {
        const id = B.transformCallback(resolve, true);
        // The handler lives in the shell's script world, which adds the key.
        window.ipc.postMessage(JSON.stringify({
            cmd: 'bench_noop',
            callback: id,
            error: id,
            payload: {},
            options: {customProtocolIpcBlocked: true},
        }));
    });
}

// Starts a raw stream ("stream COUNT SIZE" or "large COUNT SIZE") and resolves
// with the bytes received once every value and the end have arrived.
function raw_stream_run(verb, count, size) {
    return new Promise((resolve, reject) => {
        raw_stream = {
            received: 0,
            bytes: 0,
            expected: null,
            check() {
                if (this.expected !== null && this.received >= this.expected) {
                    resolve(this);
                }
            },
            fail: reject,
        };
        raw_messages.postMessage(verb + ' ' + count + ' ' + size);
    });
}

// The raw loop evaluating the delivery scripts a channel writes.
function bridge_scripts_run(count, size) {
    let received = 0;
    return new Promise(resolve => {
        const channel = B.plugins.channel.open(() => {
            received += 1;
        });
        channel.onend = () => resolve({received});
        raw_messages.postMessage('stream-bridge-scripts ' + count + ' ' + size + ' ' + channel.id);
    });
}

function bridge_stream_run(count, size, bytes) {
    let received = 0;
    let total = 0;
    let ended;
    const end = new Promise(resolve => {
        ended = resolve;
    });
    const channel = B.plugins.channel.open(message => {
        received += 1;
        if (bytes) {
            total += message.byteLength;
        }
    });
    channel.onend = ended;
    const call = B.invoke('bench_stream', {count, size, bytes, onEvent: channel});
    return Promise.all([call, end]).then(() => ({received, bytes: total}));
}

// Mean time of `count` awaited calls of `fn`, in milliseconds.
async function timed_block(fn, count) {
    const start = performance.now();
    for (let i = 0; i < count; ++i) {
        await fn();
    }
    return (performance.now() - start) / count;
}

// Blocks of the two sides alternate, each side going first every other time,
// so that drift and order effects fall on both alike. Returns the medians of
// the block means and the samples.
async function compare(raw, bridge, blocks, per_block) {
    const samples = {raw: [], bridge: []};
    for (let b = 0; b < blocks; ++b) {
        const order = b % 2 === 0 ? ['raw', 'bridge'] : ['bridge', 'raw'];
        for (const side of order) {
            samples[side].push(await timed_block(side === 'raw' ? raw : bridge, per_block));
        }
    }
    return {raw: median(samples.raw), bridge: median(samples.bridge), samples};
}

// A ladder of round trips, each rung adding one part of the bridge's work to
// the one before: the rungs are timed in blocks in rotating order, and the
// median block mean of each is reported.
async function ladder(rungs, blocks, per_block) {
    const names = Object.keys(rungs);
    const samples = Object.fromEntries(names.map(name => [name, []]));
    for (let b = 0; b < blocks; ++b) {
        const order = names.slice(b % names.length).concat(names.slice(0, b % names.length));
        for (const name of order) {
            samples[name].push(await timed_block(rungs[name], per_block));
        }
    }
    return Object.fromEntries(names.map(name => [name, median(samples[name])]));
}

// The smallest step performance.now() takes here.
function timer_resolution() {
    let smallest = Infinity;
    for (let i = 0; i < 50; ++i) {
        const a = performance.now();
        let b = performance.now();
        while (b === a) {
            b = performance.now();
        }
        smallest = Math.min(smallest, b - a);
    }
    return smallest;
}

async function round_trips(config, raw, bridge) {
    for (let i = 0; i < config.warmup_round_trips; ++i) {
        await raw();
        await bridge();
    }
    return compare(raw, bridge, config.round_trip_blocks, config.round_trip_per_block);
}

// As round_trips, with a second limit: the raw round trip carrying the
// protocol's headers both ways, which any implementation of the protocol on
// this engine pays. The three sides take turns going first.
async function round_trips_with_headers(config, raw, raw_headers, bridge) {
    for (let i = 0; i < config.warmup_round_trips; ++i) {
        await raw();
        await raw_headers();
        await bridge();
    }
    const sides = {raw, raw_headers, bridge};
    const names = Object.keys(sides);
    const samples = Object.fromEntries(names.map(name => [name, []]));
    for (let b = 0; b < config.round_trip_blocks; ++b) {
        const order = names.slice(b % names.length).concat(names.slice(0, b % names.length));
        if (Math.floor(b / names.length) % 2 === 1) {
            order.reverse();
        }
        for (const name of order) {
            samples[name].push(await timed_block(sides[name], config.round_trip_per_block));
        }
    }
    return Object.assign(Object.fromEntries(names.map(name => [name, median(samples[name])])),
                         {samples});
}

async function byte_payloads(config) {
    const size = config.bytes_size;
    const payload = new Uint8Array(size);
    for (let i = 0; i < size; i += 4096) {
        payload[i] = i & 0xff;
    }
    const upload = await compare(
        async () => expect((await post_raw('upload', payload).then(r => r.json())) === size,
                           'raw upload size'),
        async () => expect((await B.invoke('bench_upload', payload)) === size,
                           'bridge upload size'),
        config.bytes_rounds + 1, 1);
    const download = await compare(
        async () => expect((await post_raw('download', String(size)).then(r => r.arrayBuffer()))
                               .byteLength === size,
                           'raw download size'),
        async () => {
            const result = await B.invoke('bench_download', {size});
            expect(result instanceof ArrayBuffer && result.byteLength === size,
                   'bridge download is an ArrayBuffer of the size asked for');
        },
        config.bytes_rounds + 1, 1);
    // The first block of each side is a warm-up.
    for (const figure of [upload, download]) {
        figure.samples.raw.shift();
        figure.samples.bridge.shift();
        figure.raw = median(figure.samples.raw);
        figure.bridge = median(figure.samples.bridge);
    }
    return {size, upload, download};
}

async function timed(fn) {
    const start = performance.now();
    const result = await fn();
    return {ms: performance.now() - start, result};
}

async function small_stream(config) {
    const {small_count: count, small_size: size} = config;
    const sides = {
        raw: () => raw_stream_run('stream', count, size),
        bridge: () => bridge_stream_run(count, size, false),
        bridge_scripts: () => bridge_scripts_run(count, size),
    };
    const samples = {raw: [], bridge: [], bridge_scripts: []};
    for (const side of Object.keys(sides)) {
        await sides[side]();
    }
    for (let r = 0; r < config.small_rounds; ++r) {
        const order = Object.keys(sides);
        if (r % 2 === 1) {
            order.reverse();
        }
        for (const side of order) {
            const run = await timed(sides[side]);
            expect(run.result.received === count, side + ' stream delivered every value');
            samples[side].push(run.ms);
        }
    }
    return {
        count,
        size,
        raw: median(samples.raw),
        bridge: median(samples.bridge),
        bridge_scripts: median(samples.bridge_scripts),
        samples,
    };
}

// Large values: the channel's rounds first, then the raw ones, with memory
// marks between, so that each side's growth can be told apart.
async function large_stream(config) {
    const {large_count: count, large_size: size} = config;
    const sides = {
        bridge: () => bridge_stream_run(count, size, true),
        raw: () => raw_stream_run('large', count, size),
    };
    const samples = {raw: [], bridge: []};
    for (const side of ['bridge', 'raw']) {
        for (let r = 0; r <= config.large_rounds; ++r) {
            const run = await timed(sides[side]);
            expect(run.result.received === count && run.result.bytes === count * size,
                   side + ' large stream delivered every byte');
            if (r > 0) {
                samples[side].push(run.ms);
            }
        }
        await mark('after_large_' + side);
    }
    return {count, size, raw: median(samples.raw), bridge: median(samples.bridge), samples};
}

// `fn` run `count` times in a row, in microseconds per call.
function time_per_call(count, fn) {
    const start = performance.now();
    for (let i = 0; i < count; ++i) {
        fn();
    }
    return (performance.now() - start) * 1000 / count;
}

// The two callbacks every call registers and drops.
function call_callbacks() {
    B.unregisterCallback(B.transformCallback(null, true));
    B.unregisterCallback(B.transformCallback(null, true));
}

// Diagnostics: the page scripts' own pieces of one scheme call, each run
// `count` times in a row inside this web view, in microseconds per call. Hot
// and without the engine round trip, so a floor for the page half's share.
function page_pieces(count) {
    const per_call = fn => time_per_call(count, fn);
    return {
        callbacks: per_call(call_callbacks),
        promise: per_call(() => new Promise((resolve, reject) => [resolve, reject])),
        payload: per_call(() => JSON.stringify({})),
        address: per_call(() => B.convertFileSrc('bench_noop', 'ipc')),
        headers: per_call(() => {
            const headers = Object.create(null);
            headers['content-type'] = 'application/json';
            headers['brindlewick-callback'] = String(3735928559);
            headers['brindlewick-error'] = String(3405691582);
            headers['brindlewick-invoke-key'] = invoke_key;
            return new Headers(headers);
        }),
    };
}

// Diagnostics: the page half's pieces of one message call, hot, in
// microseconds per call. "hand-over" is the request event's trip to the
// shell's script world and back without reaching the handler (the world takes
// no text that is not a JSON object), against "same world event", the same
// event to a listener of the page's own; "reply event" is the answer's event
// as the page's listener receives it.
function message_pieces(count) {
    window.addEventListener('bench_same_world', event => {
        if (typeof event.detail !== 'string' || event.detail[0] !== '{') {
            return;
        }
    }, true);
    const per_call = fn => time_per_call(count, fn);
    return {
        callbacks: per_call(call_callbacks),
        payload: per_call(() => JSON.stringify({cmd: 'bench_noop', callback: 1, error: 2,
                                                payload: {}, options: {}})),
        hand_over: per_call(() => window.dispatchEvent(new CustomEvent(
            '__brindlewick_ipc_request__', {detail: 'not an object', cancelable: true}))),
        same_world_event: per_call(() => window.dispatchEvent(new CustomEvent(
            'bench_same_world', {detail: 'not an object', cancelable: true}))),
        reply_event: per_call(() => window.dispatchEvent(
            new CustomEvent('__brindlewick_ipc_reply__', {detail: '[]'}))),
    };
}

async function scheme_document(config) {
    const results = {mode: 'scheme', timer_resolution_ms: timer_resolution()};
    status('invoke over the scheme transport');
    results.invoke = await round_trips_with_headers(config, raw_fetch_round_trip,
                                                    raw_fetch_with_bridge_headers,
                                                    () => B.invoke('bench_noop'));
    expect(!warnings.some(w => w.includes('message handler')),
           'the scheme transport was used throughout');
    status('diagnostics');
    results.diagnostics = await ladder({
        raw: raw_fetch_round_trip,
        raw_bridge_headers: raw_fetch_with_bridge_headers,
        direct_ipc: direct_ipc_fetch,
        invoke: () => B.invoke('bench_noop'),
    }, config.diagnostic_blocks, config.ladder_per_block);
    results.diagnostics.page_pieces = page_pieces(config.ladder_per_block * 100);
    status('byte payloads');
    results.bytes = await byte_payloads(config);
    status('channels');
    await mark('before_streams');
    results.small_stream = await small_stream(config);
    await mark('after_small');
    results.large_stream = await large_stream(config);
    await sleep(config.settle_ms);
    await mark('settled');
    await report(results);
    location.href = 'message.html';
}

async function message_document(config) {
    const results = {mode: 'message'};
    status('invoke over the message transport');
    // The first call finds the ipc scheme blocked and switches the document.
    expect((await B.invoke('bench_noop')) === null, 'the first call answers null');
    expect(warnings.some(w => w.includes('message handler')),
           'the document switched to the message transport');
    results.invoke = await round_trips(config, raw_message_round_trip,
                                       () => B.invoke('bench_noop'));
    status('diagnostics');
    results.diagnostics = await ladder({
        raw: raw_message_round_trip,
        raw_reply: raw_message_answered_by_reply,
        raw_bridge_reply: raw_message_with_bridge_reply,
        direct_ipc: direct_ipc_message,
        invoke: () => B.invoke('bench_noop'),
    }, config.diagnostic_blocks, config.ladder_per_block);
    results.diagnostics.page_pieces = message_pieces(config.ladder_per_block * 100);
    await report(results);
    await post_raw('done');
}

async function main() {
    const config = Object.assign({}, DEFAULTS, await post_raw('config').then(r => r.json()));
    invoke_key = await post_raw('key').then(r => r.json());
    if (MODE === 'scheme') {
        await scheme_document(config);
    } else {
        await message_document(config);
    }
}

window.addEventListener('load', () => {
    main().catch(e => {
        status('failed: ' + e);
        report({mode: MODE, error: String((e && e.stack) || e)});
    });
});
