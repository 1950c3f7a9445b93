import { Injectable, signal } from '@angular/core';

/** One canvas edit announced by the assistant or a run, so the node can light up while it is worked on. */
export interface CanvasEditEvent {
  nodeId: string;
  kind: 'created' | 'editing' | 'removed' | 'connected';
}

/**
 * The nodes being worked on right now, which the canvas outlines: the assistant marks what it creates, edits or
 * wires until its turn or plan playback ends, and a run marks each node while it executes. Each side clears only
 * its own marks, so the end of an assistant turn does not unmark a run it started.
 */
@Injectable({ providedIn: 'root' })
export class AgentStreamService {
  private readonly editing = signal<ReadonlySet<string>>(new Set());
  private readonly last = signal<CanvasEditEvent | null>(null);
  /** Ids marked by the assistant (through `emit`), as opposed to a run's `markEditing`. */
  private readonly assistantMarks = new Set<string>();
  private readonly runMarks = new Set<string>();

  readonly editingNodes = this.editing.asReadonly();
  readonly lastEvent = this.last.asReadonly();

  /** "created", "editing" and "connected" mark the node until the turn ends; "removed" unmarks it. */
  emit(event: CanvasEditEvent): void {
    this.last.set({ ...event });
    if (event.kind === 'removed') {
      this.assistantMarks.delete(event.nodeId);
      this.runMarks.delete(event.nodeId);
    } else {
      this.assistantMarks.add(event.nodeId);
    }
    this.publish();
  }

  markEditing(nodeId: string): void {
    this.runMarks.add(nodeId);
    this.publish();
  }

  clearEditing(nodeId: string): void {
    this.runMarks.delete(nodeId);
    this.publish();
  }

  isEditing(nodeId: string): boolean {
    return this.editing().has(nodeId);
  }

  /** Removes the assistant's marks; a run's own marks stay. */
  clearAssistantMarks(): void {
    this.assistantMarks.clear();
    this.publish();
  }

  /** Removes every mark (a run's end). */
  clearAll(): void {
    this.assistantMarks.clear();
    this.runMarks.clear();
    this.publish();
  }

  private publish(): void {
    const next = new Set([...this.assistantMarks, ...this.runMarks]);
    const current = this.editing();
    if (next.size === current.size && [...next].every((id) => current.has(id))) return;
    this.editing.set(next);
  }
}
