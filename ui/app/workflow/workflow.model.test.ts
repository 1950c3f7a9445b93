import { describe, expect, it } from 'vitest';
import {
  DATA_NODE_KINDS,
  NODE_KINDS,
  NODE_KIND_CATEGORY,
  type PortRole,
  type WorkflowGraph,
  type WorkflowNode,
  composeWorkflowSpec,
  connectionKindFor,
  emptyGraph,
  endpointIdOf,
  findPort,
  isAgentNode,
  isDataNode,
  portIdOf,
  rolesCompatible,
  toolLinkError,
} from './workflow.model';

function node(id: string, kind: WorkflowNode['kind'], ports: [string, PortRole][]): WorkflowNode {
  return {
    id,
    name: id,
    kind,
    category: NODE_KIND_CATEGORY[kind],
    icon: 'ti ti-robot',
    position: { x: 0, y: 0 },
    ports: ports.map(([pid, role]) => ({ id: pid, name: pid, role })),
    data: {},
  };
}

describe('portIdOf', () => {
  it.each([
    ['p1-out', 'p1'],
    ['p1-in', 'p1'],
    ['x-in-in', 'x-in'],
    ['x-out-out', 'x-out'],
    ['plain', 'plain'],
    ['inside-input', 'inside-input'],
    ['', ''],
  ])('%s -> %s', (input, expected) => {
    expect(portIdOf(input)).toBe(expected);
  });
});

describe('roles', () => {
  const roles: PortRole[] = ['message-in', 'message-out', 'tools'];
  const compatible = new Set(['message-out>message-in', 'tools>tools']);
  for (const a of roles) {
    for (const b of roles) {
      it(`${a} then ${b}`, () => {
        expect(rolesCompatible(a, b)).toBe(compatible.has(`${a}>${b}`));
        expect(connectionKindFor(a, b)).toBe(a === 'tools' || b === 'tools' ? 'tool-link' : 'handoff');
      });
    }
  }
});

describe('node kinds', () => {
  it('lists 28 kinds and 11 data kinds in their own order', () => {
    expect(NODE_KINDS).toHaveLength(28);
    expect(new Set(NODE_KINDS).size).toBe(28);
    expect(DATA_NODE_KINDS).toEqual([
      'http-request',
      'sql-query',
      'transform',
      'aggregate',
      'assert',
      'state-get',
      'state-set',
      'notify',
      'decide',
      'render-document',
      'state-list',
    ]);
    expect(DATA_NODE_KINDS.every((k) => NODE_KIND_CATEGORY[k] === 'flow')).toBe(true);
  });

  it('tells agents and data steps apart', () => {
    expect(isAgentNode(node('a', 'agent', []))).toBe(true);
    expect(isAgentNode(node('r', 'router', []))).toBe(false);
    expect(isDataNode(node('h', 'http-request', []))).toBe(true);
    expect(isDataNode(node('t', 'http-tool', []))).toBe(false);
  });
});

describe('toolLinkError', () => {
  const agent = node('a', 'agent', [['a-tools', 'tools']]);
  const step = node('h', 'http-request', [['h-in', 'message-in']]);
  const tool = node('t', 'http-tool', [['t-tool', 'tools']]);
  it.each([
    ['agent tools to a data step', agent, 'tools', step, 'tools', 'Data nodes cannot be attached to an agent as a tool.'],
    ['agent tools to a tool node', agent, 'tools', tool, 'tools', undefined],
    ['a hand-off into a data step', agent, 'message-out', step, 'message-in', undefined],
  ] as const)('%s', (_label, a, ra, b, rb, expected) => {
    expect(toolLinkError({ node: a, role: ra }, { node: b, role: rb })).toBe(expected);
  });
});

describe('findPort', () => {
  const graph: WorkflowGraph = {
    nodes: [
      node('a', 'agent', [
        ['a-task', 'message-in'],
        ['odd-in', 'message-out'],
      ]),
      node('b', 'agent', [['a-task', 'message-in']]),
    ],
    connections: [],
  };
  it('finds by endpoint id or port id, first node in list order', () => {
    expect(findPort(graph, 'a-task-in')?.node.id).toBe('a');
    expect(findPort(graph, 'a-task')?.port.id).toBe('a-task');
  });
  it('finds a port whose own id ends in "-in" given bare', () => {
    expect(findPort(graph, 'odd-in')?.port.id).toBe('odd-in');
    expect(findPort(graph, 'odd-in-out')?.port.id).toBe('odd-in');
  });
  it('gives nothing for an unknown port', () => {
    expect(findPort(graph, 'missing-out')).toBeUndefined();
  });
});

describe('endpointIdOf', () => {
  it('puts a tools port on the in side of a tool node and the out side elsewhere', () => {
    const agent = node('a', 'agent', [['a-tools', 'tools']]);
    const tool = node('t', 'mcp-tool', [['t-tool', 'tools']]);
    expect(endpointIdOf(agent, agent.ports[0])).toBe('a-tools-out');
    expect(endpointIdOf(tool, tool.ports[0])).toBe('t-tool-in');
  });
});

describe('composeWorkflowSpec', () => {
  it('writes fields in file order and leaves out empty optional parts', () => {
    const spec = composeWorkflowSpec({
      id: 'wf-1',
      name: 'N',
      description: '  ',
      graph: emptyGraph(),
      settings: {},
      savedAt: '2025-01-01T00:00:00.000Z',
      subWorkflows: {},
    });
    expect(Object.keys(spec)).toEqual(['version', 'id', 'name', 'graph', 'savedAt']);
    expect(spec.version).toBe(1);
  });
  it('keeps present optional parts in order', () => {
    const spec = composeWorkflowSpec({
      id: 'wf-1',
      name: 'N',
      description: 'd',
      graph: emptyGraph(),
      settings: { timeoutMinutes: 5 },
      savedAt: 's',
      subWorkflows: { x: { id: 'x', name: 'X', graph: emptyGraph() } },
    });
    expect(Object.keys(spec)).toEqual(['version', 'id', 'name', 'description', 'graph', 'settings', 'savedAt', 'subWorkflows']);
  });
  it('gives a new empty graph each call', () => {
    expect(emptyGraph()).not.toBe(emptyGraph());
  });
});
