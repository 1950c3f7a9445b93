import { describe, expect, it, vi, afterEach } from 'vitest';
import {
  backoffDelay,
  claimIdempotency,
  normalizeRetryPolicy,
  provesNonDelivery,
  releaseIdempotency,
  retryAfterMs,
  retryDecision,
  runWithRetry,
  type ClaimStore,
} from './retry-policy';
import { RunGate, RunStoppedError } from './run-gate';

class DataTransportError extends Error {
  override name = 'DataTransportError';
  constructor(
    readonly kind: string,
    readonly requestNeverSent?: boolean,
  ) {
    super(`${kind} failure`);
  }
}
class HttpStatusError extends Error {
  override name = 'HttpStatusError';
  constructor(
    readonly status: number,
    readonly headers: Record<string, string> = {},
  ) {
    super(`HTTP ${status}`);
  }
}

afterEach(() => vi.useRealTimers());

describe('normalizeRetryPolicy', () => {
  const cases: [string, unknown, number][] = [
    ['absent', {}, 3],
    ['zero', { maxAttempts: 0 }, 1],
    ['fraction', { maxAttempts: 1.5 }, 1],
    ['text', { maxAttempts: '3' }, 1],
    ['above five', { maxAttempts: 9 }, 5],
    ['disabled', { maxAttempts: 4, disabled: true }, 1],
    ['retryOn none', { maxAttempts: 4, retryOn: 'none' }, 1],
  ];
  it.each(cases)('maxAttempts %s', (_, raw, expected) => expect(normalizeRetryPolicy(raw).maxAttempts).toBe(expected));

  it('falls back for bad numbers and unknown retryOn', () => {
    expect(normalizeRetryPolicy({ backoffMs: -5, maxBackoffMs: 'x', retryOn: 'sometimes', honorRetryAfter: 0 })).toMatchObject({
      backoffMs: 0,
      maxBackoffMs: 30000,
      retryOn: 'transient',
      honorRetryAfter: true,
      idempotent: false,
    });
  });
});

describe('back-off and Retry-After', () => {
  it('doubles the jitter ceiling up to the cap', () => {
    const policy = normalizeRetryPolicy({});
    expect([1, 2, 3, 4, 5, 6, 9].map((n) => backoffDelay(policy, n, 1))).toEqual([1000, 2000, 4000, 8000, 16000, 30000, 30000]);
    expect(backoffDelay(policy, 3, 0.5)).toBe(2000);
    expect(backoffDelay(policy, 3, NaN)).toBe(0);
    expect(backoffDelay(normalizeRetryPolicy({ backoffMs: 0 }), 3, 1)).toBe(0);
  });

  it('reads seconds and dates', () => {
    const now = Date.parse('2026-01-01T00:00:00Z');
    expect(retryAfterMs({ 'retry-after': ' 5 ' }, now)).toBe(5000);
    expect(retryAfterMs({ 'retry-after': 'Thu, 01 Jan 2026 00:00:10 GMT' }, now)).toBe(10000);
    expect(retryAfterMs({ 'Retry-After': '5' }, now)).toBeUndefined();
    expect(retryAfterMs({ 'retry-after': 'soon' }, now)).toBeUndefined();
  });
});

describe('retryDecision', () => {
  const now = Date.parse('2026-01-01T00:00:00Z');
  const plain = normalizeRetryPolicy({});
  const idempotent = normalizeRetryPolicy({ idempotent: true });
  const cases: [string, unknown, ReturnType<typeof normalizeRetryPolicy>, number, { retry: boolean; delayMs?: number; reason?: string }][] =
    [
      ['stop is never retried', new RunStoppedError(), idempotent, 1, { retry: false }],
      ['last attempt', new DataTransportError('connect', true), plain, 3, { retry: false }],
      [
        'POST connect error never sent',
        new DataTransportError('connect', true),
        plain,
        1,
        { retry: true, reason: 'transport', delayMs: 1000 },
      ],
      ['POST timeout after sending', new DataTransportError('timeout', false), plain, 1, { retry: false }],
      ['flag missing, dns kind', new DataTransportError('dns'), plain, 1, { retry: true, reason: 'transport' }],
      ['flag missing, timeout kind', new DataTransportError('timeout'), plain, 1, { retry: false }],
      ['idempotent timeout', new DataTransportError('timeout', false), idempotent, 1, { retry: true, reason: 'transport' }],
      ['503 not idempotent', new HttpStatusError(503), plain, 1, { retry: false }],
      ['503 idempotent', new HttpStatusError(503), idempotent, 2, { retry: true, reason: 'status', delayMs: 2000 }],
      [
        '429 with Retry-After 5',
        new HttpStatusError(429, { 'retry-after': '5' }),
        idempotent,
        1,
        { retry: true, reason: 'retry-after', delayMs: 5000 },
      ],
      ['Retry-After 600 capped', new HttpStatusError(429, { 'retry-after': '600' }), idempotent, 1, { retry: true, delayMs: 120000 }],
      [
        'Retry-After in the past',
        new HttpStatusError(503, { 'retry-after': 'Wed, 31 Dec 2025 00:00:00 GMT' }),
        idempotent,
        1,
        { retry: true, delayMs: 0 },
      ],
      [
        'Retry-After ignored when told',
        new HttpStatusError(429, { 'retry-after': '5' }),
        normalizeRetryPolicy({ idempotent: true, honorRetryAfter: false }),
        1,
        { retry: true, reason: 'status', delayMs: 1000 },
      ],
      ['404 idempotent transient', new HttpStatusError(404), idempotent, 1, { retry: false }],
      [
        '404 idempotent all',
        new HttpStatusError(404),
        normalizeRetryPolicy({ idempotent: true, retryOn: 'all' }),
        1,
        { retry: true, reason: 'policy-all' },
      ],
      [
        'plain error idempotent all',
        new Error('x'),
        normalizeRetryPolicy({ idempotent: true, retryOn: 'all' }),
        1,
        { retry: true, reason: 'policy-all' },
      ],
      ['plain error all but not idempotent', new Error('x'), normalizeRetryPolicy({ retryOn: 'all' }), 1, { retry: false }],
    ];
  it.each(cases)('%s', (_, error, policy, attempt, expected) => {
    expect(retryDecision({ error, attempt, policy, nowMs: now, random: 1 })).toMatchObject(expected);
  });
});

