import { describe, expect, it } from 'vitest';
import { CanvasEngine, type EngineHost } from './canvas-engine';
import { buildCanvasScene, type CanvasScene } from './scene';
import { SpatialIndex } from './spatial-index';
import { graphOf, node, recordingContext, RecordingPath2D, useRecordingPath2D, wire } from './testing/fixtures';
import { levelOfDetail } from './viewport';
import type { WorkflowGraph } from '../workflow';

const sceneOf = (g: WorkflowGraph): CanvasScene =>
  buildCanvasScene(
    g,
    (e) => e,
    (c) => ({ glyph: 'G', font: 'icons' }),
  );

function fakeEngine(width = 800, height = 600) {
  const { ctx, calls } = recordingContext(width, height);
  const frames: ((now: number) => void)[] = [];
  const host: EngineHost = {
    requestFrame: (cb) => frames.push(cb),
    cancelFrame: () => undefined,
    pixelRatio: () => 3,
    now: () => 1000,
    observeSize: () => () => undefined,
  };
  const canvas = {
    clientWidth: width,
    clientHeight: height,
    width: 0,
    height: 0,
    getContext: () => ctx,
    getBoundingClientRect: () => ({ left: 0, top: 0 }),
  } as unknown as HTMLCanvasElement;
  const engine = new CanvasEngine(host);
  engine.attach(canvas);
  return { engine, calls, canvas, frames };
}

useRecordingPath2D();

describe('culling', () => {
  // Two nodes far apart on either side of the view, wired across it.
  const a = node('agent-blank', -5000, 100);
  const b = node('agent-blank', 5000, 100);
  const far = node('agent-blank', 20000, 20000);
  const g = graphOf([a, b, far], [wire(a, 'Result', b, 'Task')]);

  it('finds a wire that crosses the view with both ends off screen, and no node outside it', () => {
    const index = new SpatialIndex();
    index.setScene(sceneOf(g));
    const view = { minX: 0, minY: 0, maxX: 800, maxY: 600 };
    expect(index.queryNodes(view)).toEqual([]);
    expect(index.queryEdges(view)).toEqual([0]);
    expect(index.queryEdges({ minX: 0, minY: 2000, maxX: 800, maxY: 2600 })).toEqual([]);
  });

  it('finds a short wire through the grid cells of its bounds', () => {
    const c = node('agent-blank', 0, 0);
    const d = node('agent-blank', 400, 300);
    const index = new SpatialIndex();
    index.setScene(sceneOf(graphOf([c, d], [wire(c, 'Result', d, 'Task')])));
    expect(index.queryEdges({ minX: 300, minY: 150, maxX: 310, maxY: 160 })).toEqual([0]);
  });

  it('keeps a dragged node visible after it leaves its indexed cells', () => {
    const index = new SpatialIndex();
    index.setScene(sceneOf(g));
    index.moveNode(far.id, 100, 100);
    expect(index.queryNodes({ minX: 0, minY: 0, maxX: 800, maxY: 600 })).toEqual([2]);
  });

  it('draws only the visible nodes, and the crossing wire', () => {
    const { engine } = fakeEngine();
    engine.setScene(sceneOf(g).nodes, sceneOf(g).edges);
    engine.setTransform(1, 0, 0);
    const stats = engine.tick();
    expect(stats).toEqual({ nodes: 0, edges: 1, failedNodes: 0 });
  });
});

