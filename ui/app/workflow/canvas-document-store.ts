import type { Signal } from '@angular/core';
import type { GraphConnection, NodePosition, WorkflowGraph, WorkflowNode, WorkflowSpec } from './workflow.model';

/**
 * What the canvas, history, clipboard and extract need of the workflow store; the workflow service implements
 * it and the root binds it for the canvas. Every edit is one call that replaces the active graph (never mutates
 * it) and marks the document unsaved; edits of a read-only document are ignored.
 */
export interface CanvasDocumentStore {
  /** Id of the active document (tab), or null. */
  readonly activeDocId: Signal<string | null>;
  /** The active document's graph (an empty graph when none). */
  readonly graph: Signal<WorkflowGraph>;
  /** Whether the active document is a read-only preview. */
  readonly activeReadOnly: Signal<boolean>;
  addNodeFromCatalog(entryId: string, position: NodePosition): WorkflowNode | null;
  moveNodes(positions: ReadonlyMap<string, NodePosition>): void;
  removeNode(nodeId: string): void;
  addConnection(outputId: string, inputId: string): GraphConnection | null;
  removeConnection(connectionId: string): void;
  replaceGraph(graph: WorkflowGraph): void;
  insertNodes(nodes: WorkflowNode[], connections: GraphConnection[]): void;
  /** The active document as a spec (with its sub-workflow snapshots), or null. */
  exportActiveSpec(): WorkflowSpec | null;
  /** Stores a new library workflow; the stored spec, or null after the store showed its own failure. */
  saveNewSpecToLibrary(spec: WorkflowSpec): Promise<WorkflowSpec | null>;
}
