// The dependency checker's rules, each on the smallest tree that breaks it and one that keeps it.
// Run with `node --test scripts/check-architecture.test.mjs`.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { checkFrontEnd, checkHost, parseLaw, scanModule } from './check-architecture.mjs';

// Three rows bottom to top, a composition root inside the lowest, and test fakes.
const LAW = `
| row (folder) | may import |
|---|---|
| \`ui/app/base\` (except \`root/\`) | nothing of ui/app |
| \`ui/app/mid\` | base |
| \`ui/app/top\` | base, mid |
| \`ui/app/base/root\` | every row |
| \`ui/app/<row>/testing/\` | fakes for tests |

Pure modules: \`*.logic.ts\`, \`logic.ts\`.
`;

const law = parseLaw(LAW);
// The same rows with a pure file named by path (a pattern here).
const lawNamingFiles = parseLaw(LAW.replace('`logic.ts`.', '`logic.ts`, `ui/app/mid/maths*.ts`.'));

// Turns { 'mid/a.ts': "import ..." } into the repo-relative map the checker reads.
function tree(files) {
  return new Map(Object.entries(files).map(([path, text]) => [`ui/app/${path}`, text]));
}

// "rule file" for each problem, so a case states exactly which problems it expects and where.
function found(problems) {
  return problems.map((problem) => `${problem.rule} ${problem.file.replace(/^ui\/app\//, '')}`).sort();
}

function check(files, rules = law) {
  return found(checkFrontEnd(tree(files), rules));
}

// One test per case of a table: { name, files, expect } checked against `rules`.
function itEach(cases, rules = law) {
  for (const { name, files, expect } of cases) it(name, () => assert.deepEqual(check(files, rules), expect));
}

describe('reading the law', () => {
  it('reads rows, their imports, the testing folder and the pure modules', () => {
    assert.deepEqual(law.errors, []);
    assert.deepEqual(
      law.rows.map((row) => [row.name, [...row.mayImport]]),
      [
        ['base', []],
        ['mid', ['base']],
        ['top', ['base', 'mid']],
        ['base/root', ['base', 'mid', 'top']],
      ],
    );
    assert.equal(law.testingFolder, 'testing');
    assert.deepEqual(law.pure, { basenames: ['*.logic.ts', 'logic.ts'], paths: [] });
    assert.deepEqual(lawNamingFiles.pure.paths, ['ui/app/mid/maths*.ts']);
  });

  const midRow = '| `ui/app/mid` | base |';
  const broken = [
    {
      name: 'a row may import a row that is not in the table',
      row: '| `ui/app/mid` | base, nowhere |',
      error: /may import "nowhere", which is no row/,
    },
    { name: 'a row may import a row listed above it', row: '| `ui/app/mid` | top |', error: /may import top, which is not below it/ },
    { name: 'a row is listed twice', row: `${midRow}\n${midRow}`, error: /row mid is in the table twice/ },
  ];
  for (const { name, row, error } of broken) {
    it(`refuses a table where ${name}`, () => {
      const { errors } = parseLaw(LAW.replace(midRow, row));
      assert.equal(errors.length, 1);
      assert.match(errors[0], error);
    });
  }

  it('refuses a document without the table or the pure-modules paragraph', () => {
    assert.equal(parseLaw('# Architecture\n').errors.length, 2);
  });

  it('reads the repository ARCHITECTURE.md without errors', () => {
    const real = parseLaw(readFileSync(join(import.meta.dirname, '..', 'ARCHITECTURE.md'), 'utf8'));
    assert.deepEqual(real.errors, []);
    const row = (name) => real.rows.find((r) => r.name === name);
    assert.deepEqual([...row('shell').mayImport], []);
    assert.equal(row('shell/root').mayImport.size, real.rows.length - 1);
    assert.ok(!row('settings').mayImport.has('settings/telemetry'));
    assert.equal(real.testingFolder, 'testing');
  });
});

