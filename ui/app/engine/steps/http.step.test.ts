import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterEach, describe, expect, it } from 'vitest';
import { appendQuery, browserFetch, type DataRequest, type DataResponse, type ResolvedConnection } from '../../connections/logic';
import type { FixtureFacility } from '../fixtures';
import { MemoryRunFiles } from '../testing/memory-run-files';
import { MemoryStateStore } from '../testing/memory-state';
import { runStep } from '../testing/run-step';
import { buildHttpRequest, encodeMultipart, multipartBoundary, nextLink, Paginator, resolveRequestUrl, statusPreview } from './http';

const conn = (auth: Record<string, unknown>, secrets: Record<string, string> = {}, baseUrl = 'https://api.test'): ResolvedConnection =>
  ({ id: 'conn-a', type: 'http', config: { baseUrl }, secrets, auth, allowWrites: true }) as unknown as ResolvedConnection;

const build = (data: Record<string, unknown>, connection?: ResolvedConnection) =>
  buildHttpRequest({ data: { method: 'GET', ...data }, render: (t) => t.replace('{{x}}', 'X'), connection }, new Paginator({}));

function okFetch(pages: Record<string, Partial<DataResponse>> = {}) {
  const seen: DataRequest[] = [];
  const fetch = async (request: DataRequest): Promise<DataResponse> => {
    seen.push(request);
    const page = pages[request.url] ?? {};
    return { status: 200, headers: {}, body: '{"ok":true}', truncated: false, byteCount: 11, durationMs: 3, ...page };
  };
  return { seen, fetch };
}

describe('the HTTP request builder', () => {
  it.each([
    ['/items', 'https://h.test/base/?x=1#f', 'https://h.test/base/items'],
    ['items', 'https://h.test/base//', 'https://h.test/base/items'],
    ['', 'https://h.test/base', 'https://h.test/base/'],
    ['https://other.test/a', undefined, 'https://other.test/a'],
  ])('joins %j to base %j', (url, base, expected) => {
    if (url === '') expect(() => resolveRequestUrl(url, base)).toThrow('HTTP Request url is empty after interpolation.');
    else expect(resolveRequestUrl(url, base)).toBe(expected);
  });

  it.each([
    ['//h.test/a', undefined, 'HTTP Request url "//h.test/a" is not an http or https url.'],
    ['ftp://h.test/a', undefined, 'HTTP Request url "ftp://h.test/a" is not an http or https url.'],
    ['http://', undefined, 'HTTP Request url "http://" is not a valid absolute url.'],
    ['/a', undefined, 'HTTP Request url "/a" is relative and no connection base url is available.'],
    ['/a', 'ftp://h.test', 'connection base url "ftp://h.test" is not an http or https url.'],
  ])('refuses %j (base %j)', (url, base, message) => {
    expect(() => resolveRequestUrl(url, base)).toThrow(message);
  });

  it.each([
    ['https://h.test/a', [['q', 'a b&c']], 'https://h.test/a?q=a%20b%26c'],
    ['https://h.test/a?', [['p', 'x%2Fy']], 'https://h.test/a?p=x%2Fy'],
    ['https://h.test/a?x=1&', [['p', '1']], 'https://h.test/a?x=1&p=1'],
    ['https://h.test/a?x=1#frag', [['p', '1']], 'https://h.test/a?x=1&p=1#frag'],
  ] as [string, [string, string][], string][])('appends query to %s', (url, pairs, expected) => {
    expect(appendQuery(url, pairs)).toBe(expected);
  });

  it('ignores a user Authorization header and lets content-type replace the body type', () => {
    const request = build({
      method: ' post ',
      url: 'https://h.test/a',
      bodyMode: 'json',
      body: '{"v":"{{x}}"}',
      headers: [
        { key: 'authorization', value: 'Bearer stolen' },
        { key: 'content-type', value: 'application/vnd.x+json' },
      ],
    });
    expect(request.method).toBe('POST');
    expect(request.headers).toEqual({ 'content-type': 'application/vnd.x+json' });
    expect(request.body).toBe('{"v":"X"}');
  });

  it.each([
    [{ method: 'TRACE' }, 'Unsupported HTTP method "TRACE": expected one of GET, POST, PUT, PATCH, DELETE, HEAD.'],
    [{ method: 'POST', bodyMode: 'json', body: '{x' }, /^HTTP Request body template did not render valid JSON: /],
  ])('fails a bad setting %j', (data, message) => {
    expect(() => build({ url: 'https://h.test', ...data })).toThrow(message);
  });

  it.each([
    [{}, 30000, 4194304],
    [{ timeoutSec: 5, maxResponseBytes: 10 }, 5000, 10],
    [{ timeoutSec: 301, maxResponseBytes: 0 }, 30000, 4194304],
    [{ timeoutSec: 1.5, maxResponseBytes: -1 }, 30000, 4194304],
  ])('limits of %j', (data, timeoutMs, maxResponseBytes) => {
    expect(build({ url: 'https://h.test', ...data })).toMatchObject({ timeoutMs, maxResponseBytes });
  });

  it('sends an idempotency key of 1 to 255 characters and leaves a longer one out', () => {
    expect(build({ url: 'https://h.test', idempotencyKey: ' k-1 ' }).headers['Idempotency-Key']).toBe('k-1');
    expect(build({ url: 'https://h.test', idempotencyKey: 'k'.repeat(256) }).headers['Idempotency-Key']).toBeUndefined();
  });
});

