import { Injectable, InjectionToken, inject } from '@angular/core';
import { DesktopBridgeService } from '../shell';
import { StorageService } from '../workflow';
import {
  ACCESS_TOKEN_SECRET,
  connectionBaseUrl,
  connectionSecretKey,
  invalidConnectionIdMessage,
  isConnectionId,
  isOAuthMode,
  requestConnectionId,
  secretMarker,
  type ConnectionAuth,
  type ConnectionRecord,
  type ConnectionSummary,
  type ResolvedConnection,
} from './connection.logic';
import type { DataResponse } from './data-fetch.logic';

/**
 * Whether the active owner keeps its connection secrets in its cloud vault rather than this machine's keychain.
 * The root binds the cloud's access level (below "builder" they live in the cloud); unbound, secrets are local.
 */
export const CONNECTION_SECRETS_IN_CLOUD = new InjectionToken<() => boolean>('CONNECTION_SECRETS_IN_CLOUD', {
  providedIn: 'root',
  factory: () => () => false,
});

/** A token is used only while at least this much of its validity remains. */
export const TOKEN_MIN_VALIDITY_MS = 30_000;
/** Lifetime assumed when the token answer gives no usable `expires_in`. */
export const DEFAULT_TOKEN_LIFETIME_SEC = 3600;
export const TOKEN_REQUEST_TIMEOUT_MS = 15_000;
export const TOKEN_RESPONSE_LIMIT_BYTES = 65_536;

/** What the host needs to apply a connection's credentials to a request. */
export interface ConnectionCredentials {
  connectionId: string;
  secretKeys: string[];
  auth: ConnectionAuth;
}

interface Remembered extends ConnectionCredentials {
  name: string;
  baseUrl?: string;
}

/** The state key of a connection's token expiry within a workflow's scope. */
export function oauthStateKey(workflowKey: string, connectionId: string): string {
  return `${workflowKey}::oauth:${connectionId}`;
}

function deepFreeze<T>(value: T): T {
  if (typeof value === 'object' && value !== null) {
    for (const inner of Object.values(value)) deepFreeze(inner);
    Object.freeze(value);
  }
  return value;
}

/**
 * The run-time view of connections: resolves a connection for a run (its secrets must be in the keychain),
 * obtains OAuth 2.0 client-credential tokens through the host, hands out markers instead of secret values, and
 * tells the data fetch service which connection's credentials a request needs.
 */
@Injectable({ providedIn: 'root' })
export class ConnectionStore {
  private readonly desktopBridge = inject(DesktopBridgeService);
  private readonly storage = inject(StorageService);
  private readonly secretsInCloud = inject(CONNECTION_SECRETS_IN_CLOUD);

  private readonly resolved = new Map<string, Remembered>();
  private readonly granting = new Map<string, Promise<number>>();
  private clock: () => number = () => Date.now();

  /** True in the desktop host while the active owner keeps its connection secrets on this machine. */
  get keychainAvailable(): boolean {
    return this.desktopBridge.isDesktop && !this.secretsInCloud();
  }

  get secretsSupported(): boolean {
    return this.keychainAvailable;
  }

  keychainRefusal(): Error {
    return new Error(
      this.desktopBridge.isDesktop
        ? 'Connection secrets for this organisation are stored in its cloud vault, not on this machine.'
        : 'Connections need the desktop app or a deployed worker — browser preview cannot hold credentials.',
    );
  }

  setClock(clock: () => number): void {
    this.clock = clock;
  }

  secretPresent(connectionId: string, name: string): Promise<boolean> {
    return this.hasSecret(connectionId, name);
  }

  /** Whether the keychain holds the secret; any failure counts as no. */
  async hasSecret(connectionId: string, name: string): Promise<boolean> {
    if (!this.keychainAvailable) return false;
    try {
      return (await this.desktopBridge.invoke('has_secret', { key: connectionSecretKey(connectionId, name) })) === true;
    } catch {
      return false;
    }
  }

  async storeSecret(connectionId: string, name: string, value: string): Promise<void> {
    if (!this.keychainAvailable) throw this.keychainRefusal();
    await this.desktopBridge.invoke('set_secret', { key: connectionSecretKey(connectionId, name), value });
  }

  writeSecret(connectionId: string, name: string, value: string): Promise<void> {
    return this.storeSecret(connectionId, name, value);
  }

  /** Deletes the keychain entry (an empty value deletes it). */
  clearSecret(connectionId: string, name: string): Promise<void> {
    return this.storeSecret(connectionId, name, '');
  }

