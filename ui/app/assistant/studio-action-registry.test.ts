import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ConfirmDialogService, type ConfirmOptions } from '../frame';
import { graphOf, node } from '../canvas/testing/fixtures';
import { success, type StudioAction } from './studio-actions.logic';
import { setupAssistantBed, teardownAssistantBed, type AssistantBed } from './testing/assistant-bed';

afterEach(() => teardownAssistantBed());

const ran = vi.fn();
/** A write action that needs every check: builder level, a required number, the desktop and a confirmation. */
const guarded: StudioAction = {
  id: 'backup_delete',
  label: 'Delete a cloud backup',
  description: 'Deletes.',
  surface: 'workflows',
  access: 'write',
  risk: 'confirm',
  minLevel: 'builder',
  requiresDesktop: true,
  params: { revision: { type: 'number', description: 'r', required: true } },
  confirmSummary: (a) => `Delete revision ${String(a['revision'])}?`,
  run: (a) => {
    ran(a);
    return success({ deleted: a['revision'] });
  },
};
const connectionCreate: StudioAction = {
  id: 'connection_create',
  label: 'Create a connection',
  description: 'Creates.',
  surface: 'connections',
  access: 'write',
  risk: 'silent',
  minLevel: 'builder',
  activity: (a) => `Creating ${String(a['name'])}`,
  params: { name: { type: 'string', description: 'n', required: true } },
  run: () => success({ id: 'c1' }),
};
const throwing = (message: string): StudioAction => ({
  ...connectionCreate,
  id: 'throws',
  activity: undefined,
  params: undefined,
  run: () => {
    throw new Error(message);
  },
});

async function bed(options: { desktop?: boolean } = {}): Promise<{ a: AssistantBed; confirms: ConfirmOptions[]; answers: boolean[] }> {
  const a = await setupAssistantBed(options);
  const confirms: ConfirmOptions[] = [];
  const answers: boolean[] = [];
  vi.spyOn(TestBed.inject(ConfirmDialogService), 'confirm').mockImplementation(async (o) => {
    confirms.push(o);
    return answers.shift() ?? false;
  });
  a.registry.add([guarded, connectionCreate]);
  a.load(graphOf([]));
  ran.mockClear();
  return { a, confirms, answers };
}

describe('execute: the order of refusals', () => {
  it.each([
    ['an unknown id', 'nope', {}, {}, 'admin', true, "There is no studio action called 'nope'."],
    [
      'read-only mode before the level',
      'backup_delete',
      {},
      { readOnly: true },
      'operator',
      false,
      '"Delete a cloud backup" changes the studio, which Ask mode cannot do. Switch to Plan or Agent mode.',
    ],
    [
      'the level before the arguments',
      'backup_delete',
      {},
      {},
      'editor',
      false,
      '"Delete a cloud backup" is not available to this account.',
    ],
    [
      'the arguments before the desktop',
      'backup_delete',
      { revision: 'x' },
      {},
      'builder',
      false,
      "Invalid parameter 'revision': expected number.",
    ],
    [
      'the desktop before the confirmation',
      'backup_delete',
      { revision: '3' },
      {},
      'builder',
      false,
      '"Delete a cloud backup" needs the Zelkor desktop application.',
    ],
    [
      'a declined confirmation',
      'backup_delete',
      { revision: '3' },
      {},
      'builder',
      true,
      'The user declined "Delete a cloud backup", so nothing changed.',
    ],
  ] as const)('%s', async (_label, id, args, options, level, desktop, message) => {
    const { a } = await bed({ desktop });
    a.capability.resolveFrom(level);
    expect(await a.registry.execute(id, args, options)).toEqual({ ok: false, message });
    expect(ran).not.toHaveBeenCalled();
    expect(a.registry.turnFailures()).toEqual([message]);
  });

  it('a confirmed call asks with the summary in the danger tone and runs with the coerced arguments', async () => {
    const { a, confirms, answers } = await bed({ desktop: true });
    answers.push(true);
    expect(await a.registry.execute('backup_delete', { revision: '3', extra: true })).toEqual({
      ok: true,
      data: { deleted: 3 },
      revertable: false,
    });
    expect(confirms).toEqual([
      {
        title: 'Delete a cloud backup',
        message: 'Delete revision 3?',
        confirmLabel: 'Delete a cloud backup',
        cancelLabel: 'Cancel',
        tone: 'danger',
      },
    ]);
    expect(ran).toHaveBeenCalledWith({ revision: 3 });
  });

  it('asks each time in a turn, and not at all when the call is confirmed already', async () => {
    const { a, confirms, answers } = await bed({ desktop: true });
    answers.push(true, true);
    await a.registry.execute('backup_delete', { revision: 1 });
    await a.registry.execute('backup_delete', { revision: 2 });
    await a.registry.execute('backup_delete', { revision: 3 }, { confirmed: true });
    expect([confirms.length, ran.mock.calls.length]).toEqual([2, 3]);
  });

  it('the graph remove asks with its own sentence; without a summary the generic question is asked', async () => {
    const { a, confirms } = await bed();
    a.load(graphOf([{ ...node('agent-reviewer'), id: 'v', name: 'Reviewer' }]));
    await a.registry.execute('graph_remove_node', { nodeId: 'v' });
    a.registry.add([
      {
        ...guarded,
        id: 'run_start',
        label: 'Run the workflow',
        requiresDesktop: false,
        confirmSummary: () => {
          throw new Error('x');
        },
      },
    ]);
    await a.registry.execute('run_start', { revision: 1 });
    expect(confirms.map((c) => [c.title, c.message, c.tone])).toEqual([
      ['Remove a node', 'Remove "Reviewer" and its connections from the canvas?', 'danger'],
      ['Run the workflow', 'The assistant wants to run "Run the workflow". Continue?', 'default'],
    ]);
    expect(a.workflow.graph().nodes).toHaveLength(1);
  });

  it.each([
    ['a 300-character error without a sentence end', 'e'.repeat(300), `${'e'.repeat(197)}…`],
    ['an error with two sentences', 'First part.  Second part.', 'First part.'],
  ])('a thrown run becomes a failure: %s', async (_label, thrown, message) => {
    const { a } = await bed();
    a.registry.add([throwing(thrown)]);
    expect(await a.registry.execute('throws', {})).toEqual({ ok: false, message, revertable: false });
    expect(a.registry.turnFailures()).toEqual([`Create a connection: ${message}`]);
  });
});

