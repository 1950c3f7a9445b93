import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterEach, describe, expect, it } from 'vitest';
import type { WorkflowNode } from '../workflow/logic';
import {
  type CallbackCapture,
  type CallbackResult,
  McpOAuth,
  ONE_TIME_SETUP_SENTENCE,
  parseSignInRecord,
  resourceMetadataUrl,
} from './mcp-oauth.logic';
import { OAuthFlowClient, type OAuthFetch, webCrypto } from './oauth-flow-client';
import { ToolHost, type ToolHostDeps } from './tool-host.logic';
import { type StandIn, consentRedirect, startToolServerStandIn } from './testing/tool-server-stand-ins';

const nodeFetch: OAuthFetch = (url, init) => fetch(url, init);
let standIn: StandIn | null = null;
const servers: Server[] = [];

afterEach(async () => {
  await standIn?.close();
  standIn = null;
  for (const server of servers.splice(0)) {
    server.closeAllConnections();
    await new Promise<void>((resolve) => server.close(() => resolve()));
  }
});

interface Harness {
  oauth: McpOAuth;
  secrets: Map<string, string>;
  opened: string[];
  captures: { begun: number; cancelled: number };
  clock: { now: number };
}

/**
 * A sign-in client with an in-memory keychain and a stand-in of the user's browser: it opens the authorization
 * page, consents, and hands the redirect's query to the capture (with `tamper` applied, to play a bad redirect).
 */
function harness(tamper: (result: CallbackResult) => CallbackResult = (result) => result): Harness {
  const secrets = new Map<string, string>();
  const opened: string[] = [];
  const captures = { begun: 0, cancelled: 0 };
  const clock = { now: Date.now() };
  const oauth = new McpOAuth({
    flow: new OAuthFlowClient(webCrypto, nodeFetch, () => clock.now),
    fetch: nodeFetch,
    secrets: {
      read: async (nodeId, name) => secrets.get(`mcp:${nodeId}:${name}`) ?? null,
      write: async (nodeId, name, value) => {
        if (value === '') secrets.delete(`mcp:${nodeId}:${name}`);
        else secrets.set(`mcp:${nodeId}:${name}`, value);
      },
    },
    beginCapture: async (): Promise<CallbackCapture> => {
      captures.begun += 1;
      let redirect: Promise<string> | null = null;
      return {
        redirectUri: 'http://127.0.0.1:7328/callback',
        open: async (url) => {
          opened.push(url);
          redirect = consentRedirect(url);
        },
        wait: async () => {
          const query = new URL(await redirect!).searchParams;
          return tamper({ code: query.get('code'), state: query.get('state'), error: query.get('error'), errorDescription: null });
        },
        cancel: async () => {
          captures.cancelled += 1;
        },
      };
    },
    now: () => clock.now,
  });
  return { oauth, secrets, opened, captures, clock };
}

function toolHost(oauth: McpOAuth): ToolHost {
  // Only what a remote OAuth node reaches.
  const deps: Pick<ToolHostDeps, 'isDesktop' | 'fetch' | 'recordError' | 'validAccessToken'> = {
    isDesktop: false,
    fetch: (url, init) => fetch(url, init),
    recordError: () => undefined,
    validAccessToken: (nodeId) => oauth.validAccessToken(nodeId),
  };
  return new ToolHost(deps as ToolHostDeps);
}

const remoteNode = (url: string): WorkflowNode => ({
  id: 'n1',
  name: 'Protected',
  kind: 'mcp-tool',
  category: 'tool',
  icon: 'tool',
  position: { x: 0, y: 0 },
  ports: [],
  data: { transport: 'sse', url, authMode: 'oauth' },
});

