import { Injectable, computed } from '@angular/core';

/** What the toolbar reads of a deployed workflow. */
export interface DeployedStatus {
  hasWorkflow: boolean;
}

/** Placeholder until deployment lands: nothing is deployed and nothing can be pushed. */
@Injectable({ providedIn: 'root' })
export class CloudDeployService {
  readonly available: boolean = false;
  readonly connected = computed(() => false);
  specProposer: ((spec: unknown) => Promise<boolean>) | null = null;
  deployedStatusFor(_workflowId: string): DeployedStatus | null {
    return null;
  }
  async connect(_workflowId: string): Promise<void> {}
  async runDeployedActive(_input: string): Promise<void> {}
  async pushWorkflow(_spec?: unknown): Promise<boolean> {
    return false;
  }
}
