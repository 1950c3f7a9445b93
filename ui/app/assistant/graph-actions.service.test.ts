import { afterEach, describe, expect, it } from 'vitest';
import { graphOf, node, wire } from '../canvas/testing/fixtures';
import type { WorkflowGraph, WorkflowNode } from '../workflow';
import { READ_ONLY_PREVIEW } from './graph-actions.service';
import { opToAction } from './graph-actions.logic';
import { setupAssistantBed, teardownAssistantBed, type AssistantBed } from './testing/assistant-bed';

afterEach(() => teardownAssistantBed());

const named = (entry: string, id: string, name: string): WorkflowNode => ({ ...node(entry), id, name, ports: rename(node(entry), id) });
/** Ports with ids derived from the node id, so expectations can name them. */
function rename(n: WorkflowNode, id: string) {
  return n.ports.map((p, i) => ({ ...p, id: `${id}-p${i}` }));
}

const writer = named('agent-writer', 'w', 'Writer');
const search = named('tool-web-search', 's', 'Search');
const router = named('flow-router', 'r', 'Router');
const reviewer = named('agent-reviewer', 'v', 'Reviewer');
const trigger = named('trigger-manual', 't', 'Start');

async function withGraph(graph: WorkflowGraph): Promise<AssistantBed> {
  const a = await setupAssistantBed();
  a.load(graph);
  a.session.begin('test');
  return a;
}

const nodeOf = (a: AssistantBed, id: string) => a.workflow.graph().nodes.find((n) => n.id === id);

describe('graph_connect_nodes', () => {
  it('links an agent to a web search tool through the tools ports', async () => {
    const a = await withGraph(graphOf([writer, search]));
    const result = await a.registry.execute('graph_connect_nodes', { sourceNodeId: 'w', targetNodeId: 's' });
    expect(result.ok).toBe(true);
    expect(a.workflow.graph().connections.map((c) => [c.outputId, c.inputId, c.kind])).toEqual([['w-p2-out', 's-p0-in', 'tool-link']]);
    expect(a.session.activeOps()).toEqual(['Connected Writer to Search']);
  });

  it('a port name that is no tools port fails with the port lists, and neither node grows a port', async () => {
    const a = await withGraph(graphOf([writer, search]));
    const result = await a.registry.execute('graph_connect_nodes', { sourceNodeId: 'w', targetNodeId: 's', sourcePort: 'Result' });
    expect(result).toEqual({
      ok: false,
      message:
        "No connectable ports between 'Writer' and 'Search'. Source ports: Task (message-in), Result (message-out), Tools (tools). Target ports: Tool (tools).",
      revertable: false,
    });
    expect([nodeOf(a, 'w')!.ports.length, nodeOf(a, 's')!.ports.length]).toEqual([3, 1]);
  });

  it('a router grows the named route it lacks and connects from it; an agent does not', async () => {
    const a = await withGraph(graphOf([router, reviewer, writer]));
    const grown = await a.registry.execute('graph_connect_nodes', { sourceNodeId: 'r', targetNodeId: 'v', sourcePort: 'Database' });
    expect(grown.ok).toBe(true);
    const route = nodeOf(a, 'r')!.ports.find((p) => p.name === 'Database')!;
    expect(route.role).toBe('message-out');
    expect(a.workflow.graph().connections[0]!.outputId).toBe(`${route.id}-out`);

    const refused = await a.registry.execute('graph_connect_nodes', { sourceNodeId: 'w', targetNodeId: 'v', sourcePort: 'Database' });
    expect(refused.message).toBe(
      "No connectable ports between 'Writer' and 'Reviewer'. Source ports: Task (message-in), Result (message-out), Tools (tools). Target ports: Task (message-in), Result (message-out), Tools (tools).",
    );
  });

  it('connecting twice picks the next free ports, and a third time fails as a duplicate', async () => {
    const a = await withGraph(graphOf([router, reviewer]));
    await a.registry.execute('graph_connect_nodes', { sourceNodeId: 'r', targetNodeId: 'v' });
    await a.registry.execute('graph_connect_nodes', { sourceNodeId: 'r', targetNodeId: 'v' });
    expect(a.workflow.graph().connections.map((c) => c.outputId)).toEqual(['r-p1-out', 'r-p2-out']);
    const third = await a.registry.execute('graph_connect_nodes', { sourceNodeId: 'r', targetNodeId: 'v' });
    expect(third.message).toBe('Connection rejected (duplicate or invalid).');
  });

  it.each([
    ['a missing end', { sourceNodeId: 'w' }, "Invalid parameter 'targetNodeId': it is required."],
    ['an empty end', { sourceNodeId: 'w', targetNodeId: '' }, 'Missing sourceNodeId or targetNodeId.'],
    ['an unknown source', { sourceNodeId: 'x', targetNodeId: 'w' }, "Source node 'x' not found."],
    ['an unknown target', { sourceNodeId: 'w', targetNodeId: 'x' }, "Target node 'x' not found."],
  ])('%s fails', async (_label, args, message) => {
    const a = await withGraph(graphOf([writer]));
    expect((await a.registry.execute('graph_connect_nodes', args)).message).toBe(message);
  });
});

