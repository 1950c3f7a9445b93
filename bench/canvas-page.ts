// Runs inside the page (headless chromium or the desktop app's web view): draws generated scenes with the real
// engine and answers frame times. Bundled by bench/canvas.ts as one script.
import { CanvasEngine, createCanvasLayer } from '../ui/app/canvas/canvas-engine';
import type { SceneEdge, SceneNode } from '../ui/app/canvas/scene';

interface Figures {
  nodes: number;
  edges: number;
  rebuildMs: number;
  hitTestUs: number;
  fit: { scale: number; drawn: number; wires: number; times: number[] };
  zoom055: { scale: number; drawn: number; wires: number; times: number[] };
  /** Zoom 0.55 with the grid while the view pans a pixel every frame, so no kept layer can be reused. */
  panning: { scale: number; drawn: number; wires: number; times: number[] };
}

function rng(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 4294967296;
  };
}

const KINDS = ['agent', 'http-request', 'transform', 'router', 'notify'];

/** A laid-out graph of agent-shaped nodes (Task in, Result out, Tools) in 280 × 180 columns and rows. */
export function makeScene(count: number, edgeCount: number): { nodes: SceneNode[]; edges: SceneEdge[] } {
  const random = rng(42);
  const rows = Math.ceil(Math.sqrt(count * 0.6));
  const nodes: SceneNode[] = [];
  for (let i = 0; i < count; i++) {
    const col = Math.floor(i / rows);
    const row = i % rows;
    const id = `n${i}`;
    const colour = i % 3 === 0 ? '#f87171' : '#94a3b8';
    nodes.push({
      id,
      x: 80 + col * 280,
      y: 80 + row * 180,
      w: 220,
      h: 118,
      title: `Step ${i} of the generated workflow`,
      kind: KINDS[i % KINDS.length]!,
      accent: ['#818cf8', '#34d399', '#fbbf24', '#38bdf8'][i % 4]!,
      ports: [
        { id: `${id}-p0-in`, side: 'in', y: 50, color: '#94a3b8', label: 'Task', portKind: 'message' },
        { id: `${id}-p1-out`, side: 'out', y: 74, color: colour, label: 'Result', portKind: 'message' },
        { id: `${id}-p2-out`, side: 'out', y: 98, color: '#fbbf24', label: 'Tools', portKind: 'tools' },
      ],
      rows: [
        { y: 50, name: 'Task', type: i % 5 === 0 ? 'claude-sonnet-4' : '', typeColor: '#94a3b8' },
        { y: 74, name: 'Result', type: '', typeColor: colour },
        { y: 98, name: 'Tools', type: '', typeColor: '#fbbf24' },
      ],
      iconGlyph: '\u{ea8d}',
      iconFont: 'tabler-icons, sans-serif',
    });
  }
  const edges: SceneEdge[] = [];
  for (let k = 0; k < edgeCount; k++) {
    const from = Math.floor(random() * count);
    // Mostly to the next column, nearby rows; one in ten anywhere (long wires across the view).
    const to = random() < 0.1 ? Math.floor(random() * count) : Math.min(count - 1, from + rows + Math.floor(random() * 5) - 2);
    if (to === from) continue;
    const tools = random() < 0.15;
    edges.push({
      id: `e${k}`,
      fromNode: `n${from}`,
      fromPort: tools ? `n${from}-p2-out` : `n${from}-p1-out`,
      toNode: `n${to}`,
      toPort: `n${to}-p0-in`,
      dashed: tools,
    });
  }
  return { nodes, edges };
}

/** The real engine on a canvas, drawing only when asked (the bench calls draw itself). */
function attachedEngine(canvas: HTMLCanvasElement): CanvasEngine {
  const engine = new CanvasEngine({
    requestFrame: () => 0,
    cancelFrame: () => undefined,
    pixelRatio: () => window.devicePixelRatio || 1,
    now: () => performance.now(),
    observeSize: () => () => undefined,
    createLayer: createCanvasLayer,
  });
  engine.attach(canvas);
  return engine;
}

function run(count: number, edgeCount: number, frames: number): Figures {
  const canvas = document.createElement('canvas');
  canvas.style.cssText = 'position:fixed;left:0;top:0;width:1280px;height:800px;z-index:2147483647';
  document.body.append(canvas);
  const engine = attachedEngine(canvas);
  const ctx = canvas.getContext('2d')!;
  const scene = makeScene(count, edgeCount);
  const t0 = performance.now();
  engine.setScene(scene.nodes, scene.edges);
  const rebuildMs = performance.now() - t0;
  const t1 = performance.now();
  for (let i = 0; i < 1000; i++) engine.hitTestPort(300 + i, 200 + (i % 50), 12);
  const hitTestUs = ((performance.now() - t1) / 1000) * 1000;

  const measure = (pan = false) => {
    const times: number[] = [];
    let drawn = 0;
    let wires = 0;
    for (let i = 0; i < frames; i++) {
      if (pan) engine.panBy(i % 2 === 0 ? 1 : -1, 0);
      const start = performance.now();
      const stats = engine.draw(performance.now());
      // Reading a pixel makes the browser finish rasterising, so the figure covers the whole frame.
      ctx.getImageData(0, 0, 1, 1);
      times.push(performance.now() - start);
      drawn = stats?.nodes ?? 0;
      wires = stats?.edges ?? 0;
    }
    return { drawn, wires, times };
  };
  engine.setGridVisible(true);
  engine.fit(0.9, {});
  const fit = { scale: engine.scale, ...measure() };
  const centre = { x: scene.nodes[Math.floor(count / 2)]!.x, y: scene.nodes[Math.floor(count / 2)]!.y };
  engine.setTransform(0.55, 640 - centre.x * 0.55, 400 - centre.y * 0.55);
  engine.setCursor(640, 400);
  const zoom055 = { scale: engine.scale, ...measure() };
  const panning = { scale: engine.scale, ...measure(true) };
  engine.detach();
  canvas.remove();
  return { nodes: count, edges: scene.edges.length, rebuildMs, hitTestUs, fit, zoom055, panning };
}

