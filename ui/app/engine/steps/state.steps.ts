import { reservedNamespaceOf, type StateReading } from '../../workflow/logic';
import { compareNumericAware, hashValue } from '../canonical-json';
import { compileExpression, type Value } from '../expression';
import { setField } from '../expression-values';
import { scopedKey, type ClaimStore } from '../retry-policy';
import type { StepBody, WorkflowEngine } from '../run-engine';
import { mergeJson } from '../templates';
import type { WorkflowNode } from '../../workflow/logic';

/** Durable workflow state as a run reaches it; claims use its compare-and-set and delete. */
export interface WorkflowStateStore extends ClaimStore {
  get(key: string): Promise<StateReading | undefined>;
  set(key: string, value: string, options?: { ttlSec?: number }): Promise<void>;
  delete(key: string): Promise<void>;
  list(prefix: string, limit?: number): Promise<StateReading[]>;
  compareAndSet(key: string, expected: string | undefined, next: string, options?: { ttlSec?: number }): Promise<boolean>;
}

export const MAX_STATE_TTL_SEC = 34_560_000;
export const STATE_LIST_DEFAULT_LIMIT = 100;
export const STATE_LIST_MAX_LIMIT = 1000;
export const STATE_LIST_MAX_CHARS = 1_048_576;
/** Tries of a watermark advance that lost a race to a concurrent write. */
const WATERMARK_TRIES = 5;

type Semantics = 'value' | 'delta' | 'watermark';

function stateStore(engine: WorkflowEngine, node: WorkflowNode, purpose: string): WorkflowStateStore {
  const store = engine.options.state;
  if (!store) throw engine.missingCapability(node, 'state', purpose);
  return store;
}

/** The node's key rendered with the payload and scoped with the workflow id. */
function stateKey(engine: WorkflowEngine, node: WorkflowNode, payload: string): string {
  const raw = node.data?.['key'];
  const key = engine.render(typeof raw === 'string' ? raw : '', payload).trim();
  if (key === '') {
    throw new Error(
      `Step "${node.name}" has no state key. Set a key such as "wm:jobs", optionally with {{field}} tokens from the payload.`,
    );
  }
  return scopedKey(engine.options.workflowId ?? '', key);
}

