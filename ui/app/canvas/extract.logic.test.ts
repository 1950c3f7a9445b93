import { describe, expect, it } from 'vitest';
import { graphProblems, portIdOf, type WorkflowGraph, type WorkflowNode } from '../workflow';
import { EXTRACT_TEXTS, extractSubWorkflow } from './extract.logic';
import { graphOf, node, wire } from './testing/fixtures';

const OPTIONS = { workflowId: 'wf-child', workflowName: 'Child', savedAt: '2025-01-01T00:00:00.000Z' };

const names = (g: WorkflowGraph) => g.nodes.map((n) => n.name);
/** Hand-offs as "From → To" by node name. */
function flows(g: WorkflowGraph): string[] {
  const owner = (endpoint: string) => g.nodes.find((n) => n.ports.some((p) => p.id === portIdOf(endpoint)))?.name;
  return g.connections.map((c) => `${owner(c.outputId)} ${c.kind === 'handoff' ? '→' : '~'} ${owner(c.inputId)}`);
}

function chain() {
  const t = node('trigger-manual', 0, 0, 'Trigger');
  const a = node('agent-blank', 300, 0, 'A');
  const b = node('agent-blank', 600, 0, 'B');
  const c = node('agent-blank', 900, 0, 'C');
  return {
    t,
    a,
    b,
    c,
    graph: graphOf([t, a, b, c], [wire(t, 'Start', a, 'Task'), wire(a, 'Result', b, 'Task'), wire(b, 'Result', c, 'Task')]),
  };
}

