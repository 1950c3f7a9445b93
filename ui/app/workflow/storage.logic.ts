/**
 * The rules of the browser database that need no database: the store layout, owner matching, the workflow key
 * used by the per-workflow indexes, the state namespaces with their time to live, the state bounds and the
 * normalised connection row. `StorageService` applies them; tests check them by table.
 */

/** Name and version of the one browser database of the studio. */
export const DB_NAME = 'zelkor-agent-studio-db';
export const DB_VERSION = 14;

/** Versions whose rows predate the owner stamp; an upgrade from them stamps old rows as personal. */
export const LAST_UNSTAMPED_VERSION = 11;

/** One index of a store: its name and key path. */
export interface IndexLayout {
  name: string;
  keyPath: string;
}

/** One object store: key path, indexes and whether rows carry the owner stamp. */
export interface StoreLayout {
  name: StoreName;
  keyPath: string | string[];
  indexes: IndexLayout[];
  owned: boolean;
}

export const STORE_NAMES = [
  'workflows',
  'runs',
  'usage',
  'eval-suites',
  'eval-runs',
  'chat-threads',
  'skills',
  'prompts',
  'workflow-versions',
  'connections',
  'connectors',
  'workflow-state',
  'workflow-backup-state',
  'run-artifacts',
] as const;
export type StoreName = (typeof STORE_NAMES)[number];

const byWorkflowKey: IndexLayout = { name: 'by-workflow', keyPath: 'workflowKey' };

/** The 14 stores of version 14. */
export const STORE_LAYOUT: readonly StoreLayout[] = [
  { name: 'workflows', keyPath: 'id', indexes: [], owned: true },
  {
    name: 'runs',
    keyPath: 'summary.id',
    indexes: [byWorkflowKey, { name: 'by-started', keyPath: 'summary.startedAt' }],
    owned: true,
  },
  { name: 'usage', keyPath: 'runId', indexes: [byWorkflowKey, { name: 'by-started', keyPath: 'startedAt' }], owned: true },
  { name: 'eval-suites', keyPath: 'id', indexes: [byWorkflowKey], owned: false },
  { name: 'eval-runs', keyPath: 'id', indexes: [{ name: 'by-suite', keyPath: 'suiteId' }, byWorkflowKey], owned: false },
  { name: 'chat-threads', keyPath: 'id', indexes: [byWorkflowKey], owned: false },
  { name: 'skills', keyPath: 'id', indexes: [], owned: false },
  { name: 'prompts', keyPath: 'id', indexes: [], owned: false },
  {
    name: 'workflow-versions',
    keyPath: 'id',
    indexes: [
      { name: 'by-workflow', keyPath: 'workflowId' },
      { name: 'by-saved', keyPath: 'savedAt' },
    ],
    owned: true,
  },
  { name: 'connections', keyPath: 'id', indexes: [], owned: false },
  { name: 'connectors', keyPath: 'id', indexes: [], owned: false },
  // Keyed by owner and key, so two owners' entries under one key are two rows.
  { name: 'workflow-state', keyPath: ['ownerKey', 'key'], indexes: [byWorkflowKey], owned: true },
  { name: 'workflow-backup-state', keyPath: 'workflowId', indexes: [], owned: true },
  { name: 'run-artifacts', keyPath: ['runId', 'id'], indexes: [{ name: 'by-run', keyPath: 'runId' }], owned: false },
];

/** The six stores whose rows carry `ownerId`. */
export const OWNED_STORES: readonly StoreName[] = STORE_LAYOUT.filter((s) => s.owned).map((s) => s.name);

/** The owner of the rows being read or written: an organisation id, or null for the personal owner. */
export type OwnerId = string | null;

/**
 * Whether a row belongs to `owner`: a non-empty `ownerId` equal to it, or, for the personal owner (null), a row
 * whose `ownerId` is missing, null or empty.
 */
export function belongsTo(row: unknown, owner: OwnerId): boolean {
  if (typeof row !== 'object' || row === null) return false;
  const stamp = (row as { ownerId?: unknown }).ownerId;
  const stamped = typeof stamp === 'string' && stamp !== '';
  if (owner === null || owner === '') return !stamped;
  return stamped && stamp === owner;
}

/** The owner stamp written on every put into an owned store. */
export function ownerStamp(owner: OwnerId): string | null {
  return owner === null || owner === '' ? null : owner;
}

/** Rows of workflows that were never saved are grouped under this key. */
export const DRAFT_WORKFLOW_KEY = 'draft';

