import { InjectionToken } from '@angular/core';
import type { RunRecord } from '../engine';
import { readCloudRunRecord, readCloudRuns, type EvalCloudRun } from './eval-cloud.logic';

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

/** What the cloud deploy service offers; its run data comes back as the worker sent it. */
export interface CloudRunSource {
  configured(): boolean;
  triggerHttp(workflowId: string, input: string, source?: string): Promise<{ runId: string }>;
  listRuns(workflowId: string): Promise<unknown>;
  stopRemote(): void;
  fetchRunRecord(workflowId: string, runId: string): Promise<unknown>;
}

/** Evaluations' view of the cloud deploy service: run lists and records read defensively. */
export function evalCloudRunsOf(cloud: CloudRunSource): EvalCloudRuns {
  return {
    configured: () => cloud.configured(),
    triggerHttp: (workflowId, input, source) => cloud.triggerHttp(workflowId, input, source),
    listRuns: async (workflowId) => readCloudRuns(await cloud.listRuns(workflowId)),
    stopRemote: () => cloud.stopRemote(),
    fetchRunRecord: async (workflowId, runId) => readCloudRunRecord(await cloud.fetchRunRecord(workflowId, runId)),
  };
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
