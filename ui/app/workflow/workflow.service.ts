import { DestroyRef, Injectable, computed, effect, inject, signal } from '@angular/core';
import { ConfirmDialogService, ToastService } from '../frame';
import { SettingsService } from '../settings';
import { PreferenceStore, USAGE_COUNTERS, counterName } from '../shell';
import { ATTACHED_SKILL_SYNC } from './attached-skills';
import type { CanvasDocumentStore } from './canvas-document-store';
import { newDocId, newWorkflowId } from './ids';
import { createNode, findCatalogEntry } from './node-catalog';
import { checkWorkflowSpecShape } from './spec-shape';
import { StorageService, type VersionTrigger, type WorkflowVersion } from './storage.service';
import { WorkflowVersionService } from './workflow-version.service';
import {
  activeAfterClose,
  addConnectionIn,
  insertNodesIn,
  isOpenWorkflowsLayout,
  mergeSettings,
  moveNodesIn,
  needsName,
  openWorkflowsLayout,
  positionMap,
  putFirst,
  removeConnectionIn,
  removeNodeIn,
  reorderList,
  sortLibrary,
  specOfDocument,
  updateNodeDataIn,
  updateNodeIn,
  updateNodePortsIn,
  withEmbeddedClosure,
  type OpenWorkflowsLayout,
  type WorkflowDocument,
} from './workflow-service.logic';
import {
  IMPORTED_WORKFLOW_NAME,
  UNTITLED_WORKFLOW_NAME,
  emptyGraph,
  type EmbeddedWorkflow,
  type GraphConnection,
  type NodePort,
  type NodePosition,
  type WorkflowGraph,
  type WorkflowNode,
  type WorkflowSettings,
  type WorkflowSpec,
} from './workflow.model';

/** Autosave runs this long after the last relevant change. */
export const AUTOSAVE_DELAY_MS = 2000;

/** Longest name the name prompts accept. */
export const WORKFLOW_NAME_MAX_LENGTH = 80;

/** Layout key of the tabs to reopen at the next start. */
export const OPEN_WORKFLOWS_KEY = 'openWorkflows';

export type SaveTrigger = 'manual' | 'autosave';
export type RestoreCollision = 'ask' | 'skip' | 'replace';
export type RestoreOutcome = 'kept-local' | 'failed' | 'replaced' | 'restored';

const EMPTY_GRAPH: WorkflowGraph = emptyGraph();
const STORAGE_WRITE_FAILED = 'The workflow could not be written to storage.';

function sameLayout(a: OpenWorkflowsLayout, b: OpenWorkflowsLayout): boolean {
  return (
    a.activeWorkflowId === b.activeWorkflowId &&
    a.workflowIds.length === b.workflowIds.length &&
    a.workflowIds.every((id, i) => id === b.workflowIds[i])
  );
}

function copySubs(subs: Record<string, EmbeddedWorkflow> | undefined): Record<string, EmbeddedWorkflow> | undefined {
  return subs === undefined ? undefined : structuredClone(subs);
}

/**
 * The store of the workflows being edited: the open documents (one per tab), the active one, and the saved
 * library of the current owner. Every edit anywhere is one call here that replaces the active graph and marks
 * the document unsaved; saves write a spec to the browser database and record a version.
 */
@Injectable({ providedIn: 'root' })
export class WorkflowService implements CanvasDocumentStore {
  /** The toolbar enables the store's entries when this is true. */
  readonly available: boolean = true;

  private readonly storage = inject(StorageService);
  private readonly versions = inject(WorkflowVersionService);
  private readonly toast = inject(ToastService);
  private readonly confirm = inject(ConfirmDialogService);
  private readonly settings = inject(SettingsService);
  private readonly counters = inject(USAGE_COUNTERS);
  private readonly preferences = inject(PreferenceStore);
  private readonly syncSkills = inject(ATTACHED_SKILL_SYNC, { optional: true });

  private readonly docs = signal<WorkflowDocument[]>([]);
  private readonly activeId = signal<string | null>(null);
  private readonly libraryState = signal<WorkflowSpec[]>([]);
  private readonly libraryLoadedState = signal(false);
  private readonly started = signal(false);
  private autosaveTimer: ReturnType<typeof setTimeout> | null = null;
  /** Saves in flight per document: a second save of the same document waits for the first. */
  private readonly saving = new Map<string, Promise<unknown>>();
  private readonly startup: Promise<void>;

