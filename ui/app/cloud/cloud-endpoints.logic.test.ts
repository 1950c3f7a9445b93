import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import {
  AWS_API_ENDPOINTS,
  AWS_SESSION_EXPIRED_EXIT_CODE,
  WORKER_API_ENDPOINTS,
  buildQuery,
  callCloudEndpoint,
  payloadList,
  payloadNumber,
  payloadObject,
  payloadText,
  type CloudCallArgs,
  type CloudEndpoints,
  type CloudScope,
  type CloudTransport,
} from './cloud-endpoints.logic';
import { CLOUD_PROVIDERS, tokenSocketUrl } from './cloud-providers.logic';
import { AWS_FARGATE_PROFILE, CLOUDFLARE_WORKER_PROFILE } from './target-profiles.logic';
import { CloudApiStandIn, type RecordedRequest } from './testing';

const server = new CloudApiStandIn();
let base = '';

beforeAll(async () => {
  base = await server.start();
});
afterAll(() => server.stop());
beforeEach(() => {
  server.requests.length = 0;
  server.reply = () => ({ status: 200, body: {} });
});

/** Sends with the page's fetch and nothing added, so the stand-in sees exactly what the table builds. */
const plain: CloudTransport = {
  id: 'plain',
  async send(url, request) {
    const response = await fetch(url, { method: request.method, headers: request.headers, body: request.body });
    return { status: response.status, ok: response.ok, body: await response.text() };
  },
  monitorSocketUrl: () => {
    throw new Error('no socket in these tests');
  },
};

const scope = (): CloudScope => ({ root: () => base, instance: (id) => `${base}/i/${encodeURIComponent(id)}` });

interface Sent {
  method: string;
  path: string;
  query?: string;
  /** The JSON body; absent: no body at all. */
  body?: unknown;
  headers?: Record<string, string>;
}

interface Row {
  operation: string;
  args?: Partial<CloudCallArgs>;
  payload?: unknown;
  sent: Sent;
  /** The server's answer and the value the caller gets. */
  answer?: unknown;
  value?: unknown;
  /** A malformed answer and what the unwrap makes of it. */
  malformed?: unknown;
  malformedValue?: unknown;
}

async function runRow(endpoints: CloudEndpoints, row: Row): Promise<void> {
  const args: CloudCallArgs = { workflowId: 'wf-1', ...row.args };
  const answers: { answer: unknown; value: unknown }[] = [{ answer: row.answer ?? {}, value: row.value ?? row.answer ?? {} }];
  if ('malformed' in row) answers.push({ answer: row.malformed, value: row.malformedValue });
  for (const { answer, value } of answers) {
    server.requests.length = 0;
    server.reply = () => ({ status: 200, body: JSON.stringify(answer) });
    const result = await callCloudEndpoint(endpoints, plain, scope(), row.operation, args, row.payload);
    expect(result).toEqual({ ok: true, status: 200, value });
    expect(server.requests).toHaveLength(1);
    const seen: RecordedRequest = server.requests[0];
    expect({ method: seen.method, path: seen.path, query: seen.query }).toEqual({
      method: row.sent.method,
      path: row.sent.path,
      query: row.sent.query ?? '',
    });
    if ('body' in row.sent) {
      expect(JSON.parse(seen.body ?? 'null')).toEqual(row.sent.body);
    } else {
      expect(seen.body).toBeNull();
    }
    for (const [name, text] of Object.entries(row.sent.headers ?? {})) expect(seen.headers[name.toLowerCase()]).toBe(text);
    if (!row.sent.headers) expect(seen.headers['if-match']).toBeUndefined();
  }
}

