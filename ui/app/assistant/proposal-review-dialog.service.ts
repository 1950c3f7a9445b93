import { Injectable, signal } from '@angular/core';

/** Whether the review dialog is open, and for which workflow. */
@Injectable({ providedIn: 'root' })
export class ProposalReviewDialogService {
  private readonly visibleState = signal(false);
  private readonly workflowIdState = signal<string | null>(null);
  readonly visible = this.visibleState.asReadonly();
  readonly workflowId = this.workflowIdState.asReadonly();

  open(workflowId: string | null | undefined): void {
    if (!workflowId) return;
    this.workflowIdState.set(workflowId);
    this.visibleState.set(true);
  }

  close(): void {
    this.visibleState.set(false);
  }
}
