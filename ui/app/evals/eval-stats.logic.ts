import { evalPassCounts, type EvalResult, type EvalResultStatus, type EvalRun, type EvalRunStatus } from './evals.logic';

/** The label of results that ran without a comparison model. */
export const DEFAULT_MODEL_LABEL = 'Defaults';

export interface ModelStats {
  model: string;
  passed: number;
  failed: number;
  errored: number;
  total: number;
  passRate: number;
  meanScore: number | null;
  costUsd: number | null;
  p50DurationMs: number;
  p95DurationMs: number;
  totalDurationMs: number;
}

export interface CaseStats {
  caseId: string;
  passed: number;
  total: number;
  passRate: number;
  meanScore: number | null;
  costUsd: number | null;
  p50DurationMs: number;
}

export interface TrendPoint {
  runId: string;
  startedAt: number;
  durationMs: number | null;
  passed: number;
  total: number;
  passRate: number;
  meanScore: number | null;
  costUsd: number | null;
  status: EvalRunStatus;
}

export interface CaseStability {
  caseId: string;
  runs: number;
  passed: number;
  failed: number;
  errored: number;
  passRate: number;
  instability: number;
  latestStatus: EvalResultStatus;
}

export function percentile(values: readonly number[], p: number): number {
  if (values.length === 0) return 0;
  if (values.length === 1) return values[0];
  const sorted = [...values].sort((a, b) => a - b);
  const rank = Math.min(1, Math.max(0, p)) * (sorted.length - 1);
  const low = Math.floor(rank);
  const high = Math.ceil(rank);
  if (low === high) return sorted[low];
  return sorted[low] + (sorted[high] - sorted[low]) * (rank - low);
}

const isNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

function mean(values: number[]): number | null {
  return values.length === 0 ? null : values.reduce((a, b) => a + b, 0) / values.length;
}

function sumOrNull(values: number[]): number | null {
  return values.length === 0 ? null : values.reduce((a, b) => a + b, 0);
}

function groupBy<T>(items: readonly T[], key: (item: T) => string): Map<string, T[]> {
  const groups = new Map<string, T[]>();
  for (const item of items) {
    const k = key(item);
    const group = groups.get(k);
    if (group) group.push(item);
    else groups.set(k, [item]);
  }
  return groups;
}

const scoresOf = (results: EvalResult[]) => results.map((r) => r.score).filter(isNumber);
const costsOf = (results: EvalResult[]) => results.map((r) => r.costUsd).filter(isNumber);

export function modelStats(run: Pick<EvalRun, 'models' | 'results'>): ModelStats[] {
  const groups = groupBy(run.results, (r) => r.model ?? DEFAULT_MODEL_LABEL);
  const order = [...run.models.filter((m) => groups.has(m)), ...[...groups.keys()].filter((k) => !run.models.includes(k))];
  return order.map((model) => {
    const results = groups.get(model) ?? [];
    const durations = results.map((r) => r.durationMs);
    const passed = results.filter((r) => r.status === 'passed').length;
    return {
      model,
      passed,
      failed: results.filter((r) => r.status === 'failed').length,
      errored: results.filter((r) => r.status === 'error').length,
      total: results.length,
      passRate: results.length === 0 ? 0 : passed / results.length,
      meanScore: mean(scoresOf(results)),
      costUsd: sumOrNull(costsOf(results)),
      p50DurationMs: percentile(durations, 0.5),
      p95DurationMs: percentile(durations, 0.95),
      totalDurationMs: durations.reduce((a, b) => a + b, 0),
    };
  });
}

export function caseStats(run: Pick<EvalRun, 'results'>): CaseStats[] {
  return [...groupBy(run.results, (r) => r.caseId)].map(([caseId, results]) => {
    const passed = results.filter((r) => r.status === 'passed').length;
    return {
      caseId,
      passed,
      total: results.length,
      passRate: results.length === 0 ? 0 : passed / results.length,
      meanScore: mean(scoresOf(results)),
      costUsd: sumOrNull(costsOf(results)),
      p50DurationMs: percentile(
        results.map((r) => r.durationMs),
        0.5,
      ),
    };
  });
}

export function runTrend(runs: readonly EvalRun[]): TrendPoint[] {
  return [...runs]
    .sort((a, b) => a.startedAt - b.startedAt)
    .map((run) => {
      const { passed, total } = evalPassCounts(run);
      return {
        runId: run.id,
        startedAt: run.startedAt,
        durationMs: run.endedAt === undefined ? null : run.endedAt - run.startedAt,
        passed,
        total,
        passRate: total === 0 ? 0 : passed / total,
        meanScore: mean(scoresOf(run.results)),
        costUsd: sumOrNull(costsOf(run.results)),
        status: run.status,
      };
    });
}

function caseOutcome(results: EvalResult[]): EvalResultStatus {
  if (results.some((r) => r.status === 'error')) return 'error';
  return results.every((r) => r.status === 'passed') ? 'passed' : 'failed';
}

/** Cases that pass about half the time come first: those are the flaky ones. */
export function caseStability(runs: readonly EvalRun[]): CaseStability[] {
  const byCase = new Map<string, { passed: number; failed: number; errored: number; latest: EvalResultStatus; latestAt: number }>();
  for (const run of runs) {
    for (const [caseId, results] of groupBy(run.results, (r) => r.caseId)) {
      const outcome = caseOutcome(results);
      let entry = byCase.get(caseId);
      if (!entry) {
        entry = { passed: 0, failed: 0, errored: 0, latest: outcome, latestAt: run.startedAt };
        byCase.set(caseId, entry);
      } else if (run.startedAt >= entry.latestAt) {
        entry.latest = outcome;
        entry.latestAt = run.startedAt;
      }
      if (outcome === 'passed') entry.passed++;
      else if (outcome === 'failed') entry.failed++;
      else entry.errored++;
    }
  }
  return [...byCase]
    .map(([caseId, e]) => {
      const count = e.passed + e.failed + e.errored;
      const passRate = e.passed / count;
      return {
        caseId,
        runs: count,
        passed: e.passed,
        failed: e.failed,
        errored: e.errored,
        passRate,
        instability: 2 * Math.min(passRate, 1 - passRate),
        latestStatus: e.latest,
      };
    })
    .sort((a, b) => b.instability - a.instability || a.passRate - b.passRate);
}

/** "4.5s" below 10 s, "12s" below a minute, else "2m 5s". */
export function formatEvalDuration(ms: number): string {
  if (ms < 60_000) {
    const seconds = ms / 1000;
    return seconds < 10 ? `${seconds.toFixed(1)}s` : `${Math.round(seconds)}s`;
  }
  return `${Math.floor(ms / 60_000)}m ${Math.round((ms % 60_000) / 1000)}s`;
}

/** The Orvalis judge's pass line from the percent field: a blank gives the default 70 %, numbers clamp to 1..100. */
export function decisionPassAtFromPercent(value: unknown): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  const percent = Number.isFinite(n) ? Math.min(100, Math.max(1, n)) : 70;
  return percent / 100;
}

export function decisionPassPercent(passAt: number | undefined): number {
  return Math.round((passAt ?? 0.7) * 100);
}
