// What each module declares for TypeScript is what it exports at run time,
// and the package's entry is the index module.
import assert from 'node:assert/strict';
import {fileURLToPath} from 'node:url';
import {test} from 'node:test';

import ts from 'typescript';

const here = (path) => fileURLToPath(new URL(path, import.meta.url));
const modules = ['core', 'app', 'notification', 'deep-link', 'global-shortcut', 'window-state',
                 'updater', 'window', 'names', 'index'];

function declared_values(program, checker, module) {
    const file = program.getSourceFile(here(`../${module}.d.ts`));
    const symbol = checker.getSymbolAtLocation(file);
    return checker.getExportsOfModule(symbol)
        .filter((s) => {
            const target = s.flags & ts.SymbolFlags.Alias ? checker.getAliasedSymbol(s) : s;
            return (target.flags & ts.SymbolFlags.Value) !== 0 &&
                !(s.declarations ?? []).some((d) => d.isTypeOnly || d.parent?.isTypeOnly ||
                                                     d.parent?.parent?.isTypeOnly);
        })
        .map((s) => s.name)
        .sort();
}

test('each module exports at run time exactly the values its declarations name', async () => {
    const program = ts.createProgram(modules.map((m) => here(`../${m}.d.ts`)),
                                     {strict: true, noEmit: true, module: ts.ModuleKind.NodeNext,
                                      moduleResolution: ts.ModuleResolutionKind.NodeNext,
                                      target: ts.ScriptTarget.ES2022, types: []});
    const checker = program.getTypeChecker();
    for (const module of modules) {
        const runtime = Object.keys(await import(`../${module}.js`)).sort();
        assert.deepEqual(runtime, declared_values(program, checker, module), module);
    }
});

test('the package entry is the index module', async () => {
    const entry = await import('@brindlewick/client');
    const index = await import('../index.js');
    assert.equal(entry, index);
});