describe('module references', () => {
  it('tells erased type imports from those that load code', () => {
    const { refs } = scanModule(
      'a.ts',
      [
        "import type { A } from './type-only';",
        "import { type B, type C } from './all-names-typed';",
        "import { type D, e } from './one-value';",
        "import {\n  f,\n} from './multi-line';",
        "export type { G } from './type-export';",
        "export * from './barrel';",
        "import './side-effect';",
        "const lazy = () => import('./lazy');",
        "let t: typeof import('./type-query');",
        "// import { h } from './in-a-comment';",
        'const text = "import { i } from \'./in-a-string\'";',
      ].join('\n'),
    );
    assert.deepEqual(
      refs.map((ref) => [ref.specifier, ref.typeOnly]),
      [
        ['./type-only', true],
        ['./all-names-typed', true],
        ['./one-value', false],
        ['./multi-line', false],
        ['./type-export', true],
        ['./barrel', false],
        ['./side-effect', false],
        ['./lazy', false],
        ['./type-query', true],
      ],
    );
  });

  it('finds browser globals unless the file declares the name itself', () => {
    assert.deepEqual(scanModule('a.ts', 'export const w = window.innerWidth;\nnavigator["clipboard"];').dom, [
      { name: 'window', line: 1 },
      { name: 'navigator', line: 2 },
    ]);
    assert.deepEqual(scanModule('a.ts', 'export function f(document: { nodes: [] }) { return document.nodes; }').dom, []);
  });
});

describe('front-end rows', () => {
  const cases = [
    {
      name: 'allows a listed lower row, reached as a folder, a file name or with its extension',
      files: {
        'base/index.ts': 'export const b = 1;',
        'base/logic.ts': 'export const l = 1;',
        'mid/a.ts': "import { b } from '../base';\nimport { l } from '../base/logic';\nimport '../base/index.ts';",
      },
      expect: [],
    },
    {
      name: 'refuses an upward edge',
      files: { 'base/a.ts': "import { m } from '../mid';", 'mid/index.ts': 'export const m = 1;' },
      expect: ['layer base/a.ts'],
    },
    {
      name: 'refuses an upward edge that only carries a type (types couple rows too)',
      files: { 'base/a.ts': "import type { M } from '../mid';", 'mid/index.ts': 'export type M = 1;' },
      expect: ['layer base/a.ts'],
    },
    {
      name: 'allows the composition root to import every row, but not a file beside it in its parent row',
      files: {
        'base/root/app.ts': "import { t } from '../../top';",
        'base/other.ts': "import { t } from '../top';",
        'top/index.ts': 'export const t = 1;',
      },
      expect: ['layer base/other.ts'],
    },
    {
      name: 'refuses another row reached past its index.ts',
      files: { 'base/inner.ts': 'export const i = 1;', 'mid/a.ts': "import { i } from '../base/inner';" },
      expect: ['entry mid/a.ts'],
    },
    {
      name: 'allows a test to reach any row through its index.ts, but not past it',
      files: {
        'top/index.ts': 'export const t = 1;',
        'top/inner.ts': 'export const i = 1;',
        'base/a.test.ts': "import { t } from '../top';",
        'base/b.test.ts': "import { i } from '../top/inner';",
      },
      expect: ['entry base/b.test.ts'],
    },
    {
      name: 'refuses an import that resolves to no file, and a file outside every row',
      files: { 'mid/a.ts': "import { x } from './missing';", 'loose.ts': 'export const x = 1;' },
      expect: ['row loose.ts', 'unresolved mid/a.ts'],
    },
  ];
  itEach(cases);
});

describe('test fakes', () => {
  const fake = { 'mid/testing/fake.ts': "import { b } from '../../base';", 'base/index.ts': 'export const b = 1;' };
  const cases = [
    {
      name: 'allows tests and other testing folders to use fakes of any row',
      files: {
        ...fake,
        'top/a.test.ts': "import { Fake } from '../mid/testing/fake';",
        'base/testing/x.ts': "import '../../mid/testing/fake';",
      },
      expect: [],
    },
    {
      name: 'refuses a fake imported by production code of its own row',
      files: { ...fake, 'mid/service.ts': "import { Fake } from './testing/fake';" },
      expect: ['testing mid/service.ts'],
    },
    {
      name: 'refuses a production barrel that re-exports fakes',
      files: { ...fake, 'mid/index.ts': "export * from './testing/fake';" },
      expect: ['testing mid/index.ts'],
    },
  ];
  itEach(cases);
});

