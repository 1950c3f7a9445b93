// Prints ms and heap growth of the data steps on large payloads: a transform of 100,000 rows × 5 fields, a group
// of 100,000 rows into 1,000 groups, a left join of 100,000 × 10,000, a pivot of 10,000 rows, and the SQL step's own
// work on a 100,000 × 5 result from an in-memory `sql`. Heap growth is sampled when the step has finished.
import type { SqlFacility } from '../ui/app/connections/logic';
import { startWorkflowRun, type RunEngineOptions } from '../ui/app/engine/run-engine';
import { GraphBuilder } from '../ui/app/engine/testing-graphs';

const rows = (n: number) =>
  Array.from({ length: n }, (_, i) => ({ id: i, group: `g${i % 1000}`, amount: (i % 97) * 1.5, name: `row ${i}`, ok: i % 2 === 0 }));

async function measure(
  label: string,
  kind: string,
  data: Record<string, unknown>,
  payload: string,
  extra: Partial<RunEngineOptions> = {},
  perRow?: number,
  payloadChars = payload.length,
  quiet = false,
) {
  const graph = new GraphBuilder().node('t', 'manual-trigger').node('s', kind, { data }).wire('t', 's').build();
  const heapBefore = process.memoryUsage().heapUsed;
  const started = performance.now();
  let failure: unknown;
  const handle = startWorkflowRun({
    runId: 'bench',
    graph,
    input: payload,
    emit: (event) => {
      if (event.type === 'run-failed') failure = event['error'];
    },
    ...extra,
  });
  await handle.done;
  const ms = performance.now() - started;
  const growth = process.memoryUsage().heapUsed - heapBefore;
  if (failure) throw new Error(`${label}: ${String(failure)}`);
  if (quiet) return;
  const perRowText = perRow ? `, ${((ms * 1000) / perRow).toFixed(2)} µs per row` : '';
  console.log(
    `${label}: ${ms.toFixed(0)} ms${perRowText}, heap growth ${(growth / payloadChars).toFixed(2)}× the ${(payloadChars / 1e6).toFixed(1)} MB payload`,
  );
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
await measure(
  'warm-up',
  'transform',
  { itemsPath: 'rows', fields: fiveFields },
  JSON.stringify({ rows: rows(2000) }),
  {},
  undefined,
  undefined,
  true,
);
await measure('transform 100,000 × 5', 'transform', { itemsPath: 'rows', fields: fiveFields }, big, {}, 100_000);
await measure(
  'group 100,000 into 1,000',
  'aggregate',
  {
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
  big,
);
const joinPayload = JSON.stringify({ left: rows(100_000), right: rows(10_000).map((r) => ({ id: r.id, extra: r.name })) });
await measure(
  'left join 100,000 × 10,000',
  'aggregate',
  { op: 'join', join: { type: 'left', leftKey: 'id', rightKey: 'id', leftPath: 'left', rightPath: 'right' } },
  joinPayload,
);
await measure(
  'pivot 10,000',
  'aggregate',
  { op: 'pivot', itemsPath: 'rows', pivot: { keyFields: ['id'], valueField: 'amount' } },
  JSON.stringify({ rows: rows(10_000) }),
);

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
await measure(
  'SQL step on 100,000 × 5',
  'sql-query',
  {
    connectionId: 'conn-bench',
    statement: 'select * from t where id > :since',
    params: [{ name: 'since', expression: '0' }],
    maxRows: 1_000_000,
  },
  '{}',
  { sql, connections: { resolve: async () => connection as never } },
  100_000,
  JSON.stringify(result).length,
);