  /** Open documents in tab order. */
  readonly documents = this.docs.asReadonly();
  readonly activeDocId = this.activeId.asReadonly();
  /** Saved specs of the current owner, newest `savedAt` first. */
  readonly library = this.libraryState.asReadonly();
  /** True once the first library read finished (also after a failed one). */
  readonly libraryLoaded = this.libraryLoadedState.asReadonly();
  readonly activeDoc = computed(() => this.docs().find((d) => d.docId === this.activeId()) ?? null);
  readonly graph = computed(() => this.activeDoc()?.graph ?? EMPTY_GRAPH);
  /** The same as `graph`. */
  readonly activeGraph = this.graph;
  readonly activeName = computed(() => this.activeDoc()?.name ?? UNTITLED_WORKFLOW_NAME);
  readonly isDirty = computed(() => this.activeDoc()?.dirty ?? false);
  readonly activeReadOnly = computed(() => this.activeDoc()?.readOnly ?? false);

  /** Set by the root: submits the active propose-only document for review and answers whether it went out. */
  proposeActive: (() => Promise<boolean>) | null = null;

  private readonly layout = computed(() => openWorkflowsLayout(this.docs(), this.activeId()), { equal: sameLayout });

  constructor() {
    // One empty tab from the first moment; the tabs of the last run replace it once the library is read.
    this.newWorkflow();
    this.startup = this.start();

    effect(() => {
      if (this.started()) this.preferences.save(OPEN_WORKFLOWS_KEY, this.layout());
    });
    effect(() => this.scheduleAutosave(this.settings.autosaveEnabled(), this.activeDoc()));
    inject(DestroyRef).onDestroy(() => this.clearAutosave());
  }

  /** Resolves once the library is read and the last run's tabs are reopened. */
  whenStarted(): Promise<void> {
    return this.startup;
  }

  // Documents

  newWorkflow(): void {
    this.append(this.blankDocument());
  }

  openWorkflow(workflowId: string): void {
    const open = this.docs().find((d) => d.workflowId === workflowId);
    if (open) {
      this.activeId.set(open.docId);
      return;
    }
    const spec = this.libraryState().find((s) => s.id === workflowId);
    if (!spec) {
      this.toast.error('Workflow not found', 'It may have been deleted.');
      return;
    }
    this.append(this.documentOf(spec, { workflowId: spec.id, dirty: false }));
  }

  activateDocument(docId: string): void {
    if (this.docs().some((d) => d.docId === docId)) this.activeId.set(docId);
  }

  /** Removes a document without asking (callers confirm first); the last one closed leaves a new empty one. */
  closeDocument(docId: string): void {
    const docs = this.docs();
    if (!docs.some((d) => d.docId === docId)) return;
    const next = activeAfterClose(
      docs.map((d) => d.docId),
      this.activeId(),
      docId,
    );
    this.docs.set(docs.filter((d) => d.docId !== docId));
    if (next === null) {
      this.activeId.set(null);
      this.newWorkflow();
    } else {
      this.activeId.set(next);
    }
  }

  closeAllDocuments(): void {
    this.docs.set([]);
    this.activeId.set(null);
    this.newWorkflow();
  }

  reorderDocuments(from: number, to: number): void {
    const next = reorderList(this.docs(), from, to);
    if (next) this.docs.set(next);
  }

  /** Re-reads the library, for example after the active owner changed. */
  async reloadLibrary(): Promise<void> {
    await this.loadLibrary();
  }

  /**
   * Opens a spec from outside (a file, a template, a paste) as a new unsaved document. The value is checked for
   * shape first: one that is not a workflow throws a sentence naming the first problem, and nothing opens.
   */
  importSpec(spec: unknown): void {
    const checked = checkWorkflowSpecShape(spec);
    if (!checked.ok) throw new Error(checked.message);
    const value = checked.spec;
    const name = typeof value.name === 'string' && value.name.trim() !== '' ? value.name : IMPORTED_WORKFLOW_NAME;
    this.append(this.documentOf({ ...value, name }, { workflowId: null, dirty: true }));
  }

  openRunSnapshot(graph: WorkflowGraph, name: string, snapshots?: Record<string, EmbeddedWorkflow>): void {
    this.append({
      ...this.blankDocument(),
      name,
      graph: structuredClone(graph),
      subWorkflows: copySubs(snapshots),
      preferEmbeddedWorkflows: true,
    });
  }