  /** Resolves a connection for a run; fails with a sentence when it cannot be used. */
  async resolve(connectionId: unknown, workflowKey = ''): Promise<ResolvedConnection> {
    if (!isConnectionId(connectionId)) throw new Error(invalidConnectionIdMessage(connectionId));
    const record = (await this.storage.getConnection(connectionId)) as ConnectionRecord | undefined;
    if (!record) {
      throw new Error(
        `Connection "${connectionId}" is not known to this machine. Create it in Connections before running a workflow that references it.`,
      );
    }
    if (!this.keychainAvailable) throw this.keychainRefusal();
    for (const name of record.secretKeys) {
      if (!(await this.hasSecret(record.id, name))) {
        throw new Error(
          `Connection "${record.name}" (${record.id}) is missing the secret "${name}". Store it in Connections and try again.`,
        );
      }
    }
    const names = [...record.secretKeys];
    if (isOAuthMode(record.auth)) {
      await this.accessToken(record, workflowKey);
      if (!names.includes(ACCESS_TOKEN_SECRET)) names.push(ACCESS_TOKEN_SECRET);
    }
    this.resolved.set(record.id, {
      connectionId: record.id,
      secretKeys: names,
      auth: record.auth,
      name: record.name,
      baseUrl: connectionBaseUrl(record.config),
    });
    const secrets: Record<string, string> = {};
    for (const name of names) secrets[name] = secretMarker(record.id, name);
    const resolved: ResolvedConnection = {
      id: record.id,
      name: record.name,
      type: record.type,
      config: { ...record.config },
      secrets,
      auth: structuredClone(record.auth),
      allowWrites: record.allowWrites === true,
      ...(record.limits ? { limits: { ...record.limits } } : {}),
    };
    return deepFreeze(resolved);
  }

