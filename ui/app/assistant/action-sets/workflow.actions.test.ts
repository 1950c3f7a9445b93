import 'fake-indexeddb/auto';
import type { Provider } from '@angular/core';
import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { node } from '../../canvas/testing/fixtures';
import { CLOUD_DEPLOYMENTS, StorageService, type WorkflowGraph } from '../../workflow';
import { savedSpec } from '../../workflow/testing/workflow-fakes';
import { setupActionSetsBed } from '../testing/action-sets-bed';
import { teardownAssistantBed } from '../testing/assistant-bed';

afterEach(() => teardownAssistantBed());

const writer = { ...node('agent-writer'), id: 'w', name: 'Writer', data: { ...node('agent-writer').data, prompt: 'Write.' } };
const triage: WorkflowGraph = { nodes: [{ ...node('trigger-manual'), id: 't', name: 'Start' }, writer], connections: [] };

/** Two saved workflows on the real storage, "Lead triage" open and active. */
async function bed(providers: Provider[] = []) {
  const a = await setupActionSetsBed({ database: true, providers });
  const storage = TestBed.inject(StorageService);
  await storage.saveWorkflow(savedSpec('wf-a', 'Lead triage', '2026-03-01T09:00:00.000Z', triage));
  await storage.saveWorkflow(savedSpec('wf-b', 'Archive', '2026-03-02T09:00:00.000Z'));
  await a.workflow.reloadLibrary();
  a.workflow.openWorkflow('wf-a');
  return { ...a, storage };
}

describe('workflow reads', () => {
  it('lists the library with the active one marked', async () => {
    const a = await bed();
    const { workflows } = (await a.registry.execute('workflow_list', {})).data as {
      workflows: { id: string; active: boolean; nodes: number }[];
    };
    expect(workflows.map((w) => [w.id, w.active, w.nodes])).toEqual([
      ['wf-b', false, 1],
      ['wf-a', true, 2],
    ]);
  });

  it('summarises the active document', async () => {
    const a = await bed();
    expect((await a.registry.execute('workflow_read_active', {})).data).toEqual({
      workflowId: 'wf-a',
      name: 'Lead triage',
      description: '',
      dirty: false,
      readOnly: false,
      settings: {},
      nodes: 2,
      connections: 0,
    });
  });

  it.each([
    [
      'an open tab by name, ignoring case, with prompt lengths',
      { name: 'lead TRIAGE' },
      { workflowId: 'wf-a', open: true },
      { promptChars: 6 },
    ],
    [
      'an open tab with its prompts',
      { workflowId: 'wf-a', includePrompts: true },
      { workflowId: 'wf-a', open: true },
      { prompt: 'Write.' },
    ],
    ['a saved workflow by id', { workflowId: 'wf-b' }, { workflowId: 'wf-b', name: 'Archive', open: false }, null],
    ['the active document without arguments', {}, { workflowId: 'wf-a' }, { promptChars: 6 }],
  ])('reads %s', async (_label, args, head, writerExtra) => {
    const a = await bed();
    const result = await a.registry.execute('workflow_read', args);
    expect(result.data).toMatchObject(head);
    const nodes = (result.data as { nodes: Record<string, unknown>[] }).nodes;
    if (writerExtra)
      expect(nodes.find((n) => n['id'] === 'w')).toEqual({
        id: 'w',
        kind: 'agent',
        name: 'Writer',
        ports: expect.any(Array),
        ...writerExtra,
      });
    expect(JSON.stringify(nodes)).not.toContain('"data"');
  });

  it.each([
    [{ name: 'Archive' }, 'No open tab or saved workflow matches the name "Archive".'],
    [{ workflowId: 'wf-x' }, "No open tab or saved workflow matches id 'wf-x'."],
  ])('%j is not found: a name only in the library counts for nothing', async (args, message) => {
    const a = await bed();
    expect((await a.registry.execute('workflow_read', args)).message).toBe(message);
  });
});

describe('opening, creating and saving', () => {
  it('opens a saved workflow and makes it active; an unknown id fails', async () => {
    const a = await bed();
    expect((await a.registry.execute('workflow_open', { workflowId: 'wf-x' })).message).toBe("Workflow 'wf-x' is not in the library.");
    expect(await a.registry.execute('workflow_open', { workflowId: 'wf-b' })).toEqual({
      ok: true,
      data: { workflowId: 'wf-b', name: 'Archive' },
      revertable: false,
    });
    expect(a.workflow.activeDoc()!.workflowId).toBe('wf-b');
    expect(a.registry.describe('workflow_open', { workflowId: 'wf-b' })).toBe('Opening "Archive"');
  });

  it('a new document that the user does not name is not saved; named, it is', async () => {
    const a = await bed();
    await a.registry.execute('workflow_create', {});
    expect((await a.registry.execute('workflow_save', {})).message).toBe('The workflow was not saved.');
    a.bed.promptAnswers.push('Fresh');
    const saved = await a.registry.execute('workflow_save', {});
    expect(saved).toMatchObject({ ok: true, data: { name: 'Fresh' }, revertable: false });
    expect((await a.storage.listWorkflows()).map((s) => s.name)).toContain('Fresh');
  });

  it('a read-only preview is not saved', async () => {
    const a = await bed();
    a.workflow.openVersionSnapshot(savedSpec('wf-a', 'Lead triage'));
    expect((await a.registry.execute('workflow_save', {})).message).toBe('This is a read-only preview; restore it before saving.');
  });
});