  openVersionSnapshot(spec: WorkflowSpec): void {
    const when = new Date(spec.savedAt);
    const label = Number.isNaN(when.getTime()) ? spec.savedAt : when.toLocaleString();
    this.append(this.documentOf({ ...spec, name: `${spec.name} - version ${label}` }, { workflowId: null, dirty: false, readOnly: true }));
  }

  openDeployedSpec(spec: WorkflowSpec, mode: 'read-only' | 'propose'): void {
    const open = this.docs().find((d) => d.workflowId === spec.id && (mode === 'read-only' ? d.readOnly === true : d.proposeOnly === true));
    if (open) {
      this.activeId.set(open.docId);
      return;
    }
    this.append(
      this.documentOf(spec, {
        workflowId: spec.id,
        dirty: false,
        ...(mode === 'read-only' ? { readOnly: true } : { proposeOnly: true }),
      }),
    );
  }

  openEmbeddedSnapshot(embedded: EmbeddedWorkflow): void {
    this.append({
      ...this.blankDocument(),
      name: `${embedded.name} - embedded snapshot`,
      description: embedded.description ?? '',
      graph: structuredClone(embedded.graph),
      settings: embedded.settings ? structuredClone(embedded.settings) : {},
      readOnly: true,
    });
  }

  // Library

  /** Saves the active document into the library; the saved spec, or null (every failure shows its toast). */
  async saveActive(trigger: SaveTrigger = 'manual'): Promise<WorkflowSpec | null> {
    const doc = this.activeDoc();
    if (!doc) return null;
    const before = this.saving.get(doc.docId) ?? Promise.resolve();
    const run = before.then(() => this.saveDocument(doc.docId, trigger));
    const settled = run.catch(() => null);
    this.saving.set(doc.docId, settled);
    void settled.then(() => {
      if (this.saving.get(doc.docId) === settled) this.saving.delete(doc.docId);
    });
    return run;
  }

  /** Stores a spec as a new library workflow without opening it (extract, templates); the stored spec or null. */
  async saveNewSpecToLibrary(spec: WorkflowSpec): Promise<WorkflowSpec | null> {
    const library = this.libraryState();
    const id = library.some((s) => s.id === spec.id) ? newWorkflowId() : spec.id;
    const base: WorkflowSpec = { ...structuredClone(spec), id, version: 1, savedAt: new Date().toISOString() };
    const stored = withEmbeddedClosure(base, library, spec.subWorkflows, false);
    try {
      await this.storage.saveWorkflow(stored);
    } catch {
      this.toast.error('Save failed', STORAGE_WRITE_FAILED);
      return null;
    }
    this.libraryState.update((l) => putFirst(l, stored));
    await this.recordVersionQuietly(stored, 'manual');
    return stored;
  }

  /** Restores a spec from the cloud backup into the library. */
  async restoreSpec(spec: WorkflowSpec, collision: RestoreCollision = 'ask'): Promise<RestoreOutcome> {
    const existed = this.libraryState().some((s) => s.id === spec.id);
    if (existed) {
      if (collision === 'skip') return 'kept-local';
      if (collision === 'ask') {
        const replace = await this.confirm.confirm({
          title: 'Replace the local copy?',
          message: `"${spec.name}" is already in your library. Restoring replaces it with the copy from the cloud. Its version history is kept, so you can go back.`,
          confirmLabel: 'Replace',
          cancelLabel: 'Keep local',
          tone: 'danger',
        });
        if (!replace) return 'kept-local';
      }
    }
    const base: WorkflowSpec = { ...structuredClone(spec), version: 1, savedAt: new Date().toISOString() };
    const stored = withEmbeddedClosure(base, this.libraryState(), spec.subWorkflows, true);
    try {
      await this.storage.saveWorkflow(stored);
    } catch {
      this.toast.error('Restore failed', STORAGE_WRITE_FAILED);
      return 'failed';
    }
    this.libraryState.update((l) => putFirst(l, stored));
    this.loadIntoOpenDocuments(stored);
    await this.recordVersionQuietly(stored, 'restore');
    return existed ? 'replaced' : 'restored';
  }

  /** Deletes a saved workflow; its open tabs stay, as unsaved documents without a workflow id. */
  async removeFromLibrary(workflowId: string): Promise<void> {
    try {
      await this.storage.removeWorkflow(workflowId);
    } catch {
      this.toast.error('Delete failed', 'The workflow could not be removed from storage.');
      return;
    }
    this.libraryState.update((l) => l.filter((s) => s.id !== workflowId));
    await this.versions.deleteForWorkflow(workflowId).catch(() => undefined);
    await this.storage.removeBackupState(workflowId).catch(() => undefined);
    this.docs.update((docs) => docs.map((d) => (d.workflowId === workflowId ? { ...d, workflowId: null, dirty: true } : d)));
  }

