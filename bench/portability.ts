// Prints the portability check's time per target profile (run it through bench/run portability) on the generated
// 2,000-node graph with data of every node kind, 400 expressions and 10 embedded sub-workflows. The editor runs
// the check on every keystroke, so each profile should stay under 4 ms.
import { performance } from 'node:perf_hooks';
import { AWS_FARGATE_PROFILE, BROWSER_PROFILE, CLOUDFLARE_WORKER_PROFILE, DESKTOP_PROFILE, checkPortability } from '../ui/app/cloud/logic';
import { NODE_KINDS, NODE_KIND_CATEGORY, type NodeKind } from '../ui/app/workflow/workflow.model';
import { generatedGraph } from './generated-graph';

const EXPRESSIONS = 400;
const SUB_WORKFLOWS = 10;
const RUNS = 40;

function dataFor(kind: NodeKind, i: number, expressions: { left: number }): Record<string, unknown> {
  const take = (n: number) => {
    const count = Math.min(n, expressions.left);
    expressions.left -= count;
    return count;
  };
  switch (kind) {
    case 'agent':
      return {
        prompt: `# Task ${i}\n{{input}} in {{ vars.region }}\n`.repeat(4),
        model: 'claude-sonnet-4',
        verify: { enabled: i % 3 === 0 },
      };
    case 'http-request':
      return {
        url: Math.floor(i / NODE_KINDS.length) % 2 ? '{{ vars.base }}/orders?page=1' : `https://api${i % 5}.example.com/items`,
        method: 'GET',
        connectionId: 'conn-api',
      };
    case 'sql-query':
      return {
        connectionId: 'conn-db',
        statement: 'select * from t where id = :id',
        params: [{ name: 'id', expression: 'vars.limit + 1' }],
      };
    case 'transform':
      return {
        fields: Array.from({ length: take(8) }, (_, f) => ({ target: `f${f}`, expression: `input.amount * ${i + f} + vars.limit` })),
      };
    case 'aggregate':
      return {
        group: {
          by: ['k'],
          metrics: Array.from({ length: take(2) }, (_, m) => ({ name: `m${m}`, op: 'sum', field: 'v', where: 'item.v > 0' })),
        },
      };
    case 'assert':
      return { assertions: Array.from({ length: take(2) }, (_, a) => ({ name: `a${a}`, expression: 'len(input.rows) > 0' })) };
    case 'state-set':
      return { key: `k${i}`, valueExpression: 'input.count + 1' };
    case 'state-list':
      return { prefix: 'open:', limit: 100 };
    case 'render-document':
      return {
        markdown: '# Report {{ vars.region }}\n\n{{input}}',
        fileName: `report-${i}.pdf`,
        format: 'pdf',
        layout: { pageSize: 'a4' },
      };
    case 'notify':
      return {
        channel: 'email',
        connectionId: 'conn-mail',
        subject: 'Run {{ vars.region }}',
        attachments: ['files.report'],
        bodyFormat: 'markdown',
      };
    case 'router':
      return Math.floor(i / NODE_KINDS.length) % 2
        ? { mode: 'expression', expression: "input.status == 'ok'" }
        : { mode: 'decide', question: 'Route?' };
    case 'mcp-tool':
      return { transport: 'http', url: 'https://tools.example.com/mcp', authMode: 'none' };
    default:
      return { note: `step ${i}` };
  }
}

function graph(count: number, edges: number, expressions: { left: number }) {
  return generatedGraph(count, edges, (i) => {
    const kind = NODE_KINDS[i % NODE_KINDS.length]!;
    return { kind, category: NODE_KIND_CATEGORY[kind], icon: 'ti ti-box', data: dataFor(kind, i, expressions) };
  });
}

const expressions = { left: EXPRESSIONS };
const settings = {
  variables: [
    { name: 'region', type: 'text', value: 'eu-west-1' },
    { name: 'limit', type: 'number', value: 50 },
    { name: 'base', type: 'text', value: 'https://hooks.example.org' },
  ],
};
const spec = {
  version: 1,
  id: 'bench',
  name: 'Portability bench',
  savedAt: '2026-01-01T00:00:00.000Z',
  settings,
  graph: graph(2000, 2500, expressions),
  subWorkflows: Object.fromEntries(
    Array.from({ length: SUB_WORKFLOWS }, (_, s) => [
      `sub-${s}`,
      { id: `sub-${s}`, name: `Sub ${s}`, settings, graph: graph(28, 30, { left: 0 }) },
    ]),
  ),
};
const connections = [
  {
    id: 'conn-db',
    name: 'DB',
    type: 'sql',
    config: { host: 'db.example.com', driver: 'postgres' },
    secretKeys: ['password'],
    secretsPresent: 1,
  },
  { id: 'conn-api', name: 'API', type: 'http', config: { baseUrl: 'https://api.example.com' }, secretKeys: ['token'], secretsPresent: 0 },
  {
    id: 'conn-mail',
    name: 'Mail',
    type: 'http',
    config: { baseUrl: 'https://mail.example.com', emailProvider: 'resend' },
    secretKeys: [],
    secretsPresent: 0,
  },
];

const used = EXPRESSIONS - expressions.left;
console.log(`portability check: 2,000 nodes, ${used} expressions, ${SUB_WORKFLOWS} sub-workflows; median of ${RUNS} runs after warm-up`);
// The very first check parses every expression; later ones (each keystroke) reuse the parse of unchanged ones.
const coldStart = performance.now();
checkPortability(spec, DESKTOP_PROFILE, connections);
console.log(`  first check (every expression parsed) ${(performance.now() - coldStart).toFixed(2)} ms`);
for (const profile of [DESKTOP_PROFILE, BROWSER_PROFILE, CLOUDFLARE_WORKER_PROFILE, AWS_FARGATE_PROFILE]) {
  for (let i = 0; i < 5; i++) checkPortability(spec, profile, connections);
  const times: number[] = [];
  let findings = 0;
  let hosts = 0;
  for (let i = 0; i < RUNS; i++) {
    const start = performance.now();
    const report = checkPortability(spec, profile, connections);
    times.push(performance.now() - start);
    findings = report.findings.length;
    hosts = report.egressHosts.length;
  }
  times.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)]!;
  const p95 = times[Math.floor(times.length * 0.95)]!;
  console.log(
    `  ${profile.label.padEnd(24)} median ${median.toFixed(2)} ms, p95 ${p95.toFixed(2)} ms (${findings} findings, ${hosts} hosts)` +
      (median < 4 ? '' : '  ABOVE the 4 ms target'),
  );
}