describe('extractSubWorkflow', () => {
  it('extracting A → B from Trigger → A → B → C gives a child trigger → A → B and a parent Trigger → Exec → C', () => {
    const { a, b, graph } = chain();
    const result = extractSubWorkflow(graph, [a.id, b.id], OPTIONS);
    if (!result.ok) throw new Error(result.error);
    const { childSpec, parentGraph, replacementNode, movedNodeIds } = result.value;
    expect(names(childSpec.graph)).toEqual(['Manual Trigger', 'A', 'B']);
    expect(flows(childSpec.graph)).toEqual(['A → B', 'Manual Trigger → A']);
    expect(childSpec.graph.connections[1]!.id).toBe('conn-child-entry-1');
    expect(childSpec.graph.nodes[0]!.position).toEqual({ x: 0, y: 0 });
    expect(names(parentGraph)).toEqual(['Trigger', 'C', 'Child']);
    expect(flows(parentGraph)).toEqual(['Trigger → Child', 'Child → C']);
    expect(replacementNode.data).toMatchObject({ workflowId: 'wf-child', workflowName: 'Child' });
    // Centred on the selection's box (300..820 × 0..118): centre (560, 59).
    expect(replacementNode.position).toEqual({ x: 450, y: 12 });
    expect(movedNodeIds).toEqual([a.id, b.id]);
    expect(graphProblems(parentGraph)).toEqual([]);
    expect(graphProblems(childSpec.graph)).toEqual([]);
    expect([childSpec.version, childSpec.id, childSpec.name]).toEqual([1, 'wf-child', 'Child']);
  });

  it('copies a tool that an outside agent also uses and keeps it in the parent with its outside link', () => {
    const t = node('trigger-manual', 0, 0, 'Trigger');
    const a = node('agent-blank', 300, 0, 'A');
    const other = node('agent-blank', 300, 300, 'Other');
    const http = node('tool-http', 300, 600, 'HTTP');
    const graph = graphOf(
      [t, a, other, http],
      [wire(t, 'Start', a, 'Task'), wire(a, 'Tools', http, 'Tool'), wire(other, 'Tools', http, 'Tool')],
    );
    const result = extractSubWorkflow(graph, [a.id], OPTIONS);
    if (!result.ok) throw new Error(result.error);
    expect(result.value.clonedToolIds).toEqual([http.id]);
    expect(result.value.movedNodeIds).toEqual([a.id]);
    expect(names(result.value.childSpec.graph)).toEqual(['Manual Trigger', 'A', 'HTTP']);
    expect(flows(result.value.childSpec.graph)).toEqual(['A ~ HTTP', 'Manual Trigger → A']);
    expect(names(result.value.parentGraph)).toEqual(['Trigger', 'Other', 'HTTP', 'Child']);
    expect(flows(result.value.parentGraph)).toEqual(['Other ~ HTTP', 'Trigger → Child']);
  });

  it('moves a single agent with its own tools', () => {
    const a = node('agent-blank', 300, 0, 'A');
    const http = node('tool-http', 300, 300, 'HTTP');
    const graph = graphOf([a, http], [wire(a, 'Tools', http, 'Tool')]);
    const result = extractSubWorkflow(graph, [a.id], OPTIONS);
    if (!result.ok) throw new Error(result.error);
    expect(result.value.movedNodeIds).toEqual([a.id, http.id]);
    expect(flows(result.value.childSpec.graph)).toEqual(['A ~ HTTP', 'Manual Trigger → A']);
    expect(names(result.value.parentGraph)).toEqual(['Child']);
  });

  const failures: [string, () => { graph: WorkflowGraph; ids: string[] }, string][] = [
    ['nothing selected', () => ({ graph: chain().graph, ids: ['nope'] }), EXTRACT_TEXTS.empty],
    [
      'a trigger',
      () => {
        const c = chain();
        return { graph: c.graph, ids: [c.t.id, c.a.id] };
      },
      EXTRACT_TEXTS.trigger,
    ],
    [
      'an error handler',
      () => {
        const e = node('flow-error-handler');
        return { graph: graphOf([e]), ids: [e.id] };
      },
      EXTRACT_TEXTS.errorHandler,
    ],
    [
      'only a tool',
      () => {
        const h = node('tool-http');
        return { graph: graphOf([h]), ids: [h.id] };
      },
      EXTRACT_TEXTS.onlyTools,
    ],
    [
      'two parallel branches fed by one router',
      () => {
        const r = node('flow-router', 0, 0, 'R');
        const outs = r.ports.filter((p) => p.role === 'message-out');
        const x = node('agent-blank', 300, 0, 'X');
        const y = node('agent-blank', 300, 300, 'Y');
        const to = (n: WorkflowNode, i: number, id: string) => ({
          id,
          outputId: `${outs[i]!.id}-out`,
          inputId: `${n.ports[0]!.id}-in`,
          kind: 'handoff' as const,
        });
        return { graph: graphOf([r, x, y], [to(x, 0, 'c1'), to(y, Math.min(1, outs.length - 1), 'c2')]), ids: [x.id, y.id] };
      },
      EXTRACT_TEXTS.multipleIncoming,
    ],
    [
      'a step feeding two outside nodes',
      () => {
        const a = node('agent-blank', 0, 0, 'A');
        const b = node('agent-blank', 300, 0, 'B');
        const c = node('agent-blank', 300, 300, 'C');
        return { graph: graphOf([a, b, c], [wire(a, 'Result', b, 'Task'), wire(a, 'Result', c, 'Task')]), ids: [a.id] };
      },
      EXTRACT_TEXTS.multipleOutgoing,
    ],
    [
      'two disconnected agents',
      () => {
        const a = node('agent-blank');
        const b = node('agent-blank');
        return { graph: graphOf([a, b]), ids: [a.id, b.id] };
      },
      EXTRACT_TEXTS.entry,
    ],
    [
      'an incoming hand-off into a node that is also fed inside the selection',
      () => {
        const c = chain();
        return { graph: { ...c.graph, connections: [...c.graph.connections, wire(c.b, 'Result', c.a, 'Task')] }, ids: [c.a.id, c.b.id] };
      },
      EXTRACT_TEXTS.entry,
    ],
  ];
  it.each(failures)('refuses %s', (_label, make, text) => {
    const { graph, ids } = make();
    expect(extractSubWorkflow(graph, ids, OPTIONS)).toEqual({ ok: false, error: text });
  });
});
