import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ToastService } from '../frame';
import { SettingsService } from '../settings';
import { MemoryStorage } from '../shell/testing';
import {
  MemoryWorkflowStorage,
  oneNodeGraph,
  savedSpec,
  setupWorkflowTestBed,
  teardownWorkflowTestBed,
  type WorkflowTestBed,
} from './testing/workflow-fakes';
import { AUTOSAVE_DELAY_MS, WorkflowService } from './workflow.service';

afterEach(() => {
  vi.useRealTimers();
  teardownWorkflowTestBed();
});

async function start(
  options: Parameters<typeof setupWorkflowTestBed>[0] = {},
): Promise<{ bed: WorkflowTestBed; workflow: WorkflowService; toasts: () => string[] }> {
  const bed = setupWorkflowTestBed(options);
  const workflow = TestBed.inject(WorkflowService);
  await workflow.whenStarted();
  TestBed.tick();
  const toast = TestBed.inject(ToastService);
  return { bed, workflow, toasts: () => toast.entries().map((t) => t.summary) };
}

const names = (w: WorkflowService) => w.documents().map((d) => d.name);
const activeName = (w: WorkflowService) => w.activeName();

describe('documents', () => {
  it('closing tabs follows the neighbour rule and the last close leaves a new empty document', async () => {
    const { workflow } = await start();
    workflow.renameActive('A');
    workflow.newWorkflow();
    workflow.renameActive('B');
    workflow.newWorkflow();
    workflow.renameActive('C');
    workflow.activateDocument(workflow.documents()[1].docId);
    workflow.closeDocument(workflow.activeDocId()!);
    expect([names(workflow), activeName(workflow)]).toEqual([['A', 'C'], 'A']);
    workflow.closeDocument(workflow.activeDocId()!);
    expect([names(workflow), activeName(workflow)]).toEqual([['C'], 'C']);
    const last = workflow.activeDocId();
    workflow.closeDocument(last!);
    expect(names(workflow)).toEqual(['Untitled Workflow']);
    expect(workflow.activeDocId()).not.toBe(last);
    expect(workflow.isDirty()).toBe(false);
  });

  it('reorders tabs and ignores out-of-range moves', async () => {
    const { workflow } = await start();
    workflow.renameActive('A');
    workflow.newWorkflow();
    workflow.renameActive('B');
    workflow.reorderDocuments(1, 0);
    expect(names(workflow)).toEqual(['B', 'A']);
    workflow.reorderDocuments(0, 5);
    expect(names(workflow)).toEqual(['B', 'A']);
  });

  it('opening a saved workflow that is already open only activates its tab; a missing one toasts', async () => {
    const storage = new MemoryWorkflowStorage();
    storage.rows.set('wf-1', savedSpec('wf-1', 'Saved'));
    const { workflow, toasts } = await start({ storage });
    workflow.openWorkflow('wf-1');
    workflow.newWorkflow();
    workflow.openWorkflow('wf-1');
    expect(names(workflow)).toEqual(['Untitled Workflow', 'Saved', 'Untitled Workflow']);
    expect(activeName(workflow)).toBe('Saved');
    workflow.openWorkflow('wf-gone');
    expect(toasts()).toEqual(['Workflow not found']);
    expect(workflow.documents()).toHaveLength(3);
  });

  it('imports a spec as a dirty document without workflow id, and refuses a value that is not a workflow', async () => {
    const { workflow } = await start();
    workflow.importSpec({ graph: oneNodeGraph() });
    expect(workflow.activeDoc()).toMatchObject({ name: 'Imported Workflow', workflowId: null, dirty: true });
    expect(() => workflow.importSpec({ name: 'x', graph: { nodes: 'no' } })).toThrow(/list of nodes/);
    expect(() => workflow.importSpec([1, 2])).toThrow(/not a workflow/);
    expect(workflow.documents()).toHaveLength(2);
  });

  it('a read-only preview ignores edits and adding a node returns null without counting', async () => {
    const { bed, workflow } = await start();
    workflow.openVersionSnapshot(savedSpec('wf-1', 'Flow'));
    const graph = workflow.graph();
    expect(workflow.addNodeFromCatalog('agent-blank', { x: 0, y: 0 })).toBeNull();
    workflow.renameActive('Other');
    expect(workflow.graph()).toBe(graph);
    expect(workflow.activeDoc()?.dirty).toBe(false);
    expect(bed.count).not.toHaveBeenCalled();
  });

  it('every effective edit marks the document dirty; edits that change nothing do not', async () => {
    const { bed, workflow } = await start();
    workflow.moveNodes(new Map());
    workflow.updateNodeData('missing', { a: 1 });
    expect(workflow.isDirty()).toBe(false);
    const node = workflow.addNodeFromCatalog('agent-blank', { x: 10, y: 20 });
    expect(node).not.toBeNull();
    expect(workflow.graph().nodes.map((n) => n.id)).toEqual([node!.id]);
    expect(bed.count).toHaveBeenCalledWith('node.created:agent');
    expect(workflow.isDirty()).toBe(true);
    workflow.updateSettings({ timeoutMinutes: 0 });
    expect(workflow.activeDoc()?.settings).toEqual({});
  });
});

