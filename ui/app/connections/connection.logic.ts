/**
 * Connections as records and rules: the stored record, its authentication settings, the resolved view a run
 * gets, the secret markers that stand in for secret values in the page, and the naming rules (ids, keychain
 * keys, deploy-target environment names). No Angular, no host call.
 */
import type { ConnectionAuth, ConnectionLimits } from '../shell/logic';
import type { WorkflowGraph, WorkflowSpec } from '../workflow/logic';
export type { ConnectionAuth, ConnectionLimits };

export const CONNECTION_TYPES = ['http', 'oauth2', 'sql', 'aws-sigv4', 'smtp'] as const;
export type ConnectionType = (typeof CONNECTION_TYPES)[number];

/** Labels the editor shows per type. */
export const CONNECTION_TYPE_LABELS: Readonly<Record<ConnectionType, string>> = {
  http: 'HTTP',
  oauth2: 'OAuth 2.0',
  sql: 'SQL database',
  'aws-sigv4': 'AWS (SigV4)',
  smtp: 'SMTP',
};

export type ConnectionAuthMode = ConnectionAuth['mode'];

/** A stored connection; its secret values live only in the OS keychain. */
export interface ConnectionRecord {
  id: string;
  name: string;
  type: ConnectionType;
  config: Record<string, string>;
  secretKeys: string[];
  auth: ConnectionAuth;
  allowWrites?: boolean;
  limits?: ConnectionLimits;
  createdAt: string;
  updatedAt: string;
}

/** A list item: the record plus which declared secrets have a keychain entry. */
export interface ConnectionSummary extends ConnectionRecord {
  secretsPresent: number;
  missingSecretKeys: string[];
}

/** What a run gets for a connection: frozen, with a marker per resolved secret name. */
export interface ResolvedConnection {
  readonly id: string;
  /** The name the user gave it, for sentences about it. */
  readonly name?: string;
  readonly type: ConnectionType;
  readonly config: Readonly<Record<string, string>>;
  readonly secrets: Readonly<Record<string, string>>;
  readonly auth: Readonly<ConnectionAuth>;
  readonly allowWrites: boolean;
  readonly limits?: Readonly<ConnectionLimits>;
}

export const CONNECTION_ID_PATTERN = /^conn-[A-Za-z0-9_-]{1,64}$/;
const CONNECTION_ID_PATTERN_TEXT = '^conn-[A-Za-z0-9_-]{1,64}$';

export function isConnectionId(value: unknown): value is string {
  return typeof value === 'string' && CONNECTION_ID_PATTERN.test(value);
}

/** The refusal of a value that is not a connection id; a text is quoted, anything else shown as it is. */
export function invalidConnectionIdMessage(value: unknown): string {
  const shown = typeof value === 'string' ? `"${value}"` : String(value);
  return `Invalid connection id ${shown}: expected a value matching ${CONNECTION_ID_PATTERN_TEXT}.`;
}

export function assertConnectionId(value: unknown): string {
  if (!isConnectionId(value)) throw new Error(invalidConnectionIdMessage(value));
  return value;
}

/** "conn-" + time in base 36 + "-" + the first six base-36 digits of a random fraction. */
export function newConnectionRecordId(now: number = Date.now(), random: () => number = Math.random): string {
  return `conn-${Math.floor(now).toString(36)}-${random().toString(36).slice(2, 8)}`;
}

/** The keychain key of a connection secret. */
export function connectionSecretKey(connectionId: string, name: string): string {
  return `conn:${connectionId}:${name}`;
}

/** The name of the secret the store keeps an OAuth 2.0 access token under. */
export const ACCESS_TOKEN_SECRET = 'accessToken';

export const CONNECTION_NAME_ERROR = 'Connection name must be between 1 and 100 characters.';

/** The trimmed name, or an error when it is not 1 to 100 characters long after trimming. */
export function checkConnectionName(name: unknown): string {
  const trimmed = typeof name === 'string' ? name.trim() : '';
  if (trimmed.length < 1 || trimmed.length > 100) throw new Error(CONNECTION_NAME_ERROR);
  return trimmed;
}

/** Names without repeats, first occurrence kept. */
export function uniqueNames(names: readonly string[]): string[] {
  return [...new Set(names)];
}