const WORKER_ROWS: Row[] = [
  { operation: 'push-spec', payload: { spec: { id: 'wf-1' } }, sent: { method: 'POST', path: '/i/wf-1/workflow', body: { id: 'wf-1' } } },
  {
    operation: 'push-connections',
    payload: { connections: 'not a list' },
    sent: { method: 'POST', path: '/i/wf-1/connections', body: { connections: [] } },
  },
  {
    operation: 'read-connections',
    sent: { method: 'GET', path: '/i/wf-1/connections' },
    answer: { connections: [{ id: 'c1' }] },
    value: [{ id: 'c1' }],
    malformed: { connections: { id: 'c1' } },
    malformedValue: [],
  },
  {
    operation: 'trigger',
    payload: { input: 'hi', source: 'portal' },
    sent: { method: 'POST', path: '/i/wf-1/trigger', body: { input: 'hi', source: 'portal' } },
  },
  { operation: 'trigger', payload: { input: 5, source: '' }, sent: { method: 'POST', path: '/i/wf-1/trigger', body: { input: '' } } },
  { operation: 'purge', sent: { method: 'DELETE', path: '/i/wf-1/workflow/purge' } },
  {
    operation: 'status',
    sent: { method: 'GET', path: '/i/wf-1/status' },
    answer: { hasWorkflow: true, savedAt: '2026-12-01T00:00:00Z', extra: 1 },
    value: { hasWorkflow: true, savedAt: '2026-12-01T00:00:00Z' },
    malformed: { hasWorkflow: 'yes', savedAt: 5 },
    malformedValue: { hasWorkflow: false, savedAt: null },
  },
  { operation: 'run-history', sent: { method: 'GET', path: '/i/wf-1/runs' }, answer: [{ id: 'r1' }] },
  { operation: 'run-detail', args: { runId: 'r/1' }, sent: { method: 'GET', path: '/i/wf-1/runs/r%2F1' }, answer: { id: 'r/1' } },
  { operation: 'run-artifact', args: { runId: 'r1', artifactId: 'a b' }, sent: { method: 'GET', path: '/i/wf-1/runs/r1/artifacts/a%20b' } },
  { operation: 'run-artifact', sent: { method: 'GET', path: '/i/wf-1/runs//artifacts/' } },
  {
    operation: 'usage',
    args: { since: '2026-12-01' },
    sent: { method: 'GET', path: '/i/wf-1/usage', query: '?since=2026-12-01' },
    answer: { usage: [{ tokens: 1 }] },
    value: [{ tokens: 1 }],
    malformed: null,
    malformedValue: [],
  },
  { operation: 'usage', sent: { method: 'GET', path: '/i/wf-1/usage', query: '?since=0' }, answer: {}, value: [] },
  {
    operation: 'put-secret',
    args: { workflowId: '', connectionId: 'c1', secretKey: 'api_key' },
    payload: { value: 's3cret' },
    sent: { method: 'POST', path: '/api/connection-secrets', body: { connectionId: 'c1', secretKey: 'api_key', value: 's3cret' } },
  },
  {
    operation: 'put-secret',
    args: { workflowId: '' },
    sent: { method: 'POST', path: '/api/connection-secrets', body: { connectionId: '', secretKey: '', value: '' } },
  },
  {
    operation: 'list-secret-names',
    sent: { method: 'GET', path: '/api/connection-secrets' },
    answer: { secrets: [{ name: 'CONN_A_KEY' }, { name: 3 }, 'x', { name: 'CONN_B_KEY' }] },
    value: ['CONN_A_KEY', 'CONN_B_KEY'],
    malformed: { secrets: 'CONN_A_KEY' },
    malformedValue: [],
  },
  {
    operation: 'list-deployments',
    sent: { method: 'GET', path: '/api/deployments' },
    answer: { month: '2026-12', deployments: [{ workflowId: 'wf-1' }] },
    value: { month: '2026-12', deployments: [{ workflowId: 'wf-1' }] },
    malformed: [],
    malformedValue: { month: '', deployments: [] },
  },
  {
    operation: 'read-spec',
    sent: { method: 'GET', path: '/i/wf-1/workflow' },
    answer: { spec: { id: 'wf-1' } },
    value: { id: 'wf-1' },
    malformed: { other: 1 },
    malformedValue: null,
  },
  { operation: 'undeploy', sent: { method: 'DELETE', path: '/i/wf-1/workflow' } },
  {
    operation: 'list-notifications',
    args: { workflowId: '', since: 1700 },
    sent: { method: 'GET', path: '/api/notifications', query: '?since=1700' },
    answer: { at: 1800, unreachable: ['wf-2', 7], truncated: true, deployments: [{ id: 'd' }], proposals: [{ id: 'p' }] },
    value: { at: 1800, unreachable: ['wf-2'], truncated: true, deployments: [{ id: 'd' }], proposals: [{ id: 'p' }] },
    malformed: { at: '1800', unreachable: 'wf-2', truncated: 'true', deployments: {}, proposals: null },
    malformedValue: { at: 0, unreachable: [], truncated: false, deployments: [], proposals: [] },
  },
  {
    operation: 'list-notifications',
    args: { workflowId: '' },
    sent: { method: 'GET', path: '/api/notifications', query: '?since=0' },
    answer: {},
    value: { at: 0, unreachable: [], truncated: false, deployments: [], proposals: [] },
  },
  {
    operation: 'approve',
    payload: { requestId: 'q1', approved: 'true' },
    sent: { method: 'POST', path: '/i/wf-1/approvals', body: { requestId: 'q1', approved: false } },
  },
  {
    operation: 'approve',
    payload: { approved: true },
    sent: { method: 'POST', path: '/i/wf-1/approvals', body: { requestId: '', approved: true } },
  },
  {
    operation: 'backup-list',
    sent: { method: 'GET', path: '/api/backups' },
    answer: { backups: [{ workflowId: 'wf-1' }], cap: 50, used: 3, revisionsKept: 10 },
    value: { backups: [{ workflowId: 'wf-1' }], cap: 50, used: 3, revisionsKept: 10 },
    malformed: { backups: 'x', cap: null, used: '3' },
    malformedValue: { backups: [], cap: 0, used: 0, revisionsKept: 0 },
  },
  {
    operation: 'backup-upload',
    args: { ifMatch: 0 },
    payload: { spec: { id: 'wf-1' }, revision: 2 },
    sent: { method: 'POST', path: '/api/backups/wf-1', body: { spec: { id: 'wf-1' }, revision: 2 }, headers: { 'If-Match': '0' } },
  },
  {
    operation: 'backup-upload',
    args: { ifMatch: null },
    payload: [1, 2],
    sent: { method: 'POST', path: '/api/backups/wf-1', body: [1, 2] },
  },
  {
    operation: 'backup-revisions',
    sent: { method: 'GET', path: '/api/backups/wf-1/revisions' },
    answer: { current: 3, revisions: [1, '2', 3, null] },
    value: { current: 3, revisions: [1, 3] },
    malformed: 'text',
    malformedValue: { current: 0, revisions: [] },
  },
  { operation: 'backup-download', sent: { method: 'GET', path: '/api/backups/wf-1/1' }, answer: { spec: {} } },
  { operation: 'backup-download', args: { revision: 4 }, sent: { method: 'GET', path: '/api/backups/wf-1/4' } },
  { operation: 'backup-delete', args: { purge: true }, sent: { method: 'DELETE', path: '/api/backups/wf-1', query: '?purge=1' } },
  { operation: 'backup-delete', sent: { method: 'DELETE', path: '/api/backups/wf-1' } },
  { operation: 'backup-delete-all', sent: { method: 'DELETE', path: '/api/backups' } },
  {
    operation: 'proposal-list',
    sent: { method: 'GET', path: '/api/proposals/wf-1' },
    answer: { workflowId: 'wf-1', proposals: [{ id: 'p1' }], proposalsKept: 20 },
    value: { workflowId: 'wf-1', proposals: [{ id: 'p1' }], proposalsKept: 20 },
    malformed: { workflowId: 1, proposals: {}, proposalsKept: 'many' },
    malformedValue: { workflowId: '', proposals: [], proposalsKept: 0 },
  },
  {
    operation: 'proposal-create',
    payload: { summary: 'x' },
    sent: { method: 'POST', path: '/api/proposals/wf-1', body: { summary: 'x' } },
  },
  {
    operation: 'proposal-detail',
    args: { proposalId: 'p 1' },
    sent: { method: 'GET', path: '/api/proposals/wf-1/p%201' },
    answer: { proposal: { id: 'p 1' }, spec: { id: 'wf-1' }, connections: [{ id: 'c' }] },
    value: { proposal: { id: 'p 1' }, spec: { id: 'wf-1' }, connections: [{ id: 'c' }] },
    malformed: { connections: 'c' },
    malformedValue: { proposal: null, spec: null, connections: [] },
  },
  {
    operation: 'proposal-publish',
    args: { proposalId: 'p1' },
    payload: { note: 'ok' },
    sent: { method: 'POST', path: '/api/proposals/wf-1/p1/publish', body: { note: 'ok' } },
  },
  {
    operation: 'proposal-reject',
    payload: { note: 'no' },
    sent: { method: 'POST', path: '/api/proposals/wf-1//reject', body: { note: 'no' } },
  },
];

