/**
 * The cloud client's core: the REST operations of a deployed workflow and of the managed cloud's account APIs,
 * and the one function that turns an operation into a request and its answer into a uniform result.
 */

export type CloudMethod = 'GET' | 'POST' | 'PUT' | 'DELETE';

/** The arguments of one call; `workflowId` is the empty string for root calls. */
export interface CloudCallArgs {
  workflowId: string;
  runId?: string;
  artifactId?: string;
  since?: string | number;
  continuationToken?: string;
  connectionId?: string;
  secretKey?: string;
  ifMatch?: unknown;
  revision?: string | number;
  purge?: boolean;
  proposalId?: string;
}

/** One REST operation. */
export interface CloudOperation {
  method: CloudMethod;
  /** "root": the account-wide base; "instance": one deployed workflow. */
  scope: 'root' | 'instance';
  path(args: CloudCallArgs): string;
  body?(payload: unknown, args: CloudCallArgs): unknown;
  unwrap?(value: unknown): unknown;
  headers?(args: CloudCallArgs): Record<string, string>;
}

export type CloudEndpoints = Readonly<Record<string, CloudOperation>>;

export type CloudCallResult =
  | { ok: true; status: number; value: unknown }
  | { ok: false; status: number; hostError: string | null; error: string; detail: unknown }
  | { ok: 'unsupported' };

export interface CloudRequest {
  method: CloudMethod;
  body?: string;
  headers?: Record<string, string>;
}

export interface CloudResponse {
  status: number;
  ok: boolean;
  body: string;
}

/** How requests reach a cloud: plain HTTP with a bearer, or the AWS deploy tool. */
export interface CloudTransport {
  readonly id: string;
  send(url: string, request: CloudRequest): Promise<CloudResponse>;
  monitorSocketUrl(instanceUrl: string, workflowId: string): Promise<string> | string;
}

/** Where the bases come from. */
export interface CloudScope {
  root(): string | null | undefined;
  instance(workflowId: string): string | null | undefined;
}

/** Exit code of the AWS deploy tool when the AWS session has expired. */
export const AWS_SESSION_EXPIRED_EXIT_CODE = 4;

// Payload readers: a field is read only from a plain object, a list only when it is an array, a text only when
// it is a string, a number only when it is finite. Whatever a server or a caller sends is read through these.

