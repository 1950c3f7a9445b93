// Prints usage-analytics figures in headless chromium (run it through bench/run usage): recomputing every view over
// 5,000 local and 15,000 cloud usage rows with three models and ten nodes each (target under 100 ms), and writing
// the CSV of all 20,000 (target under 200 ms). Medians of 11 rounds.
import { resolve } from 'node:path';
import { build } from 'esbuild';
import { chromium } from 'playwright-core';
import { chromiumPath } from '../e2e/browser/harness';

// Bundled into build/bench, two folders below the root.
const ROOT = resolve(import.meta.dirname, '..', '..');

interface Figures {
  entries: number;
  viewsMs: number;
  csvMs: number;
  csvLines: number;
}

const out = await build({
  entryPoints: [resolve(ROOT, 'bench/usage-page.ts')],
  bundle: true,
  format: 'iife',
  platform: 'browser',
  write: false,
  logLevel: 'warning',
});
const browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args: ['--disable-gpu'] });
try {
  const page = await browser.newPage();
  await page.setContent('<!doctype html><body></body>');
  await page.addScriptTag({ content: out.outputFiles[0]!.text });
  const f = (await page.evaluate(() => (window as unknown as { zelkorUsageBench: () => unknown }).zelkorUsageBench())) as Figures;
  const verdict = (ms: number, target: number) => (ms < target ? `under ${target} ms` : `OVER ${target} ms`);
  console.log(`usage views over ${f.entries} entries: ${f.viewsMs.toFixed(1)} ms (${verdict(f.viewsMs, 100)})`);
  console.log(`usage CSV of ${f.csvLines - 1} rows: ${f.csvMs.toFixed(1)} ms (${verdict(f.csvMs, 200)})`);
} finally {
  await browser.close();
}