describe('connection authentication', () => {
  it('a user header cannot override the connection Authorization', () => {
    const request = build(
      { url: '/x', headers: [{ key: 'AUTHORIZATION', value: 'mine' }] },
      conn({ mode: 'bearer', secretKey: 't' }, { t: 'sec-1' }),
    );
    expect(request.headers).toEqual({ Authorization: 'Bearer sec-1' });
    expect(request.url).toBe('https://api.test/x');
  });
});

describe('pagination', () => {
  it.each([
    [{ mode: 'none', maxPages: 50 }, 1],
    [{ mode: 'page', maxPages: 0 }, 100],
    [{ mode: 'page', maxPages: 5000 }, 100],
    [{ mode: 'cursor', maxPages: 7 }, 7],
    [{ mode: 'bogus' }, 1],
  ])('page limit of %j', (settings, limit) => {
    expect(new Paginator(settings).maxPages).toBe(limit);
  });

  it('offset mode stops after a short page; page mode at the first empty page', () => {
    const offset = new Paginator({ mode: 'offset', offsetParam: 'o', limitParam: 'l', limit: 50, itemsPath: 'd' });
    expect(offset.params()).toEqual([
      ['o', '0'],
      ['l', '50'],
    ]);
    offset.accept({ d: Array(50).fill(1) }, {});
    expect(offset.params()).toEqual([
      ['o', '50'],
      ['l', '50'],
    ]);
    expect(offset.accept({ d: Array(49).fill(1) }, {}).hasMore).toBe(false);
    expect([offset.canRequest, offset.items.length]).toEqual([false, 99]);

    const page = new Paginator({ mode: 'page', pageParam: 'p', sizeParam: 's', pageSize: 2, startPage: 0 });
    expect(page.params()).toEqual([
      ['p', '0'],
      ['s', '2'],
    ]);
    page.accept([1, 2], {});
    expect(page.canRequest).toBe(true);
    page.accept([], {});
    expect([page.canRequest, page.pages]).toEqual([false, 2]);
  });

  it('a cursor API that repeats its cursor stops after the second page', () => {
    const p = new Paginator({ mode: 'cursor', cursorPath: 'next', cursorParam: 'c', itemsPath: 'items' });
    p.accept({ items: [1], next: 'abc' }, {});
    expect(p.params()).toEqual([['c', 'abc']]);
    const second = p.accept({ items: [2], next: 'abc' }, {});
    expect([second.hasMore, p.canRequest, p.pages]).toEqual([true, false, 2]);
  });

  it('fails an itemsPath that is not an array', () => {
    const p = new Paginator({ mode: 'page', itemsPath: 'data' });
    expect(() => p.accept({ data: { a: 1 } }, {})).toThrow('Pagination itemsPath "data" resolved to an object, not an array.');
    expect(() => p.accept({ data: 'x' }, {})).toThrow('resolved to a string, not an array.');
    expect(p.accept({}, {}).items).toEqual([]);
  });

  it.each([
    [{ link: '<https://a.test/2>; rel="next", <https://a.test/9>; rel=last' }, 'next', 'https://a.test/2'],
    [{ Link: '<https://a.test/p?x=1,2>; title="a, b"; rel="prev NEXT"' }, '', 'https://a.test/p?x=1,2'],
    [{ link: '<https://a.test/9>; rel=last' }, 'next', undefined],
    [{ link: '<https://a.test/0>; REL=first' }, ' First ', 'https://a.test/0'],
  ])('link header %j rel %j', (headers, rel, expected) => {
    expect(nextLink(headers, rel)).toBe(expected);
  });
});

