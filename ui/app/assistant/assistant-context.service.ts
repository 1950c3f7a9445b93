import { Injectable, inject, signal } from '@angular/core';
import { WorkflowService } from '../workflow';
import type { ExtraDocument } from './prompts.logic';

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

  /** The added documents that are still open, other than the active one, in tab order. */
  extraDocuments(): ExtraDocument[] {
    const extra = this.extra();
    return this.workflow
      .documents()
      .filter((d) => extra.has(d.docId) && !this.isActive(d.docId))
      .map((d) => ({ name: d.name, workflowId: d.workflowId, graph: d.graph }));
  }
}
