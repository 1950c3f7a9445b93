import { describe, expect, it } from 'vitest';
import type { GraphConnection, WorkflowGraph, WorkflowNode } from '../workflow/logic';
import { UNSERIALIZABLE_DATA, dialogSubtitle, rawNodeData, wiringOf } from './properties-wiring.logic';

const node = (id: string, ports: string[]): WorkflowNode =>
  ({
    id,
    name: id.toUpperCase(),
    kind: 'transform',
    category: 'flow',
    icon: '',
    position: { x: 0, y: 0 },
    ports: ports.map((p) => ({ id: `${id}-${p}`, name: p, role: p === 'in' ? 'message-in' : 'message-out' })),
    data: {},
  }) as WorkflowNode;
const wire = (id: string, outputId: string, inputId: string, kind?: string): GraphConnection =>
  ({ id, outputId, inputId, ...(kind ? { kind } : {}) }) as GraphConnection;

describe('wiring of the selected node', () => {
  const graph: WorkflowGraph = {
    nodes: [node('a', ['in', 'out']), node('b', ['in', 'out']), node('c', ['in'])],
    connections: [
      wire('1', 'a-out', 'b-in', 'handoff'),
      wire('2', 'b-out', 'c-in'),
      wire('3', 'b-out', 'b-in'),
      wire('4', 'c-in', 'b-out', 'tool-link'),
    ],
  };

  it('inputs end on its ports, outputs start there; a loop back to itself is skipped; icons follow the kind', () => {
    const { inputs, outputs } = wiringOf(graph, graph.nodes[1]);
    expect(inputs.map((n) => [n.node.id, n.icon])).toEqual([
      ['a', 'ti ti-arrow-right'],
      ['c', 'ti ti-tool'],
    ]);
    expect(outputs.map((n) => [n.node.id, n.icon])).toEqual([['c', 'ti ti-arrow-narrow-right']]);
    expect(wiringOf(graph, node('lonely', ['in']))).toEqual({ inputs: [], outputs: [] });
  });

  it('raw data: indented JSON, an empty object when absent, the fixed sentence when it cannot be serialised', () => {
    expect(rawNodeData({ data: { a: [1] } })).toBe('{\n  "a": [\n    1\n  ]\n}');
    expect(rawNodeData({ data: undefined as unknown as Record<string, unknown> })).toBe('{}');
    const loop: Record<string, unknown> = {};
    loop['self'] = loop;
    expect(rawNodeData({ data: loop })).toBe(UNSERIALIZABLE_DATA);
    expect(rawNodeData({ data: { n: 10n } as unknown as Record<string, unknown> })).toBe(UNSERIALIZABLE_DATA);
  });

  it.each([
    [2, node('a', []), 'Router', '2 nodes selected'],
    [1, { ...node('a', []), name: 'Triage' }, 'Router', 'Triage · Router'],
    [0, null, '', 'Workflow settings'],
  ])('subtitle with %i selected', (count, n, label, subtitle) => {
    expect(dialogSubtitle(count, n, label)).toBe(subtitle);
  });
});