describe('cycles between rows', () => {
  it('allows rows that depend one way', () => {
    assert.deepEqual(check({ 'mid/index.ts': "export * from './a';", 'mid/a.ts': "import '../base';", 'base/index.ts': '' }), []);
  });

  it('refuses a file cycle across rows and shows its files', () => {
    const problems = checkFrontEnd(
      tree({
        'mid/index.ts': "export * from './a';",
        'mid/a.ts': "import { t } from '../top';",
        'top/index.ts': "export * from './b';",
        'top/b.ts': "import { m } from '../mid';",
      }),
      law,
    );
    assert.deepEqual(found(problems), ['cycle mid/a.ts', 'layer mid/a.ts']);
    const cycle = problems.find((problem) => problem.rule === 'cycle').message;
    assert.match(cycle, /across rows mid, top/);
    assert.match(
      cycle,
      /ui\/app\/mid\/a\.ts → ui\/app\/top\/index\.ts → ui\/app\/top\/b\.ts → ui\/app\/mid\/index\.ts → ui\/app\/mid\/a\.ts/,
    );
  });

  it('refuses rows that depend on each other through files that form no cycle', () => {
    const problems = checkFrontEnd(
      tree({
        'mid/index.ts': 'export const m = 1;',
        'mid/a.ts': "import { t } from '../top';",
        'top/index.ts': 'export const t = 1;',
        'top/b.ts': "import { m } from '../mid';",
      }),
      law,
    );
    assert.deepEqual(found(problems), ['cycle mid/a.ts', 'layer mid/a.ts']);
    assert.match(problems.find((problem) => problem.rule === 'cycle').message, /mid → top \(ui\/app\/mid\/a\.ts:1 → .*\); top → mid/);
  });
});

describe('reach through a chain of allowed edges', () => {
  // top lists only mid, mid lists base: top must not get at base by way of mid.
  const narrow = parseLaw(LAW.replace('| `ui/app/top` | base, mid |', '| `ui/app/top` | mid |'));
  const files = {
    'base/index.ts': 'export const b = 1;',
    'mid/index.ts': "export * from './a';",
    'mid/a.ts': "export { b } from '../base';",
    'top/a.ts': "import { b } from '../mid';",
  };

  it('allows the chain when the table lets the top row reach the bottom one', () => assert.deepEqual(check(files), []));

  it('refuses it when it does not, and names the chain', () => {
    const problems = checkFrontEnd(tree(files), narrow);
    assert.deepEqual(found(problems), ['reach top/a.ts']);
    assert.match(
      problems[0].message,
      /top reaches base.*top\/a\.ts → ui\/app\/mid\/index\.ts → ui\/app\/mid\/a\.ts → ui\/app\/base\/index\.ts/,
    );
  });
});

describe('pure modules', () => {
  const angularBarrel = {
    'base/index.ts': "export * from './logic';\nexport * from './base.service';",
    'base/logic.ts': 'export const pure = 1;',
    'base/base.service.ts': "import { Injectable } from '@angular/core';\nexport class BaseService {}",
  };
  const cases = [
    {
      name: 'refuses a pure module that imports Angular',
      files: { 'mid/a.logic.ts': "import { signal } from '@angular/core';" },
      expect: ['pure mid/a.logic.ts'],
    },
    {
      name: "refuses a pure module that reaches Angular through another row's index.ts",
      files: { ...angularBarrel, 'mid/a.logic.ts': "import { pure } from '../base';" },
      expect: ['pure mid/a.logic.ts'],
    },
    {
      name: "allows a pure module to import another row's logic.ts",
      files: { ...angularBarrel, 'mid/a.logic.ts': "import { pure } from '../base/logic';" },
      expect: [],
    },
    {
      name: 'allows type-only imports of Angular and of a barrel that loads it',
      files: {
        ...angularBarrel,
        'mid/a.logic.ts': "import type { Signal } from '@angular/core';\nimport { type BaseService } from '../base';",
      },
      expect: [],
    },
    {
      name: 'refuses a pure module that uses the DOM',
      files: { 'mid/a.logic.ts': 'export const width = () => document.body.clientWidth;' },
      expect: ['pure mid/a.logic.ts'],
    },
    {
      name: 'refuses a pure module that reaches the DOM through a plain file',
      files: { 'mid/a.logic.ts': "import { w } from './size';", 'mid/size.ts': 'export const w = () => window.innerWidth;' },
      expect: ['pure mid/a.logic.ts'],
    },
    {
      name: 'refuses only the pure module that imports Angular, not the pure module that imports it',
      files: { 'mid/a.logic.ts': "import { b } from './b.logic';", 'mid/b.logic.ts': "import { inject } from '@angular/core';" },
      expect: ['pure mid/b.logic.ts'],
    },
    {
      name: 'refuses only the pure module that reaches Angular through a plain file, not the pure module that imports it',
      files: {
        'mid/a.logic.ts': "import { b } from './b.logic';",
        'mid/b.logic.ts': "import { c } from './c';",
        'mid/c.ts': "import { inject } from '@angular/core';",
      },
      expect: ['pure mid/b.logic.ts'],
    },
  ];
  itEach(cases);

  const named = [
    {
      name: 'refuses a file named by path that loads Angular lazily',
      files: { 'mid/maths-core.ts': "export const load = () => import('@angular/core');" },
      expect: ['pure mid/maths-core.ts'],
    },
    {
      name: 'allows a file named by path that stays pure',
      files: { 'mid/maths-core.ts': 'export const two = 1 + 1;' },
      expect: [],
    },
    { name: 'refuses a pure-modules entry that names no file', files: { 'mid/a.ts': '' }, expect: ['pure ARCHITECTURE.md'] },
  ];
  itEach(named, lawNamingFiles);
});

