// Prints canvas figures (run it through bench/run canvas): frame times of the real engine for a generated graph of
// 2,000 nodes / 2,500 wires and of 10,000 nodes, at fit zoom and at zoom 0.55 with the grid on, in headless
// chromium and in the desktop app under Xvfb; and the heap held by 100 undo snapshots of the 2,000-node graph.
import { existsSync } from 'node:fs';
import { resolve } from 'node:path';
import { setFlagsFromString } from 'node:v8';
import { runInNewContext } from 'node:vm';
import { chromium } from 'playwright-core';
import { AppSession, appPath, newProfile } from '../e2e/desktop/harness';
import { chromiumPath } from '../e2e/browser/harness';
import { HistoryCore } from '../ui/app/canvas/history.logic';
import type { WorkflowGraph } from '../ui/app/workflow/workflow.model';
import { betweenFrames, ensureDisplay, FRAME_MODE_LABELS, FRAME_MODES, openWorkflow, pageBundle, percentile } from './canvas-app';
import { generatedGraph } from './generated-graph';

// Bundled into build/bench, two folders below the root.
const ROOT = resolve(import.meta.dirname, '..', '..');
const FRAMES = 60;
const SIZES: [number, number][] = [
  [2000, 2500],
  [10000, 12500],
];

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

function report(where: string, f: Figures): void {
  const line = (label: string, m: Figures['fit']) =>
    `  ${label.padEnd(22)} scale ${m.scale.toFixed(2)}, ${String(m.drawn).padStart(5)} nodes and ${String(m.wires).padStart(5)} wires drawn: ` +
    `median ${percentile(m.times, 50).toFixed(2)} ms, p95 ${percentile(m.times, 95).toFixed(2)} ms`;
  console.log(
    `${where}: ${f.nodes} nodes / ${f.edges} wires (scene set + grid index ${f.rebuildMs.toFixed(1)} ms, port hit test ${f.hitTestUs.toFixed(1)} µs)`,
  );
  console.log(line('fit zoom', f.fit));
  console.log(line('zoom 0.55 with grid', f.zoom055));
  console.log(line('zoom 0.55, panning', f.panning));
}

async function inChromium(script: string): Promise<void> {
  const browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args: ['--disable-gpu'] });
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.setContent('<!doctype html><body style="margin:0;background:#000"></body>');
    await page.addScriptTag({ content: script });
    for (const [n, e] of SIZES) {
      const figures = await page.evaluate(([n, e, frames]) => (window as any).zelkorCanvasBench(n, e, frames), [n, e, FRAMES] as const);
      report('chromium (headless, software)', figures as Figures);
    }
  } finally {
    await browser.close();
  }
}

async function betweenFramesInApp(app: AppSession, script: string, label: string, filtersOff = false): Promise<void> {
  const inWorkflow = await openWorkflow(app);
  if (filtersOff) {
    // For comparison only: the window chrome without its backdrop blurs.
    await app.execute(
      `const style = document.createElement('style');
       style.textContent = '* { backdrop-filter: none !important; -webkit-backdrop-filter: none !important; }';
       document.head.append(style);`,
    );
  }
  for (const mode of FRAME_MODES) {
    const gaps = await betweenFrames(app, script, mode);
    console.log(
      `  between frames, 2,000 nodes, ${FRAME_MODE_LABELS[mode]} at 0.55 (${label}${inWorkflow ? ', in the workflow view' : ', over the start page'}): ` +
        `median ${percentile(gaps, 50).toFixed(1)} ms, p95 ${percentile(gaps, 95).toFixed(1)} ms (target: at most 16 ms)`,
    );
  }
}

async function inDesktopApp(script: string): Promise<void> {
  if (!existsSync(resolve(ROOT, 'build/test/src/main/zelkor-agent-studio')) && !process.env['ZELKOR_APP']) {
    console.log('desktop app: not built (build/test), skipped');
    return;
  }
  appPath();
  const xvfb = await ensureDisplay();
  let app: AppSession | null = null;
  try {
    // A loaded machine can miss the first session start; the harness stops the driver of a failed one.
    for (let attempt = 1; !app; attempt++) {
      try {
        app = await AppSession.start(newProfile());
      } catch (error) {
        if (attempt >= 2) throw error;
        console.log(`desktop app: session start failed (${error instanceof Error ? error.message : String(error)}), retrying`);
      }
    }
    for (const [n, e] of SIZES) {
      const figures = await app.execute<Figures>(
        `${script}\nreturn window.zelkorCanvasBench(arguments[0], arguments[1], arguments[2]);`,
        n,
        e,
        FRAMES,
      );
      report('desktop app (WebKitGTK under Xvfb)', figures);
    }
    await betweenFramesInApp(app, script, 'compositing as the app chose');
    await betweenFramesInApp(app, script, 'compositing as the app chose, backdrop blurs off', true);
    await app.close();
    app = await AppSession.start(newProfile(), { ZELKOR_GL_COMPOSITING: 'on' });
    await betweenFramesInApp(app, script, 'GL compositing forced on');
  } catch (error) {
    console.log(`desktop app: no figures (${error instanceof Error ? error.message : String(error)})`);
  } finally {
    await app?.close();
    xvfb?.kill();
  }
}

/** Heap held by 100 undo steps of the 2,000-node graph: the references kept, against deep copies for contrast. */
function historyHeap(): void {
  setFlagsFromString('--expose-gc');
  const gc = runInNewContext('gc') as () => void;
  let graph: WorkflowGraph = generatedGraph();
  const measure = (keep: (g: WorkflowGraph, step: number) => void): number => {
    gc();
    const before = process.memoryUsage().heapUsed;
    let current = graph;
    for (let step = 0; step < 100; step++) {
      // One edit as the store makes it: one node replaced, every other node object kept.
      const moved = step % 2000;
      const next = {
        nodes: current.nodes.map((n, i) => (i === moved ? { ...n, position: { x: n.position.x + 10, y: n.position.y } } : n)),
        connections: current.connections,
      };
      keep(current, step);
      current = next;
    }
    gc();
    return process.memoryUsage().heapUsed - before;
  };
  const core = new HistoryCore();
  core.observe('doc', graph, 0);
  const refs = measure((g, step) => core.observe('doc', { ...g, nodes: [...g.nodes] }, (step + 1) * 1000));
  const copies: WorkflowGraph[] = [];
  const deep = measure((g) => copies.push(structuredClone(g)));
  const mb = (b: number) => (b / 1024 / 1024).toFixed(1);
  console.log(
    `history: 100 undo snapshots of the 2,000-node graph hold ${mb(refs)} MiB (undo stack ${core.undoStack.length}); ` +
      `deep copies would hold ${mb(deep)} MiB`,
  );
  graph = { nodes: [], connections: [] };
  void copies.length;
}

const script = await pageBundle(ROOT);
historyHeap();
await inChromium(script);
await inDesktopApp(script);
console.log('target: median at most 8 ms in chromium for 2,000 nodes');
