import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  DataTransportError,
  HttpStatusError,
  bodyPreview,
  browserFetch,
  browserResponseLimit,
  browserTimeoutMs,
  classifyFetchFailure,
  toTransportError,
  type DataRequest,
} from './data-fetch.logic';

let server: Server;
let base = '';
const seen: { method: string; url: string; body: Buffer }[] = [];

beforeAll(async () => {
  server = createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on('data', (c: Buffer) => chunks.push(c));
    req.on('end', () => {
      seen.push({ method: req.method ?? '', url: req.url ?? '', body: Buffer.concat(chunks) });
      const path = (req.url ?? '').split('?')[0];
      if (path === '/slow') return void setTimeout(() => res.end('late'), 1500);
      if (path === '/reset') return void req.socket.destroy();
      if (path === '/exact') {
        res.writeHead(200, { 'content-type': 'text/plain', 'X-Trace': 'T1' });
        return void res.end('\ufeff12345678'.slice(1));
      }
      if (path === '/more') {
        res.writeHead(200);
        res.write('12345678');
        return void setTimeout(() => res.end('9'), 20);
      }
      if (path === '/bom') return void res.end(Buffer.from([0xef, 0xbb, 0xbf, 0x68, 0x69, 0xff]));
      res.writeHead(500, { 'content-type': 'text/plain' });
      res.end('server says no');
    });
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});

afterAll(() => new Promise<void>((r) => server.close(() => r())));

const deps = { fetch: (input: RequestInfo | URL, init?: RequestInit) => fetch(input, init), now: () => Date.now() };
const req = (path: string, extra: Partial<DataRequest> = {}): DataRequest => ({
  url: `${base}${path}`,
  method: 'get',
  headers: {},
  ...extra,
});

describe('browser path against a local server', () => {
  it('sends no body with GET, and the decoded bytes of a base64 POST', async () => {
    seen.length = 0;
    const got = await browserFetch(req('/echo', { body: 'ignored' }), deps);
    expect(got.status).toBe(500);
    expect(got.body).toBe('server says no');
    await browserFetch(req('/echo', { method: 'post', body: 'aGk=', bodyEncoding: 'base64' }), deps);
    expect(seen.map((s) => [s.method, s.body.toString()])).toEqual([
      ['GET', ''],
      ['POST', 'hi'],
    ]);
  });

  it('refuses a bad base64 body before sending', async () => {
    await expect(browserFetch(req('/echo', { method: 'POST', body: 'a!bc', bodyEncoding: 'base64' }), deps)).rejects.toThrow(
      'Invalid base64 character.',
    );
    await expect(browserFetch(req('/echo', { method: 'POST', body: 'abcde', bodyEncoding: 'base64' }), deps)).rejects.toThrow(
      'Invalid base64 length.',
    );
  });

  it('keeps a body of exactly the limit untruncated, and truncates when more follows', async () => {
    const exact = await browserFetch(req('/exact', { maxResponseBytes: 8 }), deps);
    expect(exact).toMatchObject({ body: '12345678', truncated: false, byteCount: 8 });
    expect(exact.headers['x-trace']).toBe('T1');
    const more = await browserFetch(req('/more', { maxResponseBytes: 8 }), deps);
    expect(more).toMatchObject({ body: '12345678', truncated: true, byteCount: 8 });
  });

  it('decodes with replacement and drops a leading byte-order mark', async () => {
    const got = await browserFetch(req('/bom'), deps);
    expect(got.body).toBe('hi\ufffd');
    expect(got.byteCount).toBe(6);
  });

  it('times out after the clamped 1000 ms for a 50 ms time-out', async () => {
    const started = Date.now();
    const error = await browserFetch(req('/slow', { timeoutMs: 50 }), deps).catch((e: unknown) => e);
    expect(Date.now() - started).toBeGreaterThanOrEqual(950);
    expect(error).toBeInstanceOf(DataTransportError);
    expect(error).toMatchObject({ kind: 'timeout', message: 'Request timed out after 1000 ms.', requestNeverSent: false });
  });

  it('counts a refused connection as never sent, but a reset connection not', async () => {
    const closed = createServer();
    await new Promise<void>((r) => closed.listen(0, '127.0.0.1', r));
    const port = (closed.address() as AddressInfo).port;
    await new Promise<void>((r) => closed.close(() => r()));
    const refused = await browserFetch({ url: `http://127.0.0.1:${port}/`, method: 'POST', headers: {}, body: 'x' }, deps).catch(
      (e: unknown) => e,
    );
    expect(refused).toMatchObject({ name: 'DataTransportError', kind: 'connect', requestNeverSent: true });
    const reset = await browserFetch(req('/reset', { method: 'POST', body: 'x' }), deps).catch((e: unknown) => e);
    expect(reset).toMatchObject({ name: 'DataTransportError', kind: 'unknown', requestNeverSent: false });
  });
});

