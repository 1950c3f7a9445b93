import { isRunStopped, RunStoppedError } from './run-gate';

export interface RetryPolicy {
  maxAttempts: number;
  backoffMs: number;
  maxBackoffMs: number;
  maxRetryAfterMs: number;
  retryOn: 'transient' | 'all' | 'none';
  honorRetryAfter: boolean;
  idempotent: boolean;
  disabled: boolean;
}

export type RetryReason = 'not-retryable' | 'transport' | 'status' | 'policy-all' | 'retry-after';

export interface RetryDecision {
  retry: boolean;
  delayMs: number;
  reason: RetryReason;
}

export const RETRYABLE_STATUSES: ReadonlySet<number> = new Set([408, 425, 429, 500, 502, 503, 504, 529]);

function nonNegative(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) ? Math.max(0, value) : fallback;
}

/** A node's `data.retry` as a complete policy; `defaults` lets decision calls start from idempotent. */
export function normalizeRetryPolicy(raw: unknown, defaults: Partial<RetryPolicy> = {}): RetryPolicy {
  const input = { ...defaults, ...(typeof raw === 'object' && raw !== null ? (raw as Record<string, unknown>) : {}) } as Record<
    string,
    unknown
  >;
  const retryOn = input['retryOn'] === 'all' || input['retryOn'] === 'none' ? input['retryOn'] : 'transient';
  const disabled = input['disabled'] === true;
  let maxAttempts: number;
  if (input['maxAttempts'] === undefined) maxAttempts = 3;
  else if (typeof input['maxAttempts'] !== 'number' || !Number.isInteger(input['maxAttempts']) || input['maxAttempts'] < 1) maxAttempts = 1;
  else maxAttempts = Math.min(5, input['maxAttempts']);
  if (disabled || retryOn === 'none') maxAttempts = 1;
  return {
    maxAttempts,
    backoffMs: nonNegative(input['backoffMs'], 1000),
    maxBackoffMs: nonNegative(input['maxBackoffMs'], 30000),
    maxRetryAfterMs: nonNegative(input['maxRetryAfterMs'], 120000),
    retryOn,
    honorRetryAfter: input['honorRetryAfter'] !== false,
    idempotent: input['idempotent'] === true,
    disabled,
  };
}

/** Full-jitter exponential back-off for attempt n (from 1). */
export function backoffDelay(policy: RetryPolicy, attempt: number, random: number): number {
  const exponent = Math.max(0, Math.floor(attempt) - 1);
  let raw = policy.backoffMs * 2 ** exponent;
  if (!Number.isFinite(raw)) raw = policy.maxBackoffMs;
  const capped = Math.min(raw, policy.maxBackoffMs);
  if (!(capped > 0)) return 0;
  const r = Number.isFinite(random) ? Math.min(1, Math.max(0, random)) : 0;
  return Math.floor(r * capped);
}

/** Milliseconds the server asked to wait, from a "retry-after" header, or undefined. */
export function retryAfterMs(headers: Record<string, string> | undefined, nowMs: number): number | undefined {
  const value = headers?.['retry-after']?.trim();
  if (value === undefined || value === '') return undefined;
  if (/^\d+$/.test(value)) return Number(value) * 1000;
  const date = Date.parse(value);
  return Number.isNaN(date) ? undefined : date - nowMs;
}

interface TransportLike {
  name: string;
  kind: string;
  requestNeverSent?: boolean;
}
interface StatusLike {
  name: string;
  status: number;
  headers?: Record<string, string>;
}

export function asTransportError(error: unknown): TransportLike | undefined {
  if (error instanceof Error && error.name === 'DataTransportError' && typeof (error as unknown as TransportLike).kind === 'string') {
    return error as unknown as TransportLike;
  }
  return undefined;
}

export function asStatusError(error: unknown): StatusLike | undefined {
  if (error instanceof Error && error.name === 'HttpStatusError' && typeof (error as unknown as StatusLike).status === 'number') {
    return error as unknown as StatusLike;
  }
  return undefined;
}

/** Whether the request may have reached the server. */
function mayHaveBeenSent(error: TransportLike): boolean {
  if (typeof error.requestNeverSent === 'boolean') return !error.requestNeverSent;
  return !['connect', 'dns', 'tls'].includes(error.kind);
}

