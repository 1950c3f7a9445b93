import { describe, expect, it } from 'vitest';
import { CONNECTION_RULE_TEXTS, checkConnection, connectionsWithoutPorts, graphProblems, orderEndpoints } from './connection-rules';
import { NODE_KIND_CATEGORY, type PortRole, type WorkflowGraph, type WorkflowNode } from './workflow.model';

function node(id: string, kind: WorkflowNode['kind'], ports: [string, PortRole][], data = {}): WorkflowNode {
  return {
    id,
    name: id,
    kind,
    category: NODE_KIND_CATEGORY[kind],
    icon: 'ti ti-x',
    position: { x: 0, y: 0 },
    ports: ports.map(([pid, role]) => ({ id: pid, name: pid, role })),
    data,
  };
}

const AGENT_PORTS = (id: string): [string, PortRole][] => [
  [`${id}-task`, 'message-in'],
  [`${id}-result`, 'message-out'],
  [`${id}-tools`, 'tools'],
];

const graph: WorkflowGraph = {
  nodes: [
    node('a', 'agent', AGENT_PORTS('a')),
    node('b', 'agent', AGENT_PORTS('b')),
    node('tool', 'http-tool', [['tool-tool', 'tools']]),
    node('step', 'http-request', [
      ['step-in', 'message-in'],
      ['step-out', 'message-out'],
    ]),
  ],
  connections: [{ id: 'c1', outputId: 'a-result-out', inputId: 'b-task-in', kind: 'handoff' }],
};

describe('checkConnection', () => {
  it.each([
    ['a hand-off from Result to Task', 'b-result-out', 'a-task-in', { ok: true, kind: 'handoff' }],
    ['a tool link from agent Tools to a tool node', 'a-tools-out', 'tool-tool-in', { ok: true, kind: 'tool-link' }],
    ['a hand-off into a data step', 'a-result-out', 'step-in-in', { ok: true, kind: 'handoff' }],
    ['a port that does not exist', 'gone-out', 'b-task-in', { ok: false, message: CONNECTION_RULE_TEXTS.missingPort }],
    ['the receiving port missing', 'a-result-out', 'gone-in', { ok: false, message: 'One of the ports no longer exists.' }],
    ['a node to itself', 'a-result-out', 'a-task-in', { ok: false, message: 'A node cannot connect to itself.' }],
    [
      'a Result onto a Tools port',
      'a-result-out',
      'tool-tool-in',
      { ok: false, message: 'Tools ports only connect to other tools ports.' },
    ],
    ['Tools onto a Task port', 'a-tools-out', 'b-task-in', { ok: false, message: 'Tools ports only connect to other tools ports.' }],
    ['Task onto Task', 'a-task-in', 'b-task-in', { ok: false, message: 'Handoffs flow from a Result port into a Task port.' }],
    ['Result onto Result', 'a-result-out', 'b-result-out', { ok: false, message: 'Handoffs flow from a Result port into a Task port.' }],
    ['agent Tools onto a data step', 'a-tools-out', 'step-in-in', { ok: false, message: 'Tools ports only connect to other tools ports.' }],
  ] as const)('%s', (_label, out, inp, expected) => {
    expect(checkConnection(graph, out, inp)).toEqual(expected);
  });

  it('refuses a data step on a Tools port with the data-node text (rule 4 after rule 3)', () => {
    const withToolsStep: WorkflowGraph = {
      nodes: [...graph.nodes, node('dstep', 'sql-query', [['dstep-tools', 'tools']])],
      connections: [],
    };
    expect(checkConnection(withToolsStep, 'a-tools-out', 'dstep-tools-in')).toEqual({
      ok: false,
      message: 'Data nodes cannot be attached to an agent as a tool.',
    });
  });

  it('drops a duplicate silently only when asked (the store)', () => {
    expect(checkConnection(graph, 'a-result-out', 'b-task-in')).toEqual({ ok: true, kind: 'handoff' });
    expect(checkConnection(graph, 'a-result-out', 'b-task-in', { rejectDuplicates: true })).toEqual({ ok: false, message: null });
  });
});

describe('orderEndpoints', () => {
  it.each([
    ['x-out', 'y-in', { outputId: 'x-out', inputId: 'y-in' }],
    ['y-in', 'x-out', { outputId: 'x-out', inputId: 'y-in' }],
    ['x-in', 'y-in', null],
    ['x-out', 'y-out', null],
    ['x', 'y-in', null],
  ])('%s + %s', (a, b, expected) => {
    expect(orderEndpoints(a, b)).toEqual(expected);
  });
});

describe('connectionsWithoutPorts', () => {
  it('removes every connection naming a removed port on either side', () => {
    const conns = [
      { id: '1', outputId: 'p-out', inputId: 'q-in', kind: 'handoff' as const },
      { id: '2', outputId: 'r-out', inputId: 'p-in', kind: 'handoff' as const },
      { id: '3', outputId: 'r-out', inputId: 's-in', kind: 'handoff' as const },
    ];
    expect(connectionsWithoutPorts(conns, ['p']).map((c) => c.id)).toEqual(['3']);
  });
});

describe('graphProblems', () => {
  it('finds nothing in a sound graph', () => {
    expect(graphProblems(graph)).toEqual([]);
  });
  it.each([
    ['a repeated node id', { nodes: [...graph.nodes, node('a', 'parallel', [])], connections: [] }, 'node id "a"'],
    [
      'a dangling connection',
      { nodes: graph.nodes, connections: [{ id: 'x', outputId: 'a-result-out', inputId: 'zz-in', kind: 'handoff' }] },
      'One of the ports no longer exists.',
    ],
    [
      'a wrong kind',
      { nodes: graph.nodes, connections: [{ id: 'x', outputId: 'a-tools-out', inputId: 'tool-tool-in', kind: 'handoff' }] },
      'should be a tool-link',
    ],
    [
      'an endpoint on the wrong side',
      { nodes: graph.nodes, connections: [{ id: 'x', outputId: 'tool-tool-out', inputId: 'a-tools-in', kind: 'tool-link' }] },
      'leaves from a receiving port',
    ],
    [
      'an error port that is not its own out port',
      { nodes: [node('e', 'agent', AGENT_PORTS('e'), { errorPortId: 'e-task' })], connections: [] },
      'errorPortId',
    ],
  ] as const)('reports %s', (_label, g, fragment) => {
    expect(graphProblems(g as unknown as WorkflowGraph).join(' ')).toContain(fragment);
  });
});