describe('multipart bodies', () => {
  const decode = (bytes: Uint8Array) => new TextDecoder().decode(bytes);

  it('quotes names and lays out fields and files', () => {
    const { contentType, bytes } = encodeMultipart([
      { kind: 'field', name: 'a"b\\c\nd', value: 'v' },
      { kind: 'file', name: 'f', fileName: 'x.bin', bytes: new Uint8Array([1, 2]) },
    ]);
    const boundary = contentType.replace('multipart/form-data; boundary=', '');
    expect(boundary).toMatch(/^----zelkor-[0-9a-f]{16}x0$/);
    expect(decode(bytes)).toBe(
      `--${boundary}\r\nContent-Disposition: form-data; name="a\\"b\\\\c d"\r\n\r\nv\r\n` +
        `--${boundary}\r\nContent-Disposition: form-data; name="f"; filename="x.bin"\r\nContent-Type: application/octet-stream\r\n\r\n\x01\x02\r\n` +
        `--${boundary}--\r\n`,
    );
  });

  it('takes the next boundary when a part holds the first one', () => {
    const length = 64;
    const clash = new TextEncoder().encode(`--${multipartBoundary(`file:f:${length}`, 0)}`);
    const bytes = new Uint8Array(length);
    bytes.set(clash, 3);
    const { contentType } = encodeMultipart([{ kind: 'file', name: 'f', fileName: 'f', bytes }]);
    expect(contentType).toBe(`multipart/form-data; boundary=${multipartBoundary(`file:f:${length}`, 1)}`);
  });

  it('sends fields as base64 and fails with no parts or with a run file', async () => {
    const { seen, fetch } = okFetch();
    const run = await runStep(
      'http-request',
      {
        method: 'POST',
        url: 'https://h.test/up',
        bodyMode: 'multipart',
        multipart: { fields: [{ name: 'n', value: '{{x}}' }] },
        persistRequestBody: true,
      },
      '{"x":"hi"}',
      { dataFetch: fetch },
    );
    expect(run.error).toBeUndefined();
    expect(seen[0]!.bodyEncoding).toBe('base64');
    expect(Buffer.from(seen[0]!.body!, 'base64').toString()).toContain('\r\n\r\nhi\r\n');
    expect(run.events.find((e) => e.type === 'http-request')!['body']).toMatch(/^\[binary body, \d+ bytes\]$/);
    const empty = await runStep('http-request', { method: 'POST', url: 'https://h.test', bodyMode: 'multipart', multipart: {} }, '{}', {
      dataFetch: fetch,
    });
    expect(empty.error).toBe('Step "s" sends a multipart body with no parts.');
    const file = await runStep(
      'http-request',
      { method: 'POST', url: 'https://h.test', bodyMode: 'multipart', multipart: { files: [{ name: 'f', artifact: 'doc' }] } },
      '{}',
      { dataFetch: fetch },
    );
    expect(file.error).toMatch(/^Step "s" needs the "artifacts" capability/);
  });

  it('adds one file part per run file at the payload path, named by the rendered file name or its own', async () => {
    const files = new MemoryRunFiles();
    const a = files.seed(
      'run-1',
      { id: 'art-00000001-00000001', name: 'a.pdf', mimeType: 'application/pdf', sizeBytes: 3 },
      Uint8Array.of(1, 2, 3),
    );
    const b = files.seed(
      'run-1',
      { id: 'art-00000002-00000002', name: 'b.txt', mimeType: 'text/plain', sizeBytes: 2 },
      Uint8Array.of(104, 105),
    );
    const { seen, fetch } = okFetch();
    const multipart = {
      files: [
        { name: 'doc', artifact: 'one', fileName: 'Q"1\r\n{{who}}.pdf' },
        { name: 'all', artifact: 'many' },
      ],
    };
    const run = await runStep(
      'http-request',
      { method: 'POST', url: 'https://h.test/up', bodyMode: 'multipart', multipart },
      JSON.stringify({ one: a, many: [a, b], who: 'ann' }),
      {
        dataFetch: fetch,
        artifacts: files,
      },
    );
    expect(run.error).toBeUndefined();
    const body = Buffer.from(seen[0]!.body!, 'base64').toString('latin1');
    expect(body).toContain('name="doc"; filename="Q 1  ann.pdf"\r\nContent-Type: application/pdf\r\n\r\n\x01\x02\x03\r\n');
    expect(body).toContain('name="all"; filename="a.pdf"');
    expect(body).toContain('name="all"; filename="b.txt"\r\nContent-Type: text/plain\r\n\r\nhi\r\n');

    const gone = await runStep(
      'http-request',
      { method: 'POST', url: 'https://h.test/up', bodyMode: 'multipart', multipart },
      JSON.stringify({ one: { ...a, id: 'art-00000009-00000009' }, many: [] }),
      {
        dataFetch: fetch,
        artifacts: files,
      },
    );
    expect(gone.error).toBe('Step "s" cannot find file "a.pdf" (art-00000009-00000009) in this run.');
    const unset = await runStep(
      'http-request',
      { method: 'POST', url: 'https://h.test/up', bodyMode: 'multipart', multipart },
      '{"one":3}',
      {
        dataFetch: fetch,
        artifacts: files,
      },
    );
    expect(unset.error).toBe('Step "s": The value at payload path "one" is not a file reference.');
  });
});

