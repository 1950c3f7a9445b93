// Prints the time between frames in the desktop app (run it through bench/run canvas-frames): 2,000 nodes at zoom
// 0.55 with the grid, panning and zooming, drawn where the workflow canvas sits with the window chrome around it.
// Runs ROUNDS rounds of each in one app session, the two modes alternating, and prints every round and the median of
// the round medians, with the machine's load beside it (other work on the machine moves these figures).
// ZELKOR_APP picks the binary, so builds can be compared with the same bench code.
import { spawn, type ChildProcess } from 'node:child_process';
import { loadavg } from 'node:os';
import { resolve } from 'node:path';
import { build } from 'esbuild';
import { AppSession, newProfile } from '../e2e/desktop/harness';

// Bundled into build/bench, two folders below the root.
const ROOT = resolve(import.meta.dirname, '..', '..');
const ROUNDS = Number(process.env['ZELKOR_BENCH_ROUNDS'] ?? 5);
const FRAMES = 120;
type Mode = 'pan' | 'zoom' | 'zoom-far';
const MODES: Mode[] = ['pan', 'zoom', 'zoom-far'];
const LABELS: Record<Mode, string> = {
  pan: 'panning',
  zoom: 'zooming about the middle',
  'zoom-far': 'zooming about a point far off the left',
};

function percentile(values: number[], p: number): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))]!;
}

async function pageBundle(): Promise<string> {
  const out = await build({
    entryPoints: [resolve(ROOT, 'bench/canvas-page.ts')],
    bundle: true,
    format: 'iife',
    platform: 'browser',
    write: false,
    logLevel: 'warning',
  });
  return out.outputFiles[0]!.text;
}

async function main(): Promise<void> {
  const script = await pageBundle();
  let xvfb: ChildProcess | null = null;
  if (!process.env['DISPLAY']) {
    const display = `:${90 + Math.floor(Math.random() * 100)}`;
    xvfb = spawn('Xvfb', [display, '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
    process.env['DISPLAY'] = display;
    await new Promise((r) => setTimeout(r, 1000));
  }
  let app: AppSession | null = null;
  try {
    app = await AppSession.start(newProfile());
    const inWorkflow = await app.executeAsync<boolean>(
      `const done = arguments[arguments.length - 1];
       const until = Date.now() + 15000;
       const look = () => {
         if (document.querySelector('app-graph-canvas canvas')) return done(true);
         if (Date.now() > until) return done(false);
         setTimeout(look, 100);
       };
       look();`,
    );
    const medians: Record<Mode, number[]> = { pan: [], zoom: [], 'zoom-far': [] };
    for (let round = 1; round <= ROUNDS; round++) {
      for (const mode of MODES) {
        const load = loadavg()[0]!;
        const gaps = await app.executeAsync<number[]>(
          `${script}\nconst done = arguments[arguments.length - 1];
           window.zelkorBetweenFrames(arguments[0], arguments[1], arguments[2], arguments[3]).then(done);`,
          2000,
          2500,
          FRAMES,
          mode,
        );
        medians[mode].push(percentile(gaps, 50));
        console.log(
          `  round ${round}, ${LABELS[mode]}: median ${percentile(gaps, 50).toFixed(1)} ms, ` +
            `p95 ${percentile(gaps, 95).toFixed(1)} ms (load ${load.toFixed(1)})`,
        );
      }
    }
    for (const mode of MODES) {
      console.log(
        `between frames in the app, 2,000 nodes, ${LABELS[mode]} at 0.55` +
          `${inWorkflow ? ' in the workflow view' : ' over the start page'}: median of ${ROUNDS} rounds ` +
          `${percentile(medians[mode], 50).toFixed(1)} ms (target: at most 16 ms)`,
      );
    }
  } finally {
    await app?.close();
    xvfb?.kill();
  }
}

await main();
