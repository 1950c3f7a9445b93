import { canonicalJson, fnv1a32Hex } from './canonical-json';
import { scopedKey } from './retry-policy';

/** Where fixtures live between runs; the app's store keeps them in durable workflow state. */
export interface FixtureFacility {
  read(key: string): Promise<string | undefined>;
  write(key: string, text: string): Promise<void>;
}

export type FixtureMode = 'off' | 'record' | 'replay' | 'replay-or-record';
export type FixtureKind = 'http' | 'sql' | 'decision';

export const FIXTURE_MAX_BYTES = 4_194_304;
/** Fixtures are kept 30 days, like the rest of their namespace. */
export const FIXTURE_TTL_SEC = 30 * 86_400;

export interface HttpFixture {
  kind: 'http';
  status: number;
  headers: Record<string, string>;
  body: string;
  byteCount: number;
  truncated?: true;
}

export interface SqlFixture {
  kind: 'sql';
  rows: Record<string, unknown>[];
  rowCount: number;
  truncated?: boolean;
  columns?: unknown[];
}

export interface DecisionFixture {
  kind: 'decision';
  model: string;
  answers: Record<string, { type: 'noul' | 'choice' | 'score'; [field: string]: unknown }>;
  usage: { inputTokens: number; outputTokens: number };
}

interface FixtureOf {
  http: HttpFixture;
  sql: SqlFixture;
  decision: DecisionFixture;
}

const NOUNS: Record<FixtureKind, string> = { http: 'response', sql: 'result', decision: 'decision' };

export function fixtureMode(value: unknown): FixtureMode {
  return value === 'record' || value === 'replay' || value === 'replay-or-record' ? value : 'off';
}

const reads = (mode: FixtureMode) => mode === 'replay' || mode === 'replay-or-record';
const writes = (mode: FixtureMode) => mode === 'record' || mode === 'replay-or-record';

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);
const isTextMap = (value: unknown): value is Record<string, string> =>
  isRecord(value) && Object.values(value).every((v) => typeof v === 'string');
const count = (value: unknown): number | undefined =>
  typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : undefined;

/** A stored text read back as its kind of record, or undefined when it does not fit (then it counts as absent). */
export function parseFixture<K extends FixtureKind>(kind: K, text: string): FixtureOf[K] | undefined {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (!isRecord(value) || value['kind'] !== kind) return undefined;
  if (kind === 'http') {
    const { status, headers, body } = value;
    if (typeof status !== 'number' || !Number.isFinite(status) || !isTextMap(headers) || typeof body !== 'string') return undefined;
    const fixture: HttpFixture = {
      kind: 'http',
      status,
      headers,
      body,
      byteCount: count(value['byteCount']) ?? new TextEncoder().encode(body).length,
    };
    if (value['truncated'] === true) fixture.truncated = true;
    return fixture as FixtureOf[K];
  }
  if (kind === 'sql') {
    const rows = value['rows'];
    if (!Array.isArray(rows) || !rows.every(isRecord)) return undefined;
    const fixture: SqlFixture = { kind: 'sql', rows, rowCount: count(value['rowCount']) ?? rows.length };
    if (typeof value['truncated'] === 'boolean') fixture.truncated = value['truncated'];
    if (Array.isArray(value['columns'])) fixture.columns = value['columns'];
    return fixture as FixtureOf[K];
  }
  const { model, answers, usage } = value;
  if (typeof model !== 'string' || !isRecord(answers)) return undefined;
  const typed = Object.values(answers).every((a) => isRecord(a) && ['noul', 'choice', 'score'].includes(a['type'] as string));
  if (!typed) return undefined;
  const tokens = isRecord(usage) ? usage : {};
  const fixture: DecisionFixture = {
    kind: 'decision',
    model,
    answers: answers as DecisionFixture['answers'],
    usage: { inputTokens: count(tokens['inputTokens']) ?? 0, outputTokens: count(tokens['outputTokens']) ?? 0 },
  };
  return fixture as FixtureOf[K];
}

/** The request fingerprint of an HTTP fixture: method, URL, header names and body. */
export function httpFingerprint(request: { method: string; url: string; headers: Record<string, string>; body?: string }): string {
  const names = Object.keys(request.headers)
    .map((name) => name.toLowerCase())
    .sort();
  return fnv1a32Hex(`${request.method}\n${request.url}\n${canonicalJson(names)}\n${request.body ?? ''}`);
}

export function fixtureKey(workflowId: string, nodeId: string, payload: string, occurrence: number, fingerprint: string): string {
  return scopedKey(workflowId, `fx:${nodeId}|${fnv1a32Hex(payload)}|${occurrence}|${fingerprint}`);
}

export interface FixtureHandle<K extends FixtureKind> {
  mode: FixtureMode;
  key: string;
  reads: boolean;
  writes: boolean;
  read(): Promise<{ value: FixtureOf[K]; replayed: true; durationMs: 0 } | undefined>;
  write(value: FixtureOf[K]): Promise<{ stored: boolean; warning?: string }>;
}

export interface FixtureHandleInput {
  mode: unknown;
  workflowId: string;
  nodeId: string;
  nodeName: string;
  payload: string;
  occurrence: number;
  fingerprint: string;
  store: FixtureFacility | undefined;
}

/** One step execution's view of its fixture: what it may replay and whether it records. */
export function openFixture<K extends FixtureKind>(kind: K, input: FixtureHandleInput): FixtureHandle<K> {
  const mode = fixtureMode(input.mode);
  const name = input.nodeName.trim() || input.nodeId;
  const key = fixtureKey(input.workflowId, input.nodeId, input.payload, input.occurrence, input.fingerprint);
  const store = input.store;
  return {
    mode,
    key,
    reads: reads(mode),
    writes: writes(mode),
    async read() {
      if (!reads(mode)) return undefined;
      if (!store) {
        if (mode === 'replay') throw new Error(`Step "${name}" is set to replay fixtures, but this host provides no fixture store.`);
        return undefined;
      }
      const text = await store.read(key);
      const value = text === undefined ? undefined : parseFixture(kind, text);
      if (value) return { value, replayed: true, durationMs: 0 };
      if (mode === 'replay') {
        throw new Error(`Step "${name}" has no recorded fixture for this request. Run it once in "record" mode first.`);
      }
      return undefined;
    },
    async write(value) {
      if (!writes(mode)) return { stored: false };
      if (!store) return { stored: false, warning: `Step "${name}" recorded no fixture: this host provides no fixture store.` };
      const text = canonicalJson(value);
      const bytes = new TextEncoder().encode(text).length;
      if (bytes > FIXTURE_MAX_BYTES) {
        return {
          stored: false,
          warning: `Step "${name}" recorded no fixture: the ${NOUNS[kind]} is ${bytes} bytes, over the ${FIXTURE_MAX_BYTES} byte fixture limit.`,
        };
      }
      try {
        await store.write(key, text);
        return { stored: true };
      } catch (error) {
        const message = error instanceof Error && error.message !== '' ? error.message : 'the fixture store rejected the write.';
        return { stored: false, warning: `Step "${name}" recorded no fixture: ${message}` };
      }
    },
  };
}
