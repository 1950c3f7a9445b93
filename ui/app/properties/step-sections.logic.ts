/**
 * Rules of the data-step editors: the HTTP Request and SQL Query settings, the connection picker, fixtures,
 * retry and the error port, and the transform, aggregate, assert, state and notify settings. Each turns what the
 * user typed into what the node stores, or what the node stores into what a field shows.
 */
import type { ConnectionSummary } from '../connections/logic';
import type { NodePort } from '../workflow/logic';

type Data = Record<string, unknown>;

export interface Option<T extends string = string> {
  value: T;
  label: string;
}

function options<T extends string>(pairs: readonly (readonly [T, string])[]): Option<T>[] {
  return pairs.map(([value, label]) => ({ value, label }));
}

export const HTTP_STEP_METHODS = ['GET', 'POST', 'PUT', 'PATCH', 'DELETE', 'HEAD'] as const;

export const BODY_MODES = options([
  ['none', 'No body'],
  ['json', 'JSON'],
  ['text', 'Text'],
  ['form', 'Form encoded'],
  ['multipart', 'Multipart (files)'],
] as const);

export const RESPONSE_MODES = options([
  ['json', 'Parse as JSON'],
  ['text', 'Keep as text'],
] as const);

export type PaginationMode = 'none' | 'cursor' | 'page' | 'offset' | 'link-header';

export const PAGINATION_MODES = options<PaginationMode>([
  ['none', 'Single request'],
  ['cursor', 'Cursor / token'],
  ['page', 'Page number'],
  ['offset', 'Offset and limit'],
  ['link-header', 'Link header'],
]);

export const FIXTURE_MODES = options([
  ['off', 'Live calls'],
  ['record', 'Record responses'],
  ['replay', 'Replay recordings'],
  ['replay-or-record', 'Replay, else record'],
] as const);

export const RETRY_ON = options([
  ['transient', 'Transient failures (429, 5xx, network)'],
  ['all', 'Every failure'],
  ['none', 'Never retry'],
] as const);

export const SQL_DRIVER_OPTIONS = options([
  ['postgres', 'PostgreSQL'],
  ['mysql', 'MySQL / MariaDB'],
  ['mssql', 'SQL Server'],
  ['sqlite', 'SQLite'],
] as const);

export const MAX_PAGES = { min: 1, max: 1000, fallback: 100 } as const;
export const RETRY_ATTEMPTS = { min: 1, max: 5 } as const;

export function textOf(data: Data, key: string): string {
  const value = data[key];
  return typeof value === 'string' ? value : '';
}

export function objectOf(data: Data, key: string): Data {
  const value = data[key];
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Data) : {};
}

export function rowsOf<T = Data>(data: Data, key: string): T[] {
  const value = data[key];
  return Array.isArray(value) ? (value.filter((row) => typeof row === 'object' && row !== null) as T[]) : [];
}

/** The settings a pagination mode starts with; a change of mode replaces the previous ones whole. */
export function paginationDefaults(mode: PaginationMode): Data {
  switch (mode) {
    case 'cursor':
      return { mode, cursorPath: '', cursorParam: 'cursor', itemsPath: '', maxPages: 100 };
    case 'page':
      return { mode, pageParam: 'page', sizeParam: 'per_page', pageSize: 100, startPage: 1, itemsPath: '', maxPages: 100 };
    case 'offset':
      return { mode, offsetParam: 'offset', limitParam: 'limit', limit: 100, itemsPath: '', maxPages: 100 };
    case 'link-header':
      return { mode, rel: 'next', itemsPath: '', maxPages: 100 };
    default:
      return { mode: 'none' };
  }
}

export function paginationModeOf(data: Data): PaginationMode {
  const mode = objectOf(data, 'pagination')['mode'];
  return PAGINATION_MODES.some((o) => o.value === mode) ? (mode as PaginationMode) : 'none';
}

function wholeNumber(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? Math.round(value) : null;
}

/** "Maximum pages": a whole number 1..1000; clearing it stores 100. */
export function maxPagesEntry(value: unknown): number {
  const n = wholeNumber(value);
  return n === null ? MAX_PAGES.fallback : Math.min(MAX_PAGES.max, Math.max(MAX_PAGES.min, n));
}

/** "Limit" of offset paging: at least 1; clearing it stores 100. */
export function offsetLimitEntry(value: unknown): number {
  const n = wholeNumber(value);
  return n === null ? 100 : Math.max(1, n);
}

/** A number field with a lower bound; an emptied field gives undefined, so the field is removed. */
export function boundedEntry(value: unknown, min: number, max = Number.POSITIVE_INFINITY, whole = true): number | undefined {
  if (typeof value !== 'number' || !Number.isFinite(value)) return undefined;
  const n = whole ? Math.round(value) : value;
  return Math.min(max, Math.max(min, n));
}