describe('failure kinds', () => {
  it.each([
    [{ name: 'TypeError', message: 'SSL handshake failed' }, 'tls'],
    [{ message: 'The certificate for this server is invalid.' }, 'tls'],
    [{ message: 'self-signed certificate in chain' }, 'tls'],
    [{ message: 'getaddrinfo ENOTFOUND api.test' }, 'dns'],
    [{ message: 'A server with the specified hostname could not be found: could not be resolved' }, 'dns'],
    [{ message: 'Could not connect to the server.' }, 'connect'],
    [{ message: 'fetch failed', cause: { code: 'ECONNREFUSED' } }, 'connect'],
    [{ message: 'The network connection was lost: connection reset' }, 'unknown'],
    [{ message: 'fetch failed', cause: { code: 'ECONNRESET' } }, 'unknown'],
    [{ message: 'connection closed before message completed' }, 'unknown'],
    [{ name: 'TypeError', message: 'Failed to fetch' }, 'unknown'],
    [{ message: 'distls is not a word match' }, 'unknown'],
  ])('%j is %s', (error, kind) => expect(classifyFetchFailure(error)).toBe(kind));
});

describe('toTransportError', () => {
  it.each([
    [{ kind: 'config', message: 'M' }, 'Error', undefined],
    [{ kind: 'tls', message: 'bad cert' }, 'DataTransportError', true],
    [{ kind: 'dns', message: 'x' }, 'DataTransportError', true],
    [{ kind: 'connect', message: 'x' }, 'DataTransportError', true],
    [{ kind: 'timeout', message: 'x' }, 'DataTransportError', false],
    [{ kind: 'aborted', message: 'x' }, 'DataTransportError', false],
    [{ kind: 'unknown', message: 'x' }, 'DataTransportError', false],
    ['Command data_request needs the argument request.', 'Error', undefined],
  ])('%j becomes %s', (input, name, neverSent) => {
    const error = toTransportError(input);
    expect(error.name).toBe(name);
    expect((error as DataTransportError).requestNeverSent).toBe(neverSent);
    expect(error.message).toBe(typeof input === 'string' ? input : input.message);
  });

  it('passes an error object through unchanged', () => {
    const original = new RangeError('r');
    expect(toTransportError(original)).toBe(original);
  });
});

describe('limits and status errors', () => {
  it.each([
    [undefined, 30_000],
    ['5', 30_000],
    [Number.NaN, 30_000],
    [0, 1000],
    [50, 1000],
    [1500.9, 1500],
    [999_999, 300_000],
  ])('time-out %j is %d ms', (value, ms) => expect(browserTimeoutMs(value)).toBe(ms));

  it.each([
    [undefined, 4_194_304],
    [0, 4_194_304],
    [0.5, 4_194_304],
    [-3, 4_194_304],
    [10.7, 10],
  ])('limit %j is %d bytes', (value, n) => expect(browserResponseLimit(value)).toBe(n));

  it('names the status and keeps 512 characters of the body', () => {
    const error = new HttpStatusError(503, { 'retry-after': '5' }, bodyPreview('x'.repeat(600)));
    expect(error).toMatchObject({ name: 'HttpStatusError', message: 'HTTP 503', status: 503 });
    expect(error.bodyPreview).toHaveLength(512);
  });
});
