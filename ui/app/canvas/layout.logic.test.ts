import { describe, expect, it } from 'vitest';
import { layeredLayout } from './layout.logic';
import { graphOf, node, wire } from './testing/fixtures';
import type { WorkflowGraph } from '../workflow';

const at = (g: WorkflowGraph, names: string[]) => {
  const layout = layeredLayout(g);
  return names.map((name) => {
    const p = layout.get(g.nodes.find((n) => n.name === name)!.id)!;
    return [p.x, p.y];
  });
};

describe('layeredLayout', () => {
  it('gives an empty map for an empty graph', () => {
    expect(layeredLayout(graphOf([])).size).toBe(0);
  });

  const cases: [string, () => WorkflowGraph, string[], number[][]][] = [
    [
      'a chain trigger → agent → agent in one row',
      () => {
        const t = node('trigger-manual', 0, 0, 'T');
        const a = node('agent-blank', 0, 0, 'A');
        const b = node('agent-blank', 0, 0, 'B');
        return graphOf([b, a, t], [wire(t, 'Start', a, 'Task'), wire(a, 'Result', b, 'Task')]);
      },
      ['T', 'A', 'B'],
      [
        [80, 80],
        [360, 80],
        [640, 80],
      ],
    ],
    [
      'a trigger fed by a cycle still takes the first column',
      () => {
        const t = node('trigger-webhook', 0, 0, 'T');
        const a = node('agent-blank', 0, 0, 'A');
        const wt = t.ports.find((p) => p.role === 'message-out')!;
        return graphOf(
          [t, a],
          [
            { id: 'c1', outputId: `${wt.id}-out`, inputId: `${a.ports[0]!.id}-in`, kind: 'handoff' },
            { id: 'c2', outputId: `${a.ports[1]!.id}-out`, inputId: `${t.ports[0]!.id}-in`, kind: 'handoff' },
          ],
        );
      },
      ['T', 'A'],
      [
        [80, 80],
        [360, 80],
      ],
    ],
    [
      'a tool shared by two agents sits under their middle, rounded to a column, a row below the lowest node',
      () => {
        const t = node('trigger-manual', 0, 0, 'T');
        const a = node('agent-blank', 0, 0, 'A');
        const b = node('agent-blank', 0, 0, 'B');
        const http = node('tool-http', 0, 0, 'H');
        return graphOf(
          [t, a, b, http],
          [wire(t, 'Start', a, 'Task'), wire(a, 'Result', b, 'Task'), wire(a, 'Tools', http, 'Tool'), wire(b, 'Tools', http, 'Tool')],
        );
      },
      ['A', 'B', 'H'],
      // mean x 500 → column round(420 / 280) = round(1.5) = 2
      [
        [360, 80],
        [640, 80],
        [640, 260],
      ],
    ],
    [
      'two tools wanting one column go to adjacent columns by wanted x',
      () => {
        const t = node('trigger-manual', 0, 0, 'T');
        const a = node('agent-blank', 0, 0, 'A');
        const h1 = node('tool-http', 0, 0, 'H1');
        const h2 = node('tool-web-search', 0, 0, 'H2');
        return graphOf([t, a, h1, h2], [wire(t, 'Start', a, 'Task'), wire(a, 'Tools', h1, 'Tool'), wire(a, 'Tools', h2, 'Tool')]);
      },
      ['H1', 'H2'],
      [
        [360, 260],
        [640, 260],
      ],
    ],
    [
      'an isolated second trigger joins column 0 and an unlinked tool goes to the extra column',
      () => {
        const t = node('trigger-manual', 0, 0, 'T');
        const a = node('agent-blank', 0, 0, 'A');
        const t2 = node('trigger-schedule', 0, 0, 'T2');
        const tool = node('tool-http', 0, 0, 'Tool');
        return graphOf([t, a, t2, tool], [wire(t, 'Start', a, 'Task')]);
      },
      ['T', 'T2', 'A', 'Tool'],
      [
        [80, 80],
        [80, 260],
        [360, 80],
        [640, 80],
      ],
    ],
    [
      'a two-agent cycle without a trigger leaves column 0 empty',
      () => {
        const a = node('agent-blank', 0, 0, 'A');
        const b = node('agent-blank', 0, 0, 'B');
        return graphOf([a, b], [wire(a, 'Result', b, 'Task'), wire(b, 'Result', a, 'Task')]);
      },
      ['A', 'B'],
      [
        [360, 80],
        [640, 80],
      ],
    ],
    [
      'a layer is ordered by the barycentre of its predecessors',
      () => {
        const t1 = node('trigger-manual', 0, 0, 'T1');
        const t2 = node('trigger-manual', 0, 0, 'T2');
        const a = node('agent-blank', 0, 0, 'A');
        const b = node('agent-blank', 0, 0, 'B');
        // A is listed first but fed by the second trigger, so it goes to the second row.
        return graphOf([t1, t2, a, b], [wire(t2, 'Start', a, 'Task'), wire(t1, 'Start', b, 'Task')]);
      },
      ['A', 'B'],
      [
        [360, 260],
        [360, 80],
      ],
    ],
  ];
  it.each(cases)('%s', (_label, make, names, expected) => {
    expect(at(make(), names)).toEqual(expected);
  });
});
