/** The anonymous usage counters' vocabulary, daily rollups, queue and upload rules: no Angular, no DOM. */
import { counterName } from '../../shell/logic';
import { NODE_KINDS } from '../../workflow/logic';

export const SINGLE_COUNTERS = ['session.started', 'run.started', 'run.completed', 'run.error'] as const;

export const KEYED_COUNTER_FAMILIES = {
  'node.created': NODE_KINDS,
  'panel.opened': ['agents', 'workflows', 'runs', 'skills', 'connections', 'prompt', 'properties', 'usage', 'evals', 'assistant', 'portal'],
  'assistant.invoked': ['ask', 'plan', 'agent'],
  'deploy.started': ['zelkor', 'cloudflare', 'aws'],
  error: ['model-call', 'tool-call', 'mcp', 'network', 'storage', 'deploy', 'auth', 'validation', 'engine', 'unknown'],
} as const satisfies Record<string, readonly string[]>;

export type CounterFamily = keyof typeof KEYED_COUNTER_FAMILIES;
export type ErrorCategory = (typeof KEYED_COUNTER_FAMILIES)['error'][number];

/** Every name that may be counted and uploaded (59). */
export const COUNTER_NAMES: ReadonlySet<string> = new Set([
  ...SINGLE_COUNTERS,
  ...Object.entries(KEYED_COUNTER_FAMILIES).flatMap(([family, keys]) => keys.map((key) => counterName(family, key))),
]);

export const MINUTE_MS = 60_000;
export const RETRY_BASE_MS = 15 * MINUTE_MS;
export const RETRY_CAP_MS = 1440 * MINUTE_MS;
export const INTERIM_SEAL_MS = 360 * MINUTE_MS;
export const QUEUE_LIMIT = 30;
export const TICK_MS = 60_000;
export const UPLOAD_TIMEOUT_MS = 10_000;
export const IDLE_TIMEOUT_MS = 2000;
export const ENV_TEXT_LIMIT = 64;
export const UNKNOWN = 'unknown';
export const UPLOAD_PATH = '/telemetry';
export const DISCLOSURE_VERSION = 1;

export type Platform = 'windows' | 'macos' | 'linux' | 'other';

export interface TelemetryEnv {
  locale: string;
  timezone: string;
  platform: Platform;
  osVersion: string;
  appVersion: string;
  runtimeMode: 'desktop' | 'browser';
}

export interface TelemetryRollup {
  installId: string;
  metricDay: string;
  env: TelemetryEnv;
  counters: Record<string, number>;
  schemaVersion: 1;
}

export interface Accumulator {
  metricDay: string;
  counters: Record<string, number>;
  lastSealAt: number;
}

export interface QueueEntry {
  sealedAt: number;
  rollup: TelemetryRollup;
}

export interface UploadState {
  nextAttemptAt: number;
  failureCount: number;
  rejectedCount: number;
}

export interface TelemetryState {
  accumulator: Accumulator;
  queue: readonly QueueEntry[];
  upload: UploadState;
}

export interface TelemetryConsent {
  enabled: boolean;
  disclosureVersion: number;
  decidedAt: string;
}

export function isValidCount(n: unknown): n is number {
  return typeof n === 'number' && Number.isInteger(n) && n >= 1 && n <= Number.MAX_SAFE_INTEGER;
}

const MAX_DATE_MS = 8.64e15;

/** The UTC calendar day "YYYY-MM-DD" of a time (clamped to the valid date range). */
export function utcDay(ms: number): string {
  const clamped = Math.min(MAX_DATE_MS, Math.max(-MAX_DATE_MS, Number.isFinite(ms) ? ms : 0));
  return new Date(clamped).toISOString().slice(0, 10).replace(/^\+0*/, '');
}

export function isValidDay(text: unknown): text is string {
  if (typeof text !== 'string' || !/^\d{4}-\d{2}-\d{2}$/.test(text)) return false;
  const date = new Date(`${text}T00:00:00Z`);
  return !Number.isNaN(date.getTime()) && date.toISOString().slice(0, 10) === text;
}

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i;

export function isValidInstallId(value: unknown): value is string {
  return typeof value === 'string' && UUID_V4.test(value);
}

