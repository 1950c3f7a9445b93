// Prints the time `parseConnectorFile` takes in headless chromium on a connector file near the 2 MiB limit
// (64 steps, 32 mapping tables of 5,000 entries); the target is under 250 ms.
import { resolve } from 'node:path';
import { build } from 'esbuild';
import { chromium } from 'playwright-core';
import { chromiumPath } from '../e2e/browser/harness';

// Bundled into build/bench, two folders below the root.
const ROOT = resolve(import.meta.dirname, '..', '..');
const ROUNDS = 9;

const script = (
  await build({
    entryPoints: [resolve(ROOT, 'bench/connectors-page.ts')],
    bundle: true,
    format: 'iife',
    platform: 'browser',
    write: false,
    logLevel: 'warning',
  })
).outputFiles[0]!.text;

const browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args: ['--disable-gpu'] });
try {
  const page = await browser.newPage();
  await page.setContent('<!doctype html><body></body>');
  await page.addScriptTag({ content: script });
  const { chars, times } = (await page.evaluate((rounds) => (window as any).zelkorConnectorBench(rounds), ROUNDS)) as {
    chars: number;
    times: number[];
  };
  const sorted = [...times].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)]!;
  console.log(`parseConnectorFile, ${chars} characters (64 steps, 32 tables × 5,000 entries), chromium headless:`);
  console.log(`  median ${median.toFixed(1)} ms, worst ${sorted.at(-1)!.toFixed(1)} ms over ${ROUNDS} rounds (target under 250 ms)`);
} finally {
  await browser.close();
}