describe('signing in to a tool server behind the SDK auth router', () => {
  it('discovers, registers, signs in with PKCE and the resource, stores the record and lists the protected tools', async () => {
    standIn = await startToolServerStandIn({ oauth: true, enableJsonResponse: true });
    const { oauth, secrets, opened, captures } = harness();
    const host = toolHost(oauth);
    await expect(host.listTools(remoteNode(standIn.mcpUrl))).rejects.toThrow(
      '"Protected" is not connected. Select the node and click Connect to sign in.',
    );

    const token = await oauth.connect('n1', `${standIn.mcpUrl}/#frag`);
    const record = parseSignInRecord(secrets.get('mcp:n1:mcp-oauth:n1') ?? null);
    expect(record?.tokens.access_token).toBe(token);
    expect(record?.resource).toBe(standIn.mcpUrl);
    expect(record?.scopes).toEqual(['tools']);
    expect(standIn.resources).toEqual([standIn.mcpUrl]);
    const authorization = new URL(opened[0]!);
    expect(authorization.searchParams.get('code_challenge_method')).toBe('S256');
    expect(authorization.searchParams.get('resource')).toBe(standIn.mcpUrl);
    expect(captures).toEqual({ begun: 1, cancelled: 1 });
    // The probe's 401 named the metadata address, so only that one was asked for the protected resource.
    const wellKnown = standIn.requests.filter((r) => r.path.startsWith('/.well-known/oauth-protected-resource')).map((r) => r.path);
    expect(wellKnown).toEqual(['/.well-known/oauth-protected-resource/mcp']);

    const tools = await host.listTools(remoteNode(standIn.mcpUrl));
    expect(tools.map((tool) => tool.definition.name)).toContain('Protected_echo');
    expect(await oauth.isConnected('n1')).toBe(true);

    await oauth.disconnect('n1');
    expect([await oauth.isConnected('n1'), await oauth.validAccessToken('n1'), secrets.size]).toEqual([false, null, 0]);
  });

  it('refreshes a token that ends within a minute once, even when asked three times at once', async () => {
    standIn = await startToolServerStandIn({ oauth: true, expiresIn: [30, 3600] });
    const { oauth, secrets } = harness();
    const first = await oauth.connect('n1', standIn.mcpUrl);
    const asked = await Promise.all([oauth.validAccessToken('n1'), oauth.validAccessToken('n1'), oauth.validAccessToken('n1')]);
    expect(new Set(asked).size).toBe(1);
    expect(asked[0]).not.toBe(first);
    expect(await oauth.validAccessToken('n1')).toBe(asked[0]);
    expect(standIn.grants).toEqual(['authorization_code', 'refresh_token']);
    expect(standIn.resources).toEqual([standIn.mcpUrl, standIn.mcpUrl]);
    expect(parseSignInRecord(secrets.get('mcp:n1:mcp-oauth:n1')!)?.tokens.expires_in).toBe(3600);
    expect((await toolHost(oauth).listTools(remoteNode(standIn.mcpUrl))).length).toBeGreaterThan(0);
  });

  it('keeps a token of an hour until 59 minutes after receipt, then refreshes', async () => {
    standIn = await startToolServerStandIn({ oauth: true, expiresIn: [3600] });
    const { oauth, clock } = harness();
    const first = await oauth.connect('n1', standIn.mcpUrl);
    clock.now += 59 * 60_000 - 1;
    expect(await oauth.validAccessToken('n1')).toBe(first);
    clock.now += 1;
    expect(await oauth.validAccessToken('n1')).not.toBe(first);
    expect(standIn.grants).toEqual(['authorization_code', 'refresh_token']);
  });

  it('never refreshes tokens without a lifetime', async () => {
    standIn = await startToolServerStandIn({ oauth: true, expiresIn: [null] });
    const { oauth, clock } = harness();
    const first = await oauth.connect('n1', standIn.mcpUrl);
    clock.now += 365 * 24 * 3600_000;
    expect(await oauth.validAccessToken('n1')).toBe(first);
    expect(standIn.grants).toEqual(['authorization_code']);
  });

  const bad: [string, (result: CallbackResult) => CallbackResult, string][] = [
    ['a different state', (r) => ({ ...r, state: 'forged' }), 'OAuth state mismatch — aborting to prevent a CSRF/redirect attack.'],
    ['no code', (r) => ({ ...r, code: null }), 'No authorization code was returned.'],
    ['a denial', () => ({ error: 'access_denied', errorDescription: 'User said no' }), 'Authorization was denied: User said no'],
    ['a denial without description', () => ({ error: 'access_denied' }), 'Authorization was denied: access_denied'],
  ];
  it.each(bad)('fails a redirect with %s, stores nothing and closes the capture', async (_label, tamper, message) => {
    standIn = await startToolServerStandIn({ oauth: true });
    const { oauth, secrets, captures } = harness(tamper);
    await expect(oauth.connect('n1', standIn.mcpUrl)).rejects.toThrow(message);
    expect(secrets.size).toBe(0);
    expect(captures).toEqual({ begun: 1, cancelled: 1 });
    expect(standIn.grants).toEqual([]);
  });
});

