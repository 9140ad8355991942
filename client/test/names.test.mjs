// The library's names are those of the bridge's documented contract.
import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';
import {test} from 'node:test';

import * as names from '../names.js';

const read = (path) => readFileSync(new URL(path, import.meta.url), 'utf8');
const doc = read('../../docs/page-bridge.md');
// Code spans of the document, with the table escapes of "|" undone.
const spans = new Set([...doc.matchAll(/`([^`\n]+)`/g)].map((m) => m[1].replaceAll('\\|', '|')));
const header = Object.fromEntries([
    ...read('../../src/bridge/names.hpp').matchAll(/inline constexpr std::string_view (\w+) = "([^"]*)";/g),
].map((m) => [m[1], m[2]]));

test('every command and event name of the library is written in the bridge document', () => {
    const missing = [...Object.values(names.commands), ...Object.values(names.events)]
        .filter((name) => !spans.has(name));
    assert.deepEqual(missing, []);
});

test('the globals are the documented ones, and the ones the shell is built with', () => {
    const globals = [...doc.matchAll(/^\| `([^`]+)` \|/gm)].map((m) => m[1]);
    for (const name of [names.SHELL_FLAG, names.BRIDGE_OBJECT, names.EVENT_OBJECT]) {
        assert.ok(globals.includes(name), name);
    }
    assert.ok(spans.has(names.SERIALIZE_HOOK));
    assert.ok(doc.includes('"' + names.CHANNEL_PREFIX + '" + id'));
    assert.deepEqual(
        [names.SHELL_FLAG, names.BRIDGE_OBJECT, names.EVENT_OBJECT, names.SERIALIZE_HOOK],
        [header.shell_flag, header.bridge_object, header.event_object, header.serialize_hook]);
});

test('no module but names.js spells a command, event or global', () => {
    const modules = ['core', 'app', 'notification', 'deep-link', 'global-shortcut',
                     'window-state', 'updater', 'window', 'index'];
    const spelled = [...Object.values(names.commands), ...Object.values(names.events),
                     names.BRIDGE_OBJECT, names.EVENT_OBJECT, names.SERIALIZE_HOOK,
                     names.CHANNEL_PREFIX];
    for (const module of modules) {
        const text = read(`../${module}.js`);
        const found = spelled.filter((name) => text.includes(`'${name}'`));
        assert.deepEqual(found, [], module);
    }
});
