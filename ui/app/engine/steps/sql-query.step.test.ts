import { describe, expect, it } from 'vitest';
import { DataTransportError, type ResolvedConnection, type SqlFacility, type SqlRequest } from '../../connections/logic';
import { runStep } from '../testing/run-step';

const connection = (extra: Partial<ResolvedConnection> = {}): ResolvedConnection => ({
  id: 'conn-db',
  type: 'sql',
  config: { driver: 'postgres' },
  secrets: { password: 'zelkor-host-secret:conn-db:password' },
  auth: { mode: 'none' } as ResolvedConnection['auth'],
  allowWrites: false,
  ...extra,
});

/** A stand-in `sql` that records requests and answers with `rows`, or fails with `failure`. */
function fakeSql(answer: { rows?: unknown; truncated?: boolean; failure?: unknown; delayMs?: number } = {}) {
  const requests: SqlRequest[] = [];
  const sql: SqlFacility = {
    supports: (driver) => driver !== 'mssql',
    query: async (request) => {
      requests.push(request);
      if (answer.delayMs) await new Promise((r) => setTimeout(r, answer.delayMs));
      if (answer.failure) throw answer.failure;
      return {
        rows: answer.rows as Record<string, unknown>[],
        rowCount: 0,
        truncated: answer.truncated ?? false,
        columns: [],
        durationMs: 3,
      };
    },
  };
  return { sql, requests };
}

function sqlRun(data: Record<string, unknown>, options: { sql?: SqlFacility; conn?: ResolvedConnection; input?: string } = {}) {
  const conn = options.conn ?? connection();
  return runStep('sql-query', { connectionId: 'conn-db', ...data }, options.input ?? '{"since": 40, "ids": [1, 2]}', {
    ...(options.sql ? { sql: options.sql } : {}),
    connections: { resolve: async () => conn },
    capabilities: { label: 'Desktop (this machine)' },
  });
}

const select = { statement: 'select id from orders where id > :since', params: [{ name: 'since', expression: '$.since' }] };

