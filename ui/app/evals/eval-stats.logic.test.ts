import { describe, expect, it } from 'vitest';
import {
  caseStability,
  caseStats,
  decisionPassAtFromPercent,
  decisionPassPercent,
  formatEvalDuration,
  modelStats,
  percentile,
  runTrend,
  type EvalResult,
  type EvalRun,
} from './logic';

function result(caseId: string, status: EvalResult['status'], extra: Partial<EvalResult> = {}): EvalResult {
  return { caseId, runId: `run-${caseId}`, durationMs: 1000, status, output: '', ...extra };
}

function run(id: string, startedAt: number, results: EvalResult[], extra: Partial<EvalRun> = {}): EvalRun {
  return {
    id,
    suiteId: 's',
    workflowId: 'w',
    suiteName: 'S',
    environment: 'local',
    status: 'completed',
    models: [],
    results,
    startedAt,
    ...extra,
  };
}

describe('percentile', () => {
  it.each([
    [[100, 200, 300, 400], 0.95, 385],
    [[100, 200, 300, 400], 0.5, 250],
    [[400, 100, 300, 200], 0.5, 250],
    [[], 0.5, 0],
    [[7], 0.95, 7],
    [[1, 2, 3], 1.5, 3],
    [[1, 2, 3], -1, 1],
    [[10, 20, 30], 0.5, 20],
  ])('%j at %d is %d', (values, p, expected) => {
    expect(percentile(values, p)).toBeCloseTo(expected, 10);
  });
});

describe('modelStats', () => {
  it('orders the run models first, then other keys as first seen, and sums what is there', () => {
    const stats = modelStats({
      models: ['openai:gpt-4o', 'anthropic:claude'],
      results: [
        result('a', 'passed'),
        result('a', 'failed', { model: 'anthropic:claude', score: 0.2, costUsd: 0.01, durationMs: 300 }),
        result('b', 'error', { model: 'anthropic:claude', durationMs: 100 }),
        result('a', 'passed', { model: 'anthropic:claude', score: 0.8, costUsd: 0.02, durationMs: 200 }),
      ],
    });
    expect(stats.map((s) => s.model)).toEqual(['anthropic:claude', 'Defaults']);
    const [claude, defaults] = stats;
    expect(claude).toEqual({
      model: 'anthropic:claude',
      passed: 1,
      failed: 1,
      errored: 1,
      total: 3,
      passRate: 1 / 3,
      meanScore: 0.5,
      costUsd: 0.03,
      p50DurationMs: 200,
      p95DurationMs: 290,
      totalDurationMs: 600,
    });
    expect(defaults.meanScore).toBeNull();
    expect(defaults.costUsd).toBeNull();
  });
});

describe('caseStats', () => {
  it('groups by case in first-seen order', () => {
    const stats = caseStats(
      run('r', 1, [result('b', 'passed', { score: 1 }), result('a', 'failed'), result('b', 'failed', { score: 0, durationMs: 3000 })]),
    );
    expect(stats.map((s) => [s.caseId, s.passed, s.total, s.passRate, s.meanScore, s.p50DurationMs])).toEqual([
      ['b', 1, 2, 0.5, 0.5, 2000],
      ['a', 0, 1, 0, null, 1000],
    ]);
  });
});

describe('runTrend', () => {
  it('sorts by start and leaves the duration of a running run blank', () => {
    const points = runTrend([
      run('late', 50, [result('a', 'passed', { costUsd: 0.5 })], { status: 'running' }),
      run('early', 10, [result('a', 'passed', { score: 0.4 }), result('b', 'failed', { score: 0.6 })], { endedAt: 40 }),
    ]);
    expect(points.map((p) => [p.runId, p.durationMs, p.passed, p.total, p.passRate, p.meanScore, p.costUsd, p.status])).toEqual([
      ['early', 30, 1, 2, 0.5, 0.5, null, 'completed'],
      ['late', null, 1, 1, 1, null, 0.5, 'running'],
    ]);
  });
});

describe('caseStability', () => {
  const outcomes = (pattern: string) =>
    [...pattern].map((c) => (c === 'p' ? 'passed' : c === 'f' ? 'failed' : 'error') as EvalResult['status']);

  it('puts the half-passing case first, then the lower pass rate among the steady ones', () => {
    const half = outcomes('pfpfpf');
    const always = outcomes('pppppp');
    const never = outcomes('ffffff');
    const runs = half.map((status, i) => run(`r${i}`, i, [result('half', status), result('always', always[i]), result('never', never[i])]));
    const stability = caseStability(runs);
    expect(stability.map((s) => [s.caseId, s.runs, s.passed, s.passRate, s.instability])).toEqual([
      ['half', 6, 3, 0.5, 1],
      ['never', 6, 0, 0, 0],
      ['always', 6, 6, 1, 0],
    ]);
  });

  it('reads a case per run across model passes and takes the latest by start time', () => {
    const runs = [
      run('newest', 30, [result('a', 'passed', { model: 'x:1' }), result('a', 'failed', { model: 'x:2' })]),
      run('oldest', 10, [result('a', 'passed', { model: 'x:1' }), result('a', 'passed', { model: 'x:2' })]),
      run('middle', 20, [result('a', 'passed', { model: 'x:1' }), result('a', 'error', { model: 'x:2' })]),
      run('tie', 30, [result('a', 'error')]),
    ];
    const [a] = caseStability(runs);
    expect([a.passed, a.failed, a.errored, a.latestStatus]).toEqual([1, 1, 2, 'error']);
  });
});

describe('formatEvalDuration', () => {
  it.each([
    [4520, '4.5s'],
    [12_400, '12s'],
    [125_000, '2m 5s'],
    [0, '0.0s'],
    [59_400, '59s'],
  ])('%d ms shows as %s', (ms, text) => {
    expect(formatEvalDuration(ms)).toBe(text);
  });
});

describe('the Orvalis judge pass line', () => {
  it.each([
    ['', 0.7],
    [' ', 0.7],
    ['0', 0.01],
    [0, 0.01],
    ['55', 0.55],
    [250, 1],
    ['abc', 0.7],
    [Number.NaN, 0.7],
  ])('%j stores %d', (value, passAt) => {
    expect(decisionPassAtFromPercent(value)).toBeCloseTo(passAt, 10);
  });

  it('shows the stored line as a whole percent, 70 by default', () => {
    expect(decisionPassPercent(undefined)).toBe(70);
    expect(decisionPassPercent(0.555)).toBe(56);
  });
});
