import { Injectable, computed } from '@angular/core';

/** A deployment of the managed cloud as the library reads it. */
export interface DeploymentRow {
  workflowId: string;
  workflowName: string;
  orphan: boolean;
}

/** Placeholder until the deployments list lands: nothing is deployed, and an owner switch has nothing to reset. */
@Injectable({ providedIn: 'root' })
export class DeploymentsService {
  readonly available: boolean = false;
  readonly deployments = computed<DeploymentRow[]>(() => []);
  async resetForOwner(): Promise<void> {}
}