/** The value as a plain object, or null. */
export function payloadObject(value: unknown): Record<string, unknown> | null {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

/** An own field of a plain object, else undefined. */
export function payloadField(value: unknown, key: string): unknown {
  const record = payloadObject(value);
  return record !== null && Object.hasOwn(record, key) ? record[key] : undefined;
}

export function payloadList(value: unknown, key: string): unknown[] | undefined {
  const field = payloadField(value, key);
  return Array.isArray(field) ? field : undefined;
}

export function payloadText(value: unknown, key: string): string | undefined {
  const field = payloadField(value, key);
  return typeof field === 'string' ? field : undefined;
}

export function payloadNumber(value: unknown, key: string): number | undefined {
  const field = payloadField(value, key);
  return typeof field === 'number' && Number.isFinite(field) ? field : undefined;
}

/** "?a=1&b=x%20y" from the pairs whose value is defined; names are written as given, values percent-encoded. */
export function buildQuery(pairs: readonly (readonly [string, string | number | boolean | undefined])[]): string {
  const parts = pairs.filter(([, value]) => value !== undefined).map(([name, value]) => `${name}=${encodeURIComponent(String(value))}`);
  return parts.length > 0 ? `?${parts.join('&')}` : '';
}

/** A path segment from an outside id: percent-encoded, a missing id the empty string. */
function segment(value: string | number | undefined): string {
  return encodeURIComponent(value === undefined ? '' : String(value));
}

const orNull = (value: unknown): unknown => (value === undefined ? null : value);

function numbers(value: unknown, key: string): number[] {
  return (payloadList(value, key) ?? []).filter((item): item is number => typeof item === 'number' && Number.isFinite(item));
}

/** The managed cloud's and a Cloudflare worker's operations. */
export const WORKER_API_ENDPOINTS: CloudEndpoints = Object.freeze({
  'push-spec': { method: 'POST', scope: 'instance', path: () => '/workflow', body: (payload) => payloadField(payload, 'spec') },
  'push-connections': {
    method: 'POST',
    scope: 'instance',
    path: () => '/connections',
    body: (payload) => ({ connections: payloadList(payload, 'connections') ?? [] }),
  },
  'read-connections': { method: 'GET', scope: 'instance', path: () => '/connections', unwrap: (v) => payloadList(v, 'connections') ?? [] },
  trigger: {
    method: 'POST',
    scope: 'instance',
    path: () => '/trigger',
    body: (payload) => {
      const source = payloadText(payload, 'source');
      return { input: payloadText(payload, 'input') ?? '', ...(source ? { source } : {}) };
    },
  },
  purge: { method: 'DELETE', scope: 'instance', path: () => '/workflow/purge' },
  status: {
    method: 'GET',
    scope: 'instance',
    path: () => '/status',
    unwrap: (v) => ({ hasWorkflow: payloadField(v, 'hasWorkflow') === true, savedAt: payloadText(v, 'savedAt') ?? null }),
  },
  'run-history': { method: 'GET', scope: 'instance', path: () => '/runs' },
  'run-detail': { method: 'GET', scope: 'instance', path: (a) => `/runs/${segment(a.runId)}` },
  'run-artifact': { method: 'GET', scope: 'instance', path: (a) => `/runs/${segment(a.runId)}/artifacts/${segment(a.artifactId)}` },
  usage: {
    method: 'GET',
    scope: 'instance',
    path: (a) => `/usage${buildQuery([['since', a.since ?? '0']])}`,
    unwrap: (v) => payloadList(v, 'usage') ?? [],
  },
  'put-secret': {
    method: 'POST',
    scope: 'root',
    path: () => '/api/connection-secrets',
    body: (payload, a) => ({
      connectionId: a.connectionId ?? '',
      secretKey: a.secretKey ?? '',
      value: payloadText(payload, 'value') ?? '',
    }),
  },
  'list-secret-names': {
    method: 'GET',
    scope: 'root',
    path: () => '/api/connection-secrets',
    unwrap: (v) => (payloadList(v, 'secrets') ?? []).map((entry) => payloadText(entry, 'name')).filter((name) => name !== undefined),
  },
  'list-deployments': {
    method: 'GET',
    scope: 'root',
    path: () => '/api/deployments',
    unwrap: (v) => ({ month: payloadText(v, 'month') ?? '', deployments: payloadList(v, 'deployments') ?? [] }),
  },
  'read-spec': { method: 'GET', scope: 'instance', path: () => '/workflow', unwrap: (v) => orNull(payloadField(v, 'spec')) },
  undeploy: { method: 'DELETE', scope: 'instance', path: () => '/workflow' },
  'list-notifications': {
    method: 'GET',
    scope: 'root',
    path: (a) => `/api/notifications${buildQuery([['since', a.since ?? '0']])}`,
    unwrap: (v) => ({
      at: payloadNumber(v, 'at') ?? 0,
      unreachable: (payloadList(v, 'unreachable') ?? []).filter((item) => typeof item === 'string'),
      truncated: payloadField(v, 'truncated') === true,
      deployments: payloadList(v, 'deployments') ?? [],
      proposals: payloadList(v, 'proposals') ?? [],
    }),
  },
  approve: {
    method: 'POST',
    scope: 'instance',
    path: () => '/approvals',
    body: (payload) => ({ requestId: payloadText(payload, 'requestId') ?? '', approved: payloadField(payload, 'approved') === true }),
  },
  'backup-list': {
    method: 'GET',
    scope: 'root',
    path: () => '/api/backups',
    unwrap: (v) => ({
      backups: payloadList(v, 'backups') ?? [],
      cap: payloadNumber(v, 'cap') ?? 0,
      used: payloadNumber(v, 'used') ?? 0,
      revisionsKept: payloadNumber(v, 'revisionsKept') ?? 0,
    }),
  },
  'backup-upload': {
    method: 'POST',
    scope: 'root',
    path: (a) => `/api/backups/${segment(a.workflowId)}`,
    body: (payload) => payload,
    headers: (a): Record<string, string> => (a.ifMatch === null || a.ifMatch === undefined ? {} : { 'If-Match': String(a.ifMatch) }),
  },
  'backup-revisions': {
    method: 'GET',
    scope: 'root',
    path: (a) => `/api/backups/${segment(a.workflowId)}/revisions`,
    unwrap: (v) => ({ current: payloadNumber(v, 'current') ?? 0, revisions: numbers(v, 'revisions') }),
  },
  'backup-download': { method: 'GET', scope: 'root', path: (a) => `/api/backups/${segment(a.workflowId)}/${segment(a.revision ?? 1)}` },
  'backup-delete': {
    method: 'DELETE',
    scope: 'root',
    path: (a) => `/api/backups/${segment(a.workflowId)}${a.purge === true ? '?purge=1' : ''}`,
  },
  'backup-delete-all': { method: 'DELETE', scope: 'root', path: () => '/api/backups' },
  'proposal-list': {
    method: 'GET',
    scope: 'root',
    path: (a) => `/api/proposals/${segment(a.workflowId)}`,
    unwrap: (v) => ({
      workflowId: payloadText(v, 'workflowId') ?? '',
      proposals: payloadList(v, 'proposals') ?? [],
      proposalsKept: payloadNumber(v, 'proposalsKept') ?? 0,
    }),
  },
  'proposal-create': { method: 'POST', scope: 'root', path: (a) => `/api/proposals/${segment(a.workflowId)}`, body: (payload) => payload },
  'proposal-detail': {
    method: 'GET',
    scope: 'root',
    path: (a) => `/api/proposals/${segment(a.workflowId)}/${segment(a.proposalId)}`,
    unwrap: (v) => ({
      proposal: orNull(payloadField(v, 'proposal')),
      spec: orNull(payloadField(v, 'spec')),
      connections: payloadList(v, 'connections') ?? [],
    }),
  },
  'proposal-publish': {
    method: 'POST',
    scope: 'root',
    path: (a) => `/api/proposals/${segment(a.workflowId)}/${segment(a.proposalId)}/publish`,
    body: (payload) => payload,
  },
  'proposal-reject': {
    method: 'POST',
    scope: 'root',
    path: (a) => `/api/proposals/${segment(a.workflowId)}/${segment(a.proposalId)}/reject`,
    body: (payload) => payload,
  },
} satisfies Record<string, CloudOperation>);

/** The ISO form of time zero, AWS's default `since`. */
const EPOCH = new Date(0).toISOString();

function awsRunDetail(value: unknown): unknown {
  const record = payloadObject(payloadField(value, 'record'));
  if (record === null) return null;
  const items = payloadList(payloadField(value, 'events'), 'items');
  return items && items.length > 0 ? { ...record, events: items } : record;
}

/** An AWS deployment's operations; the others answer "unsupported". */
export const AWS_API_ENDPOINTS: CloudEndpoints = Object.freeze({
  'push-spec': {
    method: 'POST',
    scope: 'instance',
    path: () => '/spec',
    body: (payload, a) => ({
      workflowId: a.workflowId,
      spec: orNull(payloadField(payload, 'spec')),
      connections: payloadList(payload, 'connections') ?? [],
    }),
  },
  'read-connections': WORKER_API_ENDPOINTS['read-connections'],
  trigger: {
    method: 'POST',
    scope: 'instance',
    path: () => '/trigger',
    body: (payload, a) => ({
      runId: a.runId ?? '',
      input: payloadText(payload, 'input') ?? '',
      source: payloadText(payload, 'source') || 'manual',
    }),
    unwrap: (v) => ({ ok: true, runId: payloadText(v, 'runId') ?? '' }),
  },
  purge: { method: 'DELETE', scope: 'instance', path: () => '' },
  'run-history': {
    method: 'GET',
    scope: 'instance',
    path: (a) => `/runs${buildQuery([['continuationToken', a.continuationToken]])}`,
    unwrap: (v) => ({ runs: payloadList(v, 'items') ?? [], activeRunId: null }),
  },
  'run-detail': {
    method: 'GET',
    scope: 'instance',
    path: (a) => `/runs/${segment(a.runId)}${buildQuery([['continuationToken', a.continuationToken]])}`,
    unwrap: awsRunDetail,
  },
  usage: {
    method: 'GET',
    scope: 'instance',
    path: (a) =>
      `/usage${buildQuery([
        ['since', a.since ?? EPOCH],
        ['continuationToken', a.continuationToken],
      ])}`,
    unwrap: (v) => payloadList(v, 'items') ?? [],
  },
  'put-secret': {
    method: 'PUT',
    scope: 'root',
    path: (a) => `/connections/${segment(a.connectionId)}/secrets/${segment(a.secretKey)}`,
    body: (payload) => ({ value: payloadText(payload, 'value') ?? '' }),
  },
} satisfies Record<string, CloudOperation>);

/**
 * Sends one operation and reads its answer. An unknown operation or a missing base answers "unsupported"
 * without a request; a non-2xx status comes back as `ok: false` (never thrown); a 2xx body that is no JSON
 * and a failing transport reject.
 */
export async function callCloudEndpoint(
  endpoints: CloudEndpoints,
  transport: CloudTransport,
  scope: CloudScope,
  operation: string,
  args: CloudCallArgs,
  payload?: unknown,
): Promise<CloudCallResult> {
  const entry = Object.hasOwn(endpoints, operation) ? endpoints[operation] : undefined;
  if (!entry) return { ok: 'unsupported' };
  const base = entry.scope === 'instance' ? scope.instance(args.workflowId) : scope.root();
  if (!base) return { ok: 'unsupported' };
  const body = entry.body?.(payload, args);
  const headers = entry.headers?.(args) ?? {};
  const request: CloudRequest = { method: entry.method };
  if (body !== undefined) request.body = JSON.stringify(body);
  if (Object.keys(headers).length > 0) request.headers = headers;
  const response = await transport.send(`${base}${entry.path(args)}`, request);
  if (response.status < 200 || response.status > 299) {
    let detail: unknown = null;
    try {
      detail = JSON.parse(response.body);
    } catch {
      detail = null;
    }
    const error = payloadText(detail, 'error');
    const hostError = error !== undefined && error !== '' ? error : null;
    return { ok: false, status: response.status, hostError, error: hostError ?? `HTTP ${response.status}`, detail };
  }
  // 204 carries no body by definition (a delete may answer so): a success with no value, not a parse error.
  const parsed: unknown = response.status === 204 ? null : JSON.parse(response.body);
  return { ok: true, status: response.status, value: entry.unwrap ? entry.unwrap(parsed) : parsed };
}