function parsedOrText(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

function withField(payload: string, name: string, value: unknown): string {
  const field: Record<string, unknown> = {};
  setField(field, name, value);
  return mergeJson(payload, JSON.stringify(field));
}

function resultKeyOf(node: WorkflowNode, fallback: string): string {
  const raw = node.data?.['resultKey'];
  return typeof raw === 'string' && raw.trim() !== '' ? raw.trim() : fallback;
}

/** "state-get": the stored value (or the node's default), parsed as JSON when it parses. */
export const stateGetStep: StepBody = async (engine, node, payload) => {
  const store = stateStore(engine, node, 'read durable workflow state');
  const key = stateKey(engine, node, payload);
  const entry = await store.get(key);
  engine.emit({ type: 'state-read', nodeId: node.id, key, found: entry !== undefined });
  const fallback = node.data?.['defaultValue'];
  const text = entry?.value ?? (typeof fallback === 'string' ? fallback : undefined);
  return { output: withField(payload, resultKeyOf(node, 'state'), text === undefined ? null : parsedOrText(text)) };
};

function watermarkCandidate(node: WorkflowNode, value: Value): string {
  if (typeof value === 'string' && value !== '') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  const kind =
    value === null
      ? 'null'
      : Array.isArray(value)
        ? 'an array'
        : typeof value === 'object'
          ? 'an object'
          : typeof value === 'boolean'
            ? 'a boolean'
            : value === ''
              ? 'an empty string'
              : 'a value that is not a finite number';
  throw new Error(
    `Step "${node.name}" cannot advance its watermark: the value expression evaluated to ${kind}, and a watermark must be a timestamp, an identifier or a finite number.`,
  );
}

/** "state-set": stores a value, a change hash or an advancing watermark. */
export const stateSetStep: StepBody = async (engine, node, payload) => {
  const store = stateStore(engine, node, 'write durable workflow state');
  const key = stateKey(engine, node, payload);
  const data = node.data ?? {};
  let expression;
  try {
    expression = compileExpression(typeof data['valueExpression'] === 'string' ? data['valueExpression'] : '');
  } catch (error) {
    throw new Error(`Step "${node.name}" cannot compile its value expression: ${error instanceof Error ? error.message : String(error)}`);
  }
  let value: Value;
  try {
    value = expression.evaluate(engine.exprContext(payload));
  } catch (error) {
    throw new Error(
      `Step "${node.name}" could not evaluate its value expression: ${error instanceof Error ? error.message : String(error)}`,
    );
  }
  const ttl = data['ttlSec'];
  const options = typeof ttl === 'number' && Number.isInteger(ttl) && ttl >= 1 && ttl <= MAX_STATE_TTL_SEC ? { ttlSec: ttl } : {};
  const semantics: Semantics = data['semantics'] === 'delta' || data['semantics'] === 'watermark' ? data['semantics'] : 'value';
  let changed = true;
  let from: string | undefined;
  let to: string | undefined;
  if (semantics === 'value') {
    await store.set(key, JSON.stringify(value ?? null), options);
  } else if (semantics === 'delta') {
    const hash = hashValue(value);
    const existing = await store.get(key);
    changed = existing === undefined || existing.value !== hash;
    if (changed) await store.set(key, hash, options);
  } else {
    const candidate = watermarkCandidate(node, value);
    // A watermark only moves forward: compare-and-set, so a concurrent run's later mark is never overwritten.
    for (let attempt = 1; ; attempt++) {
      const existing = await store.get(key);
      from = existing?.value;
      changed = existing === undefined || compareNumericAware(candidate, existing.value) > 0;
      if (!changed || (await store.compareAndSet(key, existing?.value, candidate, options))) break;
      if (attempt >= WATERMARK_TRIES)
        throw new Error(`Step "${node.name}" could not advance its watermark: other writes kept changing it.`);
    }
    if (changed) to = candidate;
  }
  engine.emit({
    type: 'state-written',
    nodeId: node.id,
    key,
    semantics,
    changed,
    ...(from !== undefined ? { from } : {}),
    ...(to !== undefined ? { to } : {}),
  });
  return { output: withField(payload, 'stateChanged', changed) };
};

function isoOrNull(ms: unknown): string | null {
  if (typeof ms !== 'number' || !Number.isFinite(ms)) return null;
  const date = new Date(ms);
  return Number.isNaN(date.getTime()) ? null : date.toISOString();
}

/** "state-list": this workflow's entries under a prefix, outside the reserved namespaces. */
export const stateListStep: StepBody = async (engine, node, payload) => {
  const store = stateStore(engine, node, 'list durable workflow state');
  const raw = node.data?.['prefix'];
  const prefix = engine.render(typeof raw === 'string' ? raw : '', payload).trim();
  if (prefix === '') throw new Error(`Step "${node.name}" has no key prefix. Set one such as "open:".`);
  const reserved = reservedNamespaceOf(prefix);
  if (reserved !== undefined) throw new Error(`Step "${node.name}" cannot list the reserved "${reserved}" namespace.`);
  const rawLimit = node.data?.['limit'];
  const limit = Math.min(
    STATE_LIST_MAX_LIMIT,
    Math.max(1, typeof rawLimit === 'number' && Number.isFinite(rawLimit) ? Math.floor(rawLimit) : STATE_LIST_DEFAULT_LIMIT),
  );
  const scope = scopedKey(engine.options.workflowId ?? '', '');
  const scoped = `${scope}${prefix}`;
  const entries: unknown[] = [];
  let length = 2;
  let truncated = false;
  for (const entry of await store.list(scoped, limit)) {
    if (!entry.key.startsWith(scoped) || reservedNamespaceOf(entry.key) !== undefined) continue;
    const shaped = {
      key: entry.key.slice(scope.length),
      value: parsedOrText(entry.value),
      updatedAt: isoOrNull(entry.updatedAt),
      expiresAt: isoOrNull(entry.expiresAt),
    };
    const size = JSON.stringify(shaped).length + 1;
    if (length + size > STATE_LIST_MAX_CHARS) {
      truncated = true;
      break;
    }
    length += size;
    entries.push(shaped);
  }
  engine.emit({ type: 'state-read', nodeId: node.id, key: `${scoped}*`, found: entries.length > 0 });
  const resultKey = resultKeyOf(node, 'entries');
  const fields: Record<string, unknown> = {};
  setField(fields, resultKey, entries);
  if (truncated) setField(fields, `${resultKey}Truncated`, true);
  return { output: mergeJson(payload, JSON.stringify(fields)) };
};