/** "404, abc, 409" → [404, 409]; an empty list gives undefined, which removes the field. */
export function successCodesEntry(text: string): number[] | undefined {
  const codes = commaItems(text)
    .map(Number)
    .filter((n) => Number.isFinite(n));
  return codes.length > 0 ? codes : undefined;
}

export function successCodesShown(data: Data): string {
  const codes = data['successCodes'];
  return Array.isArray(codes) ? codes.join(', ') : '';
}

/** Text split at commas, each part trimmed, empty parts dropped. */
export function commaItems(text: string): string[] {
  return text
    .split(',')
    .map((part) => part.trim())
    .filter((part) => part !== '');
}

export function commaListShown(value: unknown): string {
  return Array.isArray(value) ? value.filter((v) => typeof v === 'string').join(', ') : '';
}

/** Rows of a list field after an edit of one row's members. */
export function withRowPatched<T extends object>(rows: readonly T[], index: number, patch: Partial<T>): T[] {
  return rows.map((row, i) => (i === index ? { ...row, ...patch } : row));
}

export function withoutRow<T>(rows: readonly T[], index: number): T[] {
  return rows.filter((_, i) => i !== index);
}

/** Swaps a row with its neighbour; a move past either end leaves the list as it is. */
export function withRowMoved<T>(rows: readonly T[], index: number, delta: -1 | 1): T[] {
  const target = index + delta;
  if (index < 0 || index >= rows.length || target < 0 || target >= rows.length) return [...rows];
  const next = [...rows];
  [next[index], next[target]] = [next[target], next[index]];
  return next;
}

// --- Connection picker ------------------------------------------------------------------------------------

export interface ConnectionOption {
  id: string;
  label: string;
  type: string;
  secretsPresent: number;
  secretsTotal: number;
  disabled: boolean;
}

/** The connections this host can run, each greyed out while it lacks a declared secret. */
export function connectionOptions(summaries: readonly ConnectionSummary[], hostTypes: readonly string[]): ConnectionOption[] {
  return summaries
    .filter((c) => hostTypes.includes(c.type))
    .map((c) => {
      const secretsTotal = c.secretKeys.length;
      return {
        id: c.id,
        label: `${c.name} (${c.id})`,
        type: c.type,
        secretsPresent: c.secretsPresent,
        secretsTotal,
        disabled: c.secretsPresent < secretsTotal,
      };
    });
}

export function connectionDetail(option: ConnectionOption): string {
  return `${option.type} · ${option.secretsPresent}/${option.secretsTotal} secrets`;
}

/** The alert under the picker, or null when the id is blank or offered. */
export function unknownConnectionLine(connectionId: unknown, offered: readonly ConnectionOption[]): string | null {
  const id = typeof connectionId === 'string' ? connectionId.trim() : '';
  if (id === '' || offered.some((o) => o.id === id)) return null;
  return `"${id}" matches no known connection on this host.`;
}

// --- Out ports --------------------------------------------------------------------------------------------

export const NO_PORT_LABEL = 'None — fail the node';

/** The empty choice, then every "message-out" port of the node. */
export function outPortOptions(ports: readonly NodePort[]): Option[] {
  return [
    { value: '', label: NO_PORT_LABEL },
    ...ports.filter((p) => p.role === 'message-out').map((p) => ({ value: p.id, label: p.name })),
  ];
}

/** A port choice: the empty one removes the field. */
export function portChoice(value: unknown): string | undefined {
  return typeof value === 'string' && value !== '' ? value : undefined;
}

// --- Retry ------------------------------------------------------------------------------------------------

/** The retry policy after one field changes; undefined removes that field so the engine's default applies. */
export function retryPatched(data: Data, patch: Data): Data {
  const next: Data = { ...objectOf(data, 'retry') };
  for (const [key, value] of Object.entries(patch)) {
    if (value === undefined) delete next[key];
    else next[key] = value;
  }
  return next;
}

export interface RetryShown {
  retryOn: string;
  maxAttempts: number | null;
  backoffMs: number | null;
  maxBackoffMs: number | null;
  maxRetryAfterMs: number | null;
  honorRetryAfter: boolean;
  idempotent: boolean;
  disabled: boolean;
}