/** The index value for a workflow id: the id itself, or "draft" when there is none. */
export function workflowKeyOf(workflowId: unknown): string {
  return typeof workflowId === 'string' && workflowId !== '' ? workflowId : DRAFT_WORKFLOW_KEY;
}

// --- Durable workflow state ------------------------------------------------------------------------------

/** Separator between a state entry's scope and the caller's key. */
export const STATE_SCOPE_SEPARATOR = '::';

/** The scope of a full state key: the text before the first "::", or "" when there is none. */
export function stateScopeOf(key: string): string {
  const at = key.indexOf(STATE_SCOPE_SEPARATOR);
  return at < 0 ? '' : key.slice(0, at);
}

/** The caller's part of a full state key (after the first "::"; the whole key when there is none). */
export function stateLocalKeyOf(key: string): string {
  const at = key.indexOf(STATE_SCOPE_SEPARATOR);
  return at < 0 ? key : key.slice(at + STATE_SCOPE_SEPARATOR.length);
}

const DAY_SEC = 86_400;

/** Largest explicit time to live: 400 days. */
export const MAX_STATE_TTL_SEC = 400 * DAY_SEC;

/** Default time to live per key namespace, in seconds; null means the entry does not expire. */
export const STATE_NAMESPACE_TTL_SEC: Readonly<Record<string, number | null>> = {
  'delta:': 400 * DAY_SEC,
  'idem:': 7 * DAY_SEC,
  'fx:': 30 * DAY_SEC,
  'wm:': null,
  'oauth:': null,
};

/** Namespaces whose entries are never evicted to make room (watermarks and token expiries). */
export const PINNED_STATE_NAMESPACES: readonly string[] = ['wm:', 'oauth:'];

/** The reserved namespace ("delta:", "idem:", "wm:", "oauth:", "fx:") the caller's part of the key starts with, if any. */
export function reservedNamespaceOf(key: string): string | undefined {
  const local = stateLocalKeyOf(key);
  return Object.keys(STATE_NAMESPACE_TTL_SEC).find((prefix) => local.startsWith(prefix));
}

/**
 * The time to live of a write in seconds, or null for none: an explicit `ttlSec` that is an integer from 1 to
 * 400 days wins; otherwise the default of the key's namespace (none for keys outside the namespaces).
 */
export function ttlFor(key: string, ttlSec?: unknown): number | null {
  if (typeof ttlSec === 'number' && Number.isInteger(ttlSec) && ttlSec >= 1 && ttlSec <= MAX_STATE_TTL_SEC) return ttlSec;
  const ns = reservedNamespaceOf(key);
  return ns === undefined ? null : STATE_NAMESPACE_TTL_SEC[ns];
}

/** Whether an entry may be deleted to make room: everything but the "wm:" and "oauth:" namespaces. */
export function isEvictable(key: string): boolean {
  const local = stateLocalKeyOf(key);
  return !PINNED_STATE_NAMESPACES.some((prefix) => local.startsWith(prefix));
}

/** Limits of the durable workflow state. */
export interface StateBounds {
  maxValueBytes: number;
  maxKeys: number;
  maxTotalBytes: number;
}

export const DEFAULT_STATE_BOUNDS: Readonly<StateBounds> = {
  maxValueBytes: 32_768,
  maxKeys: 50_000,
  maxTotalBytes: 33_554_432,
};

/** A row of the `workflow-state` store. `ownerKey` is the owner stamp as a key part ("" for personal). */
export interface WorkflowStateEntry {
  key: string;
  workflowKey: string;
  value: string;
  updatedAt: number;
  bytes: number;
  expiresAt: number | null;
  ownerId: string | null;
  ownerKey: string;
}

/** The owner part of a state row's primary key: the stamp, or "" for the personal owner (null is no key). */
export function stateOwnerKey(owner: OwnerId): string {
  return ownerStamp(owner) ?? '';
}

/** A state row of a database before version 14, as it is kept from then on: under the owner it was stamped with. */
export function stateRowUnderOwner(row: Record<string, unknown>): Record<string, unknown> {
  const stamp = typeof row['ownerId'] === 'string' && row['ownerId'] !== '' ? row['ownerId'] : null;
  return { ...row, ownerId: stamp, ownerKey: stateOwnerKey(stamp) };
}

/** What a state read gives: `expiresAt` only when the entry expires. */
export interface StateReading {
  key: string;
  value: string;
  updatedAt: number;
  expiresAt?: number;
}