/** A node:http authorization server for the cases the SDK router does not play. */
async function plainAuthServer(routes: Record<string, (origin: string) => unknown>): Promise<string> {
  const server = createServer((request, response) => {
    const route = routes[(request.url ?? '').split('?')[0]!];
    if (!route) return void response.writeHead(404).end();
    response.writeHead(200, { 'Content-Type': 'application/json' });
    response.end(JSON.stringify(route(origin)));
  });
  servers.push(server);
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  return origin;
}

describe('signing in where the provider needs a client', () => {
  const metadata = (origin: string) => ({
    issuer: origin,
    authorization_endpoint: `${origin}/authorize`,
    token_endpoint: `${origin}/token`,
  });
  const routes = {
    '/.well-known/oauth-protected-resource/mcp': (origin: string) => ({ resource: `${origin}/mcp`, authorization_servers: [origin] }),
    '/.well-known/openid-configuration': metadata,
  };

  it('fails with the one-time setup sentence before any page opens when there is no way to get a client', async () => {
    const origin = await plainAuthServer(routes);
    const { oauth, opened, captures } = harness();
    await expect(oauth.connect('n1', `${origin}/mcp`)).rejects.toThrow(ONE_TIME_SETUP_SENTENCE);
    expect(opened).toEqual([]);
    expect(captures.cancelled).toBe(1);
  });

  it('signs in as the stored client before the preset one, and as the preset one once the stored is removed', async () => {
    const origin = await plainAuthServer(routes);
    const { oauth, opened, secrets } = harness();
    const preset = { fallbackClient: { client_id: 'preset-id' } };
    await oauth.setClientCredentials('n1', '  own-id ', ' own-secret ');
    expect(secrets.get('mcp:n1:mcp-oauth-client:n1')).toBe('{"client_id":"own-id","client_secret":"own-secret"}');
    expect(await oauth.hasClientCredentials('n1')).toBe(true);
    // This provider's consent page is missing, so each sign-in ends after its page opened.
    await expect(oauth.connect('n1', `${origin}/mcp`, preset)).rejects.toThrow('answered 404');
    await oauth.setClientCredentials('n1', '  ');
    expect(await oauth.hasClientCredentials('n1')).toBe(false);
    await expect(oauth.connect('n1', `${origin}/mcp`, preset)).rejects.toThrow('answered 404');
    expect(opened.map((url) => new URL(url).searchParams.get('client_id'))).toEqual(['own-id', 'preset-id']);
    expect(secrets.size).toBe(0);
  });
});

describe('reading stored records', () => {
  const good = { tokens: { access_token: 'a' }, metadata: {}, client: { client_id: 'c' }, resource: 'https://r.test' };
  const records: [string, string | null, boolean][] = [
    ['a whole record', JSON.stringify(good), true],
    ['nothing', null, false],
    ['not JSON', '{', false],
    ['a bare token', '"at-1"', false],
    ['no tokens', JSON.stringify({ ...good, tokens: undefined }), false],
    ['an empty access token', JSON.stringify({ ...good, tokens: { access_token: '' } }), false],
    ['no client id', JSON.stringify({ ...good, client: {} }), false],
    ['scopes that are not texts', JSON.stringify({ ...good, scopes: [1] }), false],
  ];
  it.each(records)('%s counts as signed %s', async (_label, text, signedIn) => {
    expect(parseSignInRecord(text) !== null).toBe(signedIn);
    const { oauth, secrets } = harness();
    if (text !== null) secrets.set('mcp:n1:mcp-oauth:n1', text);
    expect(await oauth.isConnected('n1')).toBe(signedIn);
    expect(await oauth.validAccessToken('n1')).toBe(signedIn ? 'a' : null);
  });

  it.each([
    ['Bearer error="invalid_token", resource_metadata="https://m.test/x"', 'https://m.test/x'],
    ['Bearer RESOURCE_METADATA = "https://m.test/y", scope="a"', 'https://m.test/y'],
    ['Bearer realm="x"', null],
    [null, null],
  ])('finds the metadata address in %j', (header, expected) => {
    expect(resourceMetadataUrl(header)).toBe(expected);
  });
});