/** The secret names an authentication setting uses: trimmed, empty ones dropped, repeats removed. */
export function authSecretKeys(auth: Partial<ConnectionAuth> | null | undefined): string[] {
  if (!auth) return [];
  const a = auth as Record<string, unknown>;
  const fields: Record<ConnectionAuthMode, string[]> = {
    none: [],
    bearer: ['secretKey'],
    header: ['secretKey'],
    query: ['secretKey'],
    basic: ['userSecretKey', 'passwordSecretKey'],
    'basic-token': ['tokenSecretKey'],
    'oauth2-client-credentials': ['clientIdSecretKey', 'clientSecretKey'],
    'oauth2-refresh': ['clientIdSecretKey', 'clientSecretKey', 'refreshTokenSecretKey'],
    'aws-sigv4': ['accessKeySecretKey', 'secretKeySecretKey'],
  };
  const keys = fields[a['mode'] as ConnectionAuthMode] ?? [];
  const names = keys.map((key) => (typeof a[key] === 'string' ? (a[key] as string).trim() : '')).filter((n) => n !== '');
  return uniqueNames(names);
}

export function isOAuthMode(auth: Partial<ConnectionAuth> | null | undefined): boolean {
  return auth?.mode === 'oauth2-client-credentials' || auth?.mode === 'oauth2-refresh';
}

// --- Environment names on deploy targets ---------------------------------------------------------------

/** Every character other than A-Z, a-z and 0-9 becomes "_", then upper case. */
function envPart(text: string): string {
  return text.replace(/[^A-Za-z0-9]/g, '_').toUpperCase();
}

/**
 * The environment-variable name of a connection secret on a deploy target: "CONN_", the connection id, "_" and
 * the secret name, each with every character other than A-Z, a-z and 0-9 turned into "_", upper case
 * ("conn-ab_1" and "api.key" give CONN_CONN_AB_1_API_KEY). Deploy targets and the worker read these names, so
 * the form never changes; two secrets that meet on one name are found by `connectionEnvVarClashes`.
 */
export function connectionEnvVar(connectionId: string, secretName: string): string {
  return `CONN_${envPart(connectionId)}_${envPart(secretName)}`;
}

/** A connection secret by its connection and name. */
export interface ConnectionSecretRef {
  connectionId: string;
  connectionName: string;
  secretName: string;
}

/** One environment name that two or more different connection secrets map to. */
export interface ConnectionEnvVarClash {
  envVar: string;
  /** The secrets that share it, in the order the connections and their names were given. */
  secrets: ConnectionSecretRef[];
  /** The sentence validation shows. */
  message: string;
}

/**
 * Every environment name that secrets of the connections (declared names and the names their authentication
 * uses) would share on a deploy target, where one value would overwrite the other.
 */
export function connectionEnvVarClashes(
  connections: readonly Pick<ConnectionRecord, 'id' | 'name' | 'secretKeys' | 'auth'>[],
): ConnectionEnvVarClash[] {
  const byEnvVar = new Map<string, ConnectionSecretRef[]>();
  for (const connection of connections) {
    const names = new Set([...connection.secretKeys, ...authSecretKeys(connection.auth)]);
    for (const secretName of names) {
      const envVar = connectionEnvVar(connection.id, secretName);
      const refs = byEnvVar.get(envVar) ?? [];
      if (!refs.some((r) => r.connectionId === connection.id && r.secretName === secretName)) {
        refs.push({ connectionId: connection.id, connectionName: connection.name, secretName });
      }
      byEnvVar.set(envVar, refs);
    }
  }
  const clashes: ConnectionEnvVarClash[] = [];
  for (const [envVar, secrets] of byEnvVar) {
    if (secrets.length < 2) continue;
    const listed = secrets.map((s) => `"${s.secretName}" of "${s.connectionName}" (${s.connectionId})`).join(', ');
    clashes.push({
      envVar,
      secrets,
      message: `The secrets ${listed} all become ${envVar} on a deploy target, where one would overwrite the other: rename one of the secret fields.`,
    });
  }
  return clashes;
}

// --- Secret markers --------------------------------------------------------------------------------------

export const SECRET_MARKER_PREFIX = 'zelkor-host-secret:';

