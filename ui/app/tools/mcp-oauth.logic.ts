import { isRecord } from './json-values';
import {
  type OAuthClientInfo,
  type OAuthDocument,
  type OAuthFetch,
  OAuthFlowClient,
  type OAuthTokens,
  canonicalResource,
} from './oauth-flow-client';

/** A tool node's sign-in as stored in the keychain. */
export interface SignInRecord {
  tokens: OAuthTokens;
  metadata: OAuthDocument;
  client: OAuthClientInfo;
  resource: string;
  scopes?: string[];
}

/** What the redirect brought back, from the loopback receiver or the callback page. */
export interface CallbackResult {
  code?: string | null;
  state?: string | null;
  error?: string | null;
  errorDescription?: string | null;
}

/** An open redirect capture: where the provider sends the browser, how the page is opened, waited for and ended. */
export interface CallbackCapture {
  redirectUri: string;
  /** Opens the authorization page: the system browser in the app, a popup the capture keeps in a browser. */
  open(url: string): Promise<void>;
  wait(): Promise<CallbackResult>;
  cancel(): Promise<void>;
}

/** The tool-server secrets of a node (the keychain in the app): an empty value deletes. */
export interface McpSecretStore {
  read(nodeId: string, name: string): Promise<string | null>;
  write(nodeId: string, name: string, value: string): Promise<void>;
}

export interface McpOAuthDeps {
  flow: OAuthFlowClient;
  fetch: OAuthFetch;
  secrets: McpSecretStore;
  beginCapture(): Promise<CallbackCapture>;
  now(): number;
}

/** Refresh this long before a token's end, so a call does not start with a token about to lapse. */
export const REFRESH_MARGIN_MS = 60_000;

export const signInRecordName = (nodeId: string) => `mcp-oauth:${nodeId}`;
export const clientCredentialsName = (nodeId: string) => `mcp-oauth-client:${nodeId}`;

export const ONE_TIME_SETUP_SENTENCE =
  'This provider needs a one-time app setup — follow the “One-time setup” steps in the panel, then connect again.';

/**
 * A stored sign-in record, or null when it is missing or not of the record's shape: a record someone else wrote,
 * or one cut short, counts as signed out instead of failing later on a missing member.
 */
export function parseSignInRecord(text: string | null): SignInRecord | null {
  if (!text) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isRecord(parsed) || !isRecord(parsed['tokens']) || !isRecord(parsed['metadata']) || !isRecord(parsed['client'])) return null;
  const tokens = parsed['tokens'];
  if (typeof tokens['access_token'] !== 'string' || tokens['access_token'] === '') return null;
  if (typeof parsed['client']['client_id'] !== 'string' || typeof parsed['resource'] !== 'string') return null;
  const scopes = parsed['scopes'];
  if (scopes !== undefined && !(Array.isArray(scopes) && scopes.every((scope) => typeof scope === 'string'))) return null;
  return parsed as unknown as SignInRecord;
}

/** Stored client credentials with a client id, else null. */
export function parseClientCredentials(text: string | null): OAuthClientInfo | null {
  if (!text) return null;
  try {
    const parsed: unknown = JSON.parse(text);
    return isRecord(parsed) && typeof parsed['client_id'] === 'string' && parsed['client_id'] !== '' ? (parsed as OAuthClientInfo) : null;
  } catch {
    return null;
  }
}

/** The metadata address a server names in its 401 answer's WWW-Authenticate header, if any. */
export function resourceMetadataUrl(wwwAuthenticate: string | null): string | null {
  const match = /resource_metadata\s*=\s*"([^"]*)"/i.exec(wwwAuthenticate ?? '');
  return match ? match[1]! : null;
}

/**
 * Signing in to a tool server per node, keeping the tokens and refreshing them. Concurrent asks for a node's
 * token share one refresh: a rotating refresh token used twice reads as theft to the authorization server.
 */
export class McpOAuth {
  private readonly refreshing = new Map<string, Promise<string>>();

  constructor(private readonly deps: McpOAuthDeps) {}