function numberOrNull(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

export function retryShown(data: Data): RetryShown {
  const retry = objectOf(data, 'retry');
  return {
    retryOn: typeof retry['retryOn'] === 'string' ? retry['retryOn'] : 'transient',
    maxAttempts: numberOrNull(retry['maxAttempts']),
    backoffMs: numberOrNull(retry['backoffMs']),
    maxBackoffMs: numberOrNull(retry['maxBackoffMs']),
    maxRetryAfterMs: numberOrNull(retry['maxRetryAfterMs']),
    honorRetryAfter: retry['honorRetryAfter'] !== false,
    idempotent: retry['idempotent'] === true,
    disabled: retry['disabled'] === true,
  };
}

// --- Transform, aggregate, assert, state, notify ----------------------------------------------------------

export const TRANSFORM_EMITS = options([
  ['record', 'One record'],
  ['array', 'Array of records'],
] as const);

export const TRANSFORM_CASTS = options([
  ['', 'No cast'],
  ['string', 'String'],
  ['number', 'Number'],
  ['integer', 'Integer'],
  ['boolean', 'Boolean'],
  ['date-iso', 'ISO date'],
] as const);

export type AggregateOp = 'group' | 'join' | 'pivot';

export const AGGREGATE_OPS = options<AggregateOp>([
  ['group', 'Group and summarise'],
  ['join', 'Join two lists'],
  ['pivot', 'Pivot into columns'],
]);

export const METRIC_FUNCTIONS = ['count', 'countIf', 'sum', 'min', 'max', 'avg', 'first', 'distinct'] as const;

export const JOIN_TYPES = options([
  ['inner', 'Inner (matches only)'],
  ['left', 'Left (keep unmatched left rows)'],
] as const);

export const ASSERTION_SEVERITIES = options([
  ['error', 'Error'],
  ['warn', 'Warning'],
] as const);

export const ON_BREACH = options([
  ['fail', 'Fail the node'],
  ['route', 'Route out the Failed port'],
] as const);

export const STATE_SEMANTICS = options([
  ['value', 'Value (store as given)'],
  ['delta', 'Delta hash (detect changes)'],
  ['watermark', 'Watermark (monotonic maximum)'],
] as const);

export const NOTIFY_CHANNELS = options([
  ['email', 'Email'],
  ['webhook', 'Webhook'],
  ['chat-webhook', 'Chat webhook'],
] as const);

/** What changing the operation stores: the op, plus a fresh spec only when the node has none of that kind. */
export function aggregateOpPatch(data: Data, op: AggregateOp): Data {
  const patch: Data = { op };
  if (typeof data[op] === 'object' && data[op] !== null) return patch;
  if (op === 'group') patch['group'] = { by: [], metrics: [] };
  else if (op === 'join') patch['join'] = { leftPath: '', rightPath: '', leftKey: '', rightKey: '', type: 'inner' };
  else patch['pivot'] = { keyFields: [], valueField: '' };
  return patch;
}

/** Metric n, where n counts the metrics after adding. */
export function withAddedMetric(metrics: readonly Data[]): Data[] {
  return [...metrics, { name: `metric${metrics.length + 1}`, fn: 'count' }];
}

export function metricHasPath(fn: unknown): boolean {
  return fn !== 'count' && fn !== 'countIf';
}

export function withAddedAssertion(assertions: readonly Data[]): Data[] {
  return [...assertions, { name: `check${assertions.length + 1}`, expression: '', severity: 'error' }];
}

/** "Fill value": blank removes it, a finite number is stored as that number, any other text as text. */
export function fillValueEntry(text: string): number | string | undefined {
  const trimmed = text.trim();
  if (trimmed === '') return undefined;
  const n = Number(trimmed);
  return Number.isFinite(n) ? n : text;
}

export function fillValueShown(value: unknown): string {
  return typeof value === 'number' || typeof value === 'string' ? String(value) : '';
}

/** A sub-object after one member changes; undefined removes that member. */
export function specPatched(spec: Data, patch: Data): Data {
  const next: Data = { ...spec };
  for (const [key, value] of Object.entries(patch)) {
    if (value === undefined) delete next[key];
    else next[key] = value;
  }
  return next;
}

/** The transform default: a non-empty text is kept as that string, an empty one removes it. */
export function transformDefaultEntry(text: string): string | undefined {
  return text === '' ? undefined : text;
}

export type LookupsEntry = { kind: 'clear' } | { kind: 'store'; value: Data } | { kind: 'error'; message: string };

export const LOOKUPS_NOT_OBJECT = 'Expected a JSON object of named tables.';

/** What a lookups text does: blank removes the tables, a plain object stores them, anything else is an error. */
export function lookupsEntry(text: string): LookupsEntry {
  if (text.trim() === '') return { kind: 'clear' };
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch (error) {
    const message = error instanceof Error && error.message ? error.message : '';
    return { kind: 'error', message: message || 'Invalid JSON.' };
  }
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return { kind: 'error', message: LOOKUPS_NOT_OBJECT };
  return { kind: 'store', value: parsed as Data };
}

/** Stored lookups as the field shows them: indented JSON of a non-empty object, else nothing. */
export function lookupsShown(value: unknown): string {
  if (typeof value !== 'object' || value === null || Array.isArray(value) || Object.keys(value).length === 0) return '';
  return JSON.stringify(value, null, 2);
}

/** The node's data as the graph holds it now (two edits before a redraw must build on each other), else the shown copy. */
export function storedData(graph: { nodes: readonly { id: string; data?: unknown }[] }, node: { id: string; data?: unknown }): Data {
  const data = graph.nodes.find((n) => n.id === node.id)?.data ?? node.data ?? {};
  return data as Data;
}
