// Prints assistant-chat streaming figures (run it through bench/run chat-stream): one ask turn whose first round
// calls a read tool 200 times (200 live steps) and whose answer streams as 20,000 three-character text events of
// Markdown, in headless chromium over the built page, against a loopback stand-in of the local model daemon.
// Figures: ms per text event, the longest task, Markdown renders against frames drawn.
import { resolve } from 'node:path';
import { openBuiltPage } from './built-page';
import { AssistantModelStandIn } from '../ui/app/assistant/testing/assistant-model-stand-in';

// Bundled into build/bench, two folders below the root.
const ROOT = resolve(import.meta.dirname, '..', '..');
const EVENTS = 20_000;
const STEPS = 200;
const MODEL = 'qwen2.5:7b';

const chunk = (delta: Record<string, unknown>, finish: string | null = null) =>
  `data: ${JSON.stringify({ id: 'chatcmpl-bench', object: 'chat.completion.chunk', created: 1741600000, model: MODEL, choices: [{ index: 0, delta, finish_reason: finish }] })}\n\n`;

function stepsRound(): string {
  let body = '';
  for (let i = 0; i < STEPS; i++) {
    body += chunk({
      role: 'assistant',
      content: null,
      tool_calls: [{ index: i, id: `call_${i}`, type: 'function', function: { name: 'graph_read_state', arguments: '{}' } }],
    });
  }
  return body + chunk({}, 'tool_calls') + 'data: [DONE]\n\n';
}

function answerRound(): string {
  const line = (i: number) => `- Item ${i} has **bold** and \`code\` in it.\n`;
  let text = '# Findings\n\n';
  for (let i = 0; text.length < EVENTS * 3; i++) text += line(i);
  text = text.slice(0, EVENTS * 3);
  let body = '';
  for (let i = 0; i < text.length; i += 3) body += chunk({ role: 'assistant', content: text.slice(i, i + 3) });
  return body + chunk({}, 'stop') + 'data: [DONE]\n\n';
}

interface Figures {
  events: number;
  ms: number;
  frames: number;
  renders: number;
  longestTaskMs: number;
  longTasks: number;
  steps: number;
}

async function main(): Promise<void> {
  const standIn = new AssistantModelStandIn();
  standIn.cors = true;
  await standIn.start();
  const { page, close } = await openBuiltPage(ROOT);
  try {
    await page.evaluate(
      ([origin, model]) => {
        localStorage.setItem('zelkor.layout.firstRunDone', 'true');
        localStorage.setItem('zelkor.layout.ollamaBaseUrl', JSON.stringify(origin));
        localStorage.setItem('zelkor.layout.defaultProvider', JSON.stringify('ollama'));
        localStorage.setItem('zelkor.layout.defaultModel', JSON.stringify(model));
      },
      [standIn.origin, MODEL],
    );
    await page.reload();
    await page.locator('app-graph-canvas canvas[aria-label="Workflow canvas"]').waitFor({ timeout: 15_000 });
    await page.locator('.zelkor-toolbar button', { hasText: 'Window' }).click();
    await page.locator('.zelkor-menu__label', { hasText: 'Assistant' }).click();
    await page.locator('app-assistant-panel').getByRole('button', { name: 'New chat' }).first().click();
    const chat = page.locator('app-assistant-chat');
    await chat.locator('.zelkor-modes__btn[aria-label="ask"]').click();

    standIn.playBodies([stepsRound(), answerRound()]);
    await page.evaluate(() => {
      const bench = {
        frames: 0,
        renders: 0,
        longestTaskMs: 0,
        longTasks: 0,
        running: true,
        t0: performance.now(),
        tasks: [] as number[][],
      };
      (window as unknown as { __bench: typeof bench }).__bench = bench;
      const frame = () => {
        bench.frames++;
        if (bench.running) requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) {
          bench.longTasks++;
          bench.tasks.push([Math.round(entry.startTime - bench.t0), Math.round(entry.duration)]);
          bench.longestTaskMs = Math.max(bench.longestTaskMs, entry.duration);
        }
      }).observe({ type: 'longtask', buffered: false });
      const root = document.querySelector('app-assistant-chat')!;
      new MutationObserver((records) => {
        if (records.some((r) => (r.target instanceof Element ? r.target : r.target.parentElement)?.closest('.zelkor-markdown')))
          bench.renders++;
      }).observe(root, { subtree: true, childList: true, characterData: true });
    });
    const cdp = process.env['ZELKOR_BENCH_PROFILE'] === '1' ? await page.context().newCDPSession(page) : null;
    if (cdp) {
      await cdp.send('Profiler.enable');
      await cdp.send('Profiler.start');
    }
    const started = Date.now();
    await page.evaluate(() => ((window as unknown as { __bench: { t0: number } }).__bench.t0 = performance.now()));
    await chat.locator('.zelkor-composer__input').fill('Summarise the canvas');
    await chat.locator('.zelkor-composer__input').press('Enter');
    await page.waitForFunction(() => !!document.querySelector('app-assistant-chat .zelkor-markdown'), undefined, {
      timeout: 120_000,
      polling: 20,
    });
    const firstText = Date.now() - started;
    await page.waitForFunction(
      (length) => {
        const answers = document.querySelectorAll('app-assistant-chat .zelkor-turn--assistant .zelkor-markdown');
        const last = answers[answers.length - 1];
        return !document.querySelector('app-assistant-chat .zelkor-btn--stop') && !!last && (last.textContent ?? '').length > length;
      },
      EVENTS * 2,
      { timeout: 120_000, polling: 100 },
    );
    const ms = Date.now() - started;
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
    const figures = await page.evaluate(() => {
      const bench = (
        window as unknown as { __bench: { frames: number; renders: number; longestTaskMs: number; longTasks: number; running: boolean } }
      ).__bench;
      bench.running = false;
      const steps = document.querySelector('app-assistant-chat .zelkor-steps__summary')?.textContent?.trim() ?? '';
      return { ...bench, steps };
    });
    const result: Figures = {
      events: EVENTS,
      ms,
      frames: figures.frames,
      renders: figures.renders,
      longestTaskMs: Math.round(figures.longestTaskMs),
      longTasks: figures.longTasks,
      steps: Number(/\d+/.exec(figures.steps)?.[0] ?? 0),
    };
    console.log(`chat-stream: ${result.events} text events and ${result.steps} live steps in ${result.ms} ms`);
    console.log(`  first answer text   ${firstText} ms after sending (the steps round before it)`);
    // The steps round waits between tool calls on purpose (each step shows live), so the text figure counts the
    // answer's own stream only.
    console.log(
      `  per text event      ${((result.ms - firstText) / result.events).toFixed(4)} ms (answer stream, ${result.ms - firstText} ms)`,
    );
    console.log(
      `  Markdown renders    ${result.renders} over ${result.frames} frames (${(result.renders / Math.max(1, result.frames)).toFixed(2)} per frame; target at most 1)`,
    );
    console.log(`  tasks over 50 ms     ${JSON.stringify(figures.tasks)} ([start, duration] ms after sending)`);
    console.log(`  longest task        ${result.longestTaskMs} ms (${result.longTasks} tasks over 50 ms; target none)`);
  } finally {
    await close();
    await standIn.stop();
  }
}

main().catch((error: unknown) => {
  console.error(error);
  process.exit(1);
});
