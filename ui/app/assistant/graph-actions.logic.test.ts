import { describe, expect, it } from 'vitest';
import { graphOf, node, wire } from '../canvas/testing/fixtures';
import {
  PLAN_BAD_JSON,
  PLAN_NO_BRACES,
  PLAN_NO_OPS,
  PlacementGrid,
  branchPortFor,
  opName,
  opToAction,
  parsePlan,
  resolvePortPair,
} from './graph-actions.logic';

describe('placement grid', () => {
  it.each([
    ['first node on a canvas whose rightmost node is at x 600', 600, 1, { x: 880, y: 80 }],
    ['fourth node fills the column', 600, 4, { x: 880, y: 620 }],
    ['fifth node starts the next column', 600, 5, { x: 1160, y: 80 }],
    ['first node on an empty canvas', null, 1, { x: 80, y: 80 }],
    ['nodes left of the margin still start at 80', -500, 1, { x: 80, y: 80 }],
  ])('%s', (_label, rightmost, nth, expected) => {
    const grid = new PlacementGrid();
    grid.begin(
      rightmost === null
        ? graphOf([])
        : graphOf([node('agent-blank', rightmost as number, 300), node('agent-blank', (rightmost as number) - 100, 10)]),
    );
    let last = grid.next();
    for (let i = 1; i < (nth as number); i++) last = grid.next();
    expect(last).toEqual(expected);
  });

  it('begin resets the counter', () => {
    const grid = new PlacementGrid();
    grid.begin(graphOf([]));
    grid.next();
    grid.next();
    grid.begin(graphOf([]));
    expect(grid.next()).toEqual({ x: 80, y: 80 });
  });
});

describe('port pair resolution', () => {
  const agent = node('agent-blank', 0, 0, 'Writer');
  const search = node('tool-web-search', 0, 0, 'Search');
  const router = node('flow-router', 0, 0, 'Router');
  const reviewer = node('agent-reviewer', 0, 0, 'Reviewer');
  const endpoint = (n: typeof agent, name: string, side: 'out' | 'in') => `${n.ports.find((p) => p.name === name)!.id}-${side}`;

  it.each([
    [
      'agent to tool links the Tools ports',
      agent,
      search,
      undefined,
      undefined,
      [endpoint(agent, 'Tools', 'out'), endpoint(search, 'Tool', 'in')],
    ],
    [
      'agent to agent uses Result and Task',
      agent,
      reviewer,
      undefined,
      undefined,
      [endpoint(agent, 'Result', 'out'), endpoint(reviewer, 'Task', 'in')],
    ],
    [
      'a named route is matched ignoring case',
      router,
      reviewer,
      'route b',
      undefined,
      [endpoint(router, 'Route B', 'out'), endpoint(reviewer, 'Task', 'in')],
    ],
    ['a name that is no tools port of the tool side gives no pair', agent, search, 'Result', undefined, null],
    ['a missing route name gives no pair', router, reviewer, 'Database', undefined, null],
  ])('%s', (_label, source, target, sourcePort, targetPort, expected) => {
    const pair = resolvePortPair(graphOf([source, target]), source, target, sourcePort, targetPort);
    expect(pair ? [pair.outputId, pair.inputId] : null).toEqual(expected);
  });

  it('without names the next unused port of each role is picked, else the first', () => {
    const first = resolvePortPair(graphOf([router, reviewer]), router, reviewer)!;
    expect(first.outputId).toBe(endpoint(router, 'Route A', 'out'));
    const used = graphOf([router, reviewer], [wire(router, 'Route A', reviewer, 'Task')]);
    const second = resolvePortPair(used, router, reviewer)!;
    expect([second.outputId, second.inputId]).toEqual([endpoint(router, 'Route B', 'out'), endpoint(reviewer, 'Task', 'in')]);
  });
});

