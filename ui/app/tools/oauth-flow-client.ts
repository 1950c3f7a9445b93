import { mayCarryToken } from '../shell/logic';
import { hostOf, isRecord } from './json-values';

/** The random source and digest the flow needs: the web view's Web Crypto in the app. */
export interface OAuthCrypto {
  randomBytes(count: number): Uint8Array;
  sha256(bytes: Uint8Array): Promise<Uint8Array>;
}

/** The fetch every request of the flow goes through (routed through the host in the desktop app). */
export type OAuthFetch = (url: string, init: { method: string; headers: Record<string, string>; body?: string }) => Promise<Response>;

/** A JSON document as a server sent it (metadata, registration answer, tokens). */
export type OAuthDocument = Record<string, unknown>;

/** The client the flow signs in as: a registered one, or credentials the user or a preset gave. */
export interface OAuthClientInfo {
  client_id: string;
  client_secret?: string;
  [member: string]: unknown;
}

export interface PkcePair {
  verifier: string;
  challenge: string;
  method: 'S256';
}

export interface AuthorizationRequest {
  authorizationUrl: string;
  state: string;
  pkce: PkcePair;
  redirectUri: string;
  resource: string;
}

/** The token endpoint's answer unchanged, with `expires_at` (ms since the epoch) when it gave `expires_in`. */
export interface OAuthTokens extends OAuthDocument {
  access_token: string;
  refresh_token?: string;
  expires_in?: number;
  expires_at?: number;
}

/** The name the application registers itself under. */
export const OAUTH_CLIENT_NAME = 'Zelkor Agent Studio';

/** Web Crypto of the web view (and of Node in tests). */
export const webCrypto: OAuthCrypto = {
  randomBytes: (count) => globalThis.crypto.getRandomValues(new Uint8Array(count)),
  sha256: async (bytes) => new Uint8Array(await globalThis.crypto.subtle.digest('SHA-256', bytes as Uint8Array<ArrayBuffer>)),
};