describe('the HTTP Request step', () => {
  it('needs dataFetch', async () => {
    expect((await runStep('http-request', { url: 'https://h.test' }, '{}')).error).toBe(
      'Step "s" needs the "dataFetch" capability to run HTTP Request steps, which this host does not provide.',
    );
  });

  it.each([
    [{ status: 204, body: '' }, {}, 'null'],
    [{ status: 404, body: '{"a":1}' }, { successCodes: [404] }, '{"a":1}'],
    [{ status: 200, body: '{"data":{"v":2}}' }, { resultPath: 'data.v', resultKey: 'v' }, '{"in":1,"v":2}'],
    [{ status: 200, body: 'plain' }, { responseMode: 'text' }, '"plain"'],
  ])('answers %j with %j give %s', async (response, data, output) => {
    const { fetch } = okFetch({ 'https://h.test/': response });
    const run = await runStep('http-request', { method: 'GET', url: 'https://h.test/', ...data }, '{"in":1}', { dataFetch: fetch });
    expect(run.output).toBe(output);
  });

  it.each([
    [{ status: 200, body: '{"a":1}' }, { resultPath: 'b' }, 'Response has no value at "b".'],
    [
      { status: 200, body: '{x', truncated: true },
      {},
      /^Step "s" response body was not valid JSON \(the body was truncated at the response byte cap\): /,
    ],
    [{ status: 200, body: '{x' }, {}, /\(the body was not truncated\)/],
  ])('fails %j with %j', async (response, data, message) => {
    const { fetch } = okFetch({ 'https://h.test/': response });
    expect((await runStep('http-request', { method: 'GET', url: 'https://h.test/', ...data }, '{}', { dataFetch: fetch })).error).toMatch(
      message,
    );
  });

  it('an unlisted 404 fails with a redacted preview cut at 512 characters plus an ellipsis', async () => {
    const body = 'SECRET-VALUE-1 ' + 'x'.repeat(600);
    const { fetch } = okFetch({ 'https://h.test/': { status: 404, body } });
    const run = await runStep('http-request', { method: 'GET', url: 'https://h.test/' }, '{}', { dataFetch: fetch });
    expect(run.error).toBe('HTTP 404');
    const preview = statusPreview(body, (t) => t.replaceAll('SECRET-VALUE-1', '[redacted]'));
    expect(preview.startsWith('[redacted] xxx')).toBe(true);
    expect(preview.endsWith('x…')).toBe(true);
    expect(preview).toBe(`[redacted] ${'x'.repeat(512 - 11)}…`);
    expect(statusPreview('short', (t) => t)).toBe('short');
    // A secret across the cut is redacted whole, not cut first and left half visible.
    const across = statusPreview('x'.repeat(505) + 'SECRET-VALUE-1', (t) => t.replaceAll('SECRET-VALUE-1', '[redacted]'));
    expect(across).not.toContain('SECRET');
    expect(across).toBe(`${'x'.repeat(505)}[redact…`);
  });

  it('collects pages and reports each one', async () => {
    const { seen, fetch } = okFetch({
      'https://h.test/i?p=1': { body: '{"d":[1,2]}' },
      'https://h.test/i?p=2': { body: '{"d":[3]}' },
      'https://h.test/i?p=3': { body: '{"d":[]}' },
    });
    const run = await runStep(
      'http-request',
      { method: 'GET', url: 'https://h.test/i', pagination: { mode: 'page', pageParam: 'p', itemsPath: 'd' } },
      '{}',
      { dataFetch: fetch },
    );
    expect(JSON.parse(run.output!)).toEqual({ items: [1, 2, 3], pages: 3 });
    expect(seen.map((r) => r.url)).toHaveLength(3);
    expect(run.events.filter((e) => e.type === 'page-fetched').map((e) => [e['page'], e['items'], e['hasMore']])).toEqual([
      [1, 2, true],
      [2, 1, true],
      [3, 0, false],
    ]);
    expect(run.events.find((e) => e.type === 'sync-summary')!['summary']).toMatchObject({ sources: { s: { rows: 3, pages: 3 } } });
  });

  it('times out a silent fetch with the rounded seconds, then fails without retry for a POST', async () => {
    const never = () => new Promise<DataResponse>(() => undefined);
    const run = await runStep('http-request', { method: 'POST', url: 'https://h.test', timeoutSec: 1 }, '{}', { dataFetch: never });
    expect(run.error).toBe('The request did not complete within 1s.');
    expect(run.events.filter((e) => e.type === 'http-request')).toHaveLength(1);
  });
});

