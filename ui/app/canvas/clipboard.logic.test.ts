import { describe, expect, it } from 'vitest';
import { graphProblems } from '../workflow';
import { copySelection, pasteBuffer } from './clipboard.logic';
import { graphOf, node, wire } from './testing/fixtures';

describe('copy and paste', () => {
  const a = node('agent-blank', 100, 100, 'A');
  const b = node('agent-blank', 400, 100, 'B');
  const outside = node('agent-blank', 700, 100, 'C');
  a.ports.push({ id: 'a-err', name: 'On error', role: 'message-out' });
  a.data['errorPortId'] = 'a-err';
  const router = node('flow-router', 0, 400, 'R');
  const routePort = router.ports.find((p) => p.role === 'message-out')!;
  router.data['routeCriteria'] = { [routePort.id]: 'urgent' };
  const inner = wire(a, 'Result', b, 'Task');
  const leaving = wire(b, 'Result', outside, 'Task');
  const graph = graphOf([a, b, outside, router], [inner, leaving]);

  it('copies the selected nodes and only the connections among them; nothing for an empty selection', () => {
    const buffer = copySelection(graph, new Set([a.id, b.id]))!;
    expect(buffer.nodes.map((n) => n.name)).toEqual(['A', 'B']);
    expect(buffer.connections.map((c) => c.id)).toEqual([inner.id]);
    expect(buffer.nodes[0]).not.toBe(a);
    expect(copySelection(graph, new Set())).toBeNull();
  });

  it('repeated pastes sit 24 and 48 down-right with ids unique in the document, even in one millisecond', () => {
    const buffer = copySelection(graph, new Set([a.id, b.id, router.id]))!;
    let doc = graph;
    const now = 1_700_000_000_000;
    for (const count of [1, 2, 3]) {
      const pasted = pasteBuffer(buffer, doc, count, now);
      expect(pasted.nodes.map((n) => [n.position.x, n.position.y])).toEqual([
        [100 + 24 * count, 100 + 24 * count],
        [400 + 24 * count, 100 + 24 * count],
        [0 + 24 * count, 400 + 24 * count],
      ]);
      doc = { nodes: [...doc.nodes, ...pasted.nodes], connections: [...doc.connections, ...pasted.connections] };
      expect(graphProblems(doc)).toEqual([]);
    }
    expect(doc.nodes).toHaveLength(4 + 9);
    expect(doc.connections).toHaveLength(2 + 3);
  });

  it("rewrites the error branch and route keys to the copy's own ports and wires the copies together", () => {
    const buffer = copySelection(graph, new Set([a.id, b.id, router.id]))!;
    const pasted = pasteBuffer(buffer, graph, 1);
    const [pa, pb, pr] = pasted.nodes;
    const err = pa!.ports.find((p) => p.name === 'On error')!;
    expect(pa!.data['errorPortId']).toBe(err.id);
    const newRoute = pr!.ports.find((p) => p.role === 'message-out')!;
    expect(pr!.data['routeCriteria']).toEqual({ [newRoute.id]: 'urgent' });
    const [c] = pasted.connections;
    expect(c!.outputId).toBe(`${pa!.ports.find((p) => p.name === 'Result')!.id}-out`);
    expect(c!.inputId).toBe(`${pb!.ports.find((p) => p.name === 'Task')!.id}-in`);
    // The source stays untouched.
    expect(a.data['errorPortId']).toBe('a-err');
  });
});
