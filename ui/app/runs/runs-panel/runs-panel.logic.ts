import type { RunRecord, RunStatus, RunSummary } from '../../engine';

/** "<s.s>s" below 10 s, "<s>s" below a minute, else "<m>m <s>s". */
export function durationText(ms: number): string {
  const seconds = Math.max(0, ms) / 1000;
  if (seconds < 10) return `${seconds.toFixed(1)}s`;
  if (seconds < 60) return `${Math.floor(seconds)}s`;
  const whole = Math.floor(seconds);
  return `${Math.floor(whole / 60)}m ${whole % 60}s`;
}

export function statusIcon(status: RunStatus): string {
  switch (status) {
    case 'completed':
      return 'ti ti-circle-check';
    case 'failed':
      return 'ti ti-circle-x';
    case 'stopped':
      return 'ti ti-player-stop';
    case 'skipped':
      return 'ti ti-circle-minus';
    case 'running':
      return 'ti ti-loader-2';
    default: {
      const never: never = status;
      return String(never);
    }
  }
}

const SOURCE_ICONS: Readonly<Record<string, string>> = {
  schedule: 'ti ti-clock',
  webhook: 'ti ti-webhook',
  resume: 'ti ti-refresh',
  eval: 'ti ti-flask',
  portal: 'ti ti-world-share',
};

export function sourceIcon(source: string): string {
  return Object.hasOwn(SOURCE_ICONS, source) ? SOURCE_ICONS[source]! : 'ti ti-hand-click';
}

/** US dollars with one to four decimals, plus " (est.)" when estimated. */
export function dollars(usd: number, estimated: boolean): string {
  const text = usd.toLocaleString('en-US', { style: 'currency', currency: 'USD', minimumFractionDigits: 1, maximumFractionDigits: 4 });
  return `${text}${estimated ? ' (est.)' : ''}`;
}

export function tokensText(inputTokens: number, outputTokens: number): string {
  return `${inputTokens.toLocaleString('en-US')} in / ${outputTokens.toLocaleString('en-US')} out`;
}

export interface HistoryRow {
  id: string;
  statusIcon: string;
  title: string;
  sourceIcon: string;
  startedAt: number;
  duration: string | null;
  cost: string | null;
  /** Local runs can be deleted here; a cloud run's record belongs to the cloud. */
  local: boolean;
  live: boolean;
}

/** A deployed workflow's runs as its worker lists them, and the one it runs now. */
export interface CloudRuns {
  runs: RunSummary[];
  activeRunId: string | null;
}

export const NO_CLOUD_RUNS: CloudRuns = Object.freeze({ runs: [], activeRunId: null });

/**
 * One workflow's runs, newest start first, as history rows: the local ones, then the cloud's (a run known to both
 * is shown once, as local), the cloud's active run marked live.
 */
export function historyRows(records: readonly RunRecord[], workflowId: string | null, cloud: CloudRuns = NO_CLOUD_RUNS): HistoryRow[] {
  const local = records.filter((r) => r.summary.workflowId === workflowId).map((r) => rowOf(r.summary, true));
  const seen = new Set(local.map((row) => row.id));
  const remote = cloud.runs
    .filter((s) => !seen.has(s.id) && (s.workflowId === null || s.workflowId === workflowId))
    .map((s) => ({ ...rowOf(s, false), live: s.id === cloud.activeRunId }));
  return [...local, ...remote].sort((a, b) => b.startedAt - a.startedAt);
}

const RUN_STATUSES: ReadonlySet<string> = new Set<RunStatus>(['running', 'completed', 'failed', 'stopped', 'skipped']);

/**
 * A run summary from the cloud, or null when the entry is not one: it needs an id, a known status and a start
 * time; the rest falls back to what a row can show.
 */
export function readCloudRunSummary(value: unknown): RunSummary | null {
  if (!isObject(value)) return null;
  const { id, status, startedAt, endedAt } = value;
  if (typeof id !== 'string' || id === '' || typeof status !== 'string' || !RUN_STATUSES.has(status)) return null;
  if (typeof startedAt !== 'number' || !Number.isFinite(startedAt)) return null;
  const usage = isObject(value['usage']) ? value['usage'] : {};
  const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v >= 0 ? v : 0);
  return {
    id,
    workflowId: typeof value['workflowId'] === 'string' ? value['workflowId'] : null,
    workflowName: text(value['workflowName']),
    source: text(value['source']) || 'manual',
    environment: text(value['environment']) || 'cloud',
    status: status as RunStatus,
    input: text(value['input']),
    startedAt,
    ...(typeof endedAt === 'number' && Number.isFinite(endedAt) ? { endedAt } : {}),
    nodeCount: count(value['nodeCount']),
    usage: {
      inputTokens: count(usage['inputTokens']),
      outputTokens: count(usage['outputTokens']),
      costUsd: count(usage['costUsd']),
      ...(usage['estimated'] === true ? { estimated: true } : {}),
    },
  };
}

/** The run history answer of a worker: its readable runs and its active run id. */
export function readCloudRuns(value: unknown): CloudRuns {
  if (!isObject(value) || !Array.isArray(value['runs'])) return NO_CLOUD_RUNS;
  const runs = value['runs'].map(readCloudRunSummary).filter((s): s is RunSummary => s !== null);
  const active = value['activeRunId'];
  return { runs, activeRunId: typeof active === 'string' && active !== '' ? active : null };
}

/** A run record from the cloud, or null when it lacks a readable summary, graph or event list. */
export function readCloudRunRecord(value: unknown): RunRecord | null {
  if (!isObject(value)) return null;
  const summary = readCloudRunSummary(value['summary']);
  const graph = value['graph'];
  if (!summary || !isObject(graph) || !Array.isArray(graph['nodes']) || !Array.isArray(graph['connections'])) return null;
  const events = value['events'] ?? [];
  if (!Array.isArray(events)) return null;
  const subWorkflows = isObject(value['subWorkflows']) ? value['subWorkflows'] : {};
  return {
    summary,
    graph: graph as unknown as RunRecord['graph'],
    subWorkflows: subWorkflows as RunRecord['subWorkflows'],
    events: events.filter((e) => isObject(e) && typeof e['type'] === 'string') as RunRecord['events'],
  };
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function rowOf(summary: RunSummary, local: boolean): HistoryRow {
  const usage = summary.usage;
  return {
    id: summary.id,
    statusIcon: statusIcon(summary.status),
    title: summary.input.trim() || summary.workflowName,
    sourceIcon: sourceIcon(summary.source),
    startedAt: summary.startedAt,
    duration: summary.endedAt !== undefined ? durationText(summary.endedAt - summary.startedAt) : null,
    cost: usage.costUsd > 0 ? dollars(usage.costUsd, usage.estimated === true) : null,
    local,
    live: false,
  };
}