describe('workflow_delete', () => {
  it('asks, tears down the deployment, removes the workflow with its versions, and is not covered by Revert', async () => {
    const purge = vi.fn(async () => {
      throw new Error('cloud down');
    });
    const a = await bed([{ provide: CLOUD_DEPLOYMENTS, useValue: { purgeIfDeployed: purge } }]);
    await a.registry.execute('version_list', {});
    a.bed.confirmAnswers.push(true);
    expect(await a.registry.execute('workflow_delete', { workflowId: 'wf-b' })).toEqual({
      ok: true,
      data: { workflowId: 'wf-b', name: 'Archive' },
      revertable: false,
    });
    expect(a.bed.confirms).toEqual([
      { title: 'Delete a workflow', message: 'Delete "Archive" from the library, including its version history? This cannot be undone.' },
    ]);
    expect(purge).toHaveBeenCalledWith('wf-b');
    expect((await a.storage.listWorkflows()).map((s) => s.id)).toEqual(['wf-a']);
    expect(a.registry.nonRevertableEffects()).toEqual(['Deleting "Archive"']);
  });

  it('a removal the storage refuses is a failure, not a success', async () => {
    const a = await setupActionSetsBed();
    await a.library.saveWorkflow(savedSpec('wf-a', 'Lead triage'));
    await a.workflow.reloadLibrary();
    a.library.failWrites = true;
    expect(await a.registry.execute('workflow_delete', { workflowId: 'wf-a' }, { confirmed: true })).toEqual({
      ok: false,
      message: 'The workflow could not be removed from storage.',
      revertable: false,
    });
    expect(a.workflow.library().map((s) => s.id)).toEqual(['wf-a']);
  });
});

describe('versions', () => {
  async function withVersions() {
    const a = await bed();
    for (const name of ['Lead triage v2', 'Lead triage v3']) {
      a.workflow.renameActive(name);
      await a.workflow.saveActive('manual');
    }
    return a;
  }

  it('an unsaved document has no history to list or restore', async () => {
    const a = await bed();
    a.workflow.newWorkflow();
    expect((await a.registry.execute('version_list', {})).message).toBe('Save this workflow before it can have version history.');
    expect((await a.registry.execute('version_restore', { versionId: 'v' }, { confirmed: true })).message).toBe(
      'Save this workflow before restoring a version.',
    );
  });

  it.each([
    [undefined, 2],
    [0, 1],
    [500, 2],
  ])('lists newest first with limit %s giving %i', async (limit, count) => {
    const a = await withVersions();
    const data = (await a.registry.execute('version_list', limit === undefined ? {} : { limit })).data as {
      workflowId: string;
      versions: { savedAt: string; trigger: string; deployed: boolean; nodes: number }[];
    };
    expect(data.workflowId).toBe('wf-a');
    expect(data.versions).toHaveLength(count);
    expect(data.versions[0]).toMatchObject({ trigger: 'manual', deployed: false, nodes: 2 });
    expect(data.versions.map((v) => v.savedAt)).toEqual([...data.versions.map((v) => v.savedAt)].sort().reverse());
  });

  it('restores an older version after asking with its local save time', async () => {
    const a = await withVersions();
    const { versions } = (await a.registry.execute('version_list', {})).data as { versions: { id: string; savedAt: string }[] };
    const older = versions.at(-1)!;
    expect((await a.registry.execute('version_restore', { versionId: 'nope' }, { confirmed: true })).message).toBe(
      "Version 'nope' was not found for this workflow.",
    );
    a.bed.confirmAnswers.push(true);
    expect(await a.registry.execute('version_restore', { versionId: older.id })).toEqual({
      ok: true,
      data: { versionId: older.id, savedAt: older.savedAt },
      revertable: false,
    });
    expect(a.bed.confirms.at(-1)).toEqual({
      title: 'Restore a version',
      message: `Restore "Lead triage v3" to the version saved ${new Date(older.savedAt).toLocaleString()}? The current state is saved as a version first.`,
    });
    expect(a.workflow.library().find((s) => s.id === 'wf-a')!.name).toBe('Lead triage v2');
  });
});
