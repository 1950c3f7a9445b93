// Prints what the live run view costs (run it through bench/run run-view): 100,000 "node-token" and 2,000 other events
// of one run handed to the run controller's `apply` in bursts, as a run's events reach it, with the canvas (a 40-agent
// chain), the docked console and the runs panel on screen, in headless chromium over the built page (a test build's
// entry reaches `apply`). Figures: µs per token and per other event inside `apply`, µs per event with the renders
// between bursts, the longest task, and the console's and trace's sizes against their caps.
import { resolve } from 'node:path';
import { openBuiltPage } from './built-page';
import { generatedGraph } from './generated-graph';
import type { RunEvent } from '../ui/app/engine/run-events';
import { TERMINAL_MAX_ENTRIES } from '../ui/app/runs/terminal.service';
import { TRACE_LIMIT } from '../ui/app/runs/run-view.logic';

// Bundled into build/bench, two folders below the root.
const ROOT = resolve(import.meta.dirname, '..', '..');
const AGENTS = 40;
const TOKENS = 100_000;
const OTHERS = 2_000;
// Events the host hands over in one call while the page is busy; the page renders between bursts.
const BURST = 200;

const graph = generatedGraph(AGENTS, AGENTS - 1);
graph.connections = graph.connections.map((c, k) => ({ ...c, outputId: `node-${k}-p1-out`, inputId: `node-${k + 1}-p0-in` }));

/** One run through the chain: each agent streams its share of tokens (a line every 12 tokens) and calls tools. */
function runEvents(): RunEvent[] {
  const runId = 'run-bench';
  const events: RunEvent[] = [];
  let at = Date.now();
  const add = (type: string, fields: Record<string, unknown> = {}) => events.push({ type, runId, at: at++, ...fields } as RunEvent);
  const perAgent = TOKENS / AGENTS;
  // run-started, run-completed, three events an agent, the hand-offs along the chain and one context compression.
  const toolPairs = (OTHERS - 2 - AGENTS * 3 - (AGENTS - 1) - 1) / 2;
  add('run-started');
  for (let a = 0; a < AGENTS; a++) {
    const nodeId = `node-${a}`;
    add('node-started', { nodeId });
    const calls = Math.floor(toolPairs / AGENTS) + (a < toolPairs % AGENTS ? 1 : 0);
    for (let t = 0; t < perAgent; t++) {
      add('node-token', { nodeId, token: t % 12 === 11 ? 'end.\n' : `w${t % 10}rd ` });
      if (calls > 0 && t % Math.floor(perAgent / calls) === 0 && t / Math.floor(perAgent / calls) < calls) {
        const call = { nodeId, toolNodeId: `node-${(a + 1) % AGENTS}`, name: 'lookup_order', toolCallId: `call-${a}-${t}` };
        add('tool-call', { ...call, arguments: JSON.stringify({ orderId: `A-${a}-${t}`, fields: ['status', 'total'] }) });
        add('tool-result', { ...call, result: `{"status":"shipped","total":${t}}\nsecond line`, isError: false });
      }
    }
    add('node-usage', { nodeId, usage: { inputTokens: 1200 + a, outputTokens: perAgent, model: 'qwen2.5:7b' } });
    if (a === 0) add('context-compressed', { nodeId, beforeTokens: 90_000, afterTokens: 12_000 });
    add('node-completed', { nodeId, output: `Agent ${a} finished.` });
    if (a < AGENTS - 1) add('handoff', { nodeId, fromNodeId: nodeId, connectionId: `conn-${a}`, toNodeId: `node-${a + 1}` });
  }
  add('run-completed', { output: 'done' });
  const tokens = events.filter((e) => e.type === 'node-token').length;
  if (tokens !== TOKENS || events.length - tokens !== OTHERS)
    throw new Error(`The run has ${tokens} token and ${events.length - tokens} other events instead of ${TOKENS} and ${OTHERS}.`);
  return events;
}

/** Bursts of one class (tokens or other events), at most BURST long, in the run's order. */
function bursts(events: RunEvent[]): { token: boolean; events: RunEvent[] }[] {
  const out: { token: boolean; events: RunEvent[] }[] = [];
  for (const event of events) {
    const token = event.type === 'node-token';
    const last = out[out.length - 1];
    if (last && last.token === token && last.events.length < BURST) last.events.push(event);
    else out.push({ token, events: [event] });
  }
  return out;
}

interface PageFigures {
  tokenMs: number;
  otherMs: number;
  wallMs: number;
  longestTaskMs: number;
  longTasks: number;
  frames: number;
  consoleEntries: number;
  traceEntries: number;
  consoleRows: number;
  traceRows: number;
}

