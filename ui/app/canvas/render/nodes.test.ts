import { describe, expect, it } from 'vitest';
import { drawFrame } from '../renderer';
import { buildCanvasScene } from '../scene';
import { SpatialIndex } from '../spatial-index';
import { graphOf, node, recordingContext, useRecordingPath2D } from '../testing/fixtures';
import { DEFAULT_CANVAS_THEME } from '../theme';
import type { FrameState } from './frame';

function frame(nodes: ReturnType<typeof node>[], sc: number): { f: FrameState; calls: string[]; ctx: CanvasRenderingContext2D } {
  const scene = buildCanvasScene(
    graphOf(nodes),
    (e) => e,
    () => ({ glyph: 'G', font: 'icons' }),
  );
  const index = new SpatialIndex();
  index.setScene(scene);
  const { ctx, calls } = recordingContext(800, 600);
  const f: FrameState = {
    theme: DEFAULT_CANVAS_THEME,
    view: { sc, ox: 10, oy: 10 },
    width: 800,
    height: 600,
    pixelRatio: 1,
    now: 0,
    index,
    selection: new Set(),
    editing: new Set(),
    nodeStates: new Map(),
    activeEdges: new Set(),
    edgeLabels: new Map(),
    breakpoints: new Set(),
    warningNodes: new Set(),
    capabilityErrorNodes: new Set(),
    selectedConnections: new Set(),
    hoveredEdge: null,
    pendingWire: null,
    selectionRect: null,
    gridVisible: false,
    gridSpacing: 24,
    cursor: null,
  };
  return { f, calls, ctx };
}

describe('nodes drawn by style', () => {
  useRecordingPath2D();

  it('nodes apart share one body fill; an overlapping later node is drawn after the earlier one is finished', () => {
    const apart = frame([node('agent-blank', 0, 0, 'A'), node('agent-blank', 300, 0, 'B')], 1);
    drawFrame(apart.ctx, apart.f);
    const fills = (calls: string[]) => calls.filter((c) => c === 'fill').length;
    const apartFills = fills(apart.calls);

    const over = frame([node('agent-blank', 0, 0, 'A'), node('agent-blank', 100, 40, 'B')], 1);
    drawFrame(over.ctx, over.f);
    // Each node now gets its own layers: more fills, and A's rows come before B's body.
    expect(fills(over.calls)).toBeGreaterThan(apartFills);
    const aRow = over.calls.indexOf('fillText:Task');
    const bTitle = over.calls.indexOf('fillText:B');
    expect(aRow).toBeGreaterThan(-1);
    expect(bTitle).toBeGreaterThan(aRow);
  });

  it('draws every visible node whatever the runs', () => {
    const nodes = Array.from({ length: 12 }, (_, i) => node('agent-blank', (i % 4) * 240, Math.floor(i / 4) * 130, `N${i}`));
    const { f, ctx, calls } = frame(nodes, 0.6);
    const stats = drawFrame(ctx, f);
    expect(stats.nodes).toBe(12);
    for (let i = 0; i < 12; i++) expect(calls).toContain(`fillText:N${i}`);
  });
});
