import { InjectionToken } from '@angular/core';
import type { RunRecord } from '../engine';

/** A deployed run as the cloud's run history lists it. */
export interface EvalCloudRun {
  id: string;
  status: string;
  output?: string;
  error?: string;
  usage?: { costUsd?: number };
}

/** What evaluations use of the deployed workflow: start a run, watch the run history, stop, fetch a record. */
export interface EvalCloudRuns {
  /** The cloud client has an address and credentials to call. */
  configured(): boolean;
  /** Throws when the run could not be started. */
  triggerHttp(workflowId: string, input: string, source: string): Promise<{ runId: string }>;
  /** Null when the history could not be read. */
  listRuns(workflowId: string): Promise<readonly EvalCloudRun[] | null>;
  stopRemote(): void;
  fetchRunRecord(workflowId: string, runId: string): Promise<RunRecord | null>;
}

const NOT_CONFIGURED = 'Cloud worker is not configured.';

/** Bound by the root to the cloud deploy service; until then, cloud evaluations report the missing worker. */
export const EVAL_CLOUD_RUNS = new InjectionToken<EvalCloudRuns>('evaluation cloud runs', {
  providedIn: 'root',
  factory: () => ({
    configured: () => false,
    triggerHttp: () => Promise.reject(new Error(NOT_CONFIGURED)),
    listRuns: () => Promise.resolve(null),
    stopRemote: () => undefined,
    fetchRunRecord: () => Promise.resolve(null),
  }),
});

/** The run controller's historical view, bound by the root, so a case run opened on the canvas shows its trace. */
export interface EvalRunViewer {
  loadHistoricalRun(record: RunRecord): void;
}

export const EVAL_RUN_VIEWER = new InjectionToken<EvalRunViewer>('evaluation run viewer');
