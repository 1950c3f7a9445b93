import { Injectable, inject, signal } from '@angular/core';
import { WorkflowService } from '../workflow';

/** Which open documents the assistant sees: the active one always, plus the extra ones the user added. */
@Injectable({ providedIn: 'root' })
export class AssistantContextService {
  private readonly workflow = inject(WorkflowService);
  private readonly extra = signal<ReadonlySet<string>>(new Set());

  isActive(docId: string): boolean {
    return this.workflow.activeDocId() === docId;
  }

  has(docId: string): boolean {
    return this.isActive(docId) || this.extra().has(docId);
  }

  toggle(docId: string): void {
    this.extra.update((set) => {
      const next = new Set(set);
      if (next.has(docId)) next.delete(docId);
      else next.add(docId);
      return next;
    });
  }
}
