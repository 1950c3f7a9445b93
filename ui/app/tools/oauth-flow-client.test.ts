import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import {
  type OAuthCrypto,
  type OAuthDocument,
  type OAuthFetch,
  OAuthFlowClient,
  canonicalResource,
  webCrypto,
  wellKnownUrls,
} from './oauth-flow-client';
import { type Route, RouteServer, json } from './testing/route-server';

// An authorization server and protected resource on loopback; each test gives its routes by path.
const loopback = new RouteServer();
const seen = loopback.seen;
let origin: string;

const nodeFetch: OAuthFetch = (url, init) => fetch(url, init);

beforeAll(async () => {
  await loopback.start();
  origin = loopback.origin;
});
afterAll(() => loopback.stop());
beforeEach(() => loopback.reset());

const paths = () => seen.map((entry) => entry.path);
const flow = (now = () => 1_000_000) => new OAuthFlowClient(webCrypto, nodeFetch, now);

describe('PKCE and state', () => {
  it('derives the S256 challenge of the appendix example of the PKCE standard', async () => {
    const verifier = 'dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk';
    const fixed: OAuthCrypto = { randomBytes: () => new Uint8Array(Buffer.from(verifier, 'base64url')), sha256: webCrypto.sha256 };
    expect(await new OAuthFlowClient(fixed, nodeFetch).createPkce()).toEqual({
      verifier,
      challenge: 'E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM',
      method: 'S256',
    });
  });

  it('makes a 43-character verifier and a 22-character state in base64url without padding', async () => {
    const client = flow();
    const { verifier, challenge } = await client.createPkce();
    const state = client.randomState();
    expect([verifier.length, challenge.length, state.length]).toEqual([43, 43, 22]);
    for (const text of [verifier, challenge, state]) expect(text).toMatch(/^[A-Za-z0-9_-]+$/);
    expect(client.randomState()).not.toBe(state);
  });
});

describe('addresses', () => {
  it.each([
    ['https://mcp.example.com/', 'https://mcp.example.com'],
    ['https://mcp.example.com', 'https://mcp.example.com'],
    ['https://MCP.example.com/mcp/#frag', 'https://mcp.example.com/mcp'],
    ['https://mcp.example.com/mcp?x=1#f', 'https://mcp.example.com/mcp?x=1'],
  ])('the resource of %s is %s', (url, expected) => {
    expect(canonicalResource(url)).toBe(expected);
  });

  it.each([
    ['https://a.example/mcp', ['https://a.example/.well-known/s/mcp', 'https://a.example/.well-known/s']],
    ['https://a.example/t/mcp/', ['https://a.example/.well-known/s/t/mcp', 'https://a.example/.well-known/s']],
    ['https://a.example/', ['https://a.example/.well-known/s']],
    ['https://a.example', ['https://a.example/.well-known/s']],
  ])('the well-known addresses of %s', (base, expected) => {
    expect(wellKnownUrls(base, 's')).toEqual(expected);
  });
});

describe('discovery', () => {
  const resource = { resource: 'x', authorization_servers: ['https://auth.example'] };
  const cases: [string, Record<string, Route>, string | null, string[]][] = [
    [
      'finds the protected resource under the server path first',
      { '/.well-known/oauth-protected-resource/mcp': json(resource) },
      null,
      ['/.well-known/oauth-protected-resource/mcp'],
    ],
    [
      'falls back to the origin and skips a body that is not JSON',
      { '/.well-known/oauth-protected-resource/mcp': json('<html>', 200), '/.well-known/oauth-protected-resource': json(resource) },
      null,
      ['/.well-known/oauth-protected-resource/mcp', '/.well-known/oauth-protected-resource'],
    ],
    [
      'reports the last failing status',
      { '/.well-known/oauth-protected-resource/mcp': json({}, 500) },
      'Could not load MCP protected-resource metadata (HTTP 404).',
      ['/.well-known/oauth-protected-resource/mcp', '/.well-known/oauth-protected-resource'],
    ],
  ];
  it.each(cases)('%s', async (_, given, failure, fetched) => {
    loopback.routes = given;
    const attempt = flow().discoverProtectedResource(`${origin}/mcp`);
    if (failure) await expect(attempt).rejects.toThrow(failure);
    else expect(await attempt).toEqual(resource);
    expect(paths()).toEqual(fetched);
    expect(seen.every((entry) => entry.method === 'GET' && entry.headers['accept'] === 'application/json')).toBe(true);
  });

  it('fetches only the metadata address the server named', async () => {
    loopback.routes = { '/meta/pr': json(resource), '/.well-known/oauth-protected-resource/mcp': json({ wrong: true }) };
    expect(await flow().discoverProtectedResource(`${origin}/mcp`, `${origin}/meta/pr`)).toEqual(resource);
    expect(paths()).toEqual(['/meta/pr']);
  });

  it('finds an authorization server that serves only its OpenID configuration', async () => {
    const metadata = { issuer: `${origin}/tenant`, token_endpoint: `${origin}/token` };
    loopback.routes = { '/.well-known/openid-configuration': json(metadata) };
    expect(await flow().discoverAuthServer(`${origin}/tenant`)).toEqual(metadata);
    expect(paths()).toEqual([
      '/.well-known/oauth-authorization-server/tenant',
      '/.well-known/oauth-authorization-server',
      '/.well-known/openid-configuration/tenant',
      '/.well-known/openid-configuration',
    ]);
  });

  it('names an unreachable authorization server', async () => {
    const closed = createServer();
    await new Promise<void>((resolve) => closed.listen(0, '127.0.0.1', resolve));
    const port = (closed.address() as AddressInfo).port;
    await new Promise<void>((resolve) => closed.close(() => resolve()));
    await expect(flow().discoverAuthServer(`http://127.0.0.1:${port}`)).rejects.toThrow(
      'Could not load OAuth authorization-server metadata (HTTP unreachable).',
    );
  });
});