const AWS_ROWS: Row[] = [
  { operation: 'push-spec', sent: { method: 'POST', path: '/i/wf-1/spec', body: { workflowId: 'wf-1', spec: null, connections: [] } } },
  {
    operation: 'push-spec',
    payload: { spec: { id: 'wf-1' }, connections: [{ id: 'c' }] },
    sent: { method: 'POST', path: '/i/wf-1/spec', body: { workflowId: 'wf-1', spec: { id: 'wf-1' }, connections: [{ id: 'c' }] } },
  },
  {
    operation: 'read-connections',
    sent: { method: 'GET', path: '/i/wf-1/connections' },
    answer: { connections: [{ id: 'c' }] },
    value: [{ id: 'c' }],
    malformed: {},
    malformedValue: [],
  },
  {
    operation: 'trigger',
    args: { runId: 'r1' },
    payload: { input: 'go', source: '' },
    sent: { method: 'POST', path: '/i/wf-1/trigger', body: { runId: 'r1', input: 'go', source: 'manual' } },
    answer: { runId: 'r1', accepted: true },
    value: { ok: true, runId: 'r1' },
    malformed: { runId: 4 },
    malformedValue: { ok: true, runId: '' },
  },
  {
    operation: 'trigger',
    payload: { source: 'schedule' },
    sent: { method: 'POST', path: '/i/wf-1/trigger', body: { runId: '', input: '', source: 'schedule' } },
    answer: {},
    value: { ok: true, runId: '' },
  },
  { operation: 'purge', sent: { method: 'DELETE', path: '/i/wf-1' } },
  {
    operation: 'run-history',
    args: { continuationToken: 'a b&c' },
    sent: { method: 'GET', path: '/i/wf-1/runs', query: '?continuationToken=a%20b%26c' },
    answer: { items: [{ id: 'r1' }], next: 'x' },
    value: { runs: [{ id: 'r1' }], activeRunId: null },
    malformed: { items: 'r1' },
    malformedValue: { runs: [], activeRunId: null },
  },
  {
    operation: 'run-detail',
    args: { runId: 'r/1' },
    sent: { method: 'GET', path: '/i/wf-1/runs/r%2F1' },
    answer: { record: { id: 'r/1', events: [] }, events: { items: [{ type: 'run-started' }] } },
    value: { id: 'r/1', events: [{ type: 'run-started' }] },
    malformed: { events: { items: [1] } },
    malformedValue: null,
  },
  {
    operation: 'run-detail',
    args: { runId: 'r1', continuationToken: 't' },
    sent: { method: 'GET', path: '/i/wf-1/runs/r1', query: '?continuationToken=t' },
    answer: { record: { id: 'r1', events: 'kept' }, events: { items: [] } },
    value: { id: 'r1', events: 'kept' },
  },
  {
    operation: 'usage',
    sent: { method: 'GET', path: '/i/wf-1/usage', query: '?since=1970-01-01T00%3A00%3A00.000Z' },
    answer: { items: [{ tokens: 2 }] },
    value: [{ tokens: 2 }],
    malformed: { items: null },
    malformedValue: [],
  },
  {
    operation: 'usage',
    args: { since: '2026-01-01', continuationToken: 'n' },
    sent: { method: 'GET', path: '/i/wf-1/usage', query: '?since=2026-01-01&continuationToken=n' },
    answer: {},
    value: [],
  },
  {
    operation: 'put-secret',
    args: { workflowId: '', connectionId: 'c/1', secretKey: 'api key' },
    payload: { value: 'v' },
    sent: { method: 'PUT', path: '/connections/c%2F1/secrets/api%20key', body: { value: 'v' } },
  },
];