async function main(): Promise<void> {
  const { page, close } = await openBuiltPage(ROOT);
  try {
    await page.context().addInitScript(() => {
      (window as unknown as { __ZELKOR_TEST_BUILD__: boolean }).__ZELKOR_TEST_BUILD__ = true;
      localStorage.setItem('zelkor.layout.firstRunDone', 'true');
    });
    await page.reload();
    await page.locator('app-graph-canvas canvas[aria-label="Workflow canvas"]').waitFor({ timeout: 15_000 });
    await page.waitForFunction(() => !!(window as unknown as { __zelkorTest?: unknown }).__zelkorTest, undefined, { timeout: 15_000 });
    await page.locator('app-sidebar .zelkor-tab', { hasText: 'Runs' }).first().click();
    await page.locator('app-runs-panel').waitFor({ timeout: 15_000 });
    const shown = await page.evaluate((g) => {
      type Entry = { applyRunEvents(events: unknown[], graph?: unknown): unknown; assistant: { graph(): { nodes: unknown[] } } };
      const entry = (window as unknown as { __zelkorTest: Entry }).__zelkorTest;
      entry.applyRunEvents([], g);
      return entry.assistant.graph().nodes.length;
    }, graph);
    if (shown !== AGENTS) throw new Error(`The canvas shows ${shown} nodes instead of ${AGENTS}.`);

    const figures = await page.evaluate(async (list) => {
      type Entry = { applyRunEvents(events: unknown[]): { consoleEntries: number; traceEntries: number } };
      const entry = (window as unknown as { __zelkorTest: Entry }).__zelkorTest;
      const started = performance.now();
      let longestTaskMs = 0;
      let longTasks = 0;
      let frames = 0;
      let running = true;
      new PerformanceObserver((entries) => {
        for (const task of entries.getEntries()) {
          // The task that hands this function its arguments parses the whole event list; that is the benchmark's own.
          if (task.startTime < started) continue;
          longTasks++;
          longestTaskMs = Math.max(longestTaskMs, task.duration);
        }
      }).observe({ type: 'longtask', buffered: false });
      const frame = () => {
        frames++;
        if (running) requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
      let tokenMs = 0;
      let otherMs = 0;
      let sizes = { consoleEntries: 0, traceEntries: 0 };
      const channel = new MessageChannel();
      for (const burst of list) {
        const t0 = performance.now();
        sizes = entry.applyRunEvents(burst.events);
        const spent = performance.now() - t0;
        if (burst.token) tokenMs += spent;
        else otherMs += spent;
        // The next burst arrives as a new task, so the page can render what this one changed (a message, not a
        // timer, so the browser's minimum timer delay is not measured).
        await new Promise<void>((r) => {
          channel.port1.onmessage = () => r();
          channel.port2.postMessage(null);
        });
      }
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const wallMs = performance.now() - started;
      // Long-task entries are delivered after the task ends.
      await new Promise((r) => setTimeout(r, 100));
      running = false;
      const consoleRows = document.querySelectorAll('app-bottom-terminal .zelkor-console__message').length;
      const traceRows = document.querySelectorAll('app-runs-panel .zelkor-runs__entry').length;
      return { tokenMs, otherMs, wallMs, longestTaskMs, longTasks, frames, consoleRows, traceRows, ...sizes };
    }, bursts(runEvents()));
    report(figures);
  } finally {
    await close();
  }
}

function report(f: PageFigures): void {
  const total = TOKENS + OTHERS;
  console.log(
    `run-view: ${TOKENS} token and ${OTHERS} other events in bursts of ${BURST}, ${AGENTS}-agent canvas, console and runs panel shown`,
  );
  console.log(`  apply, token event   ${((f.tokenMs * 1000) / TOKENS).toFixed(2)} µs (target under 20 µs)`);
  console.log(`  apply, other event   ${((f.otherMs * 1000) / OTHERS).toFixed(2)} µs`);
  console.log(
    `  with renders         ${((f.wallMs * 1000) / total).toFixed(2)} µs per event (${Math.round(f.wallMs)} ms, ${f.frames} frames)`,
  );
  console.log(`  longest task         ${Math.round(f.longestTaskMs)} ms (${f.longTasks} tasks over 50 ms; target none)`);
  console.log(`  console lines        ${f.consoleEntries} (cap ${TERMINAL_MAX_ENTRIES}; ${f.consoleRows} rows in the shown tab)`);
  console.log(`  trace entries        ${f.traceEntries} (cap ${TRACE_LIMIT}; ${f.traceRows} rows in the runs panel)`);
  if (f.consoleEntries > TERMINAL_MAX_ENTRIES || f.traceEntries > TRACE_LIMIT)
    throw new Error('The console or the trace grew past its cap.');
  // The figures count only if the views show the run's end.
  if (f.traceRows !== f.traceEntries) throw new Error(`The runs panel shows ${f.traceRows} of ${f.traceEntries} trace entries.`);
}

main().catch((error: unknown) => {
  console.error(error);
  process.exit(1);
});
