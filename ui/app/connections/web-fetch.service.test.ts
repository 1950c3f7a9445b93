import { TestBed } from '@angular/core/testing';
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterEach, describe, expect, it } from 'vitest';
import { FakeHostBridge, provideFakeHostBridge } from '../shell/testing';
import type { WebFetchResponse } from './web-fetch.logic';
import {
  CLOUD_SIGN_IN_NEEDED,
  WEB_FETCH_CLOUD,
  WEB_FETCH_HTTP,
  WebFetchError,
  WebFetchService,
  type WebFetchCloudAccess,
} from './web-fetch.service';

const page = (over: Partial<WebFetchResponse> = {}): WebFetchResponse => ({
  status: 200,
  finalUrl: 'https://example.com/',
  contentType: 'text/html; charset=utf-8',
  body: '<html><head><title>Example</title></head><body><p>Hello <b>world</b></p></body></html>',
  truncated: false,
  ...over,
});

function cloudAccess(over: Partial<WebFetchCloudAccess> = {}): WebFetchCloudAccess {
  return {
    signedIn: () => true,
    token: async () => 'tok-123',
    ownerHeader: () => ({ 'X-Zelkor-Owner': 'org:acme' }),
    baseUrl: () => 'http://127.0.0.1:1',
    ...over,
  };
}

function setup(host: FakeHostBridge, cloud: WebFetchCloudAccess = cloudAccess({ signedIn: () => false })): WebFetchService {
  TestBed.configureTestingModule({
    providers: [provideFakeHostBridge(host), { provide: WEB_FETCH_CLOUD, useValue: cloud }],
  });
  return TestBed.inject(WebFetchService);
}

async function failureOf(promise: Promise<unknown>): Promise<WebFetchError> {
  try {
    await promise;
  } catch (error) {
    expect(error).toBeInstanceOf(WebFetchError);
    expect((error as Error).name).toBe('WebFetchError');
    return error as WebFetchError;
  }
  throw new Error('expected a failure');
}

afterEach(() => TestBed.resetTestingModule());

describe('WebFetchService in the desktop app', () => {
  it('normalises the address, reads through the host and converts the page', async () => {
    const host = new FakeHostBridge().handle('web_fetch', page({ truncated: true }));
    const web = setup(host);
    expect(web.available()).toBe(true);
    const read = await web.read('  example.com  ', { maxChars: 500 });
    expect(host.callsOf('web_fetch')).toEqual([{ url: 'https://example.com/', maxBytes: null }]);
    expect(read).toEqual({
      title: 'Example',
      text: 'Hello **world**',
      truncated: true,
      url: 'https://example.com/',
      status: 200,
    });
  });

  const refusals: [string, string, WebFetchResponse | string, string][] = [
    ['an address that is not one', 'not a url', page(), '"not a url" is not a valid web address.'],
    [
      'a 404 answer',
      'https://example.com:8443/gone',
      page({ status: 404, finalUrl: 'https://example.com:8443/gone' }),
      'example.com:8443 answered HTTP 404.',
    ],
    ['a 500 answer with an unparsable final address', 'example.com', page({ status: 500, finalUrl: 'odd' }), 'odd answered HTTP 500.'],
    [
      'the host refusing',
      'http://10.0.0.1/',
      '10.0.0.1 is a local or private address; only public web pages can be read.',
      '10.0.0.1 is a local or private address; only public web pages can be read.',
    ],
  ];
  it.each(refusals)('refuses %s', async (_label, url, answer, message) => {
    const host = new FakeHostBridge();
    if (typeof answer === 'string') host.fail('web_fetch', answer);
    else host.handle('web_fetch', answer);
    const error = await failureOf(setup(host).read(url));
    expect(error.message).toBe(message);
  });

  it('converts a JSON page by its content type', async () => {
    const host = new FakeHostBridge().handle('web_fetch', page({ contentType: 'application/json', body: '{"a":1}' }));
    const read = await setup(host).read('https://api.example.com/x');
    expect(read.text).toBe('{\n  "a": 1\n}');
    expect(read.title).toBe('');
  });
});