describe('saveActive', () => {
  it('cancelling the name prompt stores nothing and leaves the document dirty', async () => {
    const { bed, workflow } = await start();
    workflow.addNodeFromCatalog('agent-blank', { x: 0, y: 0 });
    bed.promptAnswers.push(null);
    expect(await workflow.saveActive()).toBeNull();
    expect(bed.prompts).toEqual([{ title: 'Name your workflow' }]);
    expect(bed.storage.writes).toBe(0);
    expect(workflow.isDirty()).toBe(true);
  });

  it('an answer of spaces saves as "Untitled Workflow"; the library, the document and a version follow', async () => {
    const { bed, workflow } = await start();
    workflow.addNodeFromCatalog('agent-blank', { x: 0, y: 0 });
    bed.promptAnswers.push('   ');
    const spec = await workflow.saveActive();
    expect(spec?.name).toBe('Untitled Workflow');
    expect(workflow.activeDoc()).toMatchObject({ workflowId: spec!.id, dirty: false });
    expect(workflow.library().map((s) => s.id)).toEqual([spec!.id]);
    expect(bed.storage.rows.get(spec!.id)?.graph.nodes).toHaveLength(1);
    expect(bed.versions.recorded).toEqual([{ id: spec!.id, trigger: 'manual' }]);
  });

  it('an edit made while the save is being written keeps the document unsaved', async () => {
    const { bed, workflow } = await start();
    bed.promptAnswers.push('Demo');
    workflow.addNodeFromCatalog('agent-blank', { x: 0, y: 0 });
    bed.storage.hold();
    const saving = workflow.saveActive();
    await vi.waitFor(() => expect(workflow.activeName()).toBe('Demo'));
    workflow.addNodeFromCatalog('data-transform', { x: 200, y: 0 });
    bed.storage.release();
    const spec = await saving;
    expect(spec?.graph.nodes).toHaveLength(1);
    expect(workflow.graph().nodes).toHaveLength(2);
    expect(workflow.activeDoc()).toMatchObject({ workflowId: spec!.id, dirty: true });
    // Saving again writes the later edit and leaves it clean, under the same id without asking.
    const again = await workflow.saveActive();
    expect(again?.id).toBe(spec!.id);
    expect(again?.graph.nodes).toHaveLength(2);
    expect(workflow.isDirty()).toBe(false);
    expect(bed.prompts).toHaveLength(1);
  });

  it('two saves of a never-saved document in a row make one workflow, not two', async () => {
    const { bed, workflow } = await start();
    bed.promptAnswers.push('Once');
    workflow.addNodeFromCatalog('agent-blank', { x: 0, y: 0 });
    const [a, b] = await Promise.all([workflow.saveActive(), workflow.saveActive()]);
    expect(a?.id).toBe(b?.id);
    expect(workflow.library()).toHaveLength(1);
    expect(bed.prompts).toHaveLength(1);
  });

  it('a storage failure toasts "Save failed", answers null and keeps the document unsaved', async () => {
    const { bed, workflow, toasts } = await start();
    workflow.addNodeFromCatalog('agent-blank', { x: 0, y: 0 });
    bed.promptAnswers.push('Demo');
    bed.storage.failWrites = true;
    expect(await workflow.saveActive()).toBeNull();
    expect(toasts()).toEqual(['Save failed']);
    expect(workflow.activeDoc()).toMatchObject({ workflowId: null, dirty: true });
  });

  it('a failed version record only warns; the save counts', async () => {
    const { bed, workflow, toasts } = await start();
    bed.promptAnswers.push('Demo');
    bed.versions.failRecord = true;
    expect(await workflow.saveActive()).not.toBeNull();
    expect(toasts()).toEqual(['Version history unavailable']);
    expect(workflow.isDirty()).toBe(false);
  });

  it.each([
    ['read-only preview', 'read-only', 'Preview is read-only'],
    ['propose-only without the hook', 'propose', 'Submit for review'],
  ] as const)('%s: warns and saves nothing', async (_label, mode, toast) => {
    const { bed, workflow, toasts } = await start();
    workflow.openDeployedSpec(savedSpec('wf-9', 'Deployed'), mode);
    expect(await workflow.saveActive()).toBeNull();
    expect(toasts()).toEqual([toast]);
    expect(bed.storage.writes).toBe(0);
  });

  it('a propose-only document is marked clean when the review hook answers true', async () => {
    const { workflow } = await start();
    workflow.openDeployedSpec(savedSpec('wf-9', 'Deployed'), 'propose');
    workflow.renameActive('Changed');
    workflow.proposeActive = async () => true;
    expect(await workflow.saveActive()).toBeNull();
    expect(workflow.isDirty()).toBe(false);
  });

  it('two exports of the same never-saved document carry different ids; nothing is stored', async () => {
    const { bed, workflow } = await start();
    const a = workflow.exportActiveSpec();
    const b = workflow.exportActiveSpec();
    expect(a?.id).not.toBe(b?.id);
    expect(bed.storage.writes).toBe(0);
  });
});