describe('SQL Query step', () => {
  it('binds the parameters, sends the limits and outputs the rows under the result key', async () => {
    const { sql, requests } = fakeSql({ rows: [{ id: 41 }, { id: 42 }] });
    const run = await sqlRun({ ...select, maxRows: 5, resultKey: 'orders' }, { sql });
    expect(requests).toEqual([
      expect.objectContaining({
        driver: 'postgres',
        params: { since: 40 },
        maxRows: 5,
        maxResultBytes: 4_194_304,
        statementTimeoutMs: 30_000,
      }),
    ]);
    expect(JSON.parse(run.output!)).toEqual({ orders: [{ id: 41 }, { id: 42 }], rowCount: 2 });
    expect(run.events.find((e) => e.type === 'sql-query')).toMatchObject({ driver: 'postgres', paramCount: 1 });
    expect(run.events.find((e) => e.type === 'sql-result')).toMatchObject({ rowCount: 2, durationMs: 3 });
  });

  it('keeps maxRows of 12000 rows and marks the result truncated', async () => {
    const { sql } = fakeSql({ rows: Array.from({ length: 12_000 }, (_, id) => ({ id })) });
    const run = await sqlRun({ ...select }, { sql });
    const out = JSON.parse(run.output!);
    expect([out.rows.length, out.rowCount, out.truncated]).toEqual([10_000, 10_000, true]);
    expect(run.events.find((e) => e.type === 'sql-result')).toMatchObject({ rowCount: 10_000, truncated: true });
    const summary = run.events.find((e) => e.type === 'sync-summary')!['summary'];
    expect(summary).toMatchObject({ sources: { s: { rows: 10_000, truncated: true } } });
  });

  it("takes the connection's limits when the node's are not valid", async () => {
    const { sql, requests } = fakeSql({ rows: [] });
    await sqlRun(
      { ...select, maxRows: 0, statementTimeoutMs: 999 },
      { sql, conn: connection({ limits: { maxRows: 7, statementTimeoutMs: 2000, maxResultBytes: 10 } }) },
    );
    expect(requests[0]).toMatchObject({ maxRows: 7, statementTimeoutMs: 2000, maxResultBytes: 4_194_304 });
  });

  it.each([
    [
      'no sql facility',
      {},
      undefined,
      'Step "s" needs the "sql" capability to run SQL queries, which the Desktop (this machine) host does not provide.',
    ],
    [
      'a template token',
      { statement: 'select {{x}}' },
      fakeSql(),
      /^Step "s" cannot run its query\. SQL statement contains a \{\{ template token/,
    ],
    [
      'no connection',
      { ...select, connectionId: ' ' },
      fakeSql(),
      'Step "s" has no connection selected. Choose the SQL connection that holds the credentials for this query.',
    ],
    [
      'an unknown driver',
      { ...select, driver: 'oracle' },
      fakeSql(),
      'Step "s" has no usable SQL driver: "oracle" is not one of postgres, mysql, mssql or sqlite, so the Desktop (this machine) host cannot run it.',
    ],
    [
      'a driver the host lacks',
      { ...select, driver: 'MSSQL' },
      fakeSql(),
      'Step "s" needs a mssql driver, which the Desktop (this machine) host does not provide. See the host capability matrix for the drivers it supports.',
    ],
    [
      'a write on a read-only connection',
      { statement: 'insert into orders (total) values (:t)', params: [{ name: 't', expression: '1' }] },
      fakeSql(),
      'Step "s" runs a statement classified as a write, but connection "conn-db" is read-only. Enable writes on that connection to allow it.',
    ],
    ['select … into', { statement: 'select 1 into t' }, fakeSql(), /classified as a write/],
    [
      'a parameter declared twice',
      {
        statement: 'select :id',
        params: [
          { name: 'id', expression: '1' },
          { name: 'id', expression: '2' },
        ],
      },
      fakeSql(),
      'Step "s" cannot run its query. SQL node declares parameter "id" more than once.',
    ],
    [
      'an array inside brackets',
      { statement: 'select * from t where id = ANY(ARRAY[:ids])', params: [{ name: 'ids', expression: '$.ids' }] },
      fakeSql(),
      'Step "s" cannot run its query. SQL parameters do not match the statement — declared but absent from the statement: ids. Bind the array whole: = ANY(:ids)',
    ],
    [
      'an array value',
      { statement: 'select :ids', params: [{ name: 'ids', expression: '$.ids' }] },
      fakeSql(),
      'Step "s" cannot bind SQL parameter "ids": the expression evaluated to an array, and only a string, number, boolean or null can be bound.',
    ],
    [
      'an expression that does not compile',
      { statement: 'select :a', params: [{ name: 'a', expression: '(' }] },
      fakeSql(),
      /^Step "s" cannot bind SQL parameter "a": /,
    ],
  ])('refuses %s before anything is sent', async (_label, data, fake, message) => {
    const run = await sqlRun(data, { sql: fake?.sql });
    if (typeof message === 'string') expect(run.error).toBe(message);
    else expect(run.error).toMatch(message);
    expect(fake?.requests ?? []).toEqual([]);
    expect(run.events.some((e) => e.type === 'sql-query')).toBe(false);
  });

  it('runs a write on a connection that allows writes', async () => {
    const { sql, requests } = fakeSql({ rows: [] });
    const run = await sqlRun({ statement: 'delete from t' }, { sql, conn: connection({ allowWrites: true }) });
    expect(requests).toHaveLength(1);
    expect(JSON.parse(run.output!)).toEqual({ rows: [], rowCount: 0 });
  });

  it('wraps a host failure and keeps its transport kind, so a never-sent failure is retried', async () => {
    const { sql, requests } = fakeSql({ failure: new DataTransportError('connect', 'connection refused') });
    const run = await sqlRun({ ...select, retry: { backoffMs: 0 } }, { sql });
    expect(requests).toHaveLength(3);
    expect(run.error).toBe('Step "s" failed to run its postgres query on connection "conn-db": connection refused');
    expect(run.events.filter((e) => e.type === 'node-retrying').map((e) => e['error'])).toEqual([
      expect.stringMatching(/^connect: /),
      expect.stringMatching(/^connect: /),
    ]);
  });

  it('does not retry a plain policy after a failure that may have reached the server', async () => {
    const { sql, requests } = fakeSql({ failure: new DataTransportError('unknown', 'syntax error at or near "form"') });
    const run = await sqlRun({ ...select, retry: { backoffMs: 0 } }, { sql });
    expect(requests).toHaveLength(1);
    expect(run.error).toBe('Step "s" failed to run its postgres query on connection "conn-db": syntax error at or near "form"');
  });

  it('fails with the timeout sentence when the query outlasts its limit', async () => {
    const { sql } = fakeSql({ rows: [], delayMs: 1500 });
    const run = await sqlRun({ ...select, statementTimeoutMs: 1000, retry: { disabled: true } }, { sql });
    expect(run.error).toBe('Step "s" did not complete its postgres query within 1000ms.');
  });
});

describe('SQL Query step fixtures', () => {
  it('records a live result and replays it without the database; other bound values miss', async () => {
    const map = new Map<string, string>();
    const fixtures = { read: async (k: string) => map.get(k), write: async (k: string, t: string) => void map.set(k, t) };
    const run = (mode: string, sql: SqlFacility, input = '{"since": 40}') =>
      runStep('sql-query', { connectionId: 'conn-db', ...select, fixtures: mode }, input, {
        sql,
        fixtures,
        connections: { resolve: async () => connection() },
      });
    const live = fakeSql({ rows: [{ id: 41 }] });
    expect(JSON.parse((await run('record', live.sql)).output!)).toEqual({ rows: [{ id: 41 }], rowCount: 1 });
    const down = fakeSql({ failure: new Error('database is down') });
    const replay = await run('replay', down.sql);
    expect(JSON.parse(replay.output!)).toEqual({ rows: [{ id: 41 }], rowCount: 1 });
    expect(down.requests).toHaveLength(0);
    expect(replay.events.find((e) => e.type === 'sql-result')).toMatchObject({ replayed: true, durationMs: 0 });
    expect((await run('replay', down.sql, '{"since": 41}')).error).toBe(
      'Step "s" has no recorded fixture for this request. Run it once in "record" mode first.',
    );
  });
});
