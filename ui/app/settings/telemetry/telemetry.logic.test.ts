import { describe, expect, it } from 'vitest';
import {
  COUNTER_NAMES,
  QUEUE_LIMIT,
  applyOutcome,
  classifyStatus,
  detectPlatform,
  enqueue,
  increment,
  interimSeal,
  isValidDay,
  makeInstallId,
  retryDelayMs,
  rollDay,
  sanitizeEnv,
  uploadUrl,
  utcDay,
  type QueueEntry,
  type TelemetryEnv,
  type TelemetryState,
} from './telemetry.logic';

const MIN = 60_000;
const env: TelemetryEnv = {
  locale: 'en-GB',
  timezone: 'Europe/London',
  platform: 'linux',
  osVersion: 'Debian 12',
  appVersion: '1.0.0-beta.7',
  runtimeMode: 'desktop',
};
const ID = '3b241101-e2bb-4255-8caf-4136c566a962';
const DAY1 = Date.UTC(2026, 2, 1, 12);

function entry(day: string, sealedAt: number, installId = ID): QueueEntry {
  return { sealedAt, rollup: { installId, metricDay: day, env, counters: {}, schemaVersion: 1 } };
}

describe('counter names', () => {
  it('hold the 59 names of the four singles and five families', () => {
    expect(COUNTER_NAMES.size).toBe(59);
    for (const name of [
      'session.started',
      'node.created:agent',
      'node.created:state-list',
      'panel.opened:portal',
      'error:unknown',
      'deploy.started:aws',
    ]) {
      expect(COUNTER_NAMES.has(name), name).toBe(true);
    }
  });

  it.each([
    ['a known name', 'node.created:agent', 1, 1],
    ['an unknown kind', 'node.created:teleport', 1, undefined],
    ['an amount of 0', 'run.started', 0, undefined],
    ['a fractional amount', 'run.started', 1.5, undefined],
    ['a large amount', 'run.started', 2 ** 53 - 1, 2 ** 53 - 1],
  ])('increment with %s', (_label, name, n, expected) => {
    const acc = increment({ metricDay: '2026-03-01', counters: {}, lastSealAt: 0 }, name, n);
    expect(acc.counters[name]).toBe(expected);
  });
});

describe('days and ids', () => {
  it.each([
    ['2026-03-01', true],
    ['2026-02-30', false],
    ['2026-3-1', false],
    [42, false],
  ])('isValidDay(%j) is %s', (text, ok) => expect(isValidDay(text)).toBe(ok));

  it('utcDay uses the UTC date and clamps out-of-range times', () => {
    expect(utcDay(Date.UTC(2026, 0, 1, 23, 59))).toBe('2026-01-01');
    expect(() => utcDay(1e20)).not.toThrow();
  });

  it('makes a v4 id from the platform, else from random bytes, else none', () => {
    expect(makeInstallId(() => ID)).toBe(ID);
    const fromBytes = makeInstallId(
      () => 'not-a-uuid',
      () => new Uint8Array(16).fill(0xff),
    );
    expect(fromBytes).toBe('ffffffff-ffff-4fff-bfff-ffffffffffff');
    expect(makeInstallId(undefined, () => new Uint8Array(16))).toBe('00000000-0000-4000-8000-000000000000');
    expect(makeInstallId()).toBe('');
  });
});

describe('environment', () => {
  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)', 'macos'],
    ['Darwin 23.1', 'macos'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'windows'],
    ['Mozilla/5.0 (Linux; Android 14)', 'other'],
    ['Mozilla/5.0 (X11; Linux x86_64)', 'linux'],
    ['Linux', 'linux'],
    ['CrOS', 'other'],
  ])('platform of %j is %s', (text, platform) => expect(detectPlatform(text)).toBe(platform));

  it('cuts texts to 64 characters and writes "unknown" for empty ones', () => {
    const clean = sanitizeEnv({ ...env, osVersion: 'x'.repeat(100), locale: '  ', timezone: undefined as unknown as string });
    expect(clean.osVersion).toBe('x'.repeat(64));
    expect(clean.locale).toBe('unknown');
    expect(clean.timezone).toBe('unknown');
  });
});

describe('queue', () => {
  it('keeps one entry per install and day, the latest at the end', () => {
    const q = enqueue([entry('2026-03-01', 1), entry('2026-03-02', 2)], entry('2026-03-01', 3));
    expect(q.map((e) => [e.rollup.metricDay, e.sealedAt])).toEqual([
      ['2026-03-02', 2],
      ['2026-03-01', 3],
    ]);
  });

  it('a 31st entry drops the one sealed earliest', () => {
    let q: QueueEntry[] = [];
    for (let i = 0; i < QUEUE_LIMIT; i++) q = enqueue(q, entry(`2026-01-${String(i + 1).padStart(2, '0')}`, i === 5 ? -1 : i));
    q = enqueue(q, entry('2026-02-01', 100));
    expect(q).toHaveLength(30);
    expect(q.some((e) => e.rollup.metricDay === '2026-01-06')).toBe(false);
    expect(q.at(-1)?.rollup.metricDay).toBe('2026-02-01');
  });
});