  /** Renames a saved workflow in place; the new name, or null. */
  async renameInLibrary(workflowId: string, name: string): Promise<string | null> {
    const trimmed = name.trim();
    const current = this.libraryState().find((s) => s.id === workflowId);
    if (trimmed === '' || !current) return null;
    if (current.name === trimmed) return trimmed;
    const renamed: WorkflowSpec = { ...current, name: trimmed, savedAt: new Date().toISOString() };
    try {
      await this.storage.saveWorkflow(renamed);
    } catch {
      this.toast.error('Rename failed', 'The workflow could not be renamed.');
      return null;
    }
    this.libraryState.update((l) => l.map((s) => (s.id === workflowId ? renamed : s)));
    this.docs.update((docs) => docs.map((d) => (d.workflowId === workflowId ? { ...d, name: trimmed } : d)));
    await this.recordVersionQuietly(renamed, 'manual');
    return trimmed;
  }

  /** Makes a recorded version the current saved workflow, keeping a safety copy of what it replaces. */
  async restoreVersion(version: WorkflowVersion): Promise<boolean> {
    const current = this.libraryState().find((s) => s.id === version.workflowId);
    if (!current) return false;
    await this.recordVersionQuietly(current, 'manual');
    const restored: WorkflowSpec = { ...structuredClone(version.spec), id: version.workflowId, savedAt: new Date().toISOString() };
    try {
      await this.storage.saveWorkflow(restored);
      await this.versions.recordSave(restored, 'restore');
    } catch {
      this.toast.error('Restore failed', 'The selected workflow version could not be restored.');
      return false;
    }
    this.libraryState.update((l) => putFirst(l, restored));
    this.loadIntoOpenDocuments(restored);
    return true;
  }

  /**
   * The active document as a spec (a fresh id for a never-saved one, every time); nothing is stored. Attached
   * skills are brought up to date from the library in the copy, here and in every embedded graph; the
   * editor's graph keeps its snapshots.
   */
  exportActiveSpec(): WorkflowSpec | null {
    const doc = this.activeDoc();
    if (!doc) return null;
    const spec = specOfDocument(doc, doc.workflowId ?? newWorkflowId(), new Date().toISOString(), { trimName: false });
    const sync = this.syncSkills;
    if (sync) sync(spec.graph);
    const exported = withEmbeddedClosure(spec, this.libraryState(), doc.subWorkflows, doc.preferEmbeddedWorkflows === true);
    if (sync) for (const sub of Object.values(exported.subWorkflows ?? {})) sync(sub.graph);
    return exported;
  }

  // Edits of the active document (ignored without one, or when it is read-only)

  renameActive(name: string): void {
    this.editDocument((d) => (d.name === name ? d : { ...d, name }));
  }

  describeActive(description: string): void {
    this.editDocument((d) => (d.description === description ? d : { ...d, description }));
  }

  updateSettings(partial: Partial<WorkflowSettings>): void {
    this.editDocument((d) => ({ ...d, settings: mergeSettings(d.settings, partial) }));
  }

  /** Adds a node made from a catalog entry; the node, or null for an unknown entry or a read-only document. */
  addNodeFromCatalog(entryId: string, position: NodePosition): WorkflowNode | null {
    const entry = findCatalogEntry(entryId);
    const doc = this.activeDoc();
    if (!entry || !doc || doc.readOnly) return null;
    const node = createNode(entry, position);
    this.counters.count(counterName('node.created', node.kind));
    this.editGraph((g) => ({ nodes: [...g.nodes, node], connections: g.connections }));
    return node;
  }

  moveNodes(positions: ReadonlyMap<string, NodePosition> | Readonly<Record<string, NodePosition>>): void {
    const map = positionMap(positions);
    this.editGraph((g) => moveNodesIn(g, map));
  }

  removeNode(nodeId: string): void {
    this.editGraph((g) => removeNodeIn(g, nodeId));
  }

  updateNode(nodeId: string, partial: Partial<WorkflowNode>): void {
    this.editGraph((g) => updateNodeIn(g, nodeId, partial));
  }