describe('hit tests', () => {
  it('a click on two overlapping nodes hits the later one', () => {
    const first = node('agent-blank', 0, 0);
    const second = node('agent-blank', 100, 50);
    const index = new SpatialIndex();
    index.setScene(sceneOf(graphOf([first, second])));
    expect(index.hitTestNode(150, 80)?.id).toBe(second.id);
    expect(index.hitTestNode(10, 10)?.id).toBe(first.id);
    expect(index.hitTestNode(220, 118)?.id).toBe(second.id);
    expect(index.hitTestNode(500, 500)).toBeNull();
  });

  it('finds the nearest port within the radius and its anchor', () => {
    const agent = node('agent-blank', 0, 0);
    const index = new SpatialIndex();
    index.setScene(sceneOf(graphOf([agent])));
    const hit = index.hitTestPort(222, 76, 10)!;
    expect([hit.port.label, hit.x, hit.y]).toEqual(['Result', 220, 74]);
    expect(index.hitTestPort(2, 50, 10)!.port.label).toBe('Task');
    expect(index.hitTestPort(240, 74, 10)).toBeNull();
    expect(index.portPosition(hit.port.id)).toEqual({ x: 220, y: 74 });
  });

  it('hits a wire near the straight line between its ports, not along its curve', () => {
    const a = node('agent-blank', 0, 0);
    const b = node('agent-blank', 300, 1000);
    const index = new SpatialIndex();
    index.setScene(sceneOf(graphOf([a, b], [wire(a, 'Result', b, 'Task')])));
    // Anchors (220, 74) and (300, 1050): the midpoint of the segment is (260, 562).
    expect(index.hitTestEdge(262, 562, 6)?.fromNode).toBe(a.id);
    // The curve runs horizontally out of the source anchor; 40 units right of it is off the segment.
    expect(index.hitTestEdge(260, 80, 6)).toBeNull();
  });

  it('selects the nodes overlapping or touching a rectangle', () => {
    const a = node('agent-blank', 0, 0);
    const b = node('agent-blank', 500, 0);
    const index = new SpatialIndex();
    index.setScene(sceneOf(graphOf([a, b])));
    expect(index.nodesInRect(220, 0, 400, 50)).toEqual([a.id]);
    expect(index.nodesInRect(600, 300, -10, -10)).toEqual([a.id, b.id]);
  });
});

describe('levels of detail', () => {
  it.each([
    [0.3, { grid: false, ports: false, details: false, wires: true, curves: false }],
    [0.45, { grid: true, ports: true, details: false, wires: true, curves: false }],
    [0.6, { grid: true, ports: true, details: true, wires: true, curves: true }],
    [0.16, { grid: false, ports: false, details: false, wires: false, curves: false }],
  ])('at scale %s', (scale, expected) => {
    expect(levelOfDetail(scale)).toEqual(expected);
  });

  it.each([
    // scale, title drawn, port circles (arc calls beyond none), straight wires
    [0.3, false, 0, 'straight'],
    [0.45, false, 6, 'straight'],
    [0.6, true, 6, 'curve'],
  ])('at scale %s the drawing follows the level (title %s, %s port circles, %s wires)', (scale, title, arcs, wires) => {
    const a = node('agent-blank', 0, 0, 'Alpha');
    const b = node('agent-blank', 300, 0, 'Beta');
    const g = graphOf([a, b], [wire(a, 'Result', b, 'Task')]);
    const { engine, calls } = fakeEngine();
    engine.setGridVisible(false);
    engine.setScene(sceneOf(g).nodes, sceneOf(g).edges);
    engine.setTransform(scale, 10, 10);
    calls.length = 0;
    engine.tick();
    expect(calls.includes('fillText:Alpha')).toBe(title);
    expect(calls.filter((c) => c === 'arc').length).toBe(arcs);
    const drawn = RecordingPath2D.made.filter((p) => p.lines + p.curves > 0);
    expect(drawn).toHaveLength(1);
    expect(drawn[0]!.curves > 0 ? 'curve' : 'straight').toBe(wires);
  });

  it('draws the grid only above 0.35 when visible', () => {
    const { engine, calls } = fakeEngine(200, 200);
    engine.setScene([], []);
    for (const [scale, expectRects] of [
      [0.3, false],
      [1, true],
    ] as const) {
      engine.setTransform(scale, 0, 0);
      calls.length = 0;
      engine.tick();
      expect(calls.includes('rect')).toBe(expectRects);
    }
  });
});

