import { InjectionToken } from '@angular/core';

/**
 * What the cloud dialog reaches above the cloud: the canvas selection (a finding's node) and the change
 * proposals of the workflow. The root binds them.
 */
export interface CloudDialogLinks {
  selectNode(nodeId: string): void;
  /** A change waits for review on the workflow last refreshed. */
  proposalPending(): boolean;
  refreshProposals(workflowId: string): Promise<void> | void;
  reviewProposals(): void;
}

export const CLOUD_DIALOG_LINKS = new InjectionToken<CloudDialogLinks>('CLOUD_DIALOG_LINKS', {
  providedIn: 'root',
  factory: () => ({
    selectNode: () => undefined,
    proposalPending: () => false,
    refreshProposals: () => undefined,
    reviewProposals: () => undefined,
  }),
});