/** A version-4 UUID from the platform, else from 16 random bytes, else "" (then nothing is uploaded). */
export function makeInstallId(randomUUID?: () => string, randomBytes?: (n: number) => Uint8Array): string {
  try {
    const id = randomUUID?.();
    if (isValidInstallId(id)) return id;
  } catch {
    // Fall through to the byte source.
  }
  try {
    const bytes = randomBytes?.(16);
    if (!bytes || bytes.length < 16) return '';
    bytes[6] = (bytes[6] & 0x0f) | 0x40;
    bytes[8] = (bytes[8] & 0x3f) | 0x80;
    const hex = [...bytes.slice(0, 16)].map((b) => b.toString(16).padStart(2, '0')).join('');
    return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
  } catch {
    return '';
  }
}

/** The platform class of a client-hint platform or user-agent text. */
export function detectPlatform(text: string): Platform {
  const t = text.toLowerCase();
  if (t.includes('android')) return 'other';
  if (t.includes('darwin')) return 'macos';
  if (t.includes('win')) return 'windows';
  if (t.includes('mac')) return 'macos';
  if (t.includes('linux') || t.includes('x11')) return 'linux';
  return 'other';
}

/** Trimmed, cut to 64 characters; "unknown" when missing, not text or empty. */
export function sanitizeEnvText(value: unknown): string {
  if (typeof value !== 'string') return UNKNOWN;
  const text = value.trim().slice(0, ENV_TEXT_LIMIT);
  return text === '' ? UNKNOWN : text;
}

export function sanitizeEnv(env: TelemetryEnv): TelemetryEnv {
  const platform = (['windows', 'macos', 'linux', 'other'] as const).includes(env.platform) ? env.platform : 'other';
  return {
    locale: sanitizeEnvText(env.locale),
    timezone: sanitizeEnvText(env.timezone),
    platform,
    osVersion: sanitizeEnvText(env.osVersion),
    appVersion: sanitizeEnvText(env.appVersion),
    runtimeMode: env.runtimeMode === 'desktop' ? 'desktop' : 'browser',
  };
}

/** Only known names with valid counts. */
export function cleanCounters(counters: unknown): Record<string, number> {
  const out: Record<string, number> = {};
  if (typeof counters !== 'object' || counters === null || Array.isArray(counters)) return out;
  for (const [name, count] of Object.entries(counters)) {
    if (COUNTER_NAMES.has(name) && isValidCount(count)) out[name] = count;
  }
  return out;
}

export function emptyState(now: number): TelemetryState {
  return {
    accumulator: { metricDay: utcDay(now), counters: {}, lastSealAt: now },
    queue: [],
    upload: { nextAttemptAt: now, failureCount: 0, rejectedCount: 0 },
  };
}

export function buildRollup(accumulator: Accumulator, installId: string, env: TelemetryEnv): TelemetryRollup {
  return {
    installId,
    metricDay: accumulator.metricDay,
    env: sanitizeEnv(env),
    counters: cleanCounters(accumulator.counters),
    schemaVersion: 1,
  };
}

/** At most one entry per install and day (the latest), at most 30 entries, the oldest sealed dropped first. */
export function enqueue(queue: readonly QueueEntry[], entry: QueueEntry): QueueEntry[] {
  const kept = queue.filter((q) => !(q.rollup.installId === entry.rollup.installId && q.rollup.metricDay === entry.rollup.metricDay));
  kept.push(entry);
  while (kept.length > QUEUE_LIMIT) {
    let oldest = 0;
    for (let i = 1; i < kept.length; i++) if (kept[i].sealedAt < kept[oldest].sealedAt) oldest = i;
    kept.splice(oldest, 1);
  }
  return kept;
}

/** A new day starts a fresh accumulator; the old one (when its day is valid) is sealed and queued first. */
export function rollDay(state: TelemetryState, now: number, installId: string, env: TelemetryEnv): TelemetryState {
  const today = utcDay(now);
  if (state.accumulator.metricDay === today) return state;
  const queue = isValidDay(state.accumulator.metricDay)
    ? enqueue(state.queue, { sealedAt: now, rollup: buildRollup(state.accumulator, installId, env) })
    : [...state.queue];
  return { ...state, accumulator: { metricDay: today, counters: {}, lastSealAt: now }, queue };
}

