/**
 * Loopback stand-ins for remote tool servers and their authorization server, built from the tool-server SDK's own
 * transport and auth router, with the reference "everything" server's tools. Shared by the unit tests and the
 * desktop suite (node only).
 */
import { randomBytes, randomUUID } from 'node:crypto';
import type { AddressInfo } from 'node:net';
import type { Server } from 'node:http';
import express, { type Request, type Response } from 'express';
import { mcpAuthRouter } from '@modelcontextprotocol/sdk/server/auth/router.js';
import { requireBearerAuth } from '@modelcontextprotocol/sdk/server/auth/middleware/bearerAuth.js';
import { InvalidGrantError, InvalidTokenError } from '@modelcontextprotocol/sdk/server/auth/errors.js';
import type { AuthorizationParams, OAuthServerProvider } from '@modelcontextprotocol/sdk/server/auth/provider.js';
import type { OAuthRegisteredClientsStore } from '@modelcontextprotocol/sdk/server/auth/clients.js';
import type { AuthInfo } from '@modelcontextprotocol/sdk/server/auth/types.js';
import type { OAuthClientInformationFull, OAuthTokens } from '@modelcontextprotocol/sdk/shared/auth.js';
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';
// The reference server has no package entry for its factory; its build lays it out here.
import { createServer as createEverythingServer } from '@modelcontextprotocol/server-everything/dist/server/index.js';

export interface StandInOptions {
  /** Answer requests with plain JSON instead of event streams. */
  enableJsonResponse?: boolean;
  /** Put the tool server behind OAuth (the SDK's auth router and bearer check). */
  oauth?: boolean;
  /** Answer only requests with "Bearer <token>" (401 otherwise). */
  bearerToken?: string;
  /** `expires_in` of the tokens issued, one per issue in order (the last repeats); none when null. */
  expiresIn?: (number | null)[];
}

export interface StandIn {
  origin: string;
  /** The tool server's endpoint. */
  mcpUrl: string;
  /** Every request the stand-in saw: method, path and Authorization header. */
  requests: { method: string; path: string; authorization?: string }[];
  /** Grants the token endpoint handled, in order ("authorization_code", "refresh_token"). */
  grants: string[];
  /** The resource values the token requests named. */
  resources: string[];
  close(): Promise<void>;
}

interface IssuedToken {
  clientId: string;
  scopes: string[];
  expiresAt?: number;
  resource?: URL;
}

/** An authorization server in memory: registration, PKCE codes, rotating refresh tokens. */
class MemoryProvider implements OAuthServerProvider {
  private readonly clients = new Map<string, OAuthClientInformationFull>();
  private readonly codes = new Map<string, { clientId: string; params: AuthorizationParams }>();
  private readonly accessTokens = new Map<string, IssuedToken>();
  private readonly refreshTokens = new Map<string, { clientId: string; scopes: string[] }>();
  private issued = 0;

  constructor(
    private readonly standIn: StandIn,
    private readonly expiresIn: (number | null)[],
  ) {}

  get clientsStore(): OAuthRegisteredClientsStore {
    return {
      getClient: (id) => this.clients.get(id),
      registerClient: (client) => {
        const full = { ...client, client_id: randomUUID(), client_id_issued_at: Math.floor(Date.now() / 1000) };
        this.clients.set(full.client_id, full);
        return full;
      },
    };
  }

  async authorize(client: OAuthClientInformationFull, params: AuthorizationParams, res: Response): Promise<void> {
    const code = randomBytes(16).toString('hex');
    this.codes.set(code, { clientId: client.client_id, params });
    const target = new URL(params.redirectUri);
    target.searchParams.set('code', code);
    if (params.state !== undefined) target.searchParams.set('state', params.state);
    res.redirect(302, target.href);
  }

  async challengeForAuthorizationCode(_client: OAuthClientInformationFull, code: string): Promise<string> {
    const entry = this.codes.get(code);
    if (!entry) throw new InvalidGrantError('Unknown authorization code');
    return entry.params.codeChallenge;
  }

  async exchangeAuthorizationCode(
    client: OAuthClientInformationFull,
    code: string,
    _verifier?: string,
    redirectUri?: string,
    resource?: URL,
  ): Promise<OAuthTokens> {
    const entry = this.codes.get(code);
    if (!entry || entry.clientId !== client.client_id) throw new InvalidGrantError('Unknown authorization code');
    if (redirectUri !== entry.params.redirectUri) throw new InvalidGrantError('The redirect URI differs from the authorization request');
    this.codes.delete(code);
    this.standIn.grants.push('authorization_code');
    this.standIn.resources.push(resource?.href ?? '');
    return this.issue(client.client_id, entry.params.scopes ?? [], resource);
  }