describe('callCloudEndpoint', () => {
  it.each(WORKER_ROWS.map((row) => [`${row.operation} ${JSON.stringify(row.args ?? {})}`, row] as const))(
    'worker %s',
    async (_name, row) => {
      await runRow(WORKER_API_ENDPOINTS, row);
    },
  );

  it.each(AWS_ROWS.map((row) => [`${row.operation} ${JSON.stringify(row.args ?? {})}`, row] as const))('AWS %s', async (_name, row) => {
    await runRow(AWS_API_ENDPOINTS, row);
  });

  it.each([
    ['an operation the table lacks', AWS_API_ENDPOINTS, 'status', scope()],
    ['an operation named like an object member', WORKER_API_ENDPOINTS, 'toString', scope()],
    ['a root call without a base', WORKER_API_ENDPOINTS, 'list-deployments', { root: () => '', instance: () => `${base}/i` }],
    ['an instance call without a base', WORKER_API_ENDPOINTS, 'status', { root: () => base, instance: () => null }],
  ])('answers "unsupported" without a request for %s', async (_name, endpoints, operation, callScope) => {
    await expect(callCloudEndpoint(endpoints, plain, callScope, operation, { workflowId: 'wf-1' })).resolves.toEqual({ ok: 'unsupported' });
    expect(server.requests).toEqual([]);
  });

  it.each([
    [
      'the server sentence',
      409,
      { error: 'Revision conflict.', current: 4 },
      'Revision conflict.',
      { error: 'Revision conflict.', current: 4 },
    ],
    ['an empty error', 500, { error: '' }, null, { error: '' }],
    ['a non-text error', 403, { error: { code: 1 } }, null, { error: { code: 1 } }],
    ['a body that is no JSON', 502, '<html>Bad gateway</html>', null, null],
  ])('turns a failed status with %s into ok false', async (_name, status, body, hostError, detail) => {
    server.reply = () => ({ status, body });
    await expect(callCloudEndpoint(WORKER_API_ENDPOINTS, plain, scope(), 'status', { workflowId: 'wf-1' })).resolves.toEqual({
      ok: false,
      status,
      hostError,
      error: hostError ?? `HTTP ${status}`,
      detail,
    });
  });

  it('rejects a success whose body is no JSON, and passes a transport failure on', async () => {
    server.reply = () => ({ status: 200, body: 'plain text' });
    await expect(callCloudEndpoint(WORKER_API_ENDPOINTS, plain, scope(), 'status', { workflowId: 'wf-1' })).rejects.toThrow(SyntaxError);
    server.reply = () => ({ status: 204, body: '' });
    await expect(callCloudEndpoint(WORKER_API_ENDPOINTS, plain, scope(), 'undeploy', { workflowId: 'wf-1' })).resolves.toEqual({
      ok: true,
      status: 204,
      value: null,
    });
    const failing: CloudTransport = { ...plain, send: () => Promise.reject(new Error('network down')) };
    await expect(callCloudEndpoint(WORKER_API_ENDPOINTS, failing, scope(), 'status', { workflowId: 'wf-1' })).rejects.toThrow(
      'network down',
    );
  });
});