  /** Every connection with which of its declared secrets are stored, sorted by id. */
  async list(): Promise<ConnectionSummary[]> {
    const records = (await this.storage.listConnections()) as ConnectionRecord[];
    const out: ConnectionSummary[] = [];
    for (const record of records) {
      const missing: string[] = [];
      for (const name of record.secretKeys) if (!(await this.hasSecret(record.id, name))) missing.push(name);
      out.push({
        ...record,
        secretKeys: [...record.secretKeys],
        secretsPresent: record.secretKeys.length - missing.length,
        missingSecretKeys: missing,
      });
    }
    return out.sort((a, b) => a.id.localeCompare(b.id) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  }

  /** The resolver a run's engine gets: `resolve` bound to the workflow's key. */
  forWorkflow(workflowKey: string): { resolve: (id: unknown) => Promise<ResolvedConnection>; list: () => Promise<ConnectionSummary[]> } {
    return { resolve: (id) => this.resolve(id, workflowKey), list: () => this.list() };
  }

  /**
   * The credentials a request refers to through its markers, or undefined when it has none. A marker of a
   * connection not resolved in this session fails.
   */
  credentialsFor(request: { url: string; headers?: Record<string, string> }): ConnectionCredentials | undefined {
    const found = this.rememberedFor(request);
    return found && { connectionId: found.connectionId, secretKeys: found.secretKeys, auth: found.auth };
  }

  /** As `credentialsFor`, with the connection's name and base URL for the origin check. */
  rememberedFor(request: {
    url: string;
    headers?: Record<string, string>;
  }): (ConnectionCredentials & { name: string; baseUrl?: string }) | undefined {
    const id = requestConnectionId(request);
    if (id === undefined) return undefined;
    const found = this.resolved.get(id);
    if (!found) {
      throw new Error(
        `Connection "${id}" was referenced by a request but is not resolved in this session, so its credentials cannot be applied. Re-run the workflow.`,
      );
    }
    return { ...found, secretKeys: [...found.secretKeys] };
  }

  /** Makes sure a usable access token is in the keychain; concurrent callers share one grant. */
  private async accessToken(record: ConnectionRecord, workflowKey: string): Promise<void> {
    const expiresAt = await this.cachedExpiry(workflowKey, record.id);
    if (expiresAt !== null && this.usable(expiresAt) && (await this.hasSecret(record.id, ACCESS_TOKEN_SECRET))) return;
    // The refresh grant cannot run here, and its refusal asks for a current token stored by hand; such a token has
    // no known expiry, so it is used as it is (the API's answer tells when it has run out).
    if (record.auth.mode === 'oauth2-refresh' && expiresAt === null && (await this.hasSecret(record.id, ACCESS_TOKEN_SECRET))) return;
    const running = this.granting.get(record.id);
    if (running) {
      const expiry = await running;
      if (this.usable(expiry)) return;
    }
    let grant = this.granting.get(record.id);
    if (!grant) {
      grant = this.grant(record, workflowKey).finally(() => {
        if (this.granting.get(record.id) === grant) this.granting.delete(record.id);
      });
      this.granting.set(record.id, grant);
    }
    await grant;
  }

  private usable(expiresAt: number): boolean {
    return expiresAt - this.clock() >= TOKEN_MIN_VALIDITY_MS;
  }

  private async cachedExpiry(workflowKey: string, connectionId: string): Promise<number | null> {
    try {
      const entry = await this.storage.getState(oauthStateKey(workflowKey, connectionId));
      if (!entry) return null;
      const parsed = JSON.parse(entry.value) as { expiresAt?: unknown } | null;
      const at = parsed?.expiresAt;
      return typeof at === 'number' && Number.isFinite(at) ? at : null;
    } catch {
      return null;
    }
  }

  /** One client-credentials grant through the host; gives the new token's expiry. */
  private async grant(record: ConnectionRecord, workflowKey: string): Promise<number> {
    const auth = record.auth;
    const failure = (reason: string) =>
      new Error(`Connection "${record.name}" (${record.id}) could not obtain an OAuth access token for auth mode ${auth.mode}: ${reason}`);
    if (auth.mode === 'oauth2-refresh') {
      throw failure(
        'the refresh grant cannot run on the desktop host, because it would require the refresh token in a request body built by the webview. ' +
          `Store a current "${ACCESS_TOKEN_SECRET}" secret for this connection, or run this workflow on a deployed worker.`,
      );
    }
    if (auth.mode !== 'oauth2-client-credentials') throw failure('the connection does not use an OAuth 2.0 mode.');
    const tokenUrl = (auth.tokenUrl ?? '').trim();
    if (tokenUrl === '') throw failure('the connection declares no token url.');
    for (const name of [auth.clientIdSecretKey, auth.clientSecretKey]) {
      if (!record.secretKeys.includes(name)) throw failure(`the secret "${name}" is not declared in secretKeys.`);
    }
    const startedAt = this.clock();
    const form = new URLSearchParams({ grant_type: 'client_credentials' });
    if (auth.scope) form.set('scope', auth.scope);
    let response: DataResponse;
    try {
      response = await this.desktopBridge.invoke('data_request', {
        connectionId: record.id,
        secretKeys: [auth.clientIdSecretKey, auth.clientSecretKey],
        auth: { mode: 'basic', userSecretKey: auth.clientIdSecretKey, passwordSecretKey: auth.clientSecretKey },
        request: {
          url: tokenUrl,
          // The host sends the client credentials only to this origin: the token endpoint's own.
          connectionBaseUrl: tokenUrl,
          method: 'POST',
          headers: { 'Content-Type': 'application/x-www-form-urlencoded', Accept: 'application/json' },
          body: form.toString(),
          timeoutMs: TOKEN_REQUEST_TIMEOUT_MS,
          maxResponseBytes: TOKEN_RESPONSE_LIMIT_BYTES,
        },
      });
    } catch (error) {
      throw failure(`the token request to ${tokenUrl} failed (${errorKind(error)}).`);
    }
    if (!(response.status >= 200 && response.status <= 299)) throw failure(`the token endpoint answered HTTP ${response.status}.`);
    let answer: { access_token?: unknown; expires_in?: unknown };
    try {
      answer = JSON.parse(response.body) ?? {};
    } catch {
      throw failure('the token endpoint did not answer with JSON.');
    }
    const token = answer?.access_token;
    if (typeof token !== 'string' || token === '') throw failure('the token endpoint returned no access token.');
    const lifetime =
      typeof answer.expires_in === 'number' && Number.isFinite(answer.expires_in) && answer.expires_in > 0
        ? answer.expires_in
        : DEFAULT_TOKEN_LIFETIME_SEC;
    const expiresAt = startedAt + lifetime * 1000;
    if (expiresAt - this.clock() < TOKEN_MIN_VALIDITY_MS) throw failure('the returned token has under 30 seconds of validity left.');
    try {
      await this.storeSecret(record.id, ACCESS_TOKEN_SECRET, token);
    } catch (error) {
      throw failure(`the token could not be stored in the keychain (${errorKind(error)}).`);
    }
    try {
      await this.storage.setState(oauthStateKey(workflowKey, record.id), JSON.stringify({ expiresAt }));
    } catch {
      // The token is stored; without the expiry the next run simply asks again.
    }
    return expiresAt;
  }
}

/** The kind of a failure, never its text: a token endpoint's or keychain's error may echo a credential. */
function errorKind(error: unknown): string {
  if (typeof error === 'object' && error !== null) {
    const { kind, name } = error as { kind?: unknown; name?: unknown };
    if (typeof kind === 'string' && kind !== '') return kind;
    if (typeof name === 'string' && name !== '') return name;
  }
  return 'unknown error';
}