/** The text that stands in for a secret value in the page. */
export function secretMarker(connectionId: string, name: string): string {
  return `${SECRET_MARKER_PREFIX}${connectionId}#${name}`;
}

const MARKER_PATTERN = /zelkor-host-secret:(conn-[A-Za-z0-9_-]{1,64})/;

/** The connection id of the first marker in a text, or undefined. */
export function markerConnectionId(text: string): string | undefined {
  return MARKER_PATTERN.exec(text)?.[1];
}

function decodeBase64(token: string): string {
  try {
    const binary = atob(token);
    return new TextDecoder().decode(Uint8Array.from(binary, (c) => c.charCodeAt(0)));
  } catch {
    return '';
  }
}

/**
 * The texts of a request that may hold a marker, in the order they are searched: the URL, the URL percent-
 * decoded, then per header its value and, for "Basic <token>", the decoded token.
 */
export function markerCandidates(request: { url: string; headers?: Record<string, string> }): string[] {
  const out = [request.url];
  try {
    out.push(decodeURIComponent(request.url));
  } catch {
    out.push(request.url);
  }
  for (const value of Object.values(request.headers ?? {})) {
    if (typeof value !== 'string') continue;
    out.push(value);
    const basic = /^\s*basic\s+(\S+)\s*$/i.exec(value);
    if (basic) out.push(decodeBase64(basic[1]));
  }
  return out;
}

/** The connection a request's markers refer to, or undefined when it has none. */
export function requestConnectionId(request: { url: string; headers?: Record<string, string> }): string | undefined {
  for (const candidate of markerCandidates(request)) {
    const id = markerConnectionId(candidate);
    if (id) return id;
  }
  return undefined;
}

/** Resend's public API: where a Resend e-mail connection without a base URL sends. */
export const RESEND_API_BASE_URL = 'https://api.resend.com';

/**
 * The base URL a connection's credentials belong to: its own `baseUrl`, or Resend's API for a Resend e-mail
 * connection that sets none, so the origin check and the Notify step agree on where its key may go.
 */
export function connectionBaseUrl(config: Readonly<Record<string, unknown>> | undefined): string | undefined {
  const own = typeof config?.['baseUrl'] === 'string' ? config['baseUrl'].trim() : '';
  if (own !== '') return own;
  const provider = typeof config?.['emailProvider'] === 'string' ? config['emailProvider'].trim() : '';
  return provider === 'resend' ? RESEND_API_BASE_URL : undefined;
}

/** Scheme, host and port of an absolute http(s) URL, or null. */
export function originOf(url: string | undefined): string | null {
  if (typeof url !== 'string' || url.trim() === '') return null;
  try {
    const parsed = new URL(url.trim());
    return parsed.protocol === 'http:' || parsed.protocol === 'https:' ? parsed.origin : null;
  } catch {
    return null;
  }
}

/**
 * Why a credentialed request may not go to `url`, or null when it may: a connection's credentials go only to the
 * origin of its base URL, and a connection without one sends them nowhere.
 */
export function credentialOriginRefusal(connection: { id: string; name: string; baseUrl?: string }, url: string): string | null {
  const own = originOf(connection.baseUrl);
  const target = originOf(url);
  const label = `Connection "${connection.name}" (${connection.id})`;
  if (own === null) return `${label} has no base URL, so its credentials are not sent to ${target ?? 'this address'}.`;
  if (target !== own) return `${label} sends its credentials only to ${own}; the request to ${target ?? 'this address'} was refused.`;
  return null;
}

function graphUses(graph: WorkflowGraph | undefined, id: string): boolean {
  return (graph?.nodes ?? []).some((node) => node.data?.['connectionId'] === id);
}

function specUses(spec: Pick<WorkflowSpec, 'graph' | 'settings'>, id: string): boolean {
  return graphUses(spec.graph, id) || spec.settings?.notifications?.connectionId === id;
}

/** Whether a saved workflow's nodes, notifications or embedded sub-workflows use the connection. */
export function workflowUsesConnection(spec: Pick<WorkflowSpec, 'graph' | 'settings' | 'subWorkflows'>, id: string): boolean {
  return specUses(spec, id) || Object.values(spec.subWorkflows ?? {}).some((sub) => specUses(sub, id));
}