describe('host includes', () => {
  const library = { 'src/lib/command_table.h': '', 'src/llm/secret_store.h': '', 'src/sql/prepare.h': '' };
  const cases = [
    {
      name: 'a family includes src/lib and its own headers',
      file: 'src/sql/a.cpp',
      text: '#include "lib/command_table.h"\n#include "sql/prepare.h"\n#include "prepare.h"',
      expect: [],
    },
    { name: 'a family includes system headers', file: 'src/sql/a.cpp', text: '#include <curl/curl.h>\n#include <gio/gio.h>', expect: [] },
    {
      name: 'a family includes another family',
      file: 'src/sql/a.cpp',
      text: '#include "llm/secret_store.h"',
      expect: ['host-family src/sql/a.cpp'],
    },
    {
      name: 'a family reaches another family by ../',
      file: 'src/sql/a.cpp',
      text: '#include "../llm/secret_store.h"',
      expect: ['host-family src/sql/a.cpp'],
    },
    { name: 'a nested file reaches its own family by ../', file: 'src/sql/drivers/pg.cpp', text: '#include "../prepare.h"', expect: [] },
    {
      name: 'a nested file reaches another family by ../../',
      file: 'src/sql/drivers/pg.cpp',
      text: '#include "../../llm/secret_store.h"',
      expect: ['host-family src/sql/drivers/pg.cpp'],
    },
    {
      name: 'a quoted include that names a folder beside the file stays in the family',
      file: 'src/llm/providers/a.cpp',
      text: '#include "sql/dialect.h"',
      beside: { 'src/llm/providers/sql/dialect.h': '' },
      expect: [],
    },
    {
      name: 'the same include with no such folder beside it',
      file: 'src/llm/providers/a.cpp',
      text: '#include "sql/dialect.h"',
      expect: ['host-family src/llm/providers/a.cpp'],
    },
    { name: 'a family includes GTK', file: 'src/sql/a.cpp', text: '#include <gtk/gtk.h>', expect: ['host-window src/sql/a.cpp'] },
    { name: 'a family includes WebKit', file: 'src/llm/a.h', text: '#include <webkit2/webkit2.h>', expect: ['host-window src/llm/a.h'] },
    {
      name: 'src/lib includes GTK and WebKit',
      file: 'src/lib/window.cpp',
      text: '#include <gtk/gtk.h>\n#include <webkit2/webkit2.h>',
      expect: [],
    },
    {
      name: 'src/lib includes a family',
      file: 'src/lib/dispatcher.cpp',
      text: '#include "sql/prepare.h"',
      expect: ['host-family src/lib/dispatcher.cpp'],
    },
    {
      name: 'src/main assembles families',
      file: 'src/main/main.cpp',
      text: '#include "llm/secret_store.h"\n#include "sql/prepare.h"',
      expect: [],
    },
  ];
  for (const { name, file, text, beside = {}, expect } of cases) {
    it(`${expect.length ? 'refuses' : 'allows'}: ${name}`, () => {
      const problems = checkHost(new Map([...Object.entries({ ...library, ...beside }), [file, text]]));
      assert.deepEqual(
        problems.map((problem) => `${problem.rule} ${problem.file}`),
        expect,
      );
    });
  }
});
