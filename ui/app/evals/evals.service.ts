import { Injectable, inject, signal } from '@angular/core';
import { StorageService, type EvalRunRow, type EvalSuiteRow } from '../workflow';
import { evalId, type EvalRun, type EvalSuite } from './evals.logic';

type SuiteRow = EvalSuite & EvalSuiteRow;
type RunRow = EvalRun & EvalRunRow;

/** The store facade of evaluation suites and runs: the views read its signals, every change goes through it. */
@Injectable({ providedIn: 'root' })
export class EvalsService {
  private readonly storage = inject(StorageService);
  readonly suites = signal<EvalSuite[]>([]);
  readonly runs = signal<EvalRun[]>([]);
  private workflowId: string | null | undefined = undefined;
  private suiteId: string | null = null;
  /** Tells apart the answers of overlapping refreshes, so an older list never replaces a newer one. */
  private suitesTick = 0;
  private runsTick = 0;

  async refresh(workflowId: string | null): Promise<void> {
    this.workflowId = workflowId;
    const tick = ++this.suitesTick;
    let rows: EvalSuite[];
    try {
      rows = (await this.storage.listEvalSuites<SuiteRow>(workflowId)).map(withoutStoreKey);
    } catch {
      rows = [];
    }
    if (tick === this.suitesTick) this.suites.set(rows);
  }

  async refreshRuns(suiteId: string): Promise<void> {
    this.suiteId = suiteId;
    const tick = ++this.runsTick;
    let rows: EvalRun[];
    try {
      rows = (await this.storage.listEvalRuns<RunRow>(suiteId)).map(withoutStoreKey);
    } catch {
      rows = [];
    }
    if (tick === this.runsTick) this.runs.set(rows);
  }

  async createSuite(workflowId: string | null, name: string): Promise<EvalSuite> {
    const now = Date.now();
    const suite: EvalSuite = { id: evalId('suite', now), workflowId, name, cases: [], createdAt: now, updatedAt: now };
    await this.storage.saveEvalSuite(suite as SuiteRow);
    return suite;
  }

  async saveSuite(suite: EvalSuite): Promise<void> {
    await this.storage.saveEvalSuite({ ...suite, updatedAt: Date.now() } as SuiteRow);
    await this.refresh(this.workflowId === undefined ? suite.workflowId : this.workflowId);
  }

  async deleteSuite(suite: EvalSuite): Promise<void> {
    await this.storage.removeEvalSuite(suite.id);
    if (this.suiteId === suite.id) {
      this.runsTick++;
      this.runs.set([]);
    }
    await this.refresh(this.workflowId === undefined ? suite.workflowId : this.workflowId);
  }

  async saveRun(run: EvalRun): Promise<void> {
    await this.storage.saveEvalRun(structuredClone(run) as RunRow);
    if (run.suiteId === this.suiteId) await this.refreshRuns(run.suiteId);
  }

  async deleteRun(run: EvalRun): Promise<void> {
    await this.storage.removeEvalRun(run.id);
    if (run.suiteId === this.suiteId) await this.refreshRuns(run.suiteId);
  }
}

/** Rows come back with the database's index key; the views work on the plain records. */
function withoutStoreKey<T extends object>(row: T): T {
  const { workflowKey: _key, ...rest } = row as T & { workflowKey?: unknown };
  return rest as T;
}