describe('fixtures of the HTTP Request step', () => {
  class MapFixtures implements FixtureFacility {
    readonly map = new Map<string, string>();
    async read(key: string) {
      return this.map.get(key);
    }
    async write(key: string, text: string) {
      this.map.set(key, text);
    }
  }
  const data = { method: 'GET', url: 'https://h.test/r', headers: [{ key: 'X-A', value: '1' }] };

  it('records once and replays the same request; a changed request misses', async () => {
    const store = new MapFixtures();
    const live = okFetch({ 'https://h.test/r': { body: '{"n":1}', byteCount: 7 } });
    const recorded = await runStep('http-request', { ...data, fixtures: 'record' }, '{}', { dataFetch: live.fetch, fixtures: store });
    expect(recorded.output).toBe('{"n":1}');
    expect(store.map.size).toBe(1);
    const down = async () => Promise.reject(new Error('server is down'));
    const replayed = await runStep('http-request', { ...data, fixtures: 'replay' }, '{}', { dataFetch: down, fixtures: store });
    expect(replayed.output).toBe('{"n":1}');
    expect(replayed.events.find((e) => e.type === 'http-response')).toMatchObject({ replayed: true, durationMs: 0, byteCount: 7 });
    const changed = await runStep('http-request', { ...data, headers: [{ key: 'X-B', value: '1' }], fixtures: 'replay' }, '{}', {
      dataFetch: down,
      fixtures: store,
    });
    expect(changed.error).toBe('Step "s" has no recorded fixture for this request. Run it once in "record" mode first.');
    const otherPayload = await runStep('http-request', { ...data, fixtures: 'replay-or-record' }, '{"p":2}', {
      dataFetch: live.fetch,
      fixtures: store,
    });
    expect(otherPayload.events.find((e) => e.type === 'http-response')!['replayed']).toBeUndefined();
    expect(store.map.size).toBe(2);
  });
});

// --- Against a local server through the browser path -----------------------------------------------------

let servers: Server[] = [];
afterEach(async () => {
  await Promise.all(servers.map((s) => new Promise((r) => s.close(r))));
  servers = [];
});

