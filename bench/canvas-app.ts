// What the canvas benches share: the page script they inject, the figures' percentiles, the workflow view to draw
// in, the between-frames measure in the app and the display the app runs on.
import { spawn, type ChildProcess } from 'node:child_process';
import { resolve } from 'node:path';
import { build } from 'esbuild';
import type { AppSession } from '../e2e/desktop/harness';

/** The ways the between-frames measure moves the view (see canvas-page.ts). */
export type FrameMode = 'pan' | 'zoom' | 'zoom-far';
export const FRAME_MODES: FrameMode[] = ['pan', 'zoom', 'zoom-far'];
export const FRAME_MODE_LABELS: Record<FrameMode, string> = {
  pan: 'panning',
  zoom: 'zooming about the middle',
  'zoom-far': 'zooming about a point far off the left',
};

export function percentile(values: number[], p: number): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))]!;
}

/** bench/canvas-page.ts bundled as one script for the page; `root` is the repository's root. */
export async function pageBundle(root: string): Promise<string> {
  const out = await build({
    entryPoints: [resolve(root, 'bench/canvas-page.ts')],
    bundle: true,
    format: 'iife',
    platform: 'browser',
    write: false,
    logLevel: 'warning',
  });
  return out.outputFiles[0]!.text;
}

/** Waits for the workflow view, so the frames are drawn where the app's canvas sits, with the window chrome around. */
export async function openWorkflow(app: AppSession): Promise<boolean> {
  return app.executeAsync<boolean>(
    `const done = arguments[arguments.length - 1];
     const until = Date.now() + 15000;
     const look = () => {
       if (document.querySelector('app-graph-canvas canvas')) return done(true);
       if (Date.now() > until) return done(false);
       setTimeout(look, 100);
     };
     look();`,
  );
}

/** The intervals between `frames` frames of the 2,000-node scene moved as `mode` says, in the app's page. */
export async function betweenFrames(app: AppSession, script: string, mode: FrameMode, frames = 120): Promise<number[]> {
  return app.executeAsync<number[]>(
    `${script}\nconst done = arguments[arguments.length - 1];
     window.zelkorBetweenFrames(arguments[0], arguments[1], arguments[2], arguments[3]).then(done);`,
    2000,
    2500,
    frames,
    mode,
  );
}

/** Starts an X server for the app when there is no display; answers the one started, to be killed at the end. */
export async function ensureDisplay(): Promise<ChildProcess | null> {
  if (process.env['DISPLAY']) return null;
  const display = `:${90 + Math.floor(Math.random() * 100)}`;
  const xvfb = spawn('Xvfb', [display, '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
  process.env['DISPLAY'] = display;
  await new Promise((r) => setTimeout(r, 1000));
  return xvfb;
}
