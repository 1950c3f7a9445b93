import { Injectable, inject, signal } from '@angular/core';
import { WorkflowService, type WorkflowGraph } from '../workflow';

/** One assistant turn's canvas edit: the graph before it and a label per change. */
export interface AiEdit {
  id: string;
  docId: string;
  request: string;
  before: WorkflowGraph;
  ops: string[];
  startedAt: number;
}

let editCounter = 0;

/**
 * Wraps each assistant turn that may change the canvas: the graph is copied before the turn, each change is
 * labelled, and afterwards the user reverts or keeps it. Restoring replaces the whole graph through the store,
 * so undo history records it (Ctrl+Z after Revert brings the edit back). Only the canvas is restored.
 */
@Injectable({ providedIn: 'root' })
export class AiEditSession {
  private readonly workflow = inject(WorkflowService);
  private readonly pending = signal<AiEdit | null>(null);
  private active: AiEdit | null = null;

  /** The last committed edit awaiting Revert or Keep. */
  readonly pendingReview = this.pending.asReadonly();

  begin(request: string): AiEdit {
    this.pending.set(null);
    editCounter += 1;
    const now = Date.now();
    this.active = {
      id: `ai-edit-${now.toString(36)}-${editCounter}`,
      docId: this.workflow.activeDocId() ?? '',
      request,
      before: structuredClone(this.workflow.graph()),
      ops: [],
      startedAt: now,
    };
    return this.active;
  }

  record(label: string): void {
    this.active?.ops.push(label);
  }

  /** The active edit's labels so far (empty without one). */
  activeOps(): readonly string[] {
    return this.active ? [...this.active.ops] : [];
  }

  commit(): void {
    const edit = this.active;
    this.active = null;
    if (edit && edit.ops.length > 0) this.pending.set(edit);
  }

  rollbackActive(): void {
    const edit = this.active;
    this.active = null;
    if (edit && edit.ops.length > 0) this.restore(edit);
  }

  revert(): void {
    const edit = this.pending();
    this.pending.set(null);
    if (edit) this.restore(edit);
  }

  keep(): void {
    this.pending.set(null);
  }

  private restore(edit: AiEdit): void {
    if (this.workflow.activeDocId() !== edit.docId) return;
    this.workflow.replaceGraph(structuredClone(edit.before));
  }
}
