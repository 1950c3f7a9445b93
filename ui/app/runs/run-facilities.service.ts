import { Injectable, inject } from '@angular/core';
import { ConnectionStore, DataFetchService, DESKTOP_HOST_LABEL, SqlHostService } from '../connections';
import { createRunRedactor, type RunEngineOptions, type RunRedactor } from '../engine';
import type { WorkflowRetention } from '../workflow';
import { FixtureStore } from './fixture-store.service';
import { RunHistoryService } from './run-history.service';
import { WorkflowStateService } from './workflow-state.service';

/** The outside facilities a run of a workflow gets in this app. */
export type RunFacilityOptions = Pick<RunEngineOptions, 'state' | 'sql' | 'connections' | 'capabilities' | 'dataFetch' | 'fixtures'>;

/** Assembles the facilities the run controller hands the engine, so every caller of a run passes the same ones. */
@Injectable({ providedIn: 'root' })
export class RunFacilities {
  private readonly state = inject(WorkflowStateService);
  private readonly sqlHost = inject(SqlHostService);
  private readonly connections = inject(ConnectionStore);
  private readonly dataFetch = inject(DataFetchService);
  private readonly fixtures = inject(FixtureStore);
  /** Where every run of the studio is recorded. */
  readonly history = inject(RunHistoryService);

  for(workflowId: string): RunFacilityOptions {
    const resolver = this.connections.forWorkflow(workflowId);
    return {
      state: this.state,
      sql: this.sqlHost,
      dataFetch: this.dataFetch.fetch,
      fixtures: this.fixtures,
      connections: { resolve: (id) => resolver.resolve(id) },
      capabilities: { label: DESKTOP_HOST_LABEL },
    };
  }

  /** A fresh redactor for one run, from the workflow's redaction rules and no-persist nodes. */
  redactor(retention: WorkflowRetention | undefined): RunRedactor {
    return createRunRedactor({ rules: retention?.redact ?? [], noPersistNodeIds: retention?.noPersistNodeIds ?? [] });
  }
}