describe('autosave', () => {
  async function savedDocument() {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    const ctx = await start();
    TestBed.inject(SettingsService).autosaveEnabled.set(true);
    ctx.bed.promptAnswers.push('Auto');
    await ctx.workflow.saveActive();
    TestBed.tick();
    ctx.bed.versions.recorded.length = 0;
    return ctx;
  }

  it('saves once, 2 s after the last edit', async () => {
    const { bed, workflow } = await savedDocument();
    const writes = bed.storage.writes;
    for (let i = 0; i < 3; i += 1) {
      workflow.moveNodes(new Map([[workflow.graph().nodes[0]?.id ?? 'x', { x: i, y: i }]]));
      workflow.addNodeFromCatalog('data-transform', { x: i * 100, y: 0 });
      TestBed.tick();
      await vi.advanceTimersByTimeAsync(1500);
    }
    expect(bed.storage.writes).toBe(writes);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS - 1500 - 1);
    expect(bed.storage.writes).toBe(writes);
    await vi.advanceTimersByTimeAsync(1);
    await vi.waitFor(() => expect(bed.storage.writes).toBe(writes + 1));
    expect(bed.versions.recorded).toEqual([{ id: workflow.activeDoc()!.workflowId!, trigger: 'autosave' }]);
    TestBed.tick();
    expect(workflow.isDirty()).toBe(false);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(bed.storage.writes).toBe(writes + 1);
  });

  it('never autosaves a document that was never saved, nor with the setting off', async () => {
    const { bed, workflow } = await savedDocument();
    const writes = bed.storage.writes;
    workflow.newWorkflow();
    workflow.addNodeFromCatalog('agent-blank', { x: 0, y: 0 });
    TestBed.tick();
    await vi.advanceTimersByTimeAsync(5000);
    expect(bed.storage.writes).toBe(writes);
    workflow.activateDocument(workflow.documents()[0].docId);
    TestBed.inject(SettingsService).autosaveEnabled.set(false);
    workflow.addNodeFromCatalog('agent-blank', { x: 0, y: 0 });
    TestBed.tick();
    await vi.advanceTimersByTimeAsync(5000);
    expect(bed.storage.writes).toBe(writes);
  });
});

