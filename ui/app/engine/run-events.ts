import type { ModelUsage } from '../models/logic';

/** One level of sub-workflow nesting, outermost first in an event's `scope`. */
export interface ScopeFrame {
  nodeId: string;
  workflowId: string;
  workflowName: string;
  frameId: string;
  depth: number;
}

/**
 * One event of a run's stream. Every type but "node-token" and "node-thinking" carries `at`; events from
 * inside a sub-workflow carry `scope`. The fields of each type are listed in RUN_EVENT_TYPES' comments.
 */
export interface RunEvent {
  type: RunEventType;
  runId: string;
  at?: number;
  scope?: ScopeFrame[];
  nodeId?: string;
  nodeName?: string;
  [field: string]: unknown;
}

export const RUN_EVENT_TYPES = [
  'run-started',
  'run-completed',
  'run-failed',
  'run-stopped',
  'run-paused',
  'run-resumed',
  'node-started',
  'node-completed',
  'node-failed',
  'node-error-routed',
  'node-retrying',
  'node-fallback',
  'node-token',
  'node-thinking',
  'node-usage',
  'context-compressed',
  'tool-call',
  'tool-result',
  'decision',
  'approval-required',
  'approval-resolved',
  'ask-required',
  'ask-resolved',
  'wait-started',
  'wait-resolved',
  'loop-started',
  'loop-iteration',
  'loop-completed',
  'subworkflow-started',
  'subworkflow-completed',
  'subworkflow-failed',
  'handoff',
  'http-request',
  'http-response',
  'page-fetched',
  'sql-query',
  'sql-result',
  'assert-passed',
  'assert-breached',
  'state-read',
  'state-written',
  'notify-sent',
  'artifact-created',
  'sync-summary',
] as const;

export type RunEventType = (typeof RUN_EVENT_TYPES)[number];

export type NodeUsageEvent = RunEvent & { type: 'node-usage'; provider: string; model: string; usage: ModelUsage };

/** Data-step bookkeeping of one run, shared by all frames. */
export interface SyncSummary {
  sources: Record<string, { rows: number; pages?: number; truncated?: boolean }>;
  considered: number;
  changed: number;
  written: number;
  skipped: number;
  failed: number;
  targetStatuses: Record<string, number>;
  watermark?: { key: string; from?: string; to: string };
  guards?: { name: string; passed: boolean; message?: string }[];
}

export function emptySyncSummary(): SyncSummary {
  return { sources: {}, considered: 0, changed: 0, written: 0, skipped: 0, failed: 0, targetStatuses: {} };
}

/** Counts are non-negative integers: non-finite values count as 0. */
export function count(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? Math.max(0, Math.floor(value)) : 0;
}
