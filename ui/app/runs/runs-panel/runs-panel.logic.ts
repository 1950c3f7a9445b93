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

/** The local runs of one workflow, newest start first, as history rows. */
export function historyRows(records: readonly RunRecord[], workflowId: string | null): HistoryRow[] {
  return records
    .filter((r) => r.summary.workflowId === workflowId)
    .sort((a, b) => b.summary.startedAt - a.summary.startedAt)
    .map((r) => rowOf(r.summary, true));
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
