// Prints prompt-editor figures (run it through bench/run prompt): per keystroke in the full view's Split mode with a
// 16,384-character prompt and 500 library prompts under a search filter, the time from the input event until the
// store, preview, counts, placeholders and list are updated and laid out, in headless chromium over the built page.
import { resolve } from 'node:path';
import { openBuiltPage } from './built-page';

// Bundled into build/bench, two folders below the root.
const ROOT = resolve(import.meta.dirname, '..', '..');
const KEYSTROKES = 200;
const LIBRARY_SIZE = 500;

function percentile(values: number[], p: number): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))]!;
}

async function main(): Promise<void> {
  const { page, close } = await openBuiltPage(ROOT);
  try {
    await page.locator('app-graph-canvas canvas[aria-label="Workflow canvas"]').waitFor({ timeout: 15_000 });
    // The library: 500 prompts written straight into the page's database, every tenth one mentioning "tone".
    await page.evaluate(async (count) => {
      const db = await new Promise<IDBDatabase>((ok, fail) => {
        const open = indexedDB.open('zelkor-agent-studio-db');
        open.onsuccess = () => ok(open.result);
        open.onerror = () => fail(open.error);
      });
      const tx = db.transaction('prompts', 'readwrite');
      for (let i = 0; i < count; i += 1) {
        tx.objectStore('prompts').put({
          id: `prompt-bench-${i}`,
          name: `Prompt ${i}`,
          description: `Library prompt number ${i}`,
          content: `# Role\n\nYou are agent ${i}.${i % 10 === 0 ? ' Keep the tone warm.' : ''}\n\n# Task\n\n{{input}}`,
          tags: [`group-${i % 7}`],
          usageCount: 0,
          createdAt: i,
          updatedAt: i,
        });
      }
      await new Promise((ok) => (tx.oncomplete = ok));
      db.close();
    }, LIBRARY_SIZE);
    await page.reload();
    await page.locator('app-agents-palette .zelkor-palette__item', { hasText: 'Writer' }).first().click();
    await page.locator('app-prompt-panel button[aria-label="Expand"]').click();
    const dialog = page.locator('app-prompt-dialog');
    await dialog.locator('input[type="search"]').fill('tone');
    const prompt = ('# Rules\n\n- Use {{input}} and {{user.name}} with care.\n' + 'Plain words in a long paragraph. '.repeat(600)).slice(
      0,
      16384,
    );
    await dialog.locator('textarea#dialog-prompt').fill(prompt);
    const mode = process.env['ZELKOR_BENCH_MODE'];
    if (mode) await dialog.getByRole('button', { name: mode, exact: true }).click();
    await page.waitForTimeout(300);
    const listed = await dialog.locator('.zelkor-prompt-dialog__entry').count();

    const profiling = process.env['ZELKOR_BENCH_PROFILE'] === '1';
    const cdp = profiling ? await page.context().newCDPSession(page) : null;
    if (cdp) {
      await cdp.send('Profiler.enable');
      await cdp.send('Profiler.start');
    }
    const times = await page.evaluate(async (keystrokes) => {
      const box = document.querySelector<HTMLTextAreaElement>('textarea#dialog-prompt')!;
      const preview = document.querySelector<HTMLElement>('.zelkor-prompt-dialog__preview') ?? box;
      const counts = document.querySelector<HTMLElement>('.zelkor-prompt-dialog__counts')!;
      // Yields through a message port: chained timers are clamped to 4 ms and would be measured instead.
      const channel = new MessageChannel();
      const yieldTask = () =>
        new Promise<void>((r) => {
          channel.port1.onmessage = () => r();
          channel.port2.postMessage(0);
        });
      const out: number[] = [];
      for (let i = 0; i < keystrokes; i += 1) {
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        const t0 = performance.now();
        box.setRangeText('x', box.value.length, box.value.length, 'end');
        box.dispatchEvent(new InputEvent('input', { bubbles: true, data: 'x', inputType: 'insertText' }));
        // Done when the counts show the new length (the store, preview and list render in the same pass), laid out.
        const expected = ` ${box.value.length} / `;
        for (let spins = 0; spins < 10_000 && !counts.textContent!.includes(expected); spins += 1) await yieldTask();
        void preview.offsetHeight;
        void counts.getBoundingClientRect();
        out.push(performance.now() - t0);
      }
      return out;
    }, KEYSTROKES);
    if (cdp) {
      const { profile } = (await cdp.send('Profiler.stop')) as {
        profile: { nodes: { id: number; callFrame: { functionName: string; url: string; lineNumber: number }; hitCount?: number }[] };
      };
      const byName = new Map<string, number>();
      for (const node of profile.nodes) {
        const key = `${node.callFrame.functionName || '(anonymous)'} ${node.callFrame.url.split('/').pop()}:${node.callFrame.lineNumber}`;
        byName.set(key, (byName.get(key) ?? 0) + (node.hitCount ?? 0));
      }
      for (const [name, hits] of [...byName].sort((a, b) => b[1] - a[1]).slice(0, 25)) console.log(`  ${String(hits).padStart(6)} ${name}`);
    }
    const counts = await dialog.locator('.zelkor-prompt-dialog__counts').innerText();
    console.log(
      `chromium: ${KEYSTROKES} keystrokes at the end of a ${prompt.length}-character prompt, ${LIBRARY_SIZE} library prompts, ${listed} listed under "tone"`,
    );
    console.log(`  counts after typing: ${counts}`);
    console.log(
      `  per keystroke: median ${percentile(times, 50).toFixed(2)} ms, p95 ${percentile(times, 95).toFixed(2)} ms (target p95 < 16 ms)`,
    );
  } finally {
    await close();
  }
}

await main();