describe('library', () => {
  it('reopens the tabs of the last run in their order and activates the stored one', async () => {
    const storage = new MemoryWorkflowStorage();
    storage.rows.set('wf-1', savedSpec('wf-1', 'One', '2026-01-01T00:00:00Z'));
    storage.rows.set('wf-2', savedSpec('wf-2', 'Two', '2026-02-01T00:00:00Z'));
    const layout = new MemoryStorage();
    layout.setItem(
      'zelkor.layout.openWorkflows',
      JSON.stringify({ workflowIds: ['wf-2', 'gone', 'wf-1', 'wf-2'], activeWorkflowId: 'wf-1' }),
    );
    const { workflow } = await start({ storage, layout });
    expect(names(workflow)).toEqual(['Two', 'One']);
    expect(activeName(workflow)).toBe('One');
    expect(workflow.library().map((s) => s.id)).toEqual(['wf-2', 'wf-1']);
    workflow.activateDocument(workflow.documents()[0].docId);
    TestBed.tick();
    expect(JSON.parse(layout.getItem('zelkor.layout.openWorkflows')!)).toEqual({ workflowIds: ['wf-2', 'wf-1'], activeWorkflowId: 'wf-2' });
  });

  it('a failed library read gives an empty, loaded library and one empty document', async () => {
    const storage = new MemoryWorkflowStorage();
    storage.failReads = true;
    const { workflow } = await start({ storage });
    expect(workflow.libraryLoaded()).toBe(true);
    expect(workflow.library()).toEqual([]);
    expect(names(workflow)).toEqual(['Untitled Workflow']);
  });

  it('deleting a saved workflow keeps its tab as an unsaved document; saving it again asks nothing and makes a new id', async () => {
    const storage = new MemoryWorkflowStorage();
    storage.rows.set('wf-1', savedSpec('wf-1', 'Kept'));
    const { bed, workflow } = await start({ storage });
    workflow.openWorkflow('wf-1');
    await workflow.removeFromLibrary('wf-1');
    expect(workflow.library()).toEqual([]);
    expect(bed.versions.deleted).toEqual(['wf-1']);
    expect(workflow.activeDoc()).toMatchObject({ name: 'Kept', workflowId: null, dirty: true });
    const spec = await workflow.saveActive();
    expect(bed.prompts).toEqual([]);
    expect(spec?.id).not.toBe('wf-1');
  });

  it('renames in place: same name answers unchanged without a write, blank gives null, open tabs follow', async () => {
    const storage = new MemoryWorkflowStorage();
    storage.rows.set('wf-1', savedSpec('wf-1', 'Old', '2026-01-01T00:00:00Z'));
    storage.rows.set('wf-2', savedSpec('wf-2', 'Newer', '2026-02-01T00:00:00Z'));
    const { bed, workflow } = await start({ storage });
    workflow.openWorkflow('wf-1');
    expect(await workflow.renameInLibrary('wf-1', 'Old')).toBe('Old');
    expect(await workflow.renameInLibrary('wf-1', '   ')).toBeNull();
    expect(bed.storage.writes).toBe(0);
    expect(await workflow.renameInLibrary('wf-1', ' Fresh ')).toBe('Fresh');
    expect(workflow.library().map((s) => s.name)).toEqual(['Newer', 'Fresh']);
    expect(workflow.activeDoc()).toMatchObject({ name: 'Fresh', dirty: false });
  });

  it.each([
    ['skip keeps the local copy', 'skip', [], 'kept-local', 'Local'],
    ['ask, declined', 'ask', [false], 'kept-local', 'Local'],
    ['ask, accepted', 'ask', [true], 'replaced', 'Cloud'],
    ['replace', 'replace', [], 'replaced', 'Cloud'],
  ] as const)('restoreSpec with a collision: %s', async (_label, collision, answers, outcome, name) => {
    const storage = new MemoryWorkflowStorage();
    storage.rows.set('wf-1', savedSpec('wf-1', 'Local'));
    const { bed, workflow } = await start({ storage });
    workflow.openWorkflow('wf-1');
    bed.confirmAnswers.push(...answers);
    expect(await workflow.restoreSpec(savedSpec('wf-1', 'Cloud'), collision)).toBe(outcome);
    expect(workflow.library()[0].name).toBe(name);
    expect(workflow.activeName()).toBe(name);
  });
});