describe('branch ports', () => {
  it.each([
    ['router source grows an output', 'flow-router', 'source', 'Database', 'message-out'],
    ['parallel source grows an output', 'flow-parallel', 'source', 'Fast path', 'message-out'],
    ['aggregator target grows an input', 'flow-aggregator', 'target', 'Input C', 'message-in'],
    ['router target grows nothing', 'flow-router', 'target', 'Database', null],
    ['agent grows nothing', 'agent-blank', 'source', 'Database', null],
    ['an existing name (any case) grows nothing', 'flow-router', 'source', 'route a', null],
    ['no name grows nothing', 'flow-router', 'source', undefined, null],
  ] as const)('%s', (_label, entry, side, name, role) => {
    const n = node(entry);
    const port = branchPortFor(n, side, name, 1_700_000_000_000);
    expect(port?.role ?? null).toBe(role);
    if (port) expect(port).toEqual({ id: `${n.id}-p${(1_700_000_000_000).toString(36)}`, name, role });
  });
});

describe('plan operations to actions', () => {
  const refs = new Map([['a1', 'node-9']]);
  it.each([
    [
      'add keeps its ref',
      { op: 'add', ref: 'a1', type: 'agent-blank', name: 'W', prompt: 'p', detail: 'drag' },
      { id: 'graph_add_node', args: { type: 'agent-blank', name: 'W', prompt: 'p' }, ref: 'a1' },
    ],
    [
      'connect resolves both ends',
      { op: 'connect', from: 'a1', to: 'node-2', fromPort: 'Route A' },
      { id: 'graph_connect_nodes', args: { sourceNodeId: 'node-9', targetNodeId: 'node-2', sourcePort: 'Route A' } },
    ],
    [
      'update resolves the node',
      { op: 'update', node: 'a1', name: 'X' },
      { id: 'graph_update_node', args: { nodeId: 'node-9', name: 'X' } },
    ],
    ['remove resolves the node', { op: 'remove', node: 'a1' }, { id: 'graph_remove_node', args: { nodeId: 'node-9' } }],
    [
      'disconnect does not resolve a ref',
      { op: 'disconnect', connection: 'a1' },
      { id: 'graph_remove_connection', args: { connectionId: 'a1' } },
    ],
    [
      'action substitutes top-level refs only',
      { op: 'action', action: 'skill_attach', args: { skillId: 's1', nodeId: 'a1', nested: { nodeId: 'a1' } } },
      { id: 'skill_attach', args: { skillId: 's1', nodeId: 'node-9', nested: { nodeId: 'a1' } } },
    ],
    ['action without args gets an empty object', { op: 'action', action: 'run_start' }, { id: 'run_start', args: {} }],
    ['action without an id maps to none', { op: 'action', args: {} }, { id: null, args: {} }],
    ['an unknown op maps to none', { op: 'explode' }, { id: null, args: {} }],
    ['a non-object op maps to none', 'add', { id: null, args: {} }],
  ])('%s', (_label, op, expected) => {
    expect(opToAction(op, refs)).toEqual(expected);
  });

  it.each([
    [{ op: 'explode' }, 'explode'],
    [{ ref: 'a1' }, '?'],
    ['add', '?'],
    [null, '?'],
  ])('op name of %j is %s', (op, name) => {
    expect(opName(op)).toBe(name);
  });
});

describe('parsePlan', () => {
  it.each([
    [
      'a json fence with prose before it',
      'Here is the plan:\n```json\n{"summary":"s","ops":[{"op":"add"}]}\n```\nDone.',
      { summary: 's', ops: [{ op: 'add' }] },
    ],
    ['a bare fence', '```\n{"ops":[]}\n```', { ops: [] }],
    ['sentences around the object', 'Sure. {"summary":"x","ops":[]} Hope that helps.', { summary: 'x', ops: [] }],
    ['a plain object, summary missing stays missing', '  {"ops":[{"op":"remove","node":"n1"}]}  ', { ops: [{ op: 'remove', node: 'n1' }] }],
  ])('parses %s', (_label, text, plan) => {
    expect(parsePlan(text)).toEqual(plan);
  });

  it.each([
    ['no braces', 'I cannot do that.', PLAN_NO_BRACES],
    ['broken JSON', '{"ops": [}', PLAN_BAD_JSON],
    ['no ops array', '{"summary":"x","ops":{}}', PLAN_NO_OPS],
    ['an array in a fence', '```json\n[1,2]\n```', PLAN_NO_BRACES],
  ])('refuses %s', (_label, text, message) => {
    expect(() => parsePlan(text)).toThrow(message);
  });
});