describe('WebFetchService in a plain browser', () => {
  let server: Server | null = null;
  afterEach(async () => {
    await new Promise<void>((done) => (server ? server.close(() => done()) : done()));
    server = null;
  });

  async function cloudServer(handler: (req: IncomingMessage, body: string, res: ServerResponse) => void): Promise<string> {
    server = createServer((req, res) => {
      let body = '';
      req.on('data', (chunk) => (body += chunk));
      req.on('end', () => handler(req, body, res));
    });
    await new Promise<void>((done) => server!.listen(0, '127.0.0.1', () => done()));
    return `http://127.0.0.1:${(server!.address() as AddressInfo).port}`;
  }

  it('is unavailable and asks for a sign-in when signed out', async () => {
    const web = setup(new FakeHostBridge({ isDesktop: false }));
    expect(web.available()).toBe(false);
    expect((await failureOf(web.fetchRaw('https://example.com/'))).message).toBe(CLOUD_SIGN_IN_NEEDED);
  });

  it('asks for a sign-in when there is no token or no base URL', async () => {
    for (const cloud of [cloudAccess({ token: async () => null }), cloudAccess({ baseUrl: () => '' })]) {
      const web = setup(new FakeHostBridge({ isDesktop: false }), cloud);
      expect((await failureOf(web.fetchRaw('https://example.com/'))).message).toBe(CLOUD_SIGN_IN_NEEDED);
      TestBed.resetTestingModule();
    }
  });

  it('posts the address to the cloud route with the token and the owner header', async () => {
    const seen: { method?: string; url?: string; headers?: IncomingMessage['headers']; body?: string } = {};
    const base = await cloudServer((req, body, res) => {
      Object.assign(seen, { method: req.method, url: req.url, headers: req.headers, body });
      res.setHeader('Content-Type', 'application/json');
      res.end(JSON.stringify(page({ finalUrl: 'https://example.com/landing' })));
    });
    const web = setup(new FakeHostBridge({ isDesktop: false }), cloudAccess({ baseUrl: () => `${base}/` }));
    expect(web.available()).toBe(true);
    const read = await web.read('example.com');
    expect(read.url).toBe('https://example.com/landing');
    expect(read.text).toBe('Hello **world**');
    expect(seen.method).toBe('POST');
    expect(seen.url).toBe('/api/fetch');
    expect(seen.headers?.['authorization']).toBe('Bearer tok-123');
    expect(seen.headers?.['x-zelkor-owner']).toBe('org:acme');
    expect(seen.headers?.['content-type']).toBe('application/json');
    expect(JSON.parse(seen.body ?? '')).toEqual({ url: 'https://example.com/' });
  });

  const refusals: [string, number, string, string][] = [
    ['its error field', 403, '{"error":"This page is blocked."}', 'This page is blocked.'],
    ['an error field on a 200 answer', 200, '{"error":"Quota used up."}', 'Quota used up.'],
    ['a failure status without an answer', 502, 'Bad gateway', 'HTTP 502'],
    ['a 200 answer that is no JSON', 200, '<html>', 'HTTP 200'],
    ['a 200 answer that is no page', 200, '{"status":"ok"}', 'Zelkor Cloud sent an answer that is not a page.'],
  ];
  it.each(refusals)('refuses with %s', async (_label, status, text, message) => {
    const base = await cloudServer((_req, _body, res) => {
      res.statusCode = status;
      res.end(text);
    });
    const web = setup(new FakeHostBridge({ isDesktop: false }), cloudAccess({ baseUrl: () => base }));
    expect((await failureOf(web.fetchRaw('https://example.com/'))).message).toBe(message);
  });

  it('says when the cloud cannot be reached', async () => {
    const base = await cloudServer(() => undefined);
    await new Promise<void>((done) => server!.close(() => done()));
    server = null;
    const web = setup(new FakeHostBridge({ isDesktop: false }), cloudAccess({ baseUrl: () => base }));
    expect((await failureOf(web.fetchRaw('https://example.com/'))).message).toMatch(/^Could not reach Zelkor Cloud: .+/);
  });

  it('never sends the token over plain http to another machine', async () => {
    let calls = 0;
    TestBed.configureTestingModule({
      providers: [
        provideFakeHostBridge(new FakeHostBridge({ isDesktop: false })),
        { provide: WEB_FETCH_CLOUD, useValue: cloudAccess({ baseUrl: () => 'http://cloud.example.com' }) },
      ],
    });
    TestBed.overrideProvider(WEB_FETCH_HTTP, { useValue: async () => (calls++, new Response('{}')) });
    const web = TestBed.inject(WebFetchService);
    const error = await failureOf(web.fetchRaw('https://example.com/'));
    expect(error.message).toBe('The Zelkor Cloud address http://cloud.example.com does not use https, so the sign-in is not sent to it.');
    expect(calls).toBe(0);
  });
});