describe('turn bookkeeping', () => {
  it('a graph edit touches the graph; a connection record is an effect Revert does not undo', async () => {
    const { a } = await bed();
    a.registry.add([{ ...connectionCreate, id: 'fails_quietly', run: () => ({ ok: false }) }]);
    await a.registry.execute('graph_read_state', {});
    expect(a.registry.turnTouchedGraph()).toBe(false);
    await a.registry.execute('connection_create', { name: 'CRM' });
    await a.registry.execute('connection_create', { name: 'CRM' });
    expect([a.registry.turnTouchedGraph(), a.registry.nonRevertableEffects()]).toEqual([false, ['Creating CRM']]);
    await a.registry.execute('graph_add_node', { type: 'agent-blank', name: 'A' });
    await a.registry.execute('fails_quietly', { name: 'x' });
    expect(a.registry.turnTouchedGraph()).toBe(true);
    expect(a.registry.turnEffects().map((e) => [e.actionId, e.label, e.revertable])).toEqual([
      ['graph_read_state', 'Inspecting the canvas', false],
      ['connection_create', 'Creating CRM', false],
      ['connection_create', 'Creating CRM', false],
      ['graph_add_node', 'Adding A', true],
    ]);
    expect(a.registry.turnFailures()).toEqual(['Creating x: it failed for an unknown reason.']);
    a.registry.beginTurn(a.workflow.graph());
    expect([a.registry.turnEffects(), a.registry.turnFailures()]).toEqual([[], []]);
  });

  it('an ask-mode add is refused, listed and adds nothing', async () => {
    const { a } = await bed();
    const result = await a.registry.execute('graph_add_node', { type: 'agent-blank' }, { readOnly: true });
    expect(result.message).toBe('"Add a node" changes the studio, which Ask mode cannot do. Switch to Plan or Agent mode.');
    expect(a.registry.turnFailures()).toEqual([result.message]);
    expect(a.workflow.graph().nodes).toHaveLength(0);
  });

  it('pending confirmations are the distinct confirm actions in first-appearance order', async () => {
    const { a } = await bed();
    const calls = [
      { id: 'graph_add_node', args: {} },
      { id: 'backup_delete', args: {} },
      { id: 'nope', args: {} },
      { id: null, args: {} },
      { id: 'graph_remove_node', args: {} },
      { id: 'backup_delete', args: {} },
    ];
    expect(a.registry.pendingConfirmations(calls).map((x) => x.id)).toEqual(['backup_delete', 'graph_remove_node']);
  });
});

describe('what a level sees', () => {
  it.each([
    ['operator', ['graph_read_state']],
    ['editor', ['graph_read_state', 'graph_update_node']],
    [
      'builder',
      ['graph_read_state', 'graph_add_node', 'graph_update_node', 'graph_remove_node', 'graph_connect_nodes', 'graph_remove_connection'],
    ],
  ] as const)('an %s gets only the actions of its level as tools and in the listing', async (level, ids) => {
    const a = await setupAssistantBed();
    a.capability.resolveFrom(level);
    expect(a.registry.toolDefinitions('all').map((t) => t.name)).toEqual(ids);
    const listed = a.registry
      .summarizeActions('all')
      .split('\n')
      .filter((l) => l.startsWith('- '))
      .map((l) => l.slice(2).split(/[ :]/)[0]);
    expect(listed).toEqual(ids);
    expect(a.registry.toolDefinitions('read').map((t) => t.name)).toEqual(['graph_read_state']);
  });

  it.each([
    ['graph_add_node', { type: 'agent-blank', name: 'Planner' }, 'Adding Planner'],
    ['graph_add_node', { type: 'agent-blank' }, 'Adding agent-blank'],
    ['graph_add_node', { type: 7 }, 'Adding a node'],
    ['graph_remove_node', {}, 'Removing a node'],
    ['missing', {}, "Unknown action 'missing'"],
  ])('describe %s %j', async (id, args, label) => {
    const a = await setupAssistantBed();
    expect(a.registry.describe(id, args)).toBe(label);
  });
});