describe('the other graph actions', () => {
  it('graph_add_node places, names and prompts an agent, and ignores a prompt for a trigger', async () => {
    const a = await withGraph(graphOf([{ ...writer, position: { x: 600, y: 0 } }]));
    const agent = await a.registry.execute('graph_add_node', { type: 'agent-blank', name: 'Planner', prompt: 'Plan {{input}}' });
    const start = await a.registry.execute('graph_add_node', { type: 'trigger-manual', prompt: 'ignored' });
    const added = agent.data as { nodeId: string; name: string };
    expect(added.name).toBe('Planner');
    expect(nodeOf(a, added.nodeId)).toMatchObject({ position: { x: 880, y: 80 }, data: { prompt: 'Plan {{input}}' } });
    const startNode = nodeOf(a, (start.data as { nodeId: string }).nodeId)!;
    expect(startNode.position).toEqual({ x: 880, y: 260 });
    expect(startNode.data['prompt']).toBeUndefined();
    expect(a.session.activeOps()).toEqual(['Added Planner (agent-blank)', 'Added Manual Trigger (trigger-manual)']);
  });

  it.each([
    ['graph_add_node', { type: 'nope' }, "Unknown node type 'nope'."],
    ['graph_add_node', { type: '' }, 'Missing the catalog type id.'],
    ['graph_update_node', { nodeId: 'x', name: 'y' }, "Node 'x' not found."],
    ['graph_update_node', { nodeId: 't', prompt: 'p' }, "Nodes of kind 'manual-trigger' do not carry a prompt."],
    ['graph_update_node', { nodeId: 'w', prompt: '' }, 'Nothing to update: pass name or prompt.'],
    ['graph_remove_node', { nodeId: '' }, 'Missing the node id.'],
    ['graph_remove_connection', { connectionId: 'a1' }, "Connection 'a1' not found."],
  ])('%s %j fails with %s', async (id, args, message) => {
    const a = await withGraph(graphOf([writer, trigger]));
    const before = a.workflow.graph();
    expect(await a.registry.execute(id, args, { confirmed: true })).toEqual({ ok: false, message, revertable: false });
    expect(a.workflow.graph()).toBe(before);
    expect(a.session.activeOps()).toEqual([]);
  });

  it('update, remove and disconnect record their labels; read_state lists nodes and connections', async () => {
    const c = wire(writer, 'Result', reviewer, 'Task');
    const a = await withGraph(graphOf([writer, reviewer], [c]));
    const state = await a.registry.execute('graph_read_state', {});
    expect(state.data).toEqual({
      nodes: [
        { id: 'w', kind: 'agent', name: 'Writer', ports: writer.ports.map((p) => ({ name: p.name, role: p.role })) },
        { id: 'v', kind: 'agent', name: 'Reviewer', ports: reviewer.ports.map((p) => ({ name: p.name, role: p.role })) },
      ],
      connections: [{ id: c.id, kind: 'handoff', outputId: c.outputId, inputId: c.inputId }],
    });
    await a.registry.execute('graph_update_node', { nodeId: 'w', name: 'Author', prompt: 'Write.' });
    await a.registry.execute('graph_remove_connection', { connectionId: c.id });
    await a.registry.execute('graph_remove_node', { nodeId: 'v' }, { confirmed: true });
    expect(nodeOf(a, 'w')).toMatchObject({ name: 'Author', data: { prompt: 'Write.' } });
    expect(a.workflow.graph().nodes.map((n) => n.id)).toEqual(['w']);
    expect(a.session.activeOps()).toEqual(['Updated Author', `Removed connection ${c.id}`, 'Removed Reviewer']);
  });

  it('a disconnect op naming a ref is not resolved and fails as an unknown connection', async () => {
    const a = await withGraph(graphOf([writer]));
    const step = opToAction({ op: 'disconnect', connection: 'a1' }, new Map([['a1', 'w']]));
    expect((await a.registry.execute(step.id!, step.args)).message).toBe("Connection 'a1' not found.");
  });

  it('on a read-only preview every graph write fails and nothing changes', async () => {
    const a = await setupAssistantBed();
    a.workflow.openVersionSnapshot({
      version: 1,
      id: 'wf-1',
      name: 'Old',
      graph: graphOf([writer, reviewer]),
      savedAt: '2026-01-01T00:00:00.000Z',
    });
    a.registry.beginTurn(a.workflow.graph());
    const before = a.workflow.graph();
    const calls: [string, Record<string, unknown>][] = [
      ['graph_add_node', { type: 'agent-blank' }],
      ['graph_update_node', { nodeId: 'w', name: 'X' }],
      ['graph_remove_node', { nodeId: 'w' }],
      ['graph_connect_nodes', { sourceNodeId: 'w', targetNodeId: 'v' }],
    ];
    for (const [id, args] of calls) expect((await a.registry.execute(id, args, { confirmed: true })).message).toBe(READ_ONLY_PREVIEW);
    expect(a.workflow.graph()).toBe(before);
    expect(a.marks.editingNodes().size).toBe(0);
  });
});