/** Every 6 hours with counts, today's running totals are queued as they stand. */
export function interimSeal(state: TelemetryState, now: number, installId: string, env: TelemetryEnv): TelemetryState {
  const acc = state.accumulator;
  const total = Object.values(cleanCounters(acc.counters)).reduce((a, b) => a + b, 0);
  if (now - acc.lastSealAt < INTERIM_SEAL_MS || total <= 0) return state;
  return {
    ...state,
    accumulator: { ...acc, lastSealAt: now },
    queue: enqueue(state.queue, { sealedAt: now, rollup: buildRollup(acc, installId, env) }),
  };
}

export function increment(accumulator: Accumulator, name: string, n: number): Accumulator {
  if (!COUNTER_NAMES.has(name) || !isValidCount(n)) return accumulator;
  const counters = cleanCounters(accumulator.counters);
  counters[name] = Math.min(Number.MAX_SAFE_INTEGER, (counters[name] ?? 0) + n);
  return { ...accumulator, counters };
}

export type UploadOutcome = 'accepted' | 'rejected' | 'retry';

/** 200 accepted; 429 and 5xx retry; other 4xx rejected; no answer, 1xx, other 2xx and 3xx retry. */
export function classifyStatus(status: number | null): UploadOutcome {
  if (status === 200) return 'accepted';
  if (status === null) return 'retry';
  if (status === 429 || status >= 500) return 'retry';
  if (status >= 400) return 'rejected';
  return 'retry';
}

/** Wait after the n-th failure in a row: 15 min doubling, at most 24 h. */
export function retryDelayMs(failureCount: number): number {
  const n = Math.max(1, failureCount);
  return n > 8 ? RETRY_CAP_MS : Math.min(RETRY_BASE_MS * 2 ** (n - 1), RETRY_CAP_MS);
}

export function applyOutcome(upload: UploadState, outcome: UploadOutcome, now: number): UploadState {
  if (outcome === 'retry') {
    const failureCount = upload.failureCount + 1;
    return { ...upload, failureCount, nextAttemptAt: now + retryDelayMs(failureCount) };
  }
  return {
    nextAttemptAt: now + RETRY_BASE_MS,
    failureCount: 0,
    rejectedCount: upload.rejectedCount + (outcome === 'rejected' ? 1 : 0),
  };
}

/** The ingest address: https, or http on localhost / 127.0.0.1; base path kept, query and fragment dropped. */
export function uploadUrl(base: string): string | null {
  let url: URL;
  try {
    url = new URL(base.trim());
  } catch {
    return null;
  }
  const loopback = url.hostname === 'localhost' || url.hostname === '127.0.0.1';
  if (!(url.protocol === 'https:' || (url.protocol === 'http:' && loopback))) return null;
  return `${url.origin}${url.pathname.replace(/\/+$/, '')}${UPLOAD_PATH}`;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const wholeAtLeast0 = (v: unknown): number => (typeof v === 'number' && Number.isInteger(v) && v >= 0 ? v : 0);

export function readAccumulator(value: unknown, now: number): Accumulator {
  if (!isObject(value) || typeof value['metricDay'] !== 'string') {
    return { metricDay: utcDay(now), counters: {}, lastSealAt: now };
  }
  return {
    metricDay: value['metricDay'],
    counters: isObject(value['counters']) ? cleanCounters(value['counters']) : {},
    lastSealAt: typeof value['lastSealAt'] === 'number' && Number.isFinite(value['lastSealAt']) ? value['lastSealAt'] : now,
  };
}

export function readQueue(value: unknown): QueueEntry[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter(
      (e): e is QueueEntry =>
        isObject(e) &&
        isObject(e['rollup']) &&
        typeof e['rollup']['installId'] === 'string' &&
        typeof e['rollup']['metricDay'] === 'string',
    )
    .map((e) => ({ sealedAt: typeof e.sealedAt === 'number' ? e.sealedAt : 0, rollup: e.rollup }));
}

export function readUploadState(value: unknown, now: number): UploadState {
  if (!isObject(value)) return { nextAttemptAt: now, failureCount: 0, rejectedCount: 0 };
  return {
    nextAttemptAt: typeof value['nextAttemptAt'] === 'number' && Number.isFinite(value['nextAttemptAt']) ? value['nextAttemptAt'] : now,
    failureCount: wholeAtLeast0(value['failureCount']),
    rejectedCount: wholeAtLeast0(value['rejectedCount']),
  };
}
