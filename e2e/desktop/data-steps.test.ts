import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { AppSession, graphNode, newProfile, type Profile } from './harness';

// The real app, keychain and databases: a watermark sync that remembers where it stopped across runs and restarts.
const SERVICE = `zelkor-agent-studio-e2e-data-${process.pid}`;

interface RunEvent {
  type: string;
  nodeId?: string;
  [field: string]: unknown;
}

interface Driver {
  driver: 'postgres' | 'mysql';
  dsn: string | undefined;
  integer: string;
  writeFunction: string;
}

const DRIVERS: Driver[] = [
  {
    driver: 'postgres',
    dsn: process.env['ZELKOR_TEST_PG_DSN'],
    integer: 'count(*)::int',
    writeFunction:
      'create or replace function write_fn() returns integer language sql as $fn$ insert into orders (id, total) values (999, 0) returning id $fn$',
  },
  {
    driver: 'mysql',
    dsn: process.env['ZELKOR_TEST_MYSQL_DSN'],
    integer: 'count(*)',
    writeFunction:
      'create function write_fn() returns int modifies sql data begin insert into orders (id, total) values (999, 0); return 1; end',
  },
];

const node = graphNode;

function spec(id: string, nodes: ReturnType<typeof node>[]) {
  const connections = nodes.slice(1).map((to, i) => ({
    id: `c${i}`,
    outputId: `${nodes[i]!.id}.out-out`,
    inputId: `${to.id}.in-in`,
    kind: 'handoff',
  }));
  return { version: 1, id, name: id, graph: { nodes, connections }, savedAt: '2026-01-01T00:00:00.000Z' };
}

const trigger = () => node('t', 'manual-trigger', {});

