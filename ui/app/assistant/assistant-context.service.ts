import { Injectable, computed, inject, signal } from '@angular/core';
import { WorkflowService } from '../workflow';
import type { ExtraDocument } from './prompts.logic';

/** An open document as the context bar shows it. */
export interface ContextDocument {
  docId: string;
  workflowId: string | null;
  name: string;
  nodes: number;
  connections: number;
  active: boolean;
  dirty: boolean;
}

/** Which open documents the assistant sees: the active one always, plus the extra ones the user added. */
@Injectable({ providedIn: 'root' })
export class AssistantContextService {
  private readonly workflow = inject(WorkflowService);
  private readonly extraIds = signal<readonly string[]>([]);

  /** The documents the user added, in the order they were added (closed or active ones included). */
  readonly extraDocIds = this.extraIds.asReadonly();

  readonly active = computed<ContextDocument | null>(() => {
    const doc = this.workflow.activeDoc();
    return doc ? this.summary(doc, true) : null;
  });

  /** The added documents that are still open, other than the active one. */
  readonly extras = computed<ContextDocument[]>(() => this.openExtras().map((doc) => this.summary(doc, false)));

  readonly items = computed<ContextDocument[]>(() => {
    const active = this.active();
    return active ? [active, ...this.extras()] : this.extras();
  });

  isActive(docId: string): boolean {
    return this.workflow.activeDocId() === docId;
  }

  has(docId: string): boolean {
    return this.isActive(docId) || this.extraIds().includes(docId);
  }

  add(docId: string): void {
    if (!this.extraIds().includes(docId)) this.extraIds.update((ids) => [...ids, docId]);
  }

  remove(docId: string): void {
    this.extraIds.update((ids) => ids.filter((id) => id !== docId));
  }

  toggle(docId: string): void {
    if (this.extraIds().includes(docId)) this.remove(docId);
    else this.add(docId);
  }

  clear(): void {
    this.extraIds.set([]);
  }

  /** The added documents that are still open, other than the active one, in the order they were added. */
  extraDocuments(): ExtraDocument[] {
    return this.openExtras().map((d) => ({ name: d.name, workflowId: d.workflowId, graph: d.graph }));
  }

  private openExtras() {
    const docs = this.workflow.documents();
    const activeId = this.workflow.activeDocId();
    return this.extraIds()
      .filter((id) => id !== activeId)
      .map((id) => docs.find((d) => d.docId === id))
      .filter((d) => d !== undefined);
  }

  private summary(
    doc: { docId: string; workflowId: string | null; name: string; dirty: boolean; graph: { nodes: unknown[]; connections: unknown[] } },
    active: boolean,
  ): ContextDocument {
    return {
      docId: doc.docId,
      workflowId: doc.workflowId,
      name: doc.name,
      nodes: doc.graph.nodes.length,
      connections: doc.graph.connections.length,
      active,
      dirty: doc.dirty,
    };
  }
}
