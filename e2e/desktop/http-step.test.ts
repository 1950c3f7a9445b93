import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { AppSession, databaseDump, graphNode, newProfile, type Profile } from './harness';

// The real app and keychain against local APIs: credentials only to the connection's own server, replay from
// fixtures with the server down, keyed writes sent once, and run history across a restart with no secret stored.
const SERVICE = `zelkor-agent-studio-e2e-http-${process.pid}`;
const TOKEN = `tok-${process.pid}-e2e-bearer-value`;

interface RunEvent {
  type: string;
  nodeId?: string;
  [field: string]: unknown;
}

interface Api {
  server: Server;
  base: string;
  seen: { url: string; method: string; authorization?: string }[];
}

async function api(handler: (req: IncomingMessage, res: ServerResponse, base: string) => void): Promise<Api> {
  const seen: Api['seen'] = [];
  let base = '';
  const server = createServer((req, res) => {
    seen.push({ url: req.url ?? '', method: req.method ?? '', authorization: req.headers.authorization });
    req.resume();
    req.on('end', () => handler(req, res, base));
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  return { server, base, seen };
}

const close = (server: Server) => new Promise((r) => server.close(r));

const node = graphNode;

function spec(id: string, step: Record<string, unknown>, settings: Record<string, unknown> = {}) {
  return {
    version: 1,
    id,
    name: id,
    settings,
    graph: {
      nodes: [node('t', 'manual-trigger', {}), node('h', 'http-request', step)],
      connections: [{ id: 'c1', outputId: 't.out-out', inputId: 'h.in-in', kind: 'handoff' }],
    },
    savedAt: '2026-01-01T00:00:00.000Z',
  };
}

describe('the HTTP Request step in the desktop app', () => {
  const profile: Profile = newProfile();
  let app: AppSession;
  let pages: Api;
  let other: Api;
  let orders: Api;
  const connection = (base: string) => ({
    id: 'conn-api',
    name: 'Items API',
    type: 'http',
    auth: { mode: 'bearer', secretKey: 'token' },
    allowWrites: true,
    config: { baseUrl: base },
    secrets: { token: TOKEN },
  });
  const all: RunEvent[] = [];

  async function run(workflow: ReturnType<typeof spec>, base = pages.base): Promise<RunEvent[]> {
    const events = await app.executeAsync<RunEvent[]>(
      `const done = arguments[arguments.length - 1];
       window.__zelkorTest.run(arguments[0]).then(done, (error) => done([{ type: 'entry-failed', error: String(error) }]));`,
      { spec: workflow, input: '{}', connections: [connection(base)] },
    );
    all.push(...events);
    return events;
  }

  const ending = (events: RunEvent[]) => ({ type: events.at(-1)!.type, error: events.at(-1)!['error'] });
  const linked = { method: 'GET', connectionId: 'conn-api', url: '/items', pagination: { mode: 'link-header', itemsPath: 'items' } };

  beforeAll(async () => {
    other = await api((_req, res) => res.writeHead(200, { 'content-type': 'application/json' }).end('{"items":[]}'));
    pages = await api((req, res, base) => {
      const url = new URL(req.url ?? '/', base);
      const page = Number(url.searchParams.get('page') ?? '1');
      const next =
        url.pathname === '/away'
          ? `<${other.base}/items?page=2>; rel="next"`
          : page < 3
            ? `<${base}/items?page=${page + 1}>; rel="next"`
            : undefined;
      res.writeHead(200, { 'content-type': 'application/json', ...(next ? { link: next } : {}) });
      res.end(JSON.stringify({ items: [{ page, echo: req.headers.authorization ?? '' }] }));
    });
    orders = await api((_req, res) => res.writeHead(201, { 'content-type': 'application/json' }).end('{"id":1}'));
    app = await AppSession.start(profile, { ZELKOR_KEYCHAIN_SERVICE: SERVICE });
  }, 180_000);

  afterAll(async () => {
    await app?.close();
    await Promise.all([pages, other, orders].filter(Boolean).map((a) => close(a.server)));
  });

  it('sends the real token on every page and outputs the three pages with the echo masked', async () => {
    const events = await run(spec('wf-pages', { ...linked, fixtures: 'record' }));
    expect(ending(events)).toEqual({ type: 'run-completed', error: undefined });
    expect(pages.seen.map((s) => s.authorization)).toEqual([`Bearer ${TOKEN}`, `Bearer ${TOKEN}`, `Bearer ${TOKEN}`]);
    const output = JSON.parse(String(events.at(-1)!['output']));
    expect(output.pages).toBe(3);
    expect(output.items.map((i: { page: number }) => i.page)).toEqual([1, 2, 3]);
    for (const item of output.items) expect(item.echo).toBe('Bearer [redacted]');
    expect(events.filter((e) => e.type === 'page-fetched')).toHaveLength(3);
  });

  it('refuses a next link on another port with the origin sentence, and that server sees nothing', async () => {
    const events = await run(spec('wf-away', { ...linked, url: '/away' }));
    expect(ending(events).type).toBe('run-failed');
    expect(String(events.at(-1)!['error'])).toBe(
      `Connection "Items API" (conn-api) sends its credentials only to ${pages.base}; the request to ${other.base} was refused.`,
    );
    expect(other.seen).toEqual([]);
  });

  it('replays the recorded pages with the server stopped', async () => {
    const recorded = all.filter((e) => e.type === 'run-completed').at(0)!['output'];
    await close(pages.server);
    const events = await run(spec('wf-pages', { ...linked, fixtures: 'replay' }));
    expect(ending(events)).toEqual({ type: 'run-completed', error: undefined });
    expect(events.at(-1)!['output']).toBe(recorded);
    expect(events.filter((e) => e.type === 'http-response').every((e) => e['replayed'] === true)).toBe(true);
  });

  it('sends a keyed POST once over two runs', async () => {
    const post = spec('wf-orders', { method: 'POST', connectionId: 'conn-api', url: '/orders', idempotencyKey: 'order-7' });
    expect(ending(await run(post, orders.base)).type).toBe('run-completed');
    const second = await run(post, orders.base);
    expect(ending(second).type).toBe('run-completed');
    expect(second.some((e) => e.type === 'http-request')).toBe(false);
    expect(orders.seen).toHaveLength(1);
  });

  it('keeps the runs after a restart, the newest two under keepRuns 2, with no secret in any event or stored record', async () => {
    const kept = spec('wf-kept', { method: 'POST', connectionId: 'conn-api', url: '/orders' }, { retention: { keepRuns: 2 } });
    for (let i = 0; i < 3; i++) expect(ending(await run(kept, orders.base)).type).toBe('run-completed');
    await app.close();
    app = await AppSession.start(profile, { ZELKOR_KEYCHAIN_SERVICE: SERVICE });
    const runs = await app.executeAsync<{ id: string; workflowId: string; status: string; startedAt: number }[]>(
      `const done = arguments[arguments.length - 1];
         window.__zelkorTest.localRuns().then(done, (error) => done([{ id: 'failed', status: String(error) }]));`,
    );
    const byWorkflow = (id: string) => runs.filter((r) => r.workflowId === id);
    expect(byWorkflow('wf-kept')).toHaveLength(2);
    expect(byWorkflow('wf-kept').every((r) => r.status === 'completed')).toBe(true);
    expect(byWorkflow('wf-pages').map((r) => r.status)).toEqual(['completed', 'completed']);
    expect(byWorkflow('wf-away').map((r) => r.status)).toEqual(['failed']);
    const keptIds = byWorkflow('wf-kept').map((r) => r.id);
    const allKeptRuns = all.filter((e) => e.type === 'run-started').map((e) => String(e['runId']));
    expect(keptIds.every((id) => allKeptRuns.slice(-3).slice(1).includes(id))).toBe(true);

    expect(JSON.stringify(all)).not.toContain(TOKEN);
    const dump = await databaseDump(app);
    expect(dump).toContain('/runs:');
    expect(dump).toContain('fx:');
    expect(dump).not.toContain(TOKEN);
  }, 180_000);
});