  async connect(nodeId: string, serverUrl: string, options: { fallbackClient?: OAuthClientInfo | null } = {}): Promise<string> {
    const { flow } = this.deps;
    const resource = canonicalResource(serverUrl);
    const metadataUrl = await this.probeResourceMetadataUrl(serverUrl);
    const protectedResource = await flow.discoverProtectedResource(serverUrl, metadataUrl);
    const servers = protectedResource['authorization_servers'];
    const issuer = Array.isArray(servers) && typeof servers[0] === 'string' ? servers[0] : '';
    if (!issuer) throw new Error('This MCP server did not advertise an OAuth authorization server.');
    const metadata = await flow.discoverAuthServer(issuer);
    const scopes = stringList(protectedResource['scopes_supported']) ?? stringList(metadata['scopes_supported']);
    const capture = await this.deps.beginCapture();
    try {
      const client = await this.resolveClient(nodeId, metadata, capture.redirectUri, options.fallbackClient);
      const request = await flow.buildAuthorizationRequest(metadata, client, {
        resource,
        redirectUri: capture.redirectUri,
        ...(scopes ? { scopes } : {}),
      });
      await capture.open(request.authorizationUrl);
      const result = await capture.wait();
      if (result.error) throw new Error(`Authorization was denied: ${result.errorDescription || result.error}`);
      if (!result.code) throw new Error('No authorization code was returned.');
      if (result.state !== request.state) throw new Error('OAuth state mismatch — aborting to prevent a CSRF/redirect attack.');
      const tokens = await flow.exchangeCode(metadata, client, {
        code: result.code,
        pkce: request.pkce,
        redirectUri: capture.redirectUri,
        resource,
      });
      const record: SignInRecord = { tokens, metadata, client, resource, ...(scopes ? { scopes } : {}) };
      await this.deps.secrets.write(nodeId, signInRecordName(nodeId), JSON.stringify(record));
      return tokens.access_token;
    } finally {
      await capture.cancel().catch(() => undefined);
    }
  }

  /** The node's access token, refreshed first when it ends within a minute; null when not signed in. */
  async validAccessToken(nodeId: string): Promise<string | null> {
    const record = await this.loadRecord(nodeId);
    if (!record) return null;
    const { tokens } = record;
    const expiresAt = tokens.expires_at;
    if (typeof expiresAt !== 'number' || expiresAt - REFRESH_MARGIN_MS > this.deps.now() || !tokens.refresh_token) {
      return tokens.access_token;
    }
    const running = this.refreshing.get(nodeId);
    if (running) return running;
    const refresh = this.refresh(nodeId, record).finally(() => this.refreshing.delete(nodeId));
    this.refreshing.set(nodeId, refresh);
    return refresh;
  }

  async isConnected(nodeId: string): Promise<boolean> {
    return (await this.loadRecord(nodeId)) !== null;
  }

  async disconnect(nodeId: string): Promise<void> {
    await this.deps.secrets.write(nodeId, signInRecordName(nodeId), '');
  }

  async setClientCredentials(nodeId: string, clientId: string, clientSecret?: string): Promise<void> {
    const id = clientId.trim();
    const secret = (clientSecret ?? '').trim();
    const value = id === '' ? '' : JSON.stringify(secret === '' ? { client_id: id } : { client_id: id, client_secret: secret });
    await this.deps.secrets.write(nodeId, clientCredentialsName(nodeId), value);
  }

  async hasClientCredentials(nodeId: string): Promise<boolean> {
    return parseClientCredentials(await this.deps.secrets.read(nodeId, clientCredentialsName(nodeId))) !== null;
  }

  private async loadRecord(nodeId: string): Promise<SignInRecord | null> {
    return parseSignInRecord(await this.deps.secrets.read(nodeId, signInRecordName(nodeId)));
  }

  private async refresh(nodeId: string, record: SignInRecord): Promise<string> {
    const fresh = await this.deps.flow.refresh(record.metadata, record.client, {
      refreshToken: record.tokens.refresh_token!,
      resource: record.resource,
      ...(record.scopes ? { scopes: record.scopes } : {}),
    });
    const tokens = fresh.refresh_token ? fresh : { ...fresh, refresh_token: record.tokens.refresh_token };
    await this.deps.secrets.write(nodeId, signInRecordName(nodeId), JSON.stringify({ ...record, tokens }));
    return tokens.access_token;
  }

  private async resolveClient(
    nodeId: string,
    metadata: OAuthDocument,
    redirectUri: string,
    fallback: OAuthClientInfo | null | undefined,
  ): Promise<OAuthClientInfo> {
    const stored = parseClientCredentials(await this.deps.secrets.read(nodeId, clientCredentialsName(nodeId)));
    if (stored) return stored;
    if (fallback?.client_id) return fallback;
    if (typeof metadata['registration_endpoint'] === 'string' && metadata['registration_endpoint']) {
      return this.deps.flow.registerClient(metadata, redirectUri);
    }
    throw new Error(ONE_TIME_SETUP_SENTENCE);
  }

  private async probeResourceMetadataUrl(serverUrl: string): Promise<string | null> {
    try {
      const response = await this.deps.fetch(serverUrl, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream' },
        body: JSON.stringify({ jsonrpc: '2.0', id: 0, method: 'ping' }),
      });
      void response.body?.cancel().catch(() => undefined);
      return response.status === 401 ? resourceMetadataUrl(response.headers.get('www-authenticate')) : null;
    } catch {
      return null;
    }
  }
}

function stringList(value: unknown): string[] | undefined {
  return Array.isArray(value) && value.every((item) => typeof item === 'string') ? (value as string[]) : undefined;
}
