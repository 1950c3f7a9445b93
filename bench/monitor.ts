// Prints the live monitor's cost per message (run it through bench/run monitor): 50,000 "node-token" and 2,000
// other messages (other run events, "monitor-synced", text that is not JSON, unknown types) sent by a loopback
// worker through the deploy service's `connect` into a counting `apply`, in headless chromium, with the heap
// before, between the two halves and after. Target: under 15 µs per message, the heap flat.
import { resolve } from 'node:path';
import { build } from 'esbuild';
import { chromium } from 'playwright-core';
import { FakeWorker } from '../ui/app/cloud/testing/fake-worker';
import { LoopbackServer } from '../ui/app/cloud/testing/loopback-server';
import { chromiumPath } from '../e2e/browser/harness';
import { TOKENS, streamHalf, wireText, type MonitorFigures } from './monitor-messages';

// Bundled into build/bench, two folders below the root.
const ROOT = resolve(import.meta.dirname, '..', '..');
const WORKFLOW = 'bench';

async function pageBundle(): Promise<string> {
  const out = await build({
    entryPoints: [resolve(ROOT, 'bench/monitor-page.ts')],
    bundle: true,
    format: 'iife',
    platform: 'browser',
    write: false,
    logLevel: 'warning',
    tsconfig: resolve(ROOT, 'tsconfig.json'),
  });
  return out.outputFiles[0]!.text;
}

async function main(): Promise<void> {
  const script = await pageBundle();
  const worker = new FakeWorker();
  const base = await worker.start();
  const pageServer = new LoopbackServer();
  const pageBase = await pageServer.start((_request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html' });
    response.end('<!doctype html><title>monitor bench</title><body></body>');
  });
  const halves = [streamHalf(0), streamHalf(TOKENS / 2)];
  const sent = halves.reduce((sum, h) => sum + h.messages.length, 0);
  const expected = halves.reduce((sum, h) => sum + h.applied, 0);
  const browser = await chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    args: ['--disable-gpu', '--js-flags=--expose-gc', '--enable-precise-memory-info'],
  });
  try {
    const page = await browser.newPage();
    // An empty page served from loopback, so the service has local storage and the browser lets it reach loopback.
    await page.goto(pageBase);
    await page.exposeFunction('zelkorMonitorStream', (which: string) => {
      worker.emitAll(WORKFLOW, halves[which === 'first' ? 0 : 1]!.messages.map(wireText));
    });
    await page.addScriptTag({ content: script });
    const f = (await page.evaluate(([b, e]) => window.zelkorMonitorBench(b as string, e as number), [base, expected])) as MonitorFigures;
    if (f.applied !== expected) throw new Error(`apply saw ${f.applied} events, expected ${expected}.`);
    const mb = (bytes: number) => `${(bytes / 1_048_576).toFixed(1)} MB`;
    console.log(
      `monitor: ${sent.toLocaleString('en-US')} messages (${expected.toLocaleString('en-US')} applied) in ${f.elapsedMs.toFixed(0)} ms: ` +
        `${((f.elapsedMs * 1000) / sent).toFixed(2)} µs per message (target: under 15 µs)`,
    );
    console.log(
      `  of which the service's message handler, fed the same texts directly: ${((f.handlerMs * 1000) / sent).toFixed(2)} µs per message; ` +
        'the rest is the browser delivering WebSocket messages',
    );
    console.log(`  heap before ${mb(f.heapBeforeBytes)}, after the first half ${mb(f.heapMidBytes)}, after both ${mb(f.heapAfterBytes)}`);
  } finally {
    await browser.close();
    await worker.stop();
    await pageServer.stop();
  }
}

await main();