describe.each(DRIVERS)('data steps on $driver', ({ driver, dsn, integer, writeFunction }) => {
  const url = dsn ? new URL(dsn) : undefined;
  const password = url ? decodeURIComponent(url.password) : '';
  const connection = (id: string, allowWrites: boolean) => ({
    id,
    name: id,
    type: 'sql',
    auth: { mode: 'none' },
    allowWrites,
    config: { driver, host: url!.hostname, port: url!.port, database: url!.pathname.slice(1), user: decodeURIComponent(url!.username) },
    secrets: { password },
  });
  const writer = connection(`conn-${driver}-rw`, true);
  const reader = connection(`conn-${driver}-ro`, false);
  const profile: Profile = newProfile();
  const seen: RunEvent[] = [];
  let app: AppSession;

  async function run(workflow: ReturnType<typeof spec>, connections: unknown[] = []): Promise<RunEvent[]> {
    const events = await app.executeAsync<RunEvent[]>(
      `const done = arguments[arguments.length - 1];
       window.__zelkorTest.run(arguments[0]).then(done, (error) => done([{ type: 'entry-failed', error: String(error) }]));`,
      { spec: workflow, input: '{}', connections },
    );
    seen.push(...events);
    return events;
  }

  /** One statement through a SQL step; gives the step's rows, or throws with the run's error. */
  async function query(statement: string, on = writer, extra: Record<string, unknown> = {}): Promise<Record<string, unknown>[]> {
    const events = await run(spec(`wf-sql-${driver}`, [trigger(), node('q', 'sql-query', { connectionId: on.id, statement, ...extra })]), [
      on,
    ]);
    const last = events.at(-1)!;
    if (last.type !== 'run-completed') throw new Error(String(last['error']));
    return JSON.parse(String(last['output'])).rows;
  }

  const count = async () => Number((await query(`select ${integer} as n from orders`))[0]!['n']);

  const sync = spec(`wf-sync-${driver}`, [
    trigger(),
    node('get', 'state-get', { key: 'wm:orders', defaultValue: '0', resultKey: 'since' }),
    node('q', 'sql-query', {
      connectionId: reader.id,
      statement: 'select id, total from orders where id > :since order by id',
      params: [{ name: 'since', expression: '$.since' }],
    }),
    node('check', 'assert', { assertions: [{ name: 'all rows kept', expression: '$.rowCount == count($.rows) and not $.truncated' }] }),
    node('shape', 'transform', {
      itemsPath: 'rows',
      resultKey: 'rows',
      fields: [
        { target: 'id', expression: 'item.id', cast: 'integer', required: true },
        { target: 'total', expression: 'item.total', cast: 'number' },
      ],
    }),
    node('sum', 'aggregate', {
      op: 'group',
      itemsPath: 'rows',
      resultKey: 'summary',
      group: {
        by: ['batch'],
        metrics: [
          { name: 'orders', fn: 'count' },
          { name: 'total', fn: 'sum', path: 'total' },
          { name: 'lastId', fn: 'max', path: 'id' },
        ],
      },
    }),
    node('mark', 'state-set', { key: 'wm:orders', semantics: 'watermark', valueExpression: 'coalesce(first($.summary).lastId, 0)' }),
  ]);

  /** The run's end, with its error in view when it is not the expected one. */
  const ending = (events: RunEvent[]) => ({ type: events.at(-1)!.type, error: events.at(-1)!['error'] });
  const completed = { type: 'run-completed', error: undefined };
  const rowsOf = (events: RunEvent[]) => events.find((e) => e.type === 'sql-result')?.['rowCount'];
  const summaryOf = (events: RunEvent[]) => JSON.parse(String(events.at(-1)!['output'] ?? '{}'));

  beforeAll(async () => {
    if (!dsn) return;
    app = await AppSession.start(profile, { ZELKOR_KEYCHAIN_SERVICE: SERVICE });
    await query('drop table if exists orders');
    await query('create table orders (id integer primary key, total integer not null)');
    await query('insert into orders (id, total) values (1, 10), (2, 20), (3, 30)');
    if (driver === 'mysql') await query('drop function if exists write_fn');
    await query(writeFunction);
  }, 180_000);

  afterAll(async () => {
    await app?.close();
  });

  it.skipIf(!dsn)('the first run returns the seeded rows and advances the watermark', async () => {
    const events = await run(sync, [reader]);
    expect(ending(events)).toEqual(completed);
    expect(rowsOf(events)).toBe(3);
    expect(summaryOf(events)).toMatchObject({ summary: [{ orders: 3, total: 60, lastId: 3 }], stateChanged: true });
    expect(events.find((e) => e.type === 'state-written')).toMatchObject({ semantics: 'watermark', changed: true, to: '3' });
    expect(events.find((e) => e.type === 'sync-summary')!['summary']).toMatchObject({
      watermark: { to: '3' },
      guards: [{ name: 'all rows kept', passed: true }],
    });
  });

  it.skipIf(!dsn)('after two inserts the second run returns exactly those two', async () => {
    await query('insert into orders (id, total) values (4, 40), (5, 50)');
    const events = await run(sync, [reader]);
    expect(rowsOf(events)).toBe(2);
    expect(summaryOf(events)).toMatchObject({ summary: [{ orders: 2, total: 90, lastId: 5 }] });
    expect(events.find((e) => e.type === 'state-written')).toMatchObject({ changed: true, from: '3', to: '5' });
  });

  it.skipIf(!dsn)(
    'after an app restart a third run returns none and leaves the watermark',
    async () => {
      await app.close();
      app = await AppSession.start(profile, { ZELKOR_KEYCHAIN_SERVICE: SERVICE });
      const events = await run(sync, [reader]);
      expect(ending(events)).toEqual(completed);
      expect(rowsOf(events)).toBe(0);
      expect(events.find((e) => e.type === 'state-read')).toMatchObject({ found: true });
      expect(events.find((e) => e.type === 'state-written')).toMatchObject({ changed: false, from: '5' });
    },
    150_000,
  );

  it.skipIf(!dsn)('a write on the read-only connection fails before sending, and no row appears', async () => {
    await expect(query('insert into orders (id, total) values (6, 60)', reader)).rejects.toThrow(
      `Step "q" runs a statement classified as a write, but connection "${reader.id}" is read-only. Enable writes on that connection to allow it.`,
    );
    expect(seen.at(-1)).toMatchObject({ type: 'run-failed' });
    expect(seen.slice(-4).some((e) => e.type === 'sql-query')).toBe(false);
    expect(await count()).toBe(5);
  });

  it.skipIf(!dsn)("a function that writes passes the lint and the server's read-only session refuses it", async () => {
    const before = seen.length;
    await expect(query('select write_fn() as x', reader)).rejects.toThrow(/read-only transaction|READ ONLY transaction/);
    expect(seen.slice(before).some((e) => e.type === 'sql-query')).toBe(true);
    expect(await count()).toBe(5);
  });

  it.skipIf(!dsn || driver !== 'postgres')('a query past its statement timeout fails, and the server is not left running it', async () => {
    await expect(query('select pg_sleep(5)', reader, { statementTimeoutMs: 1000, retry: { disabled: true } })).rejects.toThrow(
      'Step "q" did not complete its postgres query within 1000ms.',
    );
    await new Promise((r) => setTimeout(r, 3000));
    const sleeping = await query(
      `select count(*)::int as n from pg_stat_activity where state = 'active' and query like 'select pg_sleep%'`,
    );
    expect(sleeping).toEqual([{ n: 0 }]);
  });

  it.skipIf(!dsn)('no event of any run holds the password', () => {
    expect(seen.length).toBeGreaterThan(20);
    expect(JSON.stringify(seen)).not.toContain(password);
  });
});
