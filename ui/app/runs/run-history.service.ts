import { Injectable, Injector, inject, signal } from '@angular/core';
import {
  createRunRecorder,
  DEFAULT_KEEP_RUNS,
  readRetention,
  type RunEvent,
  type RunRecord,
  type RunRecorder,
  type UsageEntry,
} from '../engine';
import { PricingService } from '../models';
import { StorageService, type EmbeddedWorkflow, type RunRecordRow, type WorkflowGraph } from '../workflow';

export interface BeginRun {
  runId: string;
  workflowId: string | null;
  workflowName: string;
  graph: WorkflowGraph;
  subWorkflows?: Record<string, EmbeddedWorkflow>;
  retention?: unknown;
}

interface ActiveRun {
  recorder: RunRecorder;
  keepRuns: number;
  maxAgeMs: number | null;
  finished: boolean;
  saving: Promise<void>;
}

const SAVE_AT: ReadonlySet<string> = new Set(['run-started', 'node-completed', 'node-failed']);

/** Usage row of a settled record. */
function usageEntry(record: RunRecord): UsageEntry {
  const s = record.summary;
  return {
    runId: s.id,
    workflowId: s.workflowId,
    workflowName: s.workflowName,
    source: s.source,
    status: s.status,
    environment: s.environment,
    startedAt: s.startedAt,
    endedAt: s.endedAt ?? s.startedAt,
    usage: s.usage,
  };
}

/**
 * Run history in the browser database: records the studio's runs from their (already redacted) events, prunes
 * by each workflow's retention and lists the stored runs for the runs panel.
 */
@Injectable({ providedIn: 'root' })
export class RunHistoryService {
  private readonly storage = inject(StorageService);
  // The price table is taken when a run begins, so listing the history fetches no prices.
  private readonly injector = inject(Injector);
  private readonly runs = new Map<string, ActiveRun>();

  readonly localRuns = signal<RunRecord[]>([]);
  readonly revision = signal(0);

  async refresh(): Promise<void> {
    try {
      this.localRuns.set(await this.storage.listRuns<RunRecord & RunRecordRow>());
    } catch {
      this.localRuns.set([]);
    }
    this.revision.update((n) => n + 1);
  }

  /** Starts recording a studio run; gives the retention warnings for the Problems console. */
  beginRun(run: BeginRun): string[] {
    // Runs that ended before this one began take no more late events.
    for (const [id, entry] of this.runs) if (entry.finished) this.runs.delete(id);
    const { keepRuns, maxAgeMs, warnings } = readRetention(run.retention);
    this.runs.set(run.runId, {
      recorder: createRunRecorder({
        runId: run.runId,
        workflowId: run.workflowId,
        workflowName: run.workflowName,
        source: 'manual',
        environment: 'local',
        graph: run.graph,
        subWorkflows: run.subWorkflows,
        estimateCost: this.injector.get(PricingService).estimator(),
      }),
      keepRuns,
      maxAgeMs,
      finished: false,
      saving: Promise.resolve(),
    });
    return warnings;
  }

  /**
   * Records one event of a run begun here. After the run's end the record still takes the events of branches
   * that settle later, and is saved again with them.
   */
  record(event: RunEvent): Promise<void> {
    const run = this.runs.get(event.runId);
    if (!run) return Promise.resolve();
    run.recorder.record(event);
    if (run.finished) return this.save(run);
    if (run.recorder.settled()) {
      run.finished = true;
      return this.save(run, true);
    }
    return SAVE_AT.has(event.type) ? this.save(run) : Promise.resolve();
  }

  /** Saves are chained per run, so an earlier snapshot never lands over a later one. */
  private save(run: ActiveRun, last = false): Promise<void> {
    run.saving = run.saving.then(async () => {
      const record = run.recorder.snapshot();
      try {
        await this.storage.saveRun(record as unknown as RunRecordRow);
        if (!last) return;
        await this.storage.pruneRuns(record.summary.workflowId, run.keepRuns, run.maxAgeMs);
        await this.storage.saveUsage(usageEntry(record) as unknown as Parameters<StorageService['saveUsage']>[0]);
        await this.refresh();
      } catch {
        // history is best effort: a run never fails because its record could not be stored
      }
    });
    return run.saving;
  }

  getRun(id: string): Promise<RunRecord | undefined> {
    return this.storage.getRun<RunRecord & RunRecordRow>(id);
  }

  async deleteRun(id: string): Promise<void> {
    try {
      await this.storage.removeRun(id);
    } catch {
      // refreshed below either way
    }
    await this.refresh();
  }

  /** A run recorded elsewhere (an evaluation, a deployed run): saved, and once ended pruned and counted. */
  /**
   * Saves a run recorded elsewhere. In a batch (the cases of an evaluation), pruning and the list refresh wait
   * for one `settleBatch` after the last record: each would read every kept run again.
   */
  async saveExternalRecord(record: RunRecord, options: { batch?: boolean } = {}): Promise<void> {
    try {
      await this.storage.saveRun(record as unknown as RunRecordRow);
      if (record.summary.endedAt !== undefined) {
        if (!options.batch) await this.storage.pruneRuns(record.summary.workflowId, DEFAULT_KEEP_RUNS, null);
        await this.storage.saveUsage(usageEntry(record) as unknown as Parameters<StorageService['saveUsage']>[0]);
      }
    } catch {
      // best effort, as for local runs
    }
    if (!options.batch) await this.refresh();
  }

  /** Ends a batch of external records: prunes the workflow's runs once and refreshes the list. */
  async settleBatch(workflowId: string | null): Promise<void> {
    try {
      await this.storage.pruneRuns(workflowId, DEFAULT_KEEP_RUNS, null);
    } catch {
      // best effort, as for local runs
    }
    await this.refresh();
  }
}
