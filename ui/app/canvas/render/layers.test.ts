import { describe, expect, it } from 'vitest';
import { CanvasEngine } from '../canvas-engine';
import { buildCanvasScene, type SceneNode } from '../scene';
import { graphOf, node, recordingContext, useRecordingPath2D, wire } from '../testing/fixtures';
import { DEFAULT_CANVAS_THEME } from '../theme';
import { PICTURE_MARGIN_PX as M, ZOOM_SETTLE_MS } from './constants';

describe('kept layers', () => {
  useRecordingPath2D();

  /** Two wired nodes on a layered engine; `wrapLayer` may stand between each kept layer and its context. */
  function layeredEngine(wrapLayer: (ctx: CanvasRenderingContext2D) => CanvasRenderingContext2D = (ctx) => ctx) {
    const main = recordingContext(800, 600);
    // The canvas's copies of kept pictures, with their arguments after the picture.
    const copies: number[][] = [];
    const mainCtx = new Proxy(main.ctx, {
      get(t, prop) {
        const value = (t as unknown as Record<string | symbol, unknown>)[prop];
        if (prop !== 'drawImage') return value;
        return (...a: unknown[]) => {
          copies.push(a.slice(1) as number[]);
          (value as (...b: unknown[]) => void)(...a);
        };
      },
      set(t, prop, value) {
        (t as unknown as Record<string | symbol, unknown>)[prop] = value;
        return true;
      },
    });
    const made: Record<string, string[]> = {};
    let n = 0;
    const host = {
      requestFrame: () => 0,
      cancelFrame: () => undefined,
      pixelRatio: () => 1,
      now: () => 0,
      observeSize: () => () => undefined,
      createLayer: (width: number, height: number) => {
        const layer = recordingContext(width, height);
        made[`layer${n++}`] = layer.calls;
        return { canvas: { width, height } as unknown as HTMLCanvasElement, ctx: wrapLayer(layer.ctx) };
      },
    };
    const canvas = {
      clientWidth: 800,
      clientHeight: 600,
      width: 0,
      height: 0,
      getContext: () => mainCtx,
      getBoundingClientRect: () => ({ left: 0, top: 0 }),
    } as unknown as HTMLCanvasElement;
    const engine = new CanvasEngine(host);
    engine.attach(canvas);
    const a = node('agent-blank', 0, 0, 'A');
    const b = node('agent-blank', 400, 100, 'B');
    const scene = buildCanvasScene(
      graphOf([a, b], [wire(a, 'Result', b, 'Task')]),
      (e) => e,
      () => ({ glyph: 'G', font: 'icons' }),
    );
    engine.setScene(scene.nodes, scene.edges);
    engine.setTransform(1, 0, 0);
    return { engine, main: main.calls, copies, made, edgeId: scene.edges[0]!.id };
  }

  const strokes = (calls: string[]) => calls.filter((c) => c === 'stroke').length;

  // Text drawn into any kept surface: only the nodes picture draws text.
  const layerTexts = (made: Record<string, string[]>) =>
    Object.values(made).reduce((n, calls) => n + calls.filter((c) => c.startsWith('fillText')).length, 0);

  it('a cursor move redraws the lens over the kept grid and wires; a hovered wire redraws the wires', () => {
    const { engine, main, made, edgeId } = layeredEngine();
    expect(engine.tick()).toEqual({ nodes: 2, edges: 1, failedNodes: 0 });
    const layers = Object.values(made);
    const wireLayer = layers.find((calls) => strokes(calls) > 0)!;
    expect(wireLayer).toBeDefined();
    const drawnWires = strokes(wireLayer);

    engine.setCursor(300, 200);
    main.length = 0;
    expect(engine.tick()).toEqual({ nodes: 2, edges: 1, failedNodes: 0 });
    expect(strokes(wireLayer)).toBe(drawnWires);
    // The kept pictures (background, wires, nodes) are copied in and the lens is drawn over them, clipped to its circle.
    expect(main.filter((c) => c === 'drawImage')).toHaveLength(3);
    expect(main).toContain('clip');

    engine.setHoveredEdge(edgeId);
    engine.tick();
    expect(strokes(wireLayer)).toBeGreaterThan(drawnWires);
  });

  it('while the scale keeps changing the kept pictures are copied scaled; once it rests, one frame redraws them crisply', () => {
    const { engine, main, copies, made } = layeredEngine();
    engine.tick(0);
    // A first change of scale redraws the kept pictures, as any change of the view does.
    engine.setTransform(1.1, 0, 0);
    engine.tick(16);
    const wireLayer = Object.values(made).find((calls) => strokes(calls) > 0)!;
    const drawnWires = strokes(wireLayer);
    const texts = layerTexts(made);
    let t = 16;
    for (const scale of [1.25, 1.4, 1.6]) {
      t += 16;
      engine.setTransform(scale, 0, 0);
      main.length = 0;
      copies.length = 0;
      expect(engine.tick(t)).toEqual({ nodes: 2, edges: 1, failedNodes: 0 });
      // Nothing is redrawn: the background is painted and the wires and nodes pictures are copied in at the new
      // scale, the canvas's origin staying where the picture's margin ends.
      expect(strokes(main)).toBe(0);
      expect(strokes(wireLayer)).toBe(drawnWires);
      expect(layerTexts(made)).toBe(texts);
      const k = scale / 1.1;
      const scaled = copies.filter((a) => a.length === 4);
      expect(scaled).toHaveLength(2);
      for (const [x, y, w, h] of scaled) {
        expect(x).toBeCloseTo(-M * k);
        expect(y).toBeCloseTo(-M * k);
        expect(w).toBeCloseTo((800 + 2 * M) * k);
        expect(h).toBeCloseTo((600 + 2 * M) * k);
      }
    }
    // No frame while the scale has not rested long enough; then exactly one, which draws the pictures anew.
    expect(engine.tick(t + ZOOM_SETTLE_MS / 2)).toBeNull();
    expect(engine.tick(t + ZOOM_SETTLE_MS)).toEqual({ nodes: 2, edges: 1, failedNodes: 0 });
    expect(strokes(wireLayer)).toBeGreaterThan(drawnWires);
    expect(layerTexts(made)).toBeGreaterThan(texts);
    expect(engine.tick(t + ZOOM_SETTLE_MS + 16)).toBeNull();
  });

  it.each<[string, number, boolean]>([
    ['zooming out a little, the uncovered edges are drawn crisply around the scaled pictures', 0.7, false],
    ['zooming out far, the pictures are redrawn at the new scale', 0.3, true],
    ['zooming in far, the pictures are redrawn at the new scale', 3, true],
  ])('during a zoom about the middle, %s', (_, factor, redrawn) => {
    const { engine, main, made } = layeredEngine();
    engine.setGridVisible(false);
    engine.tick(0);
    engine.zoomAt(400, 300, 1.05);
    engine.tick(16);
    const texts = layerTexts(made);
    engine.zoomAt(400, 300, factor);
    main.length = 0;
    expect(engine.tick(32)).not.toBeNull();
    expect(layerTexts(made) > texts).toBe(redrawn);
    // Scaled pictures leave strips uncovered (each drawn clipped to its strip); redrawn ones cover the canvas.
    expect(main.filter((c) => c === 'clip').length > 0).toBe(!redrawn);
  });

  it('while the view moves the grid is drawn onto the canvas from prepared rows, one copy per visible row of dots; once it holds, into the kept background', () => {
    const { engine, main, made } = layeredEngine();
    engine.tick();
    // The kept background is the surface the background colour is filled into (made once the view holds).
    const baseCopies = () =>
      Object.values(made)
        .find((calls) => calls.includes('fillRect'))
        ?.filter((c) => c === 'drawImage').length ?? 0;
    const mainCopies = () => main.filter((c) => c === 'drawImage').length;
    engine.panBy(5, 7);
    main.length = 0;
    engine.tick();
    // 600 pixels high at scale 1, offset 7: rows at world y = 24k inside [−7, 593], k = 0 … 24; then the wires
    // and nodes pictures.
    expect(mainCopies()).toBe(25 + 2);
    expect(baseCopies()).toBe(0);
    // The cursor moves over the still view: the background is kept (drawn once into its picture) and copied.
    engine.setCursor(100, 100);
    main.length = 0;
    engine.tick();
    expect(baseCopies()).toBe(25);
    expect(mainCopies()).toBe(3);
    engine.setCursor(120, 100);
    main.length = 0;
    engine.tick();
    expect(baseCopies()).toBe(25);
    expect(mainCopies()).toBe(3);
  });

  it('a pan by whole pixels within the margin copies another part of the kept pictures; past it they move and only the uncovered strips are drawn; a fractional pan redraws them', () => {
    const { engine, made, copies } = layeredEngine();
    engine.tick();
    const before = Object.keys(made).length;
    const clips = () => Object.values(made).reduce((n, calls) => n + calls.filter((c) => c === 'clip').length, 0);
    const clears = () => Object.values(made).reduce((n, calls) => n + calls.filter((c) => c === 'clearRect').length, 0);
    const strokesBefore = Object.values(made).reduce((n, calls) => n + strokes(calls), 0);
    copies.length = 0;
    engine.panBy(3, -2);
    engine.tick();
    // Nothing is drawn into the pictures: the canvas copies them from 3 pixels further left and 2 further down.
    expect(Object.keys(made)).toHaveLength(before);
    expect(clips()).toBe(0);
    expect(Object.values(made).reduce((n, calls) => n + strokes(calls), 0)).toBe(strokesBefore);
    expect(copies.filter((a) => a.length === 8 && a[3] === 600)).toEqual([
      [M - 3, M + 2, 800, 600, 0, 0, 800, 600],
      [M - 3, M + 2, 800, 600, 0, 0, 800, 600],
    ]);
    engine.panBy(M, 2);
    engine.tick();
    // Past the margin a second wires surface appears: the moved picture is drawn into it, clipped to the strip.
    const back = Object.entries(made)
      .slice(before)
      .map(([, calls]) => calls)
      .find((calls) => calls.includes('clip'));
    expect(back).toBeDefined();
    expect(back!.filter((c) => c === 'clip')).toHaveLength(1);
    expect(back!.filter((c) => c === 'clearRect')).toHaveLength(1);
    const clipsBefore = clips();
    const clearsBefore = clears();
    engine.panBy(0.5, 0);
    engine.tick();
    // Redrawn whole: the wires surface and the grid rows are cleared, and nothing is clipped to a strip.
    expect(clips()).toBe(clipsBefore);
    expect(clears()).toBeGreaterThan(clearsBefore);
  });

  it('a change at a still view redraws the kept nodes only where they show; the next pan draws the margin too', () => {
    const { engine, made } = layeredEngine();
    // B (400 wide of the origin) sits 10 pixels right of the canvas, inside the margin.
    engine.setTransform(1, 410, 0);
    const titlesOfB = () => Object.values(made).reduce((n, calls) => n + calls.filter((c) => c === 'fillText:B').length, 0);
    engine.tick();
    expect(titlesOfB()).toBe(1);
    engine.setSelection(new Set([engine.nodes[0]!.id]));
    engine.tick();
    expect(titlesOfB()).toBe(1);
    engine.panBy(-5, 0);
    engine.tick();
    expect(titlesOfB()).toBe(2);
    // Now the margin is drawn: a further pan within it only copies.
    engine.panBy(-5, 0);
    engine.tick();
    expect(titlesOfB()).toBe(2);
  });

  it('a diagonal whole-pixel pan past the margin draws each uncovered pixel once: the strips do not overlap', () => {
    // Translucent wires and node strokes drawn twice where two strips meet would come out darker there.
    const clipRects: number[][] = [];
    const { engine } = layeredEngine((ctx) => {
      let lastRect: number[] = [];
      return new Proxy(ctx, {
        get(t, prop) {
          if (prop === 'rect') return (...a: number[]) => (lastRect = a);
          if (prop === 'clip') return () => clipRects.push(lastRect);
          return (t as unknown as Record<string | symbol, unknown>)[prop];
        },
        set(t, prop, value) {
          (t as unknown as Record<string | symbol, unknown>)[prop] = value;
          return true;
        },
      });
    });
    engine.setGridVisible(false);
    engine.tick();
    const [width, height] = [800 + 2 * M, 600 + 2 * M];
    for (const [dx, dy] of [
      [M + 3, 4],
      [-5, M + 6],
      [-M - 7, -2],
      [-3, -M - 3],
    ]) {
      clipRects.length = 0;
      engine.panBy(dx!, dy!);
      engine.tick();
      // Per kept layer (wires, nodes) the strips of this pan, as [x, y, w, h] in device pixels of the picture.
      expect(clipRects.length).toBeGreaterThan(0);
      for (let i = 0; i < clipRects.length; i += 2) {
        const [p, q] = [clipRects[i]!, clipRects[i + 1]!];
        const overlapW = Math.min(p[0]! + p[2]!, q[0]! + q[2]!) - Math.max(p[0]!, q[0]!);
        const overlapH = Math.min(p[1]! + p[3]!, q[1]! + q[3]!) - Math.max(p[1]!, q[1]!);
        expect(overlapW > 0 && overlapH > 0).toBe(false);
        // Together they cover the whole uncovered band: |dx| columns and |dy| rows.
        expect(p[2]! * p[3]! + q[2]! * q[3]!).toBe(Math.abs(dx!) * height + Math.abs(dy!) * width - Math.abs(dx! * dy!));
      }
    }
  });

  it.each<[string, (e: CanvasEngine, edgeId: string) => void, boolean]>([
    ['the scene is set again', (e) => e.setScene([...e.nodes], [...e.edges]), true],
    ['the theme', (e) => e.setTheme({ ...DEFAULT_CANVAS_THEME, nodeBody: '#010203' }), true],
    ['the selection', (e) => e.setSelection(new Set([e.nodes[0]!.id])), true],
    ['the same selection again', (e) => e.setSelection(new Set()), false],
    ['the editing set', (e) => e.setEditing(new Set([e.nodes[0]!.id])), true],
    ['a node run state', (e) => e.setNodeStates(new Map([[e.nodes[0]!.id, 'done']])), true],
    ['a breakpoint', (e) => e.setBreakpoints(new Set([e.nodes[0]!.id])), true],
    ['a warning outline', (e) => e.setWarningNodes(new Set([e.nodes[0]!.id])), true],
    ['a capability error outline', (e) => e.setCapabilityErrorNodes(new Set([e.nodes[0]!.id])), true],
    ['a redraw request', (e) => e.requestDraw(), true],
    ['a reindex', (e) => e.reindex(), true],
    ['the view scale (and level of detail)', (e) => e.setTransform(0.3, 0, 0), true],
    ['a fractional pan', (e) => e.panBy(0.5, 0), true],
    ['a whole-pixel pan uncovering only empty space', (e) => e.panBy(0, -250), false],
    ['the cursor', (e) => e.setCursor(200, 200), false],
    ['a hovered wire', (e, id) => e.setHoveredEdge(id), false],
    ['a selected wire', (e, id) => e.setSelectedConnections(new Set([id])), false],
    ['an active wire', (e, id) => e.setActiveEdges(new Set([id])), false],
    ['the grid', (e) => e.setGridVisible(false), false],
    ['a selection rectangle', (e) => e.setSelectionRect({ minX: 0, minY: 0, maxX: 50, maxY: 50 }), false],
    ['a pending wire', (e) => e.setPendingWire({ x: 0, y: 0 }, { x: 90, y: 90 }), false],
  ])('the kept nodes picture after a change of %s: redrawn %s', (_, change, redrawn) => {
    const { engine, made, edgeId } = layeredEngine();
    engine.tick();
    const before = layerTexts(made);
    expect(before).toBeGreaterThan(0);
    const version = engine.nodesVersion;
    change(engine, edgeId);
    engine.draw();
    expect(layerTexts(made) > before).toBe(redrawn);
    if (!redrawn) expect(engine.nodesVersion).toBe(version);
  });

  it('a dragged node leaves the kept picture once and is then drawn live on top, over the wires', () => {
    const { engine, main, made } = layeredEngine();
    engine.tick();
    const [a] = engine.nodes;
    engine.moveNode(a!.id, 10, 10);
    engine.tick();
    const afterFirst = layerTexts(made);
    main.length = 0;
    engine.moveNode(a!.id, 20, 20);
    engine.tick();
    expect(layerTexts(made)).toBe(afterFirst);
    // The dragged node's text is drawn on the canvas itself, after the kept pictures are copied in.
    const lastCopy = main.lastIndexOf('drawImage');
    expect(main.slice(lastCopy).filter((c) => c.startsWith('fillText')).length).toBeGreaterThan(0);
    expect(main.slice(0, lastCopy).filter((c) => c.startsWith('fillText'))).toEqual([]);
  });

  it('a node that fails to draw is skipped in the kept picture and still counted, also after a pan and during a zoom', () => {
    const { engine } = layeredEngine();
    const broken = { ...engine.nodes[1]!, rows: null } as unknown as SceneNode;
    engine.setScene([engine.nodes[0]!, broken], [...engine.edges]);
    expect(engine.tick(0)).toEqual({ nodes: 2, edges: 1, failedNodes: 1 });
    engine.panBy(2, 0);
    expect(engine.tick(16)).toEqual({ nodes: 2, edges: 1, failedNodes: 1 });
    engine.panBy(M + 10, 0);
    expect(engine.tick(32)).toEqual({ nodes: 2, edges: 1, failedNodes: 1 });
    for (const [t, scale] of [
      [48, 0.95],
      [64, 0.9],
    ]) {
      engine.setTransform(scale!, 0, 0);
      expect(engine.tick(t)).toEqual({ nodes: 2, edges: 1, failedNodes: 1 });
    }
  });
});
