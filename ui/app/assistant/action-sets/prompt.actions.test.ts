import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it } from 'vitest';
import { PromptLibraryService } from '../../properties';
import type { WorkflowGraph } from '../../workflow';
import { savedSpec } from '../../workflow/testing/workflow-fakes';
import { READ_ONLY_PREVIEW } from '../graph-actions.service';
import { namedNode, setupActionSetsBed } from '../testing/action-sets-bed';
import { teardownAssistantBed } from '../testing/assistant-bed';

afterEach(() => teardownAssistantBed());

const graph: WorkflowGraph = {
  nodes: [
    namedNode('agent-writer', 'w1', 'Writer', { prompt: 'Write well.' }),
    namedNode('agent-writer', 'w2', 'Twin', { prompt: 'One.' }),
    namedNode('agent-writer', 'w3', 'twin', { prompt: 'Two.' }),
    namedNode('trigger-manual', 't', 'Start'),
  ],
  connections: [],
};

async function bed() {
  const a = await setupActionSetsBed();
  a.load(graph);
  a.session.begin('test');
  const library = TestBed.inject(PromptLibraryService);
  await library.refresh();
  return { ...a, library };
}
const promptOf = (a: Awaited<ReturnType<typeof bed>>, id: string) => a.workflow.graph().nodes.find((n) => n.id === id)!.data['prompt'];

describe('prompt actions refuse in the order of their checks', () => {
  it.each([
    ['prompt_read', {}, 'Pass either a nodeId or a nodeName.'],
    ['prompt_read', { nodeId: 'gone', nodeName: 'Writer' }, "Node 'gone' is not on the canvas."],
    ['prompt_read', { nodeName: 'Nobody' }, 'No node on the canvas is named "Nobody".'],
    ['prompt_read', { nodeName: 'TWIN' }, '2 nodes are named "TWIN" (w2, w3); ask the user which one and pass its nodeId.'],
    ['prompt_read', { nodeId: 't' }, "Nodes of kind 'manual-trigger' do not carry a prompt."],
    ['prompt_write', { prompt: '', nodeId: 'w1' }, 'Missing the replacement prompt body.'],
    ['prompt_write', { prompt: 'New', nodeName: 'twin' }, '2 nodes are named "twin" (w2, w3); ask the user which one and pass its nodeId.'],
    ['prompt_library_read', { promptId: '' }, 'Missing the prompt id.'],
    ['prompt_library_read', { promptId: 'p-x' }, "Prompt 'p-x' is not in the library."],
    ['prompt_library_save', { name: '' }, 'Missing the library entry name.'],
    ['prompt_library_save', { name: 'Keep' }, 'Pass either content or a nodeId to capture.'],
    ['prompt_library_save', { name: 'Keep', nodeId: 'gone' }, "Node 'gone' is not on the canvas."],
    ['prompt_library_save', { name: 'Keep', nodeId: 't' }, "Nodes of kind 'manual-trigger' do not carry a prompt."],
    ['prompt_library_apply', { promptId: 'p-x', nodeId: 'w1' }, "Prompt 'p-x' is not in the library."],
    ['prompt_library_apply', { promptId: 'builtin:agent-writer' }, 'Pass either a nodeId or a nodeName.'],
  ] as const)('%s %j', async (id, args, message) => {
    const a = await bed();
    const before = a.workflow.graph();
    expect(await a.registry.execute(id, args)).toEqual({ ok: false, message, revertable: false });
    expect(a.workflow.graph()).toBe(before);
    expect(a.registry.turnFailures()).toEqual([`${a.registry.describe(id, args)}: ${message}`]);
  });
});

describe('prompt actions', () => {
  it('reads a prompt by a name of another case', async () => {
    const a = await bed();
    expect(await a.registry.execute('prompt_read', { nodeName: 'writer' })).toEqual({
      ok: true,
      data: { nodeId: 'w1', name: 'Writer', kind: 'agent', prompt: 'Write well.' },
      revertable: false,
    });
  });

  it('rewrites a prompt as a revertable canvas edit with its AI-edit record', async () => {
    const a = await bed();
    const result = await a.registry.execute('prompt_write', { nodeId: 'w1', prompt: 'Be brief.' });
    expect(result).toEqual({ ok: true, data: { nodeId: 'w1', name: 'Writer', characters: 9 }, revertable: true });
    expect(promptOf(a, 'w1')).toBe('Be brief.');
    expect(a.session.activeOps()).toEqual(['Rewrote the prompt of Writer']);
    expect(a.registry.turnEffects()).toEqual([
      { actionId: 'prompt_write', label: 'Rewriting the prompt of w1', surface: 'prompts', revertable: true },
    ]);
    expect(a.registry.nonRevertableEffects()).toEqual([]);
  });

  it('a write on a read-only preview fails with the preview sentence and leaves the prompt', async () => {
    const a = await bed();
    a.workflow.openVersionSnapshot(savedSpec('wf', 'Old', undefined, graph));
    expect(await a.registry.execute('prompt_write', { nodeId: 'w1', prompt: 'X' })).toEqual({
      ok: false,
      message: READ_ONLY_PREVIEW,
      revertable: false,
    });
    expect(promptOf(a, 'w1')).toBe('Write well.');
  });

  it('saves a node prompt to the library, lists it by tag and applies it to another node', async () => {
    const a = await bed();
    const saved = await a.registry.execute('prompt_library_save', {
      name: 'House style',
      nodeId: 'w1',
      tags: ['Tone'],
      description: 'Ours',
    });
    expect(saved.ok && saved.revertable).toBe(false);
    const { promptId } = saved.data as { promptId: string };
    expect(a.library.byId().get(promptId)!.content).toBe('Write well.');
    expect(a.registry.nonRevertableEffects()).toEqual(['Saving prompt "House style" to the library']);

    const listed = await a.registry.execute('prompt_library_list', { query: 'TONE' });
    expect(listed.data).toEqual({
      prompts: [{ id: promptId, name: 'House style', description: 'Ours', tags: ['Tone'], builtIn: false, characters: 11 }],
    });

    const applied = await a.registry.execute('prompt_library_apply', { promptId, nodeId: 'w2' });
    expect(applied).toEqual({ ok: true, data: { nodeId: 'w2', promptId }, revertable: true });
    expect(promptOf(a, 'w2')).toBe('Write well.');
    expect(a.session.activeOps()).toEqual(['Applied prompt "House style" to Twin']);
    expect(a.library.byId().get(promptId)!.usageCount).toBe(1);
  });

  it('reads a built-in library prompt with its flag', async () => {
    const a = await bed();
    const result = await a.registry.execute('prompt_library_read', { promptId: 'builtin:agent-writer' });
    expect(result.data).toMatchObject({ id: 'builtin:agent-writer', builtIn: true, tags: [] });
    expect(typeof (result.data as { content: unknown }).content).toBe('string');
  });

  it.each([
    ['prompt_read', { nodeName: 'Writer' }, 'Reading the prompt of Writer'],
    ['prompt_read', { nodeId: 'w1' }, 'Reading the prompt of w1'],
    ['prompt_write', {}, 'Rewriting the prompt of a node'],
    ['prompt_library_save', { name: 'Tone' }, 'Saving prompt "Tone" to the library'],
    ['prompt_library_apply', {}, 'Applying a library prompt'],
  ] as const)('labels %s %j', async (id, args, label) => {
    const a = await bed();
    expect(a.registry.describe(id, args)).toBe(label);
  });
});
