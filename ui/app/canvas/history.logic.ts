/**
 * Undo/redo bookkeeping for the active document. Graphs are immutable and replaced on every edit, so the stacks
 * keep references to earlier graphs rather than copies: 100 steps of a large graph cost little more than the
 * nodes that actually changed.
 */
import type { WorkflowGraph } from '../workflow/logic';

export const HISTORY_LIMIT = 100;
export const HISTORY_MERGE_MS = 400;

export class HistoryCore {
  undoStack: WorkflowGraph[] = [];
  redoStack: WorkflowGraph[] = [];
  private docId: string | null | undefined = undefined;
  private tracked: WorkflowGraph | null = null;
  private lastChangeAt = -Infinity;
  /** The graph undo or redo just wrote; seeing it again is that write, not a new edit. */
  private applying: WorkflowGraph | null = null;
  private boundaryPending = false;

  /** Records what the store shows now; `now` in milliseconds. */
  observe(docId: string | null, graph: WorkflowGraph, now: number): void {
    if (this.docId !== undefined && docId !== this.docId) {
      this.undoStack = [];
      this.redoStack = [];
      this.docId = docId;
      this.tracked = graph;
      this.lastChangeAt = -Infinity;
      this.boundaryPending = false;
      this.applying = null;
      return;
    }
    if (this.docId === undefined || this.tracked === null) {
      this.docId = docId;
      this.tracked = graph;
      return;
    }
    if (this.applying !== null) {
      const own = this.applying === graph;
      this.applying = null;
      if (own) {
        this.tracked = graph;
        return;
      }
    }
    if (graph === this.tracked) return;
    const previous = this.tracked;
    this.tracked = graph;
    const merge = !this.boundaryPending && this.undoStack.length > 0 && now - this.lastChangeAt < HISTORY_MERGE_MS;
    if (!merge) push(this.undoStack, previous);
    this.boundaryPending = false;
    this.lastChangeAt = now;
    this.redoStack = [];
  }

  /** The graph to write for an undo of `current`, or null when there is nothing to undo. */
  undo(current: WorkflowGraph): WorkflowGraph | null {
    return this.step(this.undoStack, this.redoStack, current);
  }

  redo(current: WorkflowGraph): WorkflowGraph | null {
    return this.step(this.redoStack, this.undoStack, current);
  }

  /** Puts back the stacks when the store refused the write (a read-only document). */
  revert(kind: 'undo' | 'redo', written: WorkflowGraph, current: WorkflowGraph): void {
    const [from, to] = kind === 'undo' ? [this.undoStack, this.redoStack] : [this.redoStack, this.undoStack];
    if (to[to.length - 1] === current) to.pop();
    from.push(written);
    this.applying = null;
    this.tracked = current;
  }

  private step(from: WorkflowGraph[], to: WorkflowGraph[], current: WorkflowGraph): WorkflowGraph | null {
    const target = from.pop();
    if (!target) return null;
    push(to, current);
    this.applying = target;
    this.tracked = target;
    this.lastChangeAt = -Infinity;
    return target;
  }

  /** The next recorded change starts a new entry even inside the merge window. */
  boundaryOnce(): void {
    this.boundaryPending = true;
  }
}

function push(stack: WorkflowGraph[], graph: WorkflowGraph): void {
  stack.push(graph);
  if (stack.length > HISTORY_LIMIT) stack.splice(0, stack.length - HISTORY_LIMIT);
}