describe('canvas marks', () => {
  it('created, edited and connected nodes stay marked until the turn clears them; a removed node is unmarked', async () => {
    const a = await withGraph(graphOf([writer, reviewer, router]));
    const added = await a.registry.execute('graph_add_node', { type: 'agent-blank', name: 'New' });
    await a.registry.execute('graph_update_node', { nodeId: 'w', name: 'Author' });
    await a.registry.execute('graph_connect_nodes', { sourceNodeId: 'w', targetNodeId: 'v' });
    const newId = (added.data as { nodeId: string }).nodeId;
    expect([...a.marks.editingNodes()].sort()).toEqual([newId, 'v', 'w'].sort());
    await a.registry.execute('graph_remove_node', { nodeId: 'v' }, { confirmed: true });
    expect(a.marks.isEditing('v')).toBe(false);
    expect(a.marks.lastEvent()).toEqual({ nodeId: 'v', kind: 'removed' });

    a.marks.markEditing('r');
    a.marks.clearAssistantMarks();
    expect([...a.marks.editingNodes()]).toEqual(['r']);
    a.marks.clearAll();
    expect(a.marks.editingNodes().size).toBe(0);
  });
});

describe('arrangeLayout', () => {
  it('moves nodes to the layered layout', async () => {
    const a = await withGraph(
      graphOf(
        [
          { ...trigger, position: { x: 999, y: 999 } },
          { ...writer, position: { x: 5, y: 5 } },
        ],
        [wire(trigger, 'Start', writer, 'Task')],
      ),
    );
    a.router.arrangeLayout();
    expect(a.workflow.graph().nodes.map((n) => n.position)).toEqual([
      { x: 80, y: 80 },
      { x: 360, y: 80 },
    ]);
  });

  it('leaves an empty graph alone', async () => {
    const empty = await withGraph(graphOf([]));
    const before = empty.workflow.graph();
    empty.router.arrangeLayout();
    expect(empty.workflow.graph()).toBe(before);
  });
});