async function serve(
  handler: (req: IncomingMessage, res: ServerResponse, n: number) => void,
): Promise<{ url: string; hits: () => number }> {
  let hits = 0;
  const server = createServer((req, res) => {
    hits += 1;
    req.resume();
    req.on('end', () => handler(req, res, hits));
  });
  servers.push(server);
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${(server.address() as AddressInfo).port}`, hits: () => hits };
}

const viaBrowser = (request: DataRequest) => browserFetch(request, { fetch: globalThis.fetch, now: Date.now });

describe('the HTTP Request step against a local server', () => {
  it('retries a refused connect', async () => {
    const closed = createServer();
    await new Promise<void>((r) => closed.listen(0, '127.0.0.1', r));
    const port = (closed.address() as AddressInfo).port;
    await new Promise((r) => closed.close(r));
    const run = await runStep(
      'http-request',
      { method: 'POST', url: `http://127.0.0.1:${port}/x`, retry: { maxAttempts: 2, backoffMs: 0 } },
      '{}',
      {
        dataFetch: viaBrowser,
      },
    );
    expect(run.events.filter((e) => e.type === 'http-request').map((e) => e['attempt'])).toEqual([1, 2]);
    expect(run.events.find((e) => e.type === 'node-retrying')!['error']).toMatch(/^connect: .*\(retry reason: transport\)$/);
    expect(run.error).toBeDefined();
  });

  it('does not retry a POST that timed out after it was sent', async () => {
    const api = await serve(() => undefined);
    const run = await runStep('http-request', { method: 'POST', url: `${api.url}/slow`, timeoutSec: 1, retry: { backoffMs: 0 } }, '{}', {
      dataFetch: viaBrowser,
    });
    // Whichever of the two timers fires first, it is a timeout after sending, which a write must not repeat.
    expect(run.error).toMatch(/^(The request did not complete within 1s\.|Request timed out after 1000 ms\.)$/);
    expect(run.events.some((e) => e.type === 'node-retrying')).toBe(false);
    expect(api.hits()).toBe(1);
  });

  it('retries a 503 after its Retry-After delay when the step is idempotent', async () => {
    const api = await serve((_req, res, n) => {
      if (n === 1) res.writeHead(503, { 'retry-after': '1' }).end('busy');
      else res.writeHead(200, { 'content-type': 'application/json' }).end('{"ok":1}');
    });
    const started = Date.now();
    const run = await runStep('http-request', { method: 'GET', url: `${api.url}/r`, retry: { idempotent: true, backoffMs: 0 } }, '{}', {
      dataFetch: viaBrowser,
    });
    expect(run.output).toBe('{"ok":1}');
    expect(api.hits()).toBe(2);
    expect(run.events.find((e) => e.type === 'node-retrying')).toMatchObject({ delayMs: 1000 });
    expect(Date.now() - started).toBeGreaterThanOrEqual(950);
  });

  it('sends a keyed write once: the second run neither sends nor hands off', async () => {
    const api = await serve((_req, res) => res.writeHead(201).end('{"id":1}'));
    const state = new MemoryStateStore();
    const data = { method: 'POST', url: `${api.url}/orders`, bodyMode: 'json', body: '{}', idempotencyKey: 'order-{{id}}' };
    const first = await runStep('http-request', data, '{"id":7}', { dataFetch: viaBrowser, state, wire: ['out'] });
    expect(first.output).toBe('{"id":1}');
    const fromStep = (e: { type: string; [k: string]: unknown }) => e.type === 'handoff' && e['fromNodeId'] === 's';
    expect(first.events.some(fromStep)).toBe(true);
    const second = await runStep('http-request', data, '{"id":7}', { dataFetch: viaBrowser, state, wire: ['out'] });
    expect(api.hits()).toBe(1);
    expect(second.events.some((e) => e.type === 'http-request' || fromStep(e))).toBe(false);
    expect(second.events.find((e) => e.type === 'sync-summary')!['summary']).toMatchObject({ skipped: 1 });
  });

  it('releases the claim after a failure that proves the request never took effect', async () => {
    const api = await serve((_req, res, n) => res.writeHead(n === 1 ? 400 : 200).end('{}'));
    const state = new MemoryStateStore();
    const data = { method: 'POST', url: `${api.url}/o`, idempotencyKey: 'k1' };
    expect((await runStep('http-request', data, '{}', { dataFetch: viaBrowser, state })).error).toBe('HTTP 400');
    expect(state.values.has('wf-1::idem:k1')).toBe(false);
    expect((await runStep('http-request', data, '{}', { dataFetch: viaBrowser, state })).output).toBe('{}');
    expect(api.hits()).toBe(2);
  });
});
