// Runs inside the page (bundled by canvas-rest.test.ts): two engines on two canvases over one generated scene, one
// taken through a gesture and one drawing the end view afresh; answers how many bytes of their pixels differ.
import { CanvasEngine, createCanvasLayer } from '../../ui/app/canvas/canvas-engine';
import type { SceneEdge, SceneNode } from '../../ui/app/canvas/scene';

/** A grid of agent-shaped nodes, each wired to the next row and some to the next column, every third a tools link. */
function scene(cols: number, rows: number): { nodes: SceneNode[]; edges: SceneEdge[] } {
  const nodes: SceneNode[] = [];
  const edges: SceneEdge[] = [];
  for (let c = 0; c < cols; c++) {
    for (let r = 0; r < rows; r++) {
      const id = `n${c}-${r}`;
      nodes.push({
        id,
        x: 40 + c * 300,
        y: 40 + r * 170,
        w: 220,
        h: 118,
        title: `Step ${c}.${r}`,
        kind: 'agent',
        accent: '#818cf8',
        ports: [
          { id: `${id}-t-in`, side: 'in', y: 50, color: '#94a3b8', label: 'Task', portKind: 'message' },
          { id: `${id}-r-out`, side: 'out', y: 74, color: '#94a3b8', label: 'Result', portKind: 'message' },
          { id: `${id}-x-out`, side: 'out', y: 98, color: '#fbbf24', label: 'Tools', portKind: 'tools' },
        ],
        rows: [
          { y: 50, name: 'Task', type: 'model', typeColor: '#94a3b8' },
          { y: 74, name: 'Result', type: '', typeColor: '#94a3b8' },
          { y: 98, name: 'Tools', type: '', typeColor: '#fbbf24' },
        ],
        iconGlyph: 'A',
        iconFont: 'sans-serif',
      });
      if (c + 1 < cols) {
        const tools = (c + r) % 3 === 0;
        edges.push({
          id: `e${id}`,
          fromNode: id,
          fromPort: tools ? `${id}-x-out` : `${id}-r-out`,
          toNode: `n${c + 1}-${(r + 1) % rows}`,
          toPort: `n${c + 1}-${(r + 1) % rows}-t-in`,
          dashed: tools,
        });
      }
    }
  }
  return { nodes, edges };
}

type View = [number, number, number];

/**
 * Takes one engine from `start` through `steps` views (one frame each, 16 ms apart), then lets the scale rest; a
 * second engine draws the last view in one frame. Answers the differing bytes, and whether the rest drew a frame.
 */
function restAfter(start: View, steps: View[]): { differing: number; settled: boolean } {
  const clock = { now: 0 };
  const { nodes, edges } = scene(8, 8);
  const engines = [0, 1].map(() => {
    const canvas = document.createElement('canvas');
    canvas.style.cssText = 'position:fixed;left:0;top:0;width:900px;height:600px';
    document.body.append(canvas);
    const engine = new CanvasEngine({
      requestFrame: () => 0,
      cancelFrame: () => undefined,
      pixelRatio: () => window.devicePixelRatio || 1,
      now: () => clock.now,
      observeSize: () => () => undefined,
      createLayer: createCanvasLayer,
    });
    engine.attach(canvas);
    engine.setScene(nodes, edges);
    engine.setGridVisible(true);
    return { engine, canvas };
  });
  const [moved, fresh] = engines as [(typeof engines)[0], (typeof engines)[0]];
  moved.engine.setTransform(...start);
  moved.engine.tick(clock.now);
  for (const view of steps) {
    clock.now += 16;
    moved.engine.setTransform(...view);
    moved.engine.tick(clock.now);
  }
  clock.now += 1000;
  const settled = moved.engine.tick(clock.now) !== null;
  const end = moved.engine.viewport;
  fresh.engine.setTransform(end.sc, end.ox, end.oy);
  fresh.engine.tick(clock.now);
  const pixels = (c: HTMLCanvasElement) => c.getContext('2d')!.getImageData(0, 0, c.width, c.height).data;
  const a = pixels(moved.canvas);
  const b = pixels(fresh.canvas);
  let differing = 0;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) differing++;
  for (const { engine, canvas } of engines) {
    engine.detach();
    canvas.remove();
  }
  return { differing, settled };
}

(window as unknown as { zelkorRestAfter: typeof restAfter }).zelkorRestAfter = restAfter;