describe('registration and the authorization request', () => {
  it('registers a public client for the redirect address', async () => {
    loopback.routes = { '/register': json({ client_id: 'dyn-1', client_name: 'Zelkor Agent Studio' }, 201) };
    const client = await flow().registerClient({ registration_endpoint: `${origin}/register` }, 'http://127.0.0.1:7328/callback');
    expect(client).toEqual({ client_id: 'dyn-1', client_name: 'Zelkor Agent Studio' });
    expect(seen[0].method).toBe('POST');
    expect(seen[0].headers['content-type']).toBe('application/json');
    expect(JSON.parse(seen[0].body)).toEqual({
      client_name: 'Zelkor Agent Studio',
      redirect_uris: ['http://127.0.0.1:7328/callback'],
      grant_types: ['authorization_code', 'refresh_token'],
      response_types: ['code'],
      token_endpoint_auth_method: 'none',
    });
  });

  it.each([
    [{}, 'Authorization server does not support dynamic client registration.'],
    [{ registration_endpoint: '' }, 'Authorization server does not support dynamic client registration.'],
  ])('refuses to register without an endpoint (%j)', async (metadata, message) => {
    await expect(flow().registerClient(metadata, 'http://127.0.0.1/cb')).rejects.toThrow(message);
    expect(seen).toEqual([]);
  });

  it('names the status of a refused registration', async () => {
    loopback.routes = { '/register': json({ error: 'invalid_redirect_uri' }, 400) };
    await expect(flow().registerClient({ registration_endpoint: `${origin}/register` }, 'x')).rejects.toThrow(
      'Dynamic client registration failed (HTTP 400).',
    );
  });

  const scopes: [string, OAuthDocument, string[] | undefined, string | null][] = [
    ['the given scopes', { scopes_supported: ['a'] }, ['repo', 'read:user'], 'repo read:user'],
    ['the supported scopes when none are given', { scopes_supported: ['a', 'b'] }, undefined, 'a b'],
    ['no scope parameter without scopes', {}, undefined, null],
    ['no scope parameter for an empty list', { scopes_supported: ['a'] }, [], null],
  ];
  it.each(scopes)('builds the authorization address with %s', async (_, extra, given, scope) => {
    const metadata = { authorization_endpoint: 'https://auth.example/authorize?client_id=old&prompt=consent', ...extra };
    const request = await flow().buildAuthorizationRequest(
      metadata,
      { client_id: 'c-1' },
      { resource: 'https://mcp.example/mcp', redirectUri: 'http://127.0.0.1:7328/callback', scopes: given },
    );
    const url = new URL(request.authorizationUrl);
    expect(url.origin + url.pathname).toBe('https://auth.example/authorize');
    expect(Object.fromEntries(url.searchParams)).toEqual({
      client_id: 'c-1',
      prompt: 'consent',
      response_type: 'code',
      redirect_uri: 'http://127.0.0.1:7328/callback',
      code_challenge: request.pkce.challenge,
      code_challenge_method: 'S256',
      state: request.state,
      resource: 'https://mcp.example/mcp',
      ...(scope === null ? {} : { scope }),
    });
    expect([request.redirectUri, request.resource]).toEqual(['http://127.0.0.1:7328/callback', 'https://mcp.example/mcp']);
  });

  it('opens no sign-in page that is neither https nor this machine', async () => {
    const attempt = flow().buildAuthorizationRequest(
      { authorization_endpoint: 'http://auth.example/authorize' },
      { client_id: 'c' },
      {
        resource: 'r',
        redirectUri: 'u',
      },
    );
    await expect(attempt).rejects.toThrow('The OAuth address auth.example does not use https, so its sign-in page is not opened.');
  });
});

