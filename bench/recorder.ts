// Prints µs per event of the redactor's `event` and the recorder over 100,000 mixed events (1 KiB JSON payloads,
// streamed tokens, usage), with 10 secret literals and 5 rules (one a pattern) and without rules, and the heap after
// 2,000 and after 100,000 events (the recorder's event cap should hold it flat). Then the HTTP step's own time per
// page over 1,000 pages of an in-memory `dataFetch`.
import type { DataRequest, DataResponse } from '../ui/app/connections/logic';
import { createRunRedactor } from '../ui/app/engine/redactor';
import { startWorkflowRun } from '../ui/app/engine/run-engine';
import type { RunEvent } from '../ui/app/engine/run-events';
import { createRunRecorder } from '../ui/app/engine/run-recorder';
import { GraphBuilder } from '../ui/app/engine/testing-graphs';
import { setFlagsFromString } from 'node:v8';
import { runInNewContext } from 'node:vm';

// A collection before each heap reading, so the figures are of live data rather than of garbage.
setFlagsFromString('--expose-gc');
const gc = runInNewContext('gc') as () => void;

const literals = Array.from({ length: 10 }, (_, i) => `secret-value-${i}-${'k'.repeat(12)}`);
const rules = [
  { kind: 'key', value: 'password' },
  { kind: 'key', value: 'apiKey', replace: 'hash' },
  { kind: 'path', value: '$.items[0].token' },
  { kind: 'path', value: 'user.ssn', replace: 'drop' },
  { kind: 'pattern', value: '\\b\\d{4}-\\d{4}-\\d{4}-\\d{4}\\b' },
];

function payload(i: number): string {
  const filler = 'x'.repeat(700);
  return JSON.stringify({
    id: i,
    password: 'hunter2!',
    apiKey: `key-${i}`,
    user: { ssn: '123-45-6789', name: `user ${i}` },
    items: [{ token: literals[i % 10], note: 'card 1234-5678-9012-3456' }],
    filler,
  });
}

function event(i: number): RunEvent {
  const kind = i % 4;
  if (kind === 0) return { type: 'node-token', runId: 'b', nodeId: `n${i % 7}`, text: 'tok ' } as RunEvent;
  if (kind === 1) {
    return {
      type: 'node-usage',
      runId: 'b',
      nodeId: 'n1',
      provider: 'openai',
      model: 'm',
      usage: { inputTokens: 10, outputTokens: 5 },
    } as RunEvent;
  }
  if (kind === 2) return { type: 'loop-iteration', runId: 'b', nodeId: `n${i % 7}`, index: i, item: payload(i), at: i } as RunEvent;
  return { type: 'handoff', runId: 'b', nodeId: 'n2', payload: payload(i), at: i } as RunEvent;
}

const graph = new GraphBuilder().node('t', 'manual-trigger').build();

function run(label: string, withRules: boolean, count: number): void {
  const redactor = createRunRedactor(withRules ? { rules, literals } : {});
  const recorder = createRunRecorder({
    runId: 'b',
    workflowId: 'wf',
    workflowName: 'bench',
    source: 'manual',
    environment: 'local',
    graph,
    estimateCost: () => 0.001,
  });
  const events = Array.from({ length: 64 }, (_, i) => event(i));
  gc();
  let heapEarly = 0;
  const started = performance.now();
  for (let i = 0; i < count; i++) {
    recorder.record(redactor.event(events[i % 64]!));
    if (i === 1999) {
      gc();
      heapEarly = process.memoryUsage().heapUsed;
    }
  }
  const ms = performance.now() - started;
  gc();
  const heapLate = process.memoryUsage().heapUsed;
  const mb = (n: number) => `${(n / 1e6).toFixed(1)} MB`;
  console.log(
    `${label}: ${((ms * 1000) / count).toFixed(2)} µs per event; heap ${mb(heapEarly)} after 2,000, ${mb(heapLate)} after ${count.toLocaleString('en')} (${(
      heapLate / heapEarly
    ).toFixed(2)}×); ${recorder.snapshot().events.length} events kept`,
  );
}

run('warm-up', true, 5000);
run('redactor (10 literals, 5 rules) + recorder', true, 100_000);
run('recorder without rules', false, 100_000);

// The step's own work per page: a link-header API of 1,000 pages answered from memory.
const pages = 1000;
const dataFetch = async (request: DataRequest): Promise<DataResponse> => {
  const n = Number(new URL(request.url).searchParams.get('p') ?? '1');
  const headers: Record<string, string> = n < pages ? { link: `<https://api.test/items?p=${n + 1}>; rel="next"` } : {};
  return {
    status: 200,
    headers,
    body: JSON.stringify({ items: [{ id: n }, { id: n + 0.5 }] }),
    truncated: false,
    byteCount: 30,
    durationMs: 0,
  };
};
const stepGraph = new GraphBuilder()
  .node('t', 'manual-trigger')
  .node('s', 'http-request', {
    data: { method: 'GET', url: 'https://api.test/items?p=1', pagination: { mode: 'link-header', maxPages: pages, itemsPath: 'items' } },
  })
  .wire('t', 's')
  .build();
const started = performance.now();
let pagesSeen = 0;
await startWorkflowRun({
  runId: 'pages',
  graph: stepGraph,
  dataFetch,
  emit: (e) => {
    if (e.type === 'page-fetched') pagesSeen += 1;
    if (e.type === 'run-failed') throw new Error(String(e['error']));
  },
}).done;
const ms = performance.now() - started;
console.log(`http step: ${(ms / pagesSeen).toFixed(3)} ms per page over ${pagesSeen} pages`);
