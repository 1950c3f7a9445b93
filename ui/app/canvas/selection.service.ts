import { Injectable, computed, inject, signal } from '@angular/core';
import type { NodePosition, WorkflowNode } from '../workflow';
import { CanvasStateService } from './canvas-state.service';
import { CANVAS_DOCUMENT_STORE } from './document-store';
import { LayoutService } from './layout.service';

/** The selected nodes or connections of the active graph (never both at once). */
@Injectable({ providedIn: 'root' })
export class SelectionService {
  private readonly store = inject(CANVAS_DOCUMENT_STORE);
  private readonly canvasState = inject(CanvasStateService);
  private readonly layout = inject(LayoutService);
  private readonly nodeIds = signal<ReadonlySet<string>>(new Set());
  private readonly connectionIds = signal<ReadonlySet<string>>(new Set());

  readonly selectedNodeIds = this.nodeIds.asReadonly();
  readonly selectedConnectionIds = this.connectionIds.asReadonly();
  readonly selectedNodeId = computed(() => {
    for (const id of this.nodeIds()) return id;
    return null;
  });
  /** Selected nodes of the active graph in graph order; ids no longer in the graph are skipped. */
  readonly selectedNodes = computed<WorkflowNode[]>(() => {
    const ids = this.nodeIds();
    return ids.size === 0 ? [] : this.store.graph().nodes.filter((n) => ids.has(n.id));
  });
  readonly selectedNode = computed(() => {
    const nodes = this.selectedNodes();
    return this.nodeIds().size === 1 && nodes.length === 1 ? nodes[0]! : null;
  });

  selectNode(id: string, additive = false): void {
    this.connectionIds.set(new Set());
    if (!additive) {
      this.nodeIds.set(new Set([id]));
      return;
    }
    const next = new Set(this.nodeIds());
    if (next.has(id)) next.delete(id);
    else next.add(id);
    this.nodeIds.set(next);
  }

  setNodes(ids: Iterable<string>): void {
    this.connectionIds.set(new Set());
    this.nodeIds.set(new Set(ids));
  }

  selectConnection(id: string): void {
    this.selectConnections([id]);
  }

  selectConnections(ids: Iterable<string>): void {
    this.nodeIds.set(new Set());
    this.connectionIds.set(new Set(ids));
  }

  selectAll(): void {
    this.setNodes(this.store.graph().nodes.map((n) => n.id));
  }

  deselect(): void {
    this.clear();
  }

  clear(): void {
    this.nodeIds.set(new Set());
    this.connectionIds.set(new Set());
  }

  moveNodes(positions: ReadonlyMap<string, NodePosition>): void {
    if (positions.size > 0) this.store.moveNodes(positions);
  }

  /** Lays out the active graph in layers (snapped when snapping is on) in one graph change. */
  arrangeNodes(): void {
    const graph = this.store.graph();
    if (graph.nodes.length === 0) return;
    const positions = this.layout.layeredLayout(graph);
    if (this.canvasState.gridSnap()) {
      for (const [id, p] of positions) positions.set(id, this.canvasState.snapPosition(p));
    }
    this.store.moveNodes(positions);
  }
}