describe('day rollover and interim seal', () => {
  const state = (day: string, counters: Record<string, number>, lastSealAt = DAY1): TelemetryState => ({
    accumulator: { metricDay: day, counters, lastSealAt },
    queue: [] as QueueEntry[],
    upload: { nextAttemptAt: 0, failureCount: 0, rejectedCount: 0 },
  });

  it('seals yesterday, also when it counted nothing, and starts today empty', () => {
    const next = rollDay(state('2026-03-01', {}), DAY1 + 24 * 60 * MIN, ID, env);
    expect(next.accumulator).toEqual({ metricDay: '2026-03-02', counters: {}, lastSealAt: DAY1 + 24 * 60 * MIN });
    expect(next.queue.map((e) => [e.rollup.metricDay, e.rollup.counters])).toEqual([['2026-03-01', {}]]);
  });

  it('drops an accumulator with a broken day without sealing it', () => {
    const next = rollDay(state('yesterday', { 'run.started': 3 }), DAY1, ID, env);
    expect(next.queue).toEqual([]);
    expect(next.accumulator.metricDay).toBe('2026-03-01');
  });

  it('an interim seal then the day change leave one entry with the final totals', () => {
    let s = state('2026-03-01', { 'run.started': 2 }, DAY1 - 6 * 60 * MIN);
    s = interimSeal(s, DAY1, ID, env);
    expect(s.queue).toHaveLength(1);
    expect(s.accumulator.counters).toEqual({ 'run.started': 2 });
    s = { ...s, accumulator: increment(s.accumulator, 'run.started', 3) };
    s = interimSeal(s, DAY1 + MIN, ID, env);
    expect(s.queue).toHaveLength(1);
    s = rollDay(s, DAY1 + 12 * 60 * MIN, ID, env);
    expect(s.queue.map((e) => e.rollup.counters)).toEqual([{ 'run.started': 5 }]);
  });

  it('no interim seal without counts or before six hours', () => {
    expect(interimSeal(state('2026-03-01', {}, 0), DAY1, ID, env).queue).toEqual([]);
    expect(interimSeal(state('2026-03-01', { 'run.started': 1 }, DAY1 - 359 * MIN), DAY1, ID, env).queue).toEqual([]);
  });
});

describe('upload rules', () => {
  it.each([
    [200, 'accepted'],
    [204, 'retry'],
    [201, 'retry'],
    [302, 'retry'],
    [100, 'retry'],
    [400, 'rejected'],
    [404, 'rejected'],
    [429, 'retry'],
    [500, 'retry'],
    [503, 'retry'],
    [null, 'retry'],
  ] as const)('status %s is %s', (status, outcome) => expect(classifyStatus(status)).toBe(outcome));

  it('backs off 15, 30 ... 960 minutes, then 24 hours for good', () => {
    expect([1, 2, 3, 4, 5, 6, 7, 8, 9, 50].map((n) => retryDelayMs(n) / MIN)).toEqual([15, 30, 60, 120, 240, 480, 960, 1440, 1440, 1440]);
  });

  it('one accepted or rejected upload brings the wait back to 15 minutes', () => {
    let upload = { nextAttemptAt: 0, failureCount: 0, rejectedCount: 0 };
    for (let i = 0; i < 9; i++) upload = applyOutcome(upload, 'retry', 0);
    expect(upload).toEqual({ nextAttemptAt: 1440 * MIN, failureCount: 9, rejectedCount: 0 });
    expect(applyOutcome(upload, 'rejected', 0)).toEqual({ nextAttemptAt: 15 * MIN, failureCount: 0, rejectedCount: 1 });
    expect(applyOutcome(upload, 'accepted', 0)).toEqual({ nextAttemptAt: 15 * MIN, failureCount: 0, rejectedCount: 0 });
  });

  it.each([
    ['https://api.zelkor.cloud', 'https://api.zelkor.cloud/telemetry'],
    ['https://api.example.com/v2/?x=1#f', 'https://api.example.com/v2/telemetry'],
    ['http://localhost:8787/base/', 'http://localhost:8787/base/telemetry'],
    ['http://127.0.0.1:9000', 'http://127.0.0.1:9000/telemetry'],
    ['http://example.com', null],
    ['http://10.0.0.1', null],
    ['ftp://localhost', null],
    ['not a url', null],
  ])('the upload address of %j is %j', (base, url) => expect(uploadUrl(base)).toBe(url));
});