/** Whether a stored entry is still live at `now` (an entry expiring at or before now is gone). */
export function isLive(entry: Pick<WorkflowStateEntry, 'expiresAt'>, now: number): boolean {
  return entry.expiresAt === null || entry.expiresAt === undefined || entry.expiresAt > now;
}

export function stateReading(entry: WorkflowStateEntry): StateReading {
  const out: StateReading = { key: entry.key, value: entry.value, updatedAt: entry.updatedAt };
  if (typeof entry.expiresAt === 'number') out.expiresAt = entry.expiresAt;
  return out;
}

/** UTF-8 length of a text (lone surrogates count as the 3 bytes of their replacement). */
export function utf8Length(text: string): number {
  let bytes = 0;
  for (let i = 0; i < text.length; i += 1) {
    const code = text.charCodeAt(i);
    if (code < 0x80) bytes += 1;
    else if (code < 0x800) bytes += 2;
    else if (code >= 0xd800 && code <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        bytes += 4;
        i += 1;
      } else bytes += 3;
    } else bytes += 3;
  }
  return bytes;
}

export function valueTooLargeMessage(key: string, bytes: number, max: number): string {
  return `State value for "${key}" is ${bytes} bytes, above the ${max}-byte per-value size limit.`;
}

export function retentionBoundMessage(scope: string, bounds: StateBounds): string {
  return (
    `Workflow state for "${scope}" is at its retention bound (${bounds.maxKeys} keys / ${bounds.maxTotalBytes} bytes) ` +
    'and no further entry can be pruned.'
  );
}

/** `listState`'s limit: 1000 when absent or not a number, else cut to an integer and clamped to 1..1000. */
export function clampStateListLimit(limit: unknown): number {
  if (typeof limit !== 'number' || !Number.isFinite(limit)) return 1000;
  return Math.min(1000, Math.max(1, Math.floor(limit)));
}

/**
 * The order in which entries are evicted: oldest `updatedAt` first, ties by key in text order. Only evictable
 * entries are candidates.
 */
export function evictionOrder<T extends Pick<WorkflowStateEntry, 'key' | 'updatedAt'>>(entries: readonly T[]): T[] {
  return entries
    .filter((e) => isEvictable(e.key))
    .sort((a, b) => a.updatedAt - b.updatedAt || (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
}

// --- Retention -----------------------------------------------------------------------------------------

export const USAGE_MAX_AGE_MS = 366 * DAY_SEC * 1000;
export const USAGE_MAX_ROWS = 5000;
export const EVAL_RUNS_PER_SUITE = 50;
export const CHAT_THREADS_PER_WORKFLOW = 50;
export const VERSIONS_PER_WORKFLOW = 100;

/**
 * The rows to delete so that `keep` remain: every row after the `keep` newest by `sortKey` (descending).
 * Rows for which `pinned` holds are neither counted nor deleted.
 */
export function overflowRows<T>(
  rows: readonly T[],
  keep: number,
  sortKey: (row: T) => string | number,
  pinned: (row: T) => boolean = () => false,
): T[] {
  const candidates = rows.filter((row) => !pinned(row));
  candidates.sort((a, b) => compareDesc(sortKey(a), sortKey(b)));
  return candidates.slice(Math.max(0, keep));
}

/** Descending comparison of numbers or texts (texts compared as text, as the ISO timestamps are). */
export function compareDesc(a: string | number, b: string | number): number {
  if (a === b) return 0;
  return a < b ? 1 : -1;
}

// --- Connections ---------------------------------------------------------------------------------------

/** The fields a connection row keeps; anything else is dropped on write. */
export interface ConnectionRow {
  id: string;
  name: string;
  type: string;
  config: Record<string, string>;
  secretKeys: string[];
  auth: unknown;
  allowWrites?: boolean;
  limits?: object;
  createdAt: string;
  updatedAt: string;
}

/** The connection row as stored: exactly the known fields, with copies of config, secret names and limits. */
export function normalizeConnectionRow(record: ConnectionRow): ConnectionRow {
  return {
    id: record.id,
    name: record.name,
    type: record.type,
    config: { ...(record.config ?? {}) },
    secretKeys: [...(record.secretKeys ?? [])],
    auth: record.auth,
    ...(record.allowWrites !== undefined ? { allowWrites: record.allowWrites } : {}),
    ...(record.limits !== undefined ? { limits: { ...record.limits } } : {}),
    createdAt: record.createdAt,
    updatedAt: record.updatedAt,
  };
}
