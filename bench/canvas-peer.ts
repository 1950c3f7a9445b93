// Prints the canvas beside React Flow in one run (run it through bench/run canvas-peer): the same generated graph of
// 2,000 nodes / 2,500 wires, zooming about the middle and panning at 0.55 and panning fitted, a step a frame, in headless
// chromium. React Flow is installed and bundled in a scratch folder outside the repository (once; it is reused while
// its versions match) and draws only the visible elements. Both are timed the same way: the main thread's work from
// the frame callback that moves the view to the first task after that frame (update, style, layout and paint).
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { build } from 'esbuild';
import { chromium } from 'playwright-core';
import { chromiumPath } from '../e2e/browser/harness';
import { pageBundle, percentile } from './canvas-app';

// Bundled into build/bench, two folders below the root.
const ROOT = resolve(import.meta.dirname, '..', '..');
const SCRATCH = join(tmpdir(), 'zelkor-canvas-peer');
const PEER_PACKAGES = { react: '19.3.1', 'react-dom': '19.3.1', '@xyflow/react': '13.1.0' };
const FRAMES = 120;
const NODES = 2000;
const EDGES = 2500;

/** The peer page's script and style sheet, installed and bundled in the scratch folder when missing. */
async function peerPage(): Promise<{ script: string; css: string }> {
  mkdirSync(SCRATCH, { recursive: true });
  const manifest = JSON.stringify({ name: 'zelkor-canvas-peer', private: true, dependencies: PEER_PACKAGES }, null, 2);
  const manifestPath = join(SCRATCH, 'package.json');
  if (!existsSync(manifestPath) || readFileSync(manifestPath, 'utf8') !== manifest || !existsSync(join(SCRATCH, 'node_modules'))) {
    writeFileSync(manifestPath, manifest);
    execFileSync('npm', ['install', '--no-audit', '--no-fund', '--loglevel=error'], { cwd: SCRATCH, stdio: 'inherit' });
  }
  writeFileSync(
    join(SCRATCH, 'entry.jsx'),
    `import { createRoot } from 'react-dom/client';
     import { flushSync } from 'react-dom';
     import { ReactFlow, ReactFlowProvider, useReactFlow } from '@xyflow/react';
     let flow = null;
     let nodes = [];
     function Grab() { flow = useReactFlow(); return null; }
     // The same scene as this canvas draws, as React Flow nodes and edges.
     window.peerMount = (scene) => {
       nodes = scene.nodes.map((n) => ({ id: n.id, position: { x: n.x, y: n.y }, data: { label: n.title }, style: { width: n.w } }));
       const edges = scene.edges.map((e) => ({ id: e.id, source: e.fromNode, target: e.toNode }));
       flushSync(() => createRoot(document.getElementById('root')).render(
         <ReactFlowProvider><div style={{ width: 1280, height: 800 }}>
           <ReactFlow defaultNodes={nodes} defaultEdges={edges} onlyRenderVisibleElements minZoom={0.05}><Grab /></ReactFlow>
         </div></ReactFlowProvider>));
     };
     // One step of the view per frame, timed from the frame callback to the first task after the frame.
     window.peerFrames = (mode, frames) => new Promise((done) => {
       const centre = nodes[Math.floor(nodes.length / 2)].position;
       const channel = new MessageChannel();
       const times = [];
       let started = 0;
       let pan = 0;
       if (mode === 'fit-pan') flushSync(() => flow.fitView({ padding: 0.05 }));
       const fitted = flow.getViewport();
       channel.port1.onmessage = () => {
         times.push(performance.now() - started);
         if (times.length < frames) requestAnimationFrame(step);
         else done({ times, drawn: document.querySelectorAll('.react-flow__node').length, wires: document.querySelectorAll('.react-flow__edge').length });
       };
       const step = () => {
         started = performance.now();
         const i = times.length + 1;
         const zoom = mode === 'zoom' ? 0.55 * (1 + 0.1 * Math.sin(i / 6)) : 0.55;
         if (mode !== 'zoom') pan += i % 20 < 10 ? 7 : -7;
         const view = mode === 'fit-pan'
           ? { x: fitted.x + pan, y: fitted.y, zoom: fitted.zoom }
           : { x: 640 - centre.x * zoom + pan, y: 400 - centre.y * zoom, zoom };
         flushSync(() => flow.setViewport(view));
         channel.port2.postMessage(null);
       };
       requestAnimationFrame(step);
     });`,
  );
  const out = await build({
    entryPoints: [join(SCRATCH, 'entry.jsx')],
    absWorkingDir: SCRATCH,
    bundle: true,
    format: 'iife',
    platform: 'browser',
    jsx: 'automatic',
    define: { 'process.env.NODE_ENV': '"production"' },
    minify: true,
    write: false,
    logLevel: 'warning',
  });
  return { script: out.outputFiles[0]!.text, css: readFileSync(join(SCRATCH, 'node_modules/@xyflow/react/dist/style.css'), 'utf8') };
}

async function main(): Promise<void> {
  const peer = await peerPage();
  const ours = await pageBundle(ROOT);
  const browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args: ['--disable-gpu'] });
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.setContent('<!doctype html><body style="margin:0;background:#000"></body>');
    await page.addScriptTag({ content: ours });
    const peerTab = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await peerTab.setContent(`<!doctype html><style>${peer.css}</style><body style="margin:0"><div id="root"></div></body>`);
    await peerTab.addScriptTag({ content: peer.script });
    const scene = await page.evaluate(([n, e]) => (window as any).zelkorScene(n, e), [NODES, EDGES] as const);
    await peerTab.evaluate((s) => (window as any).peerMount(s), scene);
    for (const [mode, label] of [
      ['zoom', 'zooming about the middle at 0.55'],
      ['pan', 'panning at 0.55'],
      ['fit-pan', 'panning with the whole graph fitted'],
    ] as const) {
      const mine = (await page.evaluate(([n, e, f, m]) => (window as any).zelkorFrameWork(n, e, f, m), [
        NODES,
        EDGES,
        FRAMES,
        mode,
      ] as const)) as number[];
      const theirs = (await peerTab.evaluate(([m, f]) => (window as any).peerFrames(m, f), [mode, FRAMES] as const)) as {
        times: number[];
        drawn: number;
        wires: number;
      };
      const a = percentile(mine, 50);
      const b = percentile(theirs.times, 50);
      console.log(
        `chromium, ${NODES.toLocaleString('en')} nodes, ${label}: this canvas median ${a.toFixed(1)} ms (p95 ${percentile(mine, 95).toFixed(1)}), ` +
          `React Flow ${PEER_PACKAGES['@xyflow/react']} median ${b.toFixed(1)} ms (p95 ${percentile(theirs.times, 95).toFixed(1)}; ` +
          `${theirs.drawn} nodes and ${theirs.wires} wires in its page): ${(b / a).toFixed(1)}× (target: at most 8 ms and ahead of the peer)`,
      );
    }
  } finally {
    await browser.close();
  }
}

await main();