describe('the retry loop and the gate', () => {
  it('retries, reports each retry, and returns the later success', async () => {
    const retries: number[] = [];
    let calls = 0;
    const result = await runWithRetry(
      async () => {
        calls += 1;
        if (calls < 3) throw new DataTransportError('connect', true);
        return 'ok';
      },
      normalizeRetryPolicy({ backoffMs: 1 }),
      { sleep: async () => undefined, onRetry: ({ attempt }) => retries.push(attempt) },
    );
    expect(result).toBe('ok');
    expect(retries).toEqual([1, 2]);
  });

  it('a stop during a 20-second back-off ends the sleep at once', async () => {
    const gate = new RunGate();
    const started = Date.now();
    const sleeping = gate.sleep(20_000);
    setTimeout(() => gate.stop(), 5);
    await expect(sleeping).rejects.toBeInstanceOf(RunStoppedError);
    expect(Date.now() - started).toBeLessThan(1000);
  });

  it('stepping or resuming does not cut a back-off sleep short', async () => {
    vi.useFakeTimers();
    const gate = new RunGate();
    gate.pause();
    let woke = false;
    void gate.sleep(1000).then(() => (woke = true));
    await vi.advanceTimersByTimeAsync(100);
    gate.step();
    gate.resume();
    await vi.advanceTimersByTimeAsync(100);
    expect(woke).toBe(false);
    await vi.advanceTimersByTimeAsync(900);
    expect(woke).toBe(true);
  });

  it('one step lets exactly one waiting checkpoint through', async () => {
    const gate = new RunGate();
    gate.pause();
    const passed: string[] = [];
    void gate.checkpoint('a').then(
      () => passed.push('a'),
      () => undefined,
    );
    void gate.checkpoint('b').then(
      () => passed.push('b'),
      () => undefined,
    );
    await Promise.resolve();
    gate.step();
    await new Promise((r) => setTimeout(r, 0));
    expect(passed).toHaveLength(1);
    gate.stop();
  });

  it('a breakpoint pauses at its node and reports it', async () => {
    const gate = new RunGate();
    const changes: unknown[] = [];
    gate.onPauseChange = (paused, nodeId) => changes.push([paused, nodeId]);
    gate.breakpoints.add('n1');
    const waiting = gate.checkpoint('n1');
    expect(gate.paused).toBe(true);
    gate.resume();
    await waiting;
    expect(changes).toEqual([
      [true, 'n1'],
      [false, undefined],
    ]);
  });
});

describe('idempotency claims', () => {
  function memoryStore(): ClaimStore & { values: Map<string, unknown> } {
    const values = new Map<string, unknown>();
    return {
      values,
      compareAndSet: async (key, expected, next) => {
        if (values.get(key) !== expected) return false;
        values.set(key, next);
        return true;
      },
      delete: async (key) => void values.delete(key),
    };
  }

  it('only the first claim of a key in a workflow wins; release lets a later run try', async () => {
    const store = memoryStore();
    expect(await claimIdempotency('order-7', store, { workflowId: 'wf-1' })).toBe(true);
    expect(await claimIdempotency('order-7', store, { workflowId: 'wf-1' })).toBe(false);
    expect(await claimIdempotency('order-7', store, { workflowId: 'wf-2' })).toBe(true);
    expect([...store.values.keys()]).toEqual(['wf-1::idem:order-7', 'wf-2::idem:order-7']);
    await releaseIdempotency('order-7', store, { workflowId: 'wf-1' });
    expect(await claimIdempotency('order-7', store, { workflowId: 'wf-1' })).toBe(true);
    expect(await claimIdempotency('x', store, { workflowId: '' })).toBe(true);
    expect(store.values.has('::idem:x')).toBe(true);
  });

  const delivery: [string, unknown, boolean][] = [
    ['never sent', new DataTransportError('connect', true), true],
    ['maybe sent', new DataTransportError('timeout', false), false],
    ['400', new HttpStatusError(400), true],
    ['409 keeps the claim', new HttpStatusError(409), false],
    ['408', new HttpStatusError(408), false],
    ['500', new HttpStatusError(500), false],
    ['plain', new Error('x'), false],
  ];
  it.each(delivery)('provesNonDelivery: %s', (_, error, expected) => expect(provesNonDelivery(error)).toBe(expected));
});
