import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeHostBridge, provideFakeHostBridge } from '../shell/testing';
import { McpOAuthService, OAUTH_PAGE, type OAuthPage } from './mcp-oauth.service';
import { type StandIn, consentRedirect, startToolServerStandIn } from './testing/tool-server-stand-ins';

let standIn: StandIn | null = null;

afterEach(async () => {
  TestBed.resetTestingModule();
  vi.useRealTimers();
  await standIn?.close();
  standIn = null;
});

/** A page whose popups are recorded and whose messages the test posts. */
function fakePage(origin = 'https://studio.test') {
  const listeners = new Set<(event: { origin: string; data: unknown }) => void>();
  const popups: { url: string; name: string; features: string; closed: boolean }[] = [];
  const page: OAuthPage = {
    origin,
    fetch: (url, init) => fetch(url, init),
    open: (url, name, features) => {
      const popup = { url, name, features, closed: false };
      popups.push(popup);
      return { close: () => void (popup.closed = true) };
    },
    addMessageListener: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
  const post = (eventOrigin: string, data: unknown) => {
    for (const listener of [...listeners]) listener({ origin: eventOrigin, data });
  };
  return { page, popups, post, listening: () => listeners.size };
}

function setup(host: FakeHostBridge, page = fakePage().page): McpOAuthService {
  TestBed.configureTestingModule({ providers: [provideFakeHostBridge(host), { provide: OAUTH_PAGE, useValue: page }] });
  return TestBed.inject(McpOAuthService);
}

describe('the sign-in in the desktop app', () => {
  it('routes the flow through the host, signs in through the loopback receiver and the URL opener, and ticks', async () => {
    standIn = await startToolServerStandIn({ oauth: true, enableJsonResponse: true });
    const host = new FakeHostBridge({ isDesktop: true });
    const keychain = new Map<string, string>();
    let redirect: Promise<string> | null = null;
    host
      .handle('http_request', async (args) => {
        const response = await fetch(String(args['url']), {
          method: String(args['method']),
          headers: args['headers'] as Record<string, string>,
          body: (args['body'] as string | null) ?? undefined,
        });
        return { status: response.status, body: await response.text(), headers: Object.fromEntries(response.headers) };
      })
      .handle('set_secret', (args) => {
        if (args['value'] === '') keychain.delete(String(args['key']));
        else keychain.set(String(args['key']), String(args['value']));
        return null;
      })
      .handle('get_mcp_bearer', (args) => keychain.get(`mcp:${String(args['serverId'])}:${String(args['authKey'])}`) ?? null)
      .handle('has_secret', (args) => keychain.has(String(args['key'])))
      .handle('oauth_loopback_start', { listenerId: 'l-1', redirectUri: 'http://127.0.0.1:7330/callback' })
      .handle('plugin:opener|open_url', (args) => {
        redirect = consentRedirect(String(args['url']));
        return null;
      })
      .handle('oauth_loopback_wait', async () => {
        const query = new URL(await redirect!).searchParams;
        return { code: query.get('code'), state: query.get('state'), error: null, errorDescription: null };
      })
      .fail('oauth_loopback_cancel', 'Unknown listener.');
    const oauth = setup(host);
    expect(oauth.redirectUriHint()).toBe('http://127.0.0.1:7328/callback');
    oauth.canvasState.refresh('n1');
    await vi.waitFor(() => expect(host.calls.some((c) => c.command === 'get_mcp_bearer')).toBe(true));
    expect([oauth.canvasState.isConnected('n1'), oauth.connectionChangeTick()]).toEqual([false, 0]);

    const token = await oauth.connect('n1', standIn.mcpUrl);
    expect(await oauth.validAccessToken('n1')).toBe(token);
    expect([oauth.canvasState.isConnected('n1'), oauth.canvasState.connectionChangeTick()]).toEqual([true, 1]);
    const commands = host.calls.map((c) => c.command);
    expect(commands.filter((c) => c.startsWith('oauth_loopback'))).toEqual([
      'oauth_loopback_start',
      'oauth_loopback_wait',
      'oauth_loopback_cancel',
    ]);
    expect(host.calls.find((c) => c.command === 'oauth_loopback_start')?.args).toEqual({ preferredPort: 7328 });
    expect(
      new URL(String(host.calls.find((c) => c.command === 'plugin:opener|open_url')?.args['url'])).searchParams.get('redirect_uri'),
    ).toBe('http://127.0.0.1:7330/callback');
    // The flow's requests went through the host with lower-case header names.
    const http = host.calls.filter((c) => c.command === 'http_request').map((c) => c.args);
    expect(http[0]).toMatchObject({ method: 'POST', url: standIn.mcpUrl, headers: { 'content-type': 'application/json' } });
    expect(http.every((args) => Object.keys(args['headers'] as object).every((name) => name === name.toLowerCase()))).toBe(true);

    await oauth.disconnect('n1');
    expect([await oauth.isConnected('n1'), oauth.canvasState.isConnected('n1'), oauth.connectionChangeTick()]).toEqual([false, false, 2]);
  });

  it('opens external links with the system handler', async () => {
    const host = new FakeHostBridge({ isDesktop: true }).handle('plugin:opener|open_url', null);
    await setup(host).openExternal('https://docs.test/x');
    expect(host.calls.filter((c) => c.command.startsWith('plugin:'))).toEqual([
      { command: 'plugin:opener|open_url', args: { url: 'https://docs.test/x' } },
    ]);
  });
});

describe('the redirect capture in a plain browser', () => {
  // A provider whose consent the test plays by posting the callback page's message.
  async function begin(fake: ReturnType<typeof fakePage>) {
    standIn = await startToolServerStandIn({ oauth: true, enableJsonResponse: true });
    const oauth = setup(new FakeHostBridge({ isDesktop: false }), fake.page);
    const connecting = oauth.connect('n1', standIn.mcpUrl);
    await vi.waitFor(() => expect(fake.popups.length).toBe(1));
    return { oauth, connecting };
  }

  it("opens a popup and takes only its own origin's callback message", async () => {
    const fake = fakePage();
    const { oauth, connecting } = await begin(fake);
    const popup = fake.popups[0]!;
    expect([popup.name, popup.features]).toEqual(['zelkor-oauth', 'popup,width=520,height=720']);
    expect(new URL(popup.url).searchParams.get('redirect_uri')).toBe('https://studio.test/oauth/callback.html');
    const location = new URL(await consentRedirect(popup.url)).searchParams;
    const message = { type: 'zelkor-oauth-callback', code: location.get('code'), state: location.get('state') };
    fake.post('https://evil.test', { ...message, state: 'forged' });
    fake.post('https://studio.test', { ...message, type: 'other' });
    fake.post('https://studio.test', message);
    await expect(connecting).resolves.toMatch(/^at-/);
    expect([popup.closed, fake.listening(), oauth.canvasState.isConnected('n1')]).toEqual([true, 0, true]);
  });

  it('gives up after 300 seconds without a message and closes the popup', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const fake = fakePage();
    const { connecting } = await begin(fake);
    const settled = connecting.catch((error: Error) => error.message);
    await vi.advanceTimersByTimeAsync(300_000);
    expect(await settled).toBe('Timed out waiting for OAuth consent.');
    expect([fake.popups[0]!.closed, fake.listening()]).toEqual([true, 0]);
  });

  it('passes the error description of a denial on', async () => {
    const fake = fakePage();
    const { connecting } = await begin(fake);
    fake.post('https://studio.test', { type: 'zelkor-oauth-callback', error: 'access_denied', error_description: 'No thanks' });
    await expect(connecting).rejects.toThrow('Authorization was denied: No thanks');
  });

  it('hints the callback page and opens external links without opener access', () => {
    const fake = fakePage();
    const oauth = setup(new FakeHostBridge({ isDesktop: false }), fake.page);
    expect(oauth.redirectUriHint()).toBe('https://studio.test/oauth/callback.html');
    void oauth.openExternal('https://docs.test/');
    expect(fake.popups).toEqual([{ url: 'https://docs.test/', name: '_blank', features: 'noopener,noreferrer', closed: false }]);
  });
});