describe('token requests', () => {
  const pkce = { verifier: 'v'.repeat(43), challenge: 'c', method: 'S256' as const };
  const metadata = () => ({ token_endpoint: `${origin}/token` });
  const form = () => Object.fromEntries(new URLSearchParams(seen[0].body));

  it('exchanges a code with the verifier, the resource and the client secret', async () => {
    loopback.routes = { '/token': json({ access_token: 'at-1', refresh_token: 'rt-1', expires_in: 3600, token_type: 'Bearer' }) };
    const tokens = await flow(() => 5_000).exchangeCode(
      metadata(),
      { client_id: 'c-1', client_secret: 's3cret' },
      { code: 'code-1', pkce, redirectUri: 'http://127.0.0.1:7328/callback', resource: 'https://mcp.example' },
    );
    expect(tokens).toEqual({ access_token: 'at-1', refresh_token: 'rt-1', expires_in: 3600, token_type: 'Bearer', expires_at: 3_605_000 });
    expect(seen[0].headers['content-type']).toBe('application/x-www-form-urlencoded');
    expect(seen[0].headers['accept']).toBe('application/json');
    expect(form()).toEqual({
      grant_type: 'authorization_code',
      code: 'code-1',
      redirect_uri: 'http://127.0.0.1:7328/callback',
      client_id: 'c-1',
      code_verifier: 'v'.repeat(43),
      resource: 'https://mcp.example',
      client_secret: 's3cret',
    });
  });

  const refreshes: [string, { client_secret?: string }, string[] | undefined, Record<string, string>][] = [
    ['a public client without scopes', {}, undefined, {}],
    ['a confidential client with scopes', { client_secret: 'cs' }, ['a', 'b'], { client_secret: 'cs', scope: 'a b' }],
    ['an empty scope list', {}, [], {}],
  ];
  it.each(refreshes)('refreshes for %s', async (_, secret, scopes, extra) => {
    loopback.routes = { '/token': json({ access_token: 'at-2' }) };
    const tokens = await flow().refresh(
      metadata(),
      { client_id: 'c-1', ...secret },
      { refreshToken: 'rt-1', resource: 'https://mcp.example', scopes },
    );
    expect(tokens).toEqual({ access_token: 'at-2' });
    expect(form()).toEqual({
      grant_type: 'refresh_token',
      refresh_token: 'rt-1',
      client_id: 'c-1',
      resource: 'https://mcp.example',
      ...extra,
    });
  });

  const failures: [string, Route, string][] = [
    [
      'a failing status with its body',
      json('{"error":"invalid_client"}', 401),
      'OAuth token request failed (HTTP 401): {"error":"invalid_client"}',
    ],
    ['HTTP 200 with only an error', json({ error: 'invalid_grant' }), 'OAuth token request failed: invalid_grant'],
    [
      'an error with a description',
      json({ error: 'invalid_grant', error_description: 'Code expired' }),
      'OAuth token request failed: Code expired',
    ],
    ['no access token', json({ token_type: 'Bearer' }), 'OAuth token response did not include an access token.'],
    ['a body that is not JSON', json('<html>'), 'JSON'],
  ];
  it.each(failures)('fails on %s', async (_, route, message) => {
    loopback.routes = { '/token': route };
    await expect(flow().refresh(metadata(), { client_id: 'c' }, { refreshToken: 'r', resource: 'x' })).rejects.toThrow(message);
  });

  it('leaves out expires_at when the answer has no numeric lifetime', async () => {
    loopback.routes = { '/token': json({ access_token: 'a', expires_in: '3600' }) };
    expect(await flow().refresh(metadata(), { client_id: 'c' }, { refreshToken: 'r', resource: 'x' })).toEqual({
      access_token: 'a',
      expires_in: '3600',
    });
  });

  it('sends no code or refresh token to a token endpoint that is neither https nor this machine', async () => {
    const asked: string[] = [];
    const recording: OAuthFetch = async (url) => {
      asked.push(url);
      throw new TypeError('fetch failed');
    };
    const client = new OAuthFlowClient(webCrypto, recording);
    const insecure = { token_endpoint: 'http://auth.example/token' };
    const sentence = 'The OAuth address auth.example does not use https, so the sign-in is not sent to it.';
    await expect(client.refresh(insecure, { client_id: 'c' }, { refreshToken: 'r', resource: 'x' })).rejects.toThrow(sentence);
    await expect(client.exchangeCode(insecure, { client_id: 'c' }, { code: 'k', pkce, redirectUri: 'u', resource: 'x' })).rejects.toThrow(
      sentence,
    );
    expect(asked).toEqual([]);
  });
});