/** base64url without padding, as PKCE and the state use it. */
export function base64Url(bytes: Uint8Array): string {
  let binary = '';
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

/** The resource value of a server URL: without fragment, normalised, one trailing "/" removed. */
export function canonicalResource(serverUrl: string): string {
  const url = new URL(serverUrl);
  url.hash = '';
  return url.href.replace(/\/$/, '');
}

/** Where a discovery document of a base URL may lie: first under its path, then at the origin. */
export function wellKnownUrls(base: string, suffix: string): string[] {
  const url = new URL(base);
  const path = url.pathname.replace(/\/$/, '');
  const atOrigin = `${url.origin}/.well-known/${suffix}`;
  return path ? [`${atOrigin}${path}`, atOrigin] : [atOrigin];
}

/** Why a secret of the sign-in is not sent to an address that is neither https nor this machine. */
export function insecureOAuthSentence(url: string, what: string): string {
  return `The OAuth address ${hostOf(url)} does not use https, so ${what}.`;
}

/**
 * The protocol steps of signing in to a tool server: discovery of the protected resource and its authorization
 * server, dynamic registration, the authorization request with PKCE, and the token and refresh requests.
 */
export class OAuthFlowClient {
  constructor(
    private readonly crypto: OAuthCrypto,
    private readonly fetchFn: OAuthFetch,
    private readonly now: () => number = Date.now,
  ) {}

  async createPkce(): Promise<PkcePair> {
    const verifier = base64Url(this.crypto.randomBytes(32));
    const challenge = base64Url(await this.crypto.sha256(new TextEncoder().encode(verifier)));
    return { verifier, challenge, method: 'S256' };
  }

  randomState(): string {
    return base64Url(this.crypto.randomBytes(16));
  }

  discoverProtectedResource(serverUrl: string, metadataUrl?: string | null): Promise<OAuthDocument> {
    const urls = metadataUrl ? [metadataUrl] : wellKnownUrls(serverUrl, 'oauth-protected-resource');
    return this.fetchFirstJson(urls, 'Could not load MCP protected-resource metadata');
  }

  discoverAuthServer(issuer: string): Promise<OAuthDocument> {
    const urls = [...wellKnownUrls(issuer, 'oauth-authorization-server'), ...wellKnownUrls(issuer, 'openid-configuration')];
    return this.fetchFirstJson(urls, 'Could not load OAuth authorization-server metadata');
  }

  async registerClient(metadata: OAuthDocument, redirectUri: string, clientName = OAUTH_CLIENT_NAME): Promise<OAuthClientInfo> {
    const endpoint = metadata['registration_endpoint'];
    if (typeof endpoint !== 'string' || !endpoint) {
      throw new Error('Authorization server does not support dynamic client registration.');
    }
    const response = await this.fetchFn(endpoint, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
      body: JSON.stringify({
        client_name: clientName,
        redirect_uris: [redirectUri],
        grant_types: ['authorization_code', 'refresh_token'],
        response_types: ['code'],
        token_endpoint_auth_method: 'none',
      }),
    });
    if (!isSuccess(response.status)) throw new Error(`Dynamic client registration failed (HTTP ${response.status}).`);
    return (await response.json()) as OAuthClientInfo;
  }

  async buildAuthorizationRequest(
    metadata: OAuthDocument,
    client: OAuthClientInfo,
    options: { resource: string; redirectUri: string; scopes?: readonly string[] },
  ): Promise<AuthorizationRequest> {
    const endpoint = String(metadata['authorization_endpoint'] ?? '');
    if (!mayCarryToken(endpoint)) throw new Error(insecureOAuthSentence(endpoint, 'its sign-in page is not opened'));
    const pkce = await this.createPkce();
    const state = this.randomState();
    const supported = metadata['scopes_supported'];
    const scopes = options.scopes ?? (Array.isArray(supported) ? (supported as string[]) : []);
    const url = new URL(endpoint);
    const query: [string, string][] = [
      ['response_type', 'code'],
      ['client_id', client.client_id],
      ['redirect_uri', options.redirectUri],
      ['code_challenge', pkce.challenge],
      ['code_challenge_method', 'S256'],
      ['state', state],
      ['resource', options.resource],
    ];
    if (scopes.length > 0) query.push(['scope', scopes.join(' ')]);
    for (const [name, value] of query) url.searchParams.set(name, value);
    return { authorizationUrl: url.href, state, pkce, redirectUri: options.redirectUri, resource: options.resource };
  }

  exchangeCode(
    metadata: OAuthDocument,
    client: OAuthClientInfo,
    grant: { code: string; pkce: PkcePair; redirectUri: string; resource: string },
  ): Promise<OAuthTokens> {
    const form: [string, string][] = [
      ['grant_type', 'authorization_code'],
      ['code', grant.code],
      ['redirect_uri', grant.redirectUri],
      ['client_id', client.client_id],
      ['code_verifier', grant.pkce.verifier],
      ['resource', grant.resource],
    ];
    if (client.client_secret) form.push(['client_secret', client.client_secret]);
    return this.tokenRequest(metadata, form);
  }

  refresh(
    metadata: OAuthDocument,
    client: OAuthClientInfo,
    grant: { refreshToken: string; resource: string; scopes?: readonly string[] },
  ): Promise<OAuthTokens> {
    const form: [string, string][] = [
      ['grant_type', 'refresh_token'],
      ['refresh_token', grant.refreshToken],
      ['client_id', client.client_id],
      ['resource', grant.resource],
    ];
    if (client.client_secret) form.push(['client_secret', client.client_secret]);
    if (grant.scopes && grant.scopes.length > 0) form.push(['scope', grant.scopes.join(' ')]);
    return this.tokenRequest(metadata, form);
  }

  private async tokenRequest(metadata: OAuthDocument, form: [string, string][]): Promise<OAuthTokens> {
    const endpoint = String(metadata['token_endpoint'] ?? '');
    // The form holds a code, a refresh token or a client secret: only over https or to this machine.
    if (!mayCarryToken(endpoint)) throw new Error(insecureOAuthSentence(endpoint, 'the sign-in is not sent to it'));
    const response = await this.fetchFn(endpoint, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded', Accept: 'application/json' },
      body: new URLSearchParams(form).toString(),
    });
    const text = await response.text();
    if (!isSuccess(response.status)) throw new Error(`OAuth token request failed (HTTP ${response.status}): ${text}`);
    const parsed: unknown = JSON.parse(text);
    const tokens = isRecord(parsed) ? parsed : {};
    if (tokens['error']) throw new Error(`OAuth token request failed: ${String(tokens['error_description'] || tokens['error'])}`);
    if (typeof tokens['access_token'] !== 'string' || !tokens['access_token']) {
      throw new Error('OAuth token response did not include an access token.');
    }
    const expiresIn = tokens['expires_in'];
    return (typeof expiresIn === 'number' ? { ...tokens, expires_at: this.now() + expiresIn * 1000 } : tokens) as OAuthTokens;
  }

  private async fetchFirstJson(urls: readonly string[], label: string): Promise<OAuthDocument> {
    let lastStatus: number | null = null;
    for (const url of urls) {
      try {
        const response = await this.fetchFn(url, { method: 'GET', headers: { Accept: 'application/json' } });
        if (!isSuccess(response.status)) {
          lastStatus = response.status;
          void response.body?.cancel().catch(() => undefined);
          continue;
        }
        const parsed: unknown = JSON.parse(await response.text());
        if (isRecord(parsed)) return parsed;
      } catch {
        // Unreachable or not JSON: the next address may answer.
      }
    }
    throw new Error(`${label} (HTTP ${lastStatus ?? 'unreachable'}).`);
  }
}

function isSuccess(status: number): boolean {
  return status >= 200 && status <= 299;
}