  updateNodeData(nodeId: string, partial: Record<string, unknown>): void {
    this.editGraph((g) => updateNodeDataIn(g, nodeId, partial));
  }

  updateNodePorts(nodeId: string, ports: NodePort[]): void {
    this.editGraph((g) => updateNodePortsIn(g, nodeId, ports));
  }

  addConnection(outputId: string, inputId: string): GraphConnection | null {
    let added: GraphConnection | null = null;
    this.editGraph((g) => {
      const result = addConnectionIn(g, outputId, inputId);
      if (!result) return g;
      added = result.connection;
      return result.graph;
    });
    return added;
  }

  removeConnection(connectionId: string): void {
    this.editGraph((g) => removeConnectionIn(g, connectionId));
  }

  replaceGraph(graph: WorkflowGraph): void {
    this.editGraph(() => graph);
  }

  insertNodes(nodes: WorkflowNode[], connections: GraphConnection[]): void {
    this.editGraph((g) => insertNodesIn(g, nodes, connections));
  }

  // Internals

  private blankDocument(): WorkflowDocument {
    return {
      docId: newDocId(),
      workflowId: null,
      name: UNTITLED_WORKFLOW_NAME,
      description: '',
      graph: emptyGraph(),
      settings: {},
      dirty: false,
    };
  }

  private documentOf(
    spec: Pick<WorkflowSpec, 'name' | 'description' | 'graph' | 'settings' | 'subWorkflows'>,
    fields: Pick<WorkflowDocument, 'workflowId' | 'dirty'> & Partial<WorkflowDocument>,
  ): WorkflowDocument {
    const doc: WorkflowDocument = {
      docId: newDocId(),
      name: spec.name,
      description: spec.description ?? '',
      graph: structuredClone(spec.graph),
      settings: spec.settings ? structuredClone(spec.settings) : {},
      ...fields,
    };
    const subs = copySubs(spec.subWorkflows);
    if (subs) doc.subWorkflows = subs;
    return doc;
  }

  private append(doc: WorkflowDocument): void {
    this.docs.update((docs) => [...docs, doc]);
    this.activeId.set(doc.docId);
  }

  private replaceDocument(docId: string, change: (doc: WorkflowDocument) => WorkflowDocument): void {
    this.docs.update((docs) => docs.map((d) => (d.docId === docId ? change(d) : d)));
  }

  /** The one step of every edit: the same document back changes nothing; anything else marks it unsaved. */
  private editDocument(change: (doc: WorkflowDocument) => WorkflowDocument): boolean {
    const doc = this.activeDoc();
    if (!doc || doc.readOnly) return false;
    const next = change(doc);
    if (next === doc) return false;
    this.replaceDocument(doc.docId, () => ({ ...next, dirty: true }));
    return true;
  }

  private editGraph(change: (graph: WorkflowGraph) => WorkflowGraph): boolean {
    return this.editDocument((d) => {
      const graph = change(d.graph);
      return graph === d.graph ? d : { ...d, graph };
    });
  }

  private async saveDocument(docId: string, trigger: SaveTrigger): Promise<WorkflowSpec | null> {
    let doc = this.docs().find((d) => d.docId === docId);
    if (!doc) return null;
    if (doc.readOnly) {
      this.toast.warning('Preview is read-only', 'Restore this version to make it the current editable workflow.');
      return null;
    }
    if (doc.proposeOnly) {
      if (this.proposeActive) {
        const sent = await this.proposeActive().catch(() => false);
        if (sent) this.replaceDocument(docId, (d) => ({ ...d, dirty: false }));
      } else {
        this.toast.warning(
          'Submit for review',
          'This change is submitted for review rather than saved locally, and this build cannot submit one. Update the app and try again.',
        );
      }
      return null;
    }
    if (needsName(doc)) {
      const answer = await this.confirm.prompt({
        title: 'Name your workflow',
        message: 'Give this workflow a name so you can find it later.',
        confirmLabel: 'Save',
        cancelLabel: 'Cancel',
        label: 'Workflow name',
        placeholder: UNTITLED_WORKFLOW_NAME,
        maxLength: WORKFLOW_NAME_MAX_LENGTH,
        initialValue: doc.name.trim() === UNTITLED_WORKFLOW_NAME ? '' : doc.name,
        required: false,
      });
      if (answer === null) return null;
      const name = answer.trim() === '' ? UNTITLED_WORKFLOW_NAME : answer.trim();
      this.replaceDocument(docId, (d) => ({ ...d, name }));
      doc = this.docs().find((d) => d.docId === docId);
      if (!doc) return null;
    }

    // What is written is the document as it is now; edits that arrive during the write stay unsaved.
    const taken = doc;
    const base = specOfDocument(taken, taken.workflowId ?? newWorkflowId(), new Date().toISOString(), { trimName: true });
    const spec = withEmbeddedClosure(base, this.libraryState(), taken.subWorkflows, taken.preferEmbeddedWorkflows === true);
    try {
      await this.storage.saveWorkflow(spec);
    } catch {
      this.toast.error('Save failed', STORAGE_WRITE_FAILED);
      return null;
    }
    this.libraryState.update((l) => putFirst(l, spec));
    this.replaceDocument(docId, (d) => ({
      ...d,
      workflowId: spec.id,
      subWorkflows: copySubs(spec.subWorkflows),
      dirty: d.graph !== taken.graph || d.name !== taken.name || d.description !== taken.description || d.settings !== taken.settings,
    }));
    try {
      await this.versions.recordSave(spec, trigger as VersionTrigger);
    } catch {
      this.toast.warning('Version history unavailable', 'The workflow was saved, but its history snapshot could not be written.');
    }
    return spec;
  }