/**
 * The time between frames as the page shows them: the view pans (or zooms in and out) once per animation frame,
 * for `frames` frames, drawn by this function from each frame callback; answers the intervals between the callbacks
 * in ms, which include what the browser does to put each frame on screen. "zoom" zooms about the middle of the view,
 * as the wheel does about the pointer; "zoom-far" about a point far off the view's left, so the view also sweeps
 * sideways by up to 70 pixels a frame.
 */
/**
 * The generated scene on the engine at zoom 0.55 about its middle node, with the grid: the moving-view measures
 * start here. `zoomAbout(i)` puts the view at the i-th step of their zoom about the middle.
 */
function sceneInMiddle(canvas: HTMLCanvasElement, count: number, edgeCount: number) {
  const engine = attachedEngine(canvas);
  const scene = makeScene(count, edgeCount);
  engine.setScene(scene.nodes, scene.edges);
  engine.setGridVisible(true);
  const centre = scene.nodes[Math.floor(count / 2)]!;
  const at = (sc: number) => engine.setTransform(sc, 640 - centre.x * sc, 400 - centre.y * sc);
  at(0.55);
  return { engine, centre, zoomAbout: (i: number) => at(zoomStep(i)) };
}

/** The scale of the i-th frame of a zoom in and out about 0.55. */
function zoomStep(i: number): number {
  return 0.55 * (1 + 0.1 * Math.sin(i / 6));
}

function betweenFrames(count: number, edgeCount: number, frames: number, mode: 'pan' | 'zoom' | 'zoom-far'): Promise<number[]> {
  const canvas = document.createElement('canvas');
  // In the app, where the workflow canvas sits (the window chrome around and over it); else over the whole page.
  const host = document.querySelector('app-graph-canvas canvas')?.parentElement;
  if (host) {
    canvas.style.cssText = 'position:absolute;inset:0;width:100%;height:100%';
    host.append(canvas);
  } else {
    canvas.style.cssText = 'position:fixed;left:0;top:0;width:1280px;height:800px;z-index:2147483647';
    document.body.append(canvas);
  }
  const { engine, centre, zoomAbout } = sceneInMiddle(canvas, count, edgeCount);
  return new Promise((done) => {
    const stamps: number[] = [];
    const step = (now: number) => {
      stamps.push(now);
      const i = stamps.length;
      if (mode === 'pan') engine.panBy(i % 20 < 10 ? 7 : -7, i % 40 < 20 ? 3 : -3);
      else if (mode === 'zoom') zoomAbout(i);
      else engine.setTransform(zoomStep(i), 640 - centre.x * 0.55, 400 - centre.y * 0.55);
      engine.draw(now);
      if (stamps.length <= frames) {
        requestAnimationFrame(step);
        return;
      }
      engine.detach();
      canvas.remove();
      done(stamps.slice(1).map((t, k) => t - stamps[k]!));
    };
    requestAnimationFrame(step);
  });
}

/**
 * The main thread's work a frame while the view moves a step each animation frame: from the frame callback that
 * moves and draws to the first task after that frame (so style, layout and paint are in it), in ms. The React Flow
 * comparison (bench/canvas-peer.ts) times its page the same way. "zoom" zooms about the middle and "pan" pans at
 * 0.55; "fit-pan" pans with the whole graph fitted in view.
 */
function frameWork(count: number, edgeCount: number, frames: number, mode: 'zoom' | 'pan' | 'fit-pan'): Promise<number[]> {
  const canvas = document.createElement('canvas');
  canvas.style.cssText = 'position:fixed;left:0;top:0;width:1280px;height:800px';
  document.body.append(canvas);
  const { engine, zoomAbout } = sceneInMiddle(canvas, count, edgeCount);
  if (mode === 'fit-pan') engine.fit(0.9, {});
  const channel = new MessageChannel();
  return new Promise((done) => {
    const times: number[] = [];
    let started = 0;
    channel.port1.onmessage = () => {
      times.push(performance.now() - started);
      if (times.length < frames) requestAnimationFrame(step);
      else {
        engine.detach();
        canvas.remove();
        done(times);
      }
    };
    const step = (now: number) => {
      started = performance.now();
      const i = times.length + 1;
      if (mode !== 'zoom') engine.panBy(i % 20 < 10 ? 7 : -7, 0);
      else zoomAbout(i);
      engine.draw(now);
      channel.port2.postMessage(null);
    };
    requestAnimationFrame(step);
  });
}

(window as unknown as { zelkorCanvasBench: typeof run }).zelkorCanvasBench = run;
(window as unknown as { zelkorBetweenFrames: typeof betweenFrames }).zelkorBetweenFrames = betweenFrames;
(window as unknown as { zelkorFrameWork: typeof frameWork }).zelkorFrameWork = frameWork;
(window as unknown as { zelkorScene: typeof makeScene }).zelkorScene = makeScene;