describe('frame loop and viewport', () => {
  it('draws only when something changed, and every frame while a run visual is live', () => {
    const { engine } = fakeEngine();
    expect(engine.tick()).not.toBeNull();
    expect(engine.tick()).toBeNull();
    engine.setSelection(new Set(['x']));
    expect(engine.tick()).not.toBeNull();
    engine.setNodeStates(new Map([['x', 'thinking']]));
    engine.tick();
    expect(engine.tick()).not.toBeNull();
  });

  it('caps the pixel ratio at 2 and sizes the backing store', () => {
    const { engine, canvas } = fakeEngine(400, 300);
    expect(engine.pixelRatio).toBe(2);
    expect([canvas.width, canvas.height]).toEqual([800, 600]);
  });

  it('keeps the bitmap when a size observation finds it unchanged, and redraws at once when it changed', () => {
    const { ctx, calls } = recordingContext(400, 300);
    let observed = (): void => undefined;
    const host: EngineHost = {
      requestFrame: () => 0,
      cancelFrame: () => undefined,
      pixelRatio: () => 1,
      now: () => 1000,
      observeSize: (_element, onResize) => {
        observed = onResize;
        return () => undefined;
      },
    };
    let sizesSet = 0;
    const bitmap = { width: 0, height: 0 };
    const canvas = {
      clientWidth: 400,
      clientHeight: 300,
      get width() {
        return bitmap.width;
      },
      set width(value: number) {
        sizesSet += 1;
        bitmap.width = value;
      },
      get height() {
        return bitmap.height;
      },
      set height(value: number) {
        sizesSet += 1;
        bitmap.height = value;
      },
      getContext: () => ctx,
    } as unknown as HTMLCanvasElement & { clientWidth: number };
    const engine = new CanvasEngine(host);
    engine.attach(canvas);
    expect(engine.tick()).not.toBeNull();
    const [setAtAttach, drawnAtAttach] = [sizesSet, calls.length];

    // The first observation comes with the size the bitmap already has: setting it would blank the frame.
    observed();
    expect([sizesSet, calls.length]).toEqual([setAtAttach, drawnAtAttach]);

    (canvas as { clientWidth: number }).clientWidth = 500;
    observed();
    expect([canvas.width, canvas.height]).toEqual([500, 300]);
    expect(calls.length).toBeGreaterThan(drawnAtAttach);
    // Drawn already, so the next frame has nothing to do.
    expect(engine.tick()).toBeNull();
  });

  it('zoomAt clamps to 4 and keeps the world point under the pointer', () => {
    const { engine } = fakeEngine();
    const before = engine.screenToWorld(200, 100);
    const scales: number[] = [];
    engine.onScaleChange = (s) => scales.push(s);
    engine.zoomAt(200, 100, 10);
    expect(engine.scale).toBe(4);
    const after = engine.screenToWorld(200, 100);
    expect(after.x).toBeCloseTo(before.x);
    expect(after.y).toBeCloseTo(before.y);
    engine.zoomAt(200, 100, 0.0001);
    expect(scales).toEqual([4, 0.15]);
  });

  it('fit centres a single node in the inset area at the scale that fits 90 % (capped at 4)', () => {
    const { engine } = fakeEngine(1000, 800);
    const n = buildCanvasScene(
      graphOf([node('agent-blank', 100, 100)]),
      (e) => e,
      () => ({ glyph: '', font: '' }),
    );
    engine.setScene(n.nodes, n.edges);
    engine.fit(0.9, { left: 200, top: 80, right: 0, bottom: 24 });
    // available 800 × 696 for a 220 × 118 box: min(3.63, 5.9) × 0.9 = 3.27
    expect(engine.scale).toBeCloseTo((800 / 220) * 0.9);
    const centre = engine.screenToWorld(200 + 400, 80 + 348);
    expect(centre.x).toBeCloseTo(210);
    expect(centre.y).toBeCloseTo(159);
    engine.fit(10, {});
    expect(engine.scale).toBe(4);
  });

  it('navigating from the minimap centres the view on that point and keeps the scale', () => {
    const { engine } = fakeEngine(800, 600);
    const s = sceneOf(graphOf([node('agent-blank', 0, 0), node('agent-blank', 1000, 1000)]));
    engine.setScene(s.nodes, s.edges);
    engine.setTransform(0.5, 0, 0);
    engine.navigateFromMinimap(100, 70, 200, 140);
    const centre = engine.screenToWorld(400, 300);
    expect(engine.scale).toBe(0.5);
    expect(centre.x).toBeCloseTo(610);
    expect(centre.y).toBeCloseTo(559);
  });

  it('a node that fails to draw is skipped and the frame goes on', () => {
    const { engine } = fakeEngine();
    const s = sceneOf(graphOf([node('agent-blank', 0, 0), node('agent-blank', 300, 0)]));
    (s.nodes[0] as { rows: unknown }).rows = null;
    engine.setScene(s.nodes, s.edges);
    engine.setTransform(1, 0, 0);
    expect(engine.tick()).toEqual({ nodes: 2, edges: 0, failedNodes: 1 });
  });
});
