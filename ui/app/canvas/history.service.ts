import { Injectable, computed, effect, inject, signal, untracked } from '@angular/core';
import { CANVAS_DOCUMENT_STORE } from './document-store';
import { HistoryCore } from './history.logic';

/** Time source of the merge window; tests give their own. */
export const historyClock = { now: () => Date.now() };

/**
 * Undo and redo of the active document without any editor recording anything: it watches the active graph
 * (several edits in one turn are one change) and writes earlier graphs back through the store.
 */
@Injectable({ providedIn: 'root' })
export class HistoryService {
  private readonly store = inject(CANVAS_DOCUMENT_STORE);
  private readonly core = new HistoryCore();
  private readonly version = signal(0);

  readonly canUndo = computed(() => (this.version(), this.core.undoStack.length > 0));
  readonly canRedo = computed(() => (this.version(), this.core.redoStack.length > 0));

  constructor() {
    effect(() => {
      const docId = this.store.activeDocId();
      const graph = this.store.graph();
      untracked(() => this.observeNow(docId, graph));
    });
  }

  private observeNow(docId: string | null, graph: ReturnType<typeof this.store.graph>): void {
    this.core.observe(docId, graph, historyClock.now());
    this.version.update((v) => v + 1);
  }

  /** Brings the record up to date with the store (the effect does this on its own after each turn). */
  sync(): void {
    this.observeNow(this.store.activeDocId(), this.store.graph());
  }

  undo(): void {
    this.apply('undo');
  }

  redo(): void {
    this.apply('redo');
  }

  boundaryOnce(): void {
    this.sync();
    this.core.boundaryOnce();
  }

  /** Stacks' sizes, for tests and the benchmark. */
  get depth(): { undo: number; redo: number } {
    return { undo: this.core.undoStack.length, redo: this.core.redoStack.length };
  }

  private apply(kind: 'undo' | 'redo'): void {
    // Edits made earlier in this turn are recorded first, so undo never skips them.
    this.sync();
    const current = this.store.graph();
    const target = kind === 'undo' ? this.core.undo(current) : this.core.redo(current);
    if (!target) return;
    this.store.replaceGraph(target);
    if (this.store.graph() !== target) this.core.revert(kind, target, current);
    this.sync();
  }
}