  private async recordVersionQuietly(spec: WorkflowSpec, trigger: VersionTrigger): Promise<void> {
    try {
      await this.versions.recordSave(spec, trigger);
    } catch {
      // The main write succeeded; a missing history entry is not worth a message here.
    }
  }

  /** Puts a restored spec into every open document of its workflow (clean afterwards). */
  private loadIntoOpenDocuments(spec: WorkflowSpec): void {
    this.docs.update((docs) =>
      docs.map((d) =>
        d.workflowId === spec.id && !d.readOnly && !d.proposeOnly
          ? {
              ...d,
              name: spec.name,
              description: spec.description ?? '',
              graph: structuredClone(spec.graph),
              settings: spec.settings ? structuredClone(spec.settings) : {},
              subWorkflows: copySubs(spec.subWorkflows),
              dirty: false,
            }
          : d,
      ),
    );
  }

  private async loadLibrary(): Promise<void> {
    let specs: WorkflowSpec[] = [];
    try {
      specs = sortLibrary(await this.storage.listWorkflows());
    } catch {
      specs = [];
    }
    this.libraryState.set(specs);
    this.libraryLoadedState.set(true);
  }

  private async start(): Promise<void> {
    const blank = this.docs()[0];
    await this.loadLibrary();
    const stored = this.preferences.load<OpenWorkflowsLayout>(
      OPEN_WORKFLOWS_KEY,
      { workflowIds: [], activeWorkflowId: null },
      isOpenWorkflowsLayout,
    );
    const reopened: WorkflowDocument[] = [];
    for (const id of stored.workflowIds) {
      if (reopened.some((d) => d.workflowId === id) || this.docs().some((d) => d.workflowId === id)) continue;
      const spec = this.libraryState().find((s) => s.id === id);
      if (spec) reopened.push(this.documentOf(spec, { workflowId: spec.id, dirty: false }));
    }
    if (reopened.length > 0) {
      // The first empty tab goes away unless it was used meanwhile.
      const untouched = this.docs().includes(blank);
      const blankActive = this.activeId() === blank.docId;
      this.docs.update((docs) => [...docs.filter((d) => !(untouched && d === blank)), ...reopened]);
      if (untouched && blankActive) {
        const target = reopened.find((d) => d.workflowId === stored.activeWorkflowId) ?? reopened[0];
        this.activeId.set(target.docId);
      }
    }
    this.started.set(true);
  }

  private scheduleAutosave(enabled: boolean, doc: WorkflowDocument | null): void {
    this.clearAutosave();
    if (!enabled || !doc || doc.workflowId === null || !doc.dirty || doc.proposeOnly || doc.readOnly) return;
    const docId = doc.docId;
    this.autosaveTimer = setTimeout(() => {
      this.autosaveTimer = null;
      const current = this.activeDoc();
      if (current?.docId === docId && current.workflowId !== null && current.dirty && this.settings.autosaveEnabled()) {
        void this.saveActive('autosave');
      }
    }, AUTOSAVE_DELAY_MS);
  }

  private clearAutosave(): void {
    if (this.autosaveTimer !== null) clearTimeout(this.autosaveTimer);
    this.autosaveTimer = null;
  }
}
