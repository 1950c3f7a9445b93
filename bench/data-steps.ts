// Prints ms and peak heap of the data steps on large payloads, each against its target: a transform of 100,000
// rows × 5 fields, a group of 100,000 rows into 1,000 groups, a left join of 100,000 × 10,000, a pivot of 10,000
// rows, and the SQL step's own work on a 100,000 × 5 result from an in-memory `sql`. Each figure is the median of
// five runs.
//
// Peak heap: the heap is collected before each run, and V8's GC profiler records the used heap just before every
// collection during it. Between collections the heap only grows, so the highest of those figures and the one at
// the end is the true peak. A timer sampler would miss it: a step's work is one synchronous stretch, during which
// no timer fires. The peak counts garbage that no collection has taken yet, so it is at least the young generation's
// size (about 16 MB here) above what is alive; the highest heap after a collection is printed beside it.
import { GCProfiler, setFlagsFromString } from 'node:v8';
import { runInNewContext } from 'node:vm';
import type { SqlFacility } from '../ui/app/connections/logic';
import { startWorkflowRun, type RunEngineOptions } from '../ui/app/engine/run-engine';
import { GraphBuilder } from '../ui/app/engine/testing-graphs';

setFlagsFromString('--expose-gc');
const collect = runInNewContext('gc') as () => void;

const RUNS = 5;
const MAX_MS = 1000;
const MAX_US_PER_ROW = 3;
const MAX_HEAP_RATIO = 4;

const rows = (n: number) =>
  Array.from({ length: n }, (_, i) => ({ id: i, group: `g${i % 1000}`, amount: (i % 97) * 1.5, name: `row ${i}`, ok: i % 2 === 0 }));

interface Case {
  label: string;
  kind: string;
  data: Record<string, unknown>;
  payload: string;
  extra?: Partial<RunEngineOptions>;
  /** Rows for a per-row figure, and its target when the row has one. */
  perRow?: { rows: number; maxUs?: number };
  /** The size the heap is compared with, when the data does not arrive as the payload text. */
  payloadChars?: number;
}

async function runOnce(c: Case): Promise<{ ms: number; peak: number; live: number }> {
  const graph = new GraphBuilder().node('t', 'manual-trigger').node('s', c.kind, { data: c.data }).wire('t', 's').build();
  let failure: unknown;
  collect();
  const heapBefore = process.memoryUsage().heapUsed;
  const profiler = new GCProfiler();
  profiler.start();
  const started = performance.now();
  const handle = startWorkflowRun({
    runId: 'bench',
    graph,
    input: c.payload,
    emit: (event) => {
      if (event.type === 'run-failed') failure = event['error'];
    },
    ...c.extra,
  });
  await handle.done;
  const ms = performance.now() - started;
  const heapAfter = process.memoryUsage().heapUsed;
  const { statistics } = profiler.stop();
  if (failure) throw new Error(`${c.label}: ${String(failure)}`);
  const peak = Math.max(heapAfter, ...statistics.map((gc) => gc.beforeGC.heapStatistics.usedHeapSize));
  const live = Math.max(0, ...statistics.map((gc) => gc.afterGC.heapStatistics.usedHeapSize - heapBefore));
  return { ms, peak: peak - heapBefore, live };
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;
const verdict = (value: number, max: number) => (value < max ? 'meets' : 'MISSES');

async function measure(c: Case): Promise<void> {
  const times: number[] = [];
  const peaks: number[] = [];
  const lives: number[] = [];
  for (let round = 0; round < RUNS; round++) {
    const { ms, peak, live } = await runOnce(c);
    times.push(ms);
    peaks.push(peak);
    lives.push(live);
  }
  const ms = median(times);
  const chars = c.payloadChars ?? c.payload.length;
  const ratio = median(peaks) / chars;
  const parts = [`${ms.toFixed(0)} ms (target under ${MAX_MS} ms: ${verdict(ms, MAX_MS)})`];
  if (c.perRow) {
    const us = (ms * 1000) / c.perRow.rows;
    const target = c.perRow.maxUs === undefined ? '' : ` (target under ${c.perRow.maxUs} µs: ${verdict(us, c.perRow.maxUs)})`;
    parts.push(`${us.toFixed(2)} µs per row${target}`);
  }
  parts.push(
    `peak heap ${ratio.toFixed(2)}× the ${(chars / 1e6).toFixed(1)} MB payload (target under ${MAX_HEAP_RATIO}×: ${verdict(ratio, MAX_HEAP_RATIO)}), ${(median(lives) / chars).toFixed(2)}× after a collection`,
  );
  console.log(`${c.label}: ${parts.join(', ')}`);
}

const big = JSON.stringify({ rows: rows(100_000) });
const fiveFields = [
  { target: 'id', expression: 'item.id', cast: 'integer' },
  { target: 'group', expression: 'upper(item.group)' },
  { target: 'amount', expression: 'item.amount * 2', cast: 'number' },
  { target: 'label', expression: 'item.name' },
  { target: 'ok', expression: 'item.ok', cast: 'boolean' },
];
// One small run first, so the figures are of compiled code rather than of the first pass.
await runOnce({ label: 'warm-up', kind: 'transform', data: { itemsPath: 'rows', fields: fiveFields }, payload: JSON.stringify({ rows: rows(2000) }) });
console.log(`median of ${RUNS} runs each`);
await measure({
  label: 'transform 100,000 × 5',
  kind: 'transform',
  data: { itemsPath: 'rows', fields: fiveFields },
  payload: big,
  perRow: { rows: 100_000, maxUs: MAX_US_PER_ROW },
});
await measure({
  label: 'group 100,000 into 1,000',
  kind: 'aggregate',
  data: {
    op: 'group',
    itemsPath: 'rows',
    group: {
      by: ['group'],
      metrics: [
        { name: 'n', fn: 'count' },
        { name: 'sum', fn: 'sum', path: 'amount' },
        { name: 'avg', fn: 'avg', path: 'amount' },
        { name: 'names', fn: 'distinct', path: 'name' },
      ],
    },
  },
  payload: big,
});
await measure({
  label: 'left join 100,000 × 10,000',
  kind: 'aggregate',
  data: { op: 'join', join: { type: 'left', leftKey: 'id', rightKey: 'id', leftPath: 'left', rightPath: 'right' } },
  payload: JSON.stringify({ left: rows(100_000), right: rows(10_000).map((r) => ({ id: r.id, extra: r.name })) }),
});
await measure({
  label: 'pivot 10,000',
  kind: 'aggregate',
  data: { op: 'pivot', itemsPath: 'rows', pivot: { keyFields: ['id'], valueField: 'amount' } },
  payload: JSON.stringify({ rows: rows(10_000) }),
});

const result = rows(100_000);
const sql: SqlFacility = {
  supports: () => true,
  query: async () => ({ rows: result, rowCount: result.length, truncated: false, columns: [], durationMs: 0 }),
};
const connection = {
  id: 'conn-bench',
  type: 'sql',
  config: { driver: 'sqlite' },
  secrets: {},
  auth: { mode: 'none' },
  allowWrites: false,
} as const;
await measure({
  label: 'SQL step on 100,000 × 5',
  kind: 'sql-query',
  data: {
    connectionId: 'conn-bench',
    statement: 'select * from t where id > :since',
    params: [{ name: 'since', expression: '0' }],
    maxRows: 1_000_000,
  },
  payload: '{}',
  extra: { sql, connections: { resolve: async () => connection as never } },
  perRow: { rows: 100_000 },
  payloadChars: JSON.stringify(result).length,
});