  async exchangeRefreshToken(
    client: OAuthClientInformationFull,
    refreshToken: string,
    scopes?: string[],
    resource?: URL,
  ): Promise<OAuthTokens> {
    const entry = this.refreshTokens.get(refreshToken);
    // Rotation: a refresh token works once.
    if (!entry || entry.clientId !== client.client_id) throw new InvalidGrantError('Refresh token reused or unknown');
    this.refreshTokens.delete(refreshToken);
    this.standIn.grants.push('refresh_token');
    this.standIn.resources.push(resource?.href ?? '');
    return this.issue(client.client_id, scopes ?? entry.scopes, resource);
  }

  async verifyAccessToken(token: string): Promise<AuthInfo> {
    const entry = this.accessTokens.get(token);
    if (!entry) throw new InvalidTokenError('Unknown token');
    return { token, clientId: entry.clientId, scopes: entry.scopes, expiresAt: entry.expiresAt, resource: entry.resource };
  }

  private issue(clientId: string, scopes: string[], resource?: URL): OAuthTokens {
    const expiresIn = this.expiresIn[Math.min(this.issued, this.expiresIn.length - 1)] ?? null;
    this.issued += 1;
    const access = `at-${this.issued}-${randomBytes(8).toString('hex')}`;
    const refresh = `rt-${this.issued}-${randomBytes(8).toString('hex')}`;
    const expiresAt = expiresIn === null ? undefined : Math.floor(Date.now() / 1000) + expiresIn;
    this.accessTokens.set(access, { clientId, scopes, expiresAt, resource });
    this.refreshTokens.set(refresh, { clientId, scopes });
    return { access_token: access, token_type: 'bearer', refresh_token: refresh, ...(expiresIn === null ? {} : { expires_in: expiresIn }) };
  }
}

/** A remote tool server with the reference server's tools, optionally behind OAuth, on 127.0.0.1. */
export async function startToolServerStandIn(options: StandInOptions = {}): Promise<StandIn> {
  const app = express();
  const listener: Server = await new Promise((resolve) => {
    const server = app.listen(0, '127.0.0.1', () => resolve(server));
  });
  const origin = `http://127.0.0.1:${(listener.address() as AddressInfo).port}`;
  const sessions = new Map<string, { transport: StreamableHTTPServerTransport; cleanup: () => void }>();
  const standIn: StandIn = {
    origin,
    mcpUrl: `${origin}/mcp`,
    requests: [],
    grants: [],
    resources: [],
    close: async () => {
      for (const { transport, cleanup } of sessions.values()) {
        cleanup();
        await transport.close();
      }
      listener.closeAllConnections();
      await new Promise<void>((resolve) => listener.close(() => resolve()));
    },
  };
  app.use((req, _res, next) => {
    standIn.requests.push({ method: req.method ?? '', path: req.path, authorization: req.headers.authorization });
    next();
  });
  const guards: express.RequestHandler[] = [];
  if (options.oauth) {
    const provider = new MemoryProvider(standIn, options.expiresIn ?? [3600]);
    app.use(
      mcpAuthRouter({ provider, issuerUrl: new URL(origin), resourceServerUrl: new URL(standIn.mcpUrl), scopesSupported: ['tools'] }),
    );
    guards.push(requireBearerAuth({ verifier: provider, resourceMetadataUrl: `${origin}/.well-known/oauth-protected-resource/mcp` }));
  }
  if (options.bearerToken !== undefined) {
    const expected = `Bearer ${options.bearerToken}`;
    guards.push((req, res, next) =>
      req.headers.authorization === expected ? next() : void res.status(401).json({ error: 'invalid_token' }),
    );
  }
  app.post('/mcp', ...guards, express.json(), async (req: Request, res: Response) => {
    const id = req.headers['mcp-session-id'];
    const known = typeof id === 'string' ? sessions.get(id) : undefined;
    if (known) return known.transport.handleRequest(req, res, req.body);
    if (id !== undefined)
      return void res.status(404).json({ jsonrpc: '2.0', error: { code: -32001, message: 'Session not found' }, id: null });
    const { server, cleanup } = createEverythingServer();
    const transport = new StreamableHTTPServerTransport({
      sessionIdGenerator: () => randomUUID(),
      enableJsonResponse: options.enableJsonResponse ?? false,
      onsessioninitialized: (sessionId) => void sessions.set(sessionId, { transport, cleanup }),
    });
    await server.connect(transport);
    await transport.handleRequest(req, res, req.body);
  });
  return standIn;
}

/**
 * The user's browser at the consent step: opens the authorization address and gives the address the
 * authorization server redirects to (holding the code and state), without following it.
 */
export async function consentRedirect(authorizationUrl: string): Promise<string> {
  const response = await fetch(authorizationUrl, { redirect: 'manual' });
  const location = response.headers.get('location');
  if (response.status !== 302 || !location) throw new Error(`The authorization page answered ${response.status} without a redirect.`);
  return location;
}
