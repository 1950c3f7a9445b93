import { computed, signal } from '@angular/core';
import {
  UNTITLED_WORKFLOW_NAME,
  composeWorkflowSpec,
  createNode,
  emptyGraph,
  findCatalogEntry,
  newDocId,
  newWorkflowId,
  type CanvasDocumentStore,
  type GraphConnection,
  type NodePosition,
  type WorkflowGraph,
  type WorkflowNode,
  type WorkflowSpec,
} from '../../workflow';
import { addConnectionTo, insertInto, moveNodesIn, removeConnectionsFrom, removeNodeFrom } from '../graph-edits.logic';

export interface MemoryDocument {
  docId: string;
  name: string;
  graph: WorkflowGraph;
  readOnly: boolean;
  dirty: boolean;
}

/** A document store in memory for canvas tests: no library beyond a list, nothing persisted. */
export class MemoryCanvasDocumentStore implements CanvasDocumentStore {
  private readonly docs = signal<MemoryDocument[]>([]);
  private readonly active = signal<string | null>(null);
  private readonly saved = signal<WorkflowSpec[]>([]);

  readonly documents = this.docs.asReadonly();
  readonly library = this.saved.asReadonly();
  readonly activeDocId = this.active.asReadonly();
  readonly activeDoc = computed(() => this.docs().find((d) => d.docId === this.active()) ?? null);
  readonly graph = computed(() => this.activeDoc()?.graph ?? EMPTY);
  readonly activeReadOnly = computed(() => this.activeDoc()?.readOnly ?? false);
  /** Every replaced graph, for tests that count store calls. */
  writes = 0;

  constructor(graph: WorkflowGraph = emptyGraph()) {
    this.open(graph);
  }

  /** Opens a document and makes it active; answers its id. */
  open(graph: WorkflowGraph = emptyGraph(), options: { readOnly?: boolean; name?: string } = {}): string {
    const docId = newDocId();
    this.docs.update((d) => [
      ...d,
      { docId, name: options.name ?? UNTITLED_WORKFLOW_NAME, graph, readOnly: !!options.readOnly, dirty: false },
    ]);
    this.active.set(docId);
    return docId;
  }

  activate(docId: string): void {
    if (this.docs().some((d) => d.docId === docId)) this.active.set(docId);
  }

  /** The one step every edit goes through: the same graph object changes nothing. */
  private edit(change: (graph: WorkflowGraph) => WorkflowGraph): boolean {
    const doc = this.activeDoc();
    if (!doc || doc.readOnly) return false;
    const next = change(doc.graph);
    if (next === doc.graph) return false;
    this.writes += 1;
    this.docs.update((list) => list.map((d) => (d.docId === doc.docId ? { ...d, graph: next, dirty: true } : d)));
    return true;
  }

  addNodeFromCatalog(entryId: string, position: NodePosition): WorkflowNode | null {
    const entry = findCatalogEntry(entryId);
    if (!entry) return null;
    const node = createNode(entry, position);
    return this.edit((g) => ({ nodes: [...g.nodes, node], connections: g.connections })) ? node : null;
  }

  moveNodes(positions: ReadonlyMap<string, NodePosition>): void {
    this.edit((g) => moveNodesIn(g, positions));
  }

  removeNode(nodeId: string): void {
    this.edit((g) => removeNodeFrom(g, nodeId));
  }

  addConnection(outputId: string, inputId: string): GraphConnection | null {
    let added: GraphConnection | null = null;
    this.edit((g) => {
      const result = addConnectionTo(g, outputId, inputId);
      if (!result) return g;
      added = result.connection;
      return result.graph;
    });
    return added;
  }

  removeConnection(connectionId: string): void {
    this.edit((g) => removeConnectionsFrom(g, new Set([connectionId])));
  }

  replaceGraph(graph: WorkflowGraph): void {
    this.edit(() => graph);
  }

  insertNodes(nodes: WorkflowNode[], connections: GraphConnection[]): void {
    this.edit((g) => insertInto(g, nodes, connections));
  }

  exportActiveSpec(): WorkflowSpec | null {
    const doc = this.activeDoc();
    if (!doc) return null;
    return composeWorkflowSpec({
      id: newWorkflowId(),
      name: doc.name,
      graph: structuredClone(doc.graph),
      savedAt: new Date().toISOString(),
    });
  }

  async saveNewSpecToLibrary(spec: WorkflowSpec): Promise<WorkflowSpec | null> {
    const taken = this.saved().some((s) => s.id === spec.id);
    const stored: WorkflowSpec = {
      ...structuredClone(spec),
      id: taken ? newWorkflowId() : spec.id,
      version: 1,
      savedAt: new Date().toISOString(),
    };
    this.saved.update((list) => [stored, ...list]);
    return stored;
  }
}

const EMPTY: WorkflowGraph = emptyGraph();
