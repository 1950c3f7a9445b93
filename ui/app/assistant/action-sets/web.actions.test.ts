import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterEach, describe, expect, it } from 'vitest';
import { WEB_FETCH_CLOUD, type WebFetchCloudAccess } from '../../connections';
import { WEB_SEARCH_SERVICES } from '../../tools';
import { setupActionSetsBed } from '../testing/action-sets-bed';
import { teardownAssistantBed } from '../testing/assistant-bed';

let server: Server | null = null;
afterEach(async () => {
  teardownAssistantBed();
  await new Promise<void>((done) => (server ? server.close(() => done()) : done()));
  server = null;
});

const SEARCH = {
  instantAnswerBase: 'https://answers.test/',
  encyclopediaBase: 'https://encyclopedia.test',
  productAddress: 'https://zelkor.test',
};
const page = (finalUrl: string, html: string, status = 200) => ({
  status,
  finalUrl,
  contentType: 'text/html',
  body: html,
  truncated: false,
});

/** The desktop app: the host's guarded reader answers per address, and every address it was asked is kept. */
async function desktop() {
  const a = await setupActionSetsBed({ desktop: true, providers: [{ provide: WEB_SEARCH_SERVICES, useValue: SEARCH }] });
  const asked: Record<string, unknown>[] = [];
  a.bed.host.handle('web_fetch', (args) => {
    asked.push(args);
    const url = String(args['url']);
    if (url.startsWith('https://example.com/')) return page('https://example.com/docs', '<title>Docs</title><p>Hello <b>there</b></p>');
    if (url.startsWith('https://missing.test/')) return page(url, 'gone', 404);
    if (url.startsWith(SEARCH.instantAnswerBase))
      return page(url, JSON.stringify({ AbstractText: 'A studio.', AbstractURL: 'https://z.test' }));
    throw new Error('Refusing to read a private address.\nDetails follow');
  });
  return { ...a, asked };
}

describe('web_fetch', () => {
  it('reads a page through the host as untrusted text with the default limit', async () => {
    const a = await desktop();
    expect(await a.registry.execute('web_fetch', { url: 'example.com/docs' })).toEqual({
      ok: true,
      data: { url: 'https://example.com/docs', title: 'Docs', status: 200, truncated: false, untrusted: true, content: 'Hello **there**' },
      revertable: false,
    });
    expect(a.asked).toEqual([{ url: 'https://example.com/docs', maxBytes: null }]);
  });

  it.each([
    [{ url: '' }, 'A url is required.'],
    [{ url: 'http://10.0.0.1/' }, 'Refusing to read a private address.'],
    [{ url: 'https://missing.test/x' }, 'missing.test answered HTTP 404.'],
  ])('%j fails with %s', async (args, message) => {
    const a = await desktop();
    expect((await a.registry.execute('web_fetch', args)).message).toBe(message);
  });

  it('in a browser without a sign-in both actions say what they need, before any request', async () => {
    const a = await setupActionSetsBed({ desktop: false });
    expect((await a.registry.execute('web_fetch', { url: 'example.com' })).message).toBe(
      'Reading web pages needs the desktop app or a Zelkor Cloud sign-in in the browser.',
    );
    expect((await a.registry.execute('web_search', { query: 'zelkor' })).message).toBe(
      'Searching the web needs the desktop app or a Zelkor Cloud sign-in in the browser.',
    );
    expect(a.bed.host.calls.filter((c) => c.command === 'web_fetch')).toEqual([]);
  });

  it('in a browser signed in, reads through the cloud route', async () => {
    const bodies: unknown[] = [];
    server = createServer((req, res) => {
      let body = '';
      req.on('data', (chunk) => (body += chunk));
      req.on('end', () => {
        bodies.push({ path: req.url, body: JSON.parse(body), auth: req.headers['authorization'] });
        res.setHeader('Content-Type', 'application/json');
        res.end(JSON.stringify(page('https://example.com/', '<title>Home</title><p>Hi</p>')));
      });
    });
    await new Promise<void>((done) => server!.listen(0, '127.0.0.1', () => done()));
    const base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
    const cloud: WebFetchCloudAccess = { signedIn: () => true, token: async () => 'tok-1', ownerHeader: () => ({}), baseUrl: () => base };
    const a = await setupActionSetsBed({ desktop: false, providers: [{ provide: WEB_FETCH_CLOUD, useValue: cloud }] });
    const result = await a.registry.execute('web_fetch', { url: 'example.com' });
    expect(result.data).toMatchObject({ title: 'Home', content: 'Hi', untrusted: true });
    expect(bodies).toEqual([{ path: '/api/fetch', body: { url: 'https://example.com/' }, auth: 'Bearer tok-1' }]);
  });
});

describe('web_search', () => {
  it('runs the search through the page reader, without the search headers', async () => {
    const a = await desktop();
    expect(await a.registry.execute('web_search', { query: 'zelkor studio' })).toEqual({
      ok: true,
      data: { query: 'zelkor studio', untrusted: true, results: 'A studio. (https://z.test)' },
      revertable: false,
    });
    expect(a.asked).toEqual([{ url: 'https://answers.test/?q=zelkor+studio&format=json&no_html=1&skip_disambig=1', maxBytes: null }]);
  });

  it('a blank query fails before any request', async () => {
    const a = await desktop();
    expect((await a.registry.execute('web_search', { query: '   ' })).message).toBe('A search query is required.');
    expect(a.asked).toEqual([]);
  });
});

describe('web labels', () => {
  it.each([
    ['web_fetch', { url: 'example.com/docs/intro' }, 'Reading example.com/docs/intro'],
    ['web_fetch', { url: 'https://www.example.com/' }, 'Reading example.com'],
    ['web_fetch', { url: `https://example.com/${'a'.repeat(80)}` }, `Reading example.com/${'a'.repeat(45)}...`],
    ['web_fetch', { url: 'http://[bad' }, 'Reading http://[bad'],
    ['web_search', { query: 'q'.repeat(61) }, `Searching the web for "${'q'.repeat(57)}..."`],
  ])('%s %j reads %s', async (id, args, label) => {
    const a = await desktop();
    expect(a.registry.describe(id, args)).toBe(label);
  });
});