describe('query strings and payload readers', () => {
  it.each([
    [[], ''],
    [[['since', undefined]], ''],
    [
      [
        ['since', '0'],
        ['continuationToken', undefined],
        ['q', 'a b/c?'],
      ],
      '?since=0&q=a%20b%2Fc%3F',
    ],
    [[['n', 5]], '?n=5'],
  ] as const)('buildQuery(%j) = %s', (pairs, query) => {
    expect(buildQuery(pairs)).toBe(query);
  });

  it('read a field only from a plain object, lists, texts and finite numbers only of their kind', () => {
    expect([payloadObject(null), payloadObject([]), payloadObject('x'), payloadObject({ a: 1 })]).toEqual([null, null, null, { a: 1 }]);
    expect(payloadList([{ a: 1 }], 'a')).toBeUndefined();
    expect([payloadList({ a: [1] }, 'a'), payloadList({ a: '1' }, 'a')]).toEqual([[1], undefined]);
    expect([payloadText({ a: 'x' }, 'a'), payloadText({ a: 1 }, 'a'), payloadText(Object.create({ a: 'inherited' }), 'a')]).toEqual([
      'x',
      undefined,
      undefined,
    ]);
    expect([payloadNumber({ n: 2 }, 'n'), payloadNumber({ n: Infinity }, 'n'), payloadNumber({ n: '2' }, 'n')]).toEqual([
      2,
      undefined,
      undefined,
    ]);
  });
});

