// Adds up the results of every suite and prints one line "N passed, N failed, N skipped".
import { readFileSync, readdirSync, existsSync } from 'node:fs';
import { join } from 'node:path';

const dir = process.argv[2];
let passed = 0;
let failed = 0;
let skipped = 0;

// GoogleTest writes one XML report per test binary run.
const gtestDir = join(dir, 'gtest');
if (existsSync(gtestDir)) {
  for (const file of readdirSync(gtestDir).filter((f) => f.endsWith('.xml'))) {
    const xml = readFileSync(join(gtestDir, file), 'utf8');
    for (const match of xml.matchAll(/<testcase\b([^>]*?)(\/>|>([\s\S]*?)<\/testcase>)/g)) {
      const attributes = match[1];
      const body = match[3] ?? '';
      if (/result="skipped"/.test(attributes) || /<skipped/.test(body)) skipped++;
      else if (/<failure/.test(body)) failed++;
      else passed++;
    }
  }
}

// ctest entries: script tests count once each; a GoogleTest binary that crashed, hung or did not run
// left no complete report, so its ctest status counts as one failure.
const ctestLog = join(dir, 'ctest.log');
if (existsSync(ctestLog)) {
  const text = readFileSync(ctestLog, 'utf8');
  for (const match of text.matchAll(/Test +#\d+: (\S+) \.+\s+(?:\*\*\*)?([A-Za-z]+)/g)) {
    const [, name, status] = match;
    const isBinary = /_(unit|functional)$/.test(name);
    if (!isBinary) {
      if (status === 'Passed') passed++;
      else failed++;
    } else if (status !== 'Passed' && status !== 'Failed') {
      failed++;
    }
  }
}

// Vitest's closing summary: "Tests  3 failed | 40 passed | 2 skipped (45)".
for (const log of ['vitest.log', 'browser.log', 'desktop.log', 'package.log']) {
  const path = join(dir, log);
  if (!existsSync(path)) continue;
  const text = readFileSync(path, 'utf8').replace(/\x1b\[[0-9;]*m/g, '');
  const line = text.split('\n').reverse().find((l) => /^\s*Tests\s+\d/.test(l));
  if (!line) {
    if (/Error|failed/i.test(text)) failed++;  // the suite could not run at all
    continue;
  }
  passed += Number(/(\d+) passed/.exec(line)?.[1] ?? 0);
  failed += Number(/(\d+) failed/.exec(line)?.[1] ?? 0);
  skipped += Number(/(\d+) skipped/.exec(line)?.[1] ?? 0);
}

console.log(`${passed} passed, ${failed} failed, ${skipped} skipped`);
process.exit(failed > 0 ? 1 : 0);
