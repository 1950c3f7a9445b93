import { Injectable, computed, inject, signal } from '@angular/core';
import { ToastService } from '../frame';
import { newDocId, newWorkflowId } from './ids';
import {
  composeWorkflowSpec,
  emptyGraph,
  type EmbeddedWorkflow,
  type WorkflowGraph,
  type WorkflowSettings,
  type WorkflowSpec,
} from './workflow.model';

/** One open workflow document (a tab). */
export interface WorkflowDocument {
  docId: string;
  workflowId: string | null;
  name: string;
  description?: string;
  graph: WorkflowGraph;
  settings?: WorkflowSettings;
  subWorkflows?: Record<string, EmbeddedWorkflow>;
  dirty: boolean;
}

const UNTITLED = 'Untitled Workflow';

/**
 * Placeholder until the workflow store lands: the open documents live in memory (new, import, activate,
 * close, reorder work), but there is no library and no saving yet, so `saveActive` gives null and the
 * toolbar's save-dependent entries say "Not available yet".
 */
@Injectable({ providedIn: 'root' })
export class WorkflowService {
  /** False while this is the placeholder; the workflow store leaves it out or true. */
  readonly available: boolean = false;
  private readonly toast = inject(ToastService);

  private readonly docs = signal<WorkflowDocument[]>([]);
  private readonly activeId = signal<string | null>(null);
  private readonly libraryState = signal<WorkflowSpec[]>([]);

  readonly documents = this.docs.asReadonly();
  readonly activeDocId = this.activeId.asReadonly();
  readonly library = this.libraryState.asReadonly();
  readonly activeDoc = computed(() => this.docs().find((d) => d.docId === this.activeId()) ?? null);
  readonly activeName = computed(() => this.activeDoc()?.name ?? UNTITLED);
  readonly isDirty = computed(() => this.activeDoc()?.dirty ?? false);
  readonly activeGraph = computed(() => this.activeDoc()?.graph ?? emptyGraph());

  /** Set by the root: submits the active propose-only document for review. */
  proposeActive: (() => Promise<boolean>) | null = null;

  constructor() {
    this.newWorkflow();
  }

  newWorkflow(): void {
    this.append({ docId: newDocId(), workflowId: null, name: UNTITLED, graph: emptyGraph(), dirty: false });
  }

  importSpec(spec: Partial<WorkflowSpec>): void {
    const graph = spec.graph ?? emptyGraph();
    this.append({
      docId: newDocId(),
      workflowId: null,
      name: typeof spec.name === 'string' && spec.name.trim() ? spec.name : 'Imported Workflow',
      description: spec.description,
      graph: structuredClone(graph),
      settings: spec.settings ? structuredClone(spec.settings) : undefined,
      subWorkflows: spec.subWorkflows ? structuredClone(spec.subWorkflows) : undefined,
      dirty: true,
    });
  }

  activateDocument(docId: string): void {
    if (this.docs().some((d) => d.docId === docId)) this.activeId.set(docId);
  }

  closeDocument(docId: string): void {
    const docs = this.docs();
    const index = docs.findIndex((d) => d.docId === docId);
    if (index < 0) return;
    const rest = docs.filter((d) => d.docId !== docId);
    this.docs.set(rest);
    if (rest.length === 0) {
      this.activeId.set(null);
      this.newWorkflow();
      return;
    }
    if (this.activeId() === docId) this.activeId.set((rest[index - 1] ?? rest[index]).docId);
  }

  reorderDocuments(from: number, to: number): void {
    const docs = [...this.docs()];
    if (from === to || from < 0 || to < 0 || from >= docs.length || to >= docs.length) return;
    const [moved] = docs.splice(from, 1);
    docs.splice(to, 0, moved);
    this.docs.set(docs);
  }

  openWorkflow(workflowId: string): void {
    const open = this.docs().find((d) => d.workflowId === workflowId);
    if (open) {
      this.activeId.set(open.docId);
      return;
    }
    this.toast.error('Workflow not found', 'It may have been deleted.');
  }

  /** No workflow store yet: nothing is saved. */
  async saveActive(_reason: string = 'manual'): Promise<WorkflowSpec | null> {
    return null;
  }

  exportActiveSpec(): WorkflowSpec | null {
    const doc = this.activeDoc();
    if (!doc) return null;
    return composeWorkflowSpec({
      id: doc.workflowId ?? newWorkflowId(),
      name: doc.name,
      description: doc.description,
      graph: doc.graph,
      settings: doc.settings,
      savedAt: new Date().toISOString(),
      subWorkflows: doc.subWorkflows,
    });
  }

  private append(doc: WorkflowDocument): void {
    this.docs.update((docs) => [...docs, doc]);
    this.activeId.set(doc.docId);
  }
}