describe('CLOUD_PROVIDERS', () => {
  it('gives each provider its profile, scheme, tables, commands and instance address (ids percent-encoded)', () => {
    const ctx = { cloudFolder: '/rt', workflowId: 'wf-1', baseUrl: 'https://w.example' };
    const { zelkor, cloudflare, aws } = CLOUD_PROVIDERS;
    expect([zelkor.label, cloudflare.label, aws.label]).toEqual(['Zelkor Cloud', 'Cloudflare (BYO)', 'AWS (ECS Fargate)']);
    expect([zelkor.capabilities, cloudflare.capabilities, aws.capabilities]).toEqual([
      CLOUDFLARE_WORKER_PROFILE,
      CLOUDFLARE_WORKER_PROFILE,
      AWS_FARGATE_PROFILE,
    ]);
    expect([zelkor.connectionSecretScheme, cloudflare.connectionSecretScheme, aws.connectionSecretScheme]).toEqual([
      'cloudflare-worker-env',
      'cloudflare-worker-env',
      'aws-secrets-manager',
    ]);
    expect([zelkor.desktopOnly, cloudflare.desktopOnly, aws.desktopOnly]).toEqual([false, true, true]);
    expect([zelkor.endpoints, cloudflare.endpoints, aws.endpoints]).toEqual([
      WORKER_API_ENDPOINTS,
      WORKER_API_ENDPOINTS,
      AWS_API_ENDPOINTS,
    ]);
    expect([zelkor.planCommand, cloudflare.planCommand, aws.planCommand?.(ctx)]).toEqual([
      undefined,
      undefined,
      { program: 'npx', args: ['zelkor-aws', 'plan'], cwd: '/rt' },
    ]);
    expect([zelkor.deployCommand(ctx), cloudflare.deployCommand(ctx), aws.deployCommand(ctx)]).toEqual([
      null,
      { program: 'npx', args: ['wrangler', 'deploy'], cwd: '/rt' },
      { program: 'npx', args: ['zelkor-aws', 'deploy'], cwd: '/rt' },
    ]);
    expect([
      zelkor.instanceUrl('https://c', 'wf-1'),
      cloudflare.instanceUrl('https://w', 'a/b'),
      aws.instanceUrl('https://t', 'a b'),
    ]).toEqual(['https://c/agents/workflow-agent/wf-1', 'https://w/agents/workflow-agent/a%2Fb', 'https://t/workflows/a%20b']);
    expect(AWS_SESSION_EXPIRED_EXIT_CODE).toBe(4);
  });

  it.each([
    ['https://w.example/agents/workflow-agent/wf-1', 'tok en', 'wss://w.example/agents/workflow-agent/wf-1?token=tok+en'],
    ['http://127.0.0.1:8787/agents/workflow-agent/wf-1?x=1', 't', 'ws://127.0.0.1:8787/agents/workflow-agent/wf-1?x=1&token=t'],
    ['https://w.example/a', null, 'wss://w.example/a'],
  ])('tokenSocketUrl(%s, %s) = %s', (url, token, socket) => {
    expect(tokenSocketUrl(url, token)).toBe(socket);
  });
});