export function retryDecision(input: {
  error: unknown;
  attempt: number;
  policy: RetryPolicy;
  nowMs: number;
  random: number;
}): RetryDecision {
  const { error, attempt, policy, nowMs, random } = input;
  const no: RetryDecision = { retry: false, delayMs: 0, reason: 'not-retryable' };
  if (isRunStopped(error)) return no;
  if (policy.disabled || policy.retryOn === 'none' || !Number.isFinite(attempt) || attempt >= policy.maxAttempts) return no;
  const backoff = (reason: RetryReason): RetryDecision => ({ retry: true, delayMs: backoffDelay(policy, attempt, random), reason });
  const withRetryAfter = (reason: RetryReason, headers?: Record<string, string>): RetryDecision => {
    const after = policy.honorRetryAfter ? retryAfterMs(headers, nowMs) : undefined;
    if (after !== undefined) return { retry: true, delayMs: Math.min(Math.max(0, after), policy.maxRetryAfterMs), reason: 'retry-after' };
    return backoff(reason);
  };
  const transport = asTransportError(error);
  if (transport) {
    if (!policy.idempotent && mayHaveBeenSent(transport)) return no;
    return backoff('transport');
  }
  if (!policy.idempotent) return no;
  const status = asStatusError(error);
  if (status) {
    if (RETRYABLE_STATUSES.has(status.status)) return withRetryAfter('status', status.headers);
    if (policy.retryOn === 'all') return withRetryAfter('policy-all', status.headers);
    return no;
  }
  if (policy.retryOn === 'all') return backoff('policy-all');
  return no;
}

export interface RetryHooks {
  onRetry?: (info: { attempt: number; maxAttempts: number; delayMs: number; reason: RetryReason; error: string }) => void;
  sleep: (ms: number) => Promise<void>;
  stopped?: () => boolean;
  awaitResume?: () => Promise<void>;
  describe?: (error: unknown) => string;
  now?: () => number;
  random?: () => number;
}

/** Runs `attempt` until it succeeds or the policy says stop. */
export async function runWithRetry<T>(attempt: (n: number) => Promise<T>, policy: RetryPolicy, hooks: RetryHooks): Promise<T> {
  for (let n = 1; ; n++) {
    try {
      return await attempt(n);
    } catch (error) {
      if (isRunStopped(error)) throw error;
      const decision = retryDecision({
        error,
        attempt: n,
        policy,
        nowMs: (hooks.now ?? Date.now)(),
        random: (hooks.random ?? Math.random)(),
      });
      if (!decision.retry) throw error;
      hooks.onRetry?.({
        attempt: n,
        maxAttempts: policy.maxAttempts,
        delayMs: decision.delayMs,
        reason: decision.reason,
        error: hooks.describe ? hooks.describe(error) : error instanceof Error ? error.message : String(error),
      });
      await hooks.sleep(decision.delayMs);
      if (hooks.stopped?.()) throw new RunStoppedError();
      if (hooks.awaitResume) await hooks.awaitResume();
    }
  }
}

/** Whether a failure proves the request never took effect (so an idempotency claim can be released). */
export function provesNonDelivery(error: unknown): boolean {
  const transport = asTransportError(error);
  if (transport) return transport.requestNeverSent === true;
  const status = asStatusError(error);
  if (status) return status.status >= 400 && status.status <= 499 && ![408, 409, 425].includes(status.status);
  return false;
}

/** Durable state as claims need it: an atomic compare-and-set and a delete. */
export interface ClaimStore {
  compareAndSet(key: string, expected: unknown, next: unknown, options?: { ttlSec?: number }): Promise<boolean>;
  delete(key: string): Promise<void>;
}

export const IDEMPOTENCY_TTL_SEC = 604_800;

/** "<workflowId>::<key>": durable keys are scoped by workflow (an empty id gives "::<key>"). */
export function scopedKey(workflowId: string, key: string): string {
  return `${workflowId}::${key}`;
}

export function idempotencyKey(workflowId: string, key: string): string {
  return scopedKey(workflowId, `idem:${key}`);
}

export async function claimIdempotency(key: string, store: ClaimStore, options: { workflowId: string; ttlSec?: number }): Promise<boolean> {
  return store.compareAndSet(idempotencyKey(options.workflowId, key), undefined, 'claimed', {
    ttlSec: options.ttlSec ?? IDEMPOTENCY_TTL_SEC,
  });
}

export async function releaseIdempotency(key: string, store: ClaimStore, options: { workflowId: string }): Promise<void> {
  await store.delete(idempotencyKey(options.workflowId, key));
}
