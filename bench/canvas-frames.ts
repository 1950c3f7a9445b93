// Prints the time between frames in the desktop app (run it through bench/run canvas-frames): 2,000 nodes at zoom
// 0.55 with the grid, panning and zooming, drawn where the workflow canvas sits with the window chrome around it.
// Runs ROUNDS rounds of each in one app session, the modes taking turns, and prints every round and the median of
// the round medians, with the machine's load beside it (other work on the machine moves these figures).
// ZELKOR_APP picks the binary, so builds can be compared with the same bench code.
import { loadavg } from 'node:os';
import { resolve } from 'node:path';
import { AppSession, newProfile } from '../e2e/desktop/harness';
import {
  betweenFrames,
  ensureDisplay,
  FRAME_MODE_LABELS,
  FRAME_MODES,
  openWorkflow,
  pageBundle,
  percentile,
  type FrameMode,
} from './canvas-app';

// Bundled into build/bench, two folders below the root.
const ROOT = resolve(import.meta.dirname, '..', '..');
const ROUNDS = Number(process.env['ZELKOR_BENCH_ROUNDS'] ?? 5);

async function main(): Promise<void> {
  const script = await pageBundle(ROOT);
  const xvfb = await ensureDisplay();
  let app: AppSession | null = null;
  try {
    app = await AppSession.start(newProfile());
    const inWorkflow = await openWorkflow(app);
    const medians: Record<FrameMode, number[]> = { pan: [], zoom: [], 'zoom-far': [] };
    for (let round = 1; round <= ROUNDS; round++) {
      for (const mode of FRAME_MODES) {
        const load = loadavg()[0]!;
        const gaps = await betweenFrames(app, script, mode);
        medians[mode].push(percentile(gaps, 50));
        console.log(
          `  round ${round}, ${FRAME_MODE_LABELS[mode]}: median ${percentile(gaps, 50).toFixed(1)} ms, ` +
            `p95 ${percentile(gaps, 95).toFixed(1)} ms (load ${load.toFixed(1)})`,
        );
      }
    }
    for (const mode of FRAME_MODES) {
      console.log(
        `between frames in the app, 2,000 nodes, ${FRAME_MODE_LABELS[mode]} at 0.55` +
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
