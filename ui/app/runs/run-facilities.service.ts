import { Injectable, inject } from '@angular/core';
import { ConnectionStore, DESKTOP_HOST_LABEL, SqlHostService } from '../connections';
import type { RunEngineOptions } from '../engine';
import { WorkflowStateService } from './workflow-state.service';

/** The outside facilities a run of a workflow gets in this app. */
export type RunFacilityOptions = Pick<RunEngineOptions, 'state' | 'sql' | 'connections' | 'capabilities'>;

/** Assembles the facilities the run controller hands the engine, so every caller of a run passes the same ones. */
@Injectable({ providedIn: 'root' })
export class RunFacilities {
  private readonly state = inject(WorkflowStateService);
  private readonly sqlHost = inject(SqlHostService);
  private readonly connections = inject(ConnectionStore);

  for(workflowId: string): RunFacilityOptions {
    const resolver = this.connections.forWorkflow(workflowId);
    return {
      state: this.state,
      sql: this.sqlHost,
      connections: { resolve: (id) => resolver.resolve(id) },
      capabilities: { label: DESKTOP_HOST_LABEL },
    };
  }
}
