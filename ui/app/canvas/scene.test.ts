import { describe, expect, it } from 'vitest';
import { buildCanvasScene, nodeHeight, sameScene, PORT_COLOR_ERROR, PORT_COLOR_MESSAGE, PORT_COLOR_TOOLS } from './scene';
import { graphOf, node, wire } from './testing/fixtures';
import type { WorkflowNode } from '../workflow';
import type { SceneNode } from './scene';

const color = (e: string) => e;
const icon = (c: string) => ({ glyph: c, font: 'tabler-icons' });

describe('buildCanvasScene', () => {
  it('lays out an agent: 3 ports give 118 high with rows at 50, 74, 98 in in/out/tools order', () => {
    const agent = node('agent-blank');
    const [s] = buildCanvasScene(graphOf([agent]), color, icon).nodes;
    expect(s!.h).toBe(118);
    expect(s!.w).toBe(220);
    expect(s!.ports.map((p) => [p.label, p.side, p.y])).toEqual([
      ['Task', 'in', 50],
      ['Result', 'out', 74],
      ['Tools', 'out', 98],
    ]);
    expect(s!.rows[0]!.type).toBe('Default');
    expect(s!.rows[1]!.type).toBe('');
  });

  it.each([
    ['tool node Tool port on the left', 'tool-http', 'Tool', 'in', PORT_COLOR_TOOLS],
    ['agent Tools port on the right', 'agent-blank', 'Tools', 'out', PORT_COLOR_TOOLS],
    ['error handler out port in the error colour', 'flow-error-handler', 'Error', 'out', PORT_COLOR_ERROR],
    ['plain step out port', 'data-transform', 'Out', 'out', PORT_COLOR_MESSAGE],
  ])('%s', (_label, entry, portName, side, colour) => {
    const s = buildCanvasScene(graphOf([node(entry)]), color, icon).nodes[0]!;
    const p = s.ports.find((q) => q.label === portName)!;
    expect([p.side, p.color]).toEqual([side, colour]);
  });

  it('marks the agent port named by errorPortId as an error port and cuts long texts', () => {
    const agent = node('agent-blank');
    agent.ports.push({ id: 'err-1', name: 'On error with a rather long port name', role: 'message-out' });
    agent.data['errorPortId'] = 'err-1';
    agent.data['model'] = 'an-extremely-long-model-name';
    const s = buildCanvasScene(graphOf([agent]), color, icon).nodes[0]!;
    const err = s.ports.find((p) => p.id === 'err-1-out')!;
    expect(err.color).toBe(PORT_COLOR_ERROR);
    expect(s.rows.find((r) => r.y === err.y)!.name).toBe('On error with a rather l…');
    expect(s.rows[0]!.type).toBe('an-extremely-long-…');
    expect(s.h).toBe(nodeHeight(4));
  });

  it('keeps only connections whose endpoint ids name ports on the correct side', () => {
    const a = node('agent-blank');
    const b = node('agent-blank');
    const good = wire(a, 'Result', b, 'Task');
    const swapped = { ...good, id: 'swapped', outputId: good.outputId.replace('-out', '-in') };
    const missing = { ...good, id: 'missing', inputId: 'nowhere-in' };
    const scene = buildCanvasScene(graphOf([a, b], [good, swapped, missing]), color, icon);
    expect(scene.edges.map((e) => e.id)).toEqual([good.id]);
  });

  it('gives tool-server nodes a transport glyph and agents with skills a count', () => {
    const mcp = node('mcp-preset:slack');
    const agent = node('agent-blank');
    agent.data['skills'] = [{ id: 's1' }, { id: 's2' }];
    const [m, a] = buildCanvasScene(graphOf([mcp, agent]), color, icon).nodes;
    expect(m!.transportGlyph).toBe('ti ti-device-desktop');
    expect([a!.skillCount, a!.skillGlyph]).toEqual([2, 'ti ti-books']);
  });

  it('reuses the scene node of an unchanged node object', () => {
    const a = node('agent-blank');
    const cache = new WeakMap();
    const first = buildCanvasScene(graphOf([a]), color, icon, cache).nodes[0];
    const second = buildCanvasScene(graphOf([a, node('tool-http')]), color, icon, cache).nodes[0];
    expect(second).toBe(first);
  });
});

describe('sameScene', () => {
  const a = node('agent-blank', 0, 0, 'A');
  const b = node('agent-writer', 400, 0, 'B');
  const graph = graphOf([a, b], [wire(a, 'Result', b, 'Task')]);
  const withPrompt = (n: typeof a, prompt: string) => ({ ...n, data: { ...n.data, prompt } });

  it.each<[string, (cache: WeakMap<WorkflowNode, SceneNode>) => ReturnType<typeof buildCanvasScene>, ReadonlySet<string>, boolean]>([
    ['the same graph again', (cache) => buildCanvasScene(graph, color, icon, cache), new Set(), true],
    [
      'a node replaced by one that draws the same (its prompt edited)',
      (cache) => buildCanvasScene(graphOf([withPrompt(a, 'Be brief.'), b], graph.connections), color, icon, cache),
      new Set(),
      true,
    ],
    [
      'a node renamed',
      (cache) => buildCanvasScene(graphOf([{ ...a, name: 'Renamed' }, b], graph.connections), color, icon, cache),
      new Set(),
      false,
    ],
    [
      'a node moved in the graph',
      (cache) => buildCanvasScene(graphOf([{ ...a, position: { x: 5, y: 0 } }, b], graph.connections), color, icon, cache),
      new Set(),
      false,
    ],
    ['the same graph after the engine moved a node', (cache) => buildCanvasScene(graph, color, icon, cache), new Set([a.id]), false],
    [
      'a node added',
      (cache) => buildCanvasScene(graphOf([a, b, node('tool-http')], graph.connections), color, icon, cache),
      new Set(),
      false,
    ],
    ['the connection removed', (cache) => buildCanvasScene(graphOf([a, b]), color, icon, cache), new Set(), false],
    ['the nodes in another order', (cache) => buildCanvasScene(graphOf([b, a], graph.connections), color, icon, cache), new Set(), false],
  ])('%s: %s', (_, rebuild, moved, same) => {
    const cache = new WeakMap<WorkflowNode, SceneNode>();
    const before = buildCanvasScene(graph, color, icon, cache);
    expect(sameScene(before, rebuild(cache), moved)).toBe(same);
  });
});
