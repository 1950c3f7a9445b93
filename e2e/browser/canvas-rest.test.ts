import { resolve } from 'node:path';
import { build } from 'esbuild';
import { chromium, type Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { chromiumPath } from './harness';

// While the view zooms the canvas shows its kept pictures scaled; once the scale rests, what it shows must be
// exactly what a frame drawn afresh at that view shows, at either pixel ratio.
type View = [number, number, number];

/** A zoom of `frames` frames about the screen point (px, py), the scale swinging around `sc`. */
function zoomAbout(sc: number, px: number, py: number, wx: number, wy: number, frames: number): View[] {
  return Array.from({ length: frames }, (_, i) => {
    const s = sc * (1 + 0.3 * Math.sin((i + 1) / 4));
    return [s, px - wx * s, py - wy * s] as View;
  });
}

let browser: Browser;
let script: string;

beforeAll(async () => {
  const out = await build({
    entryPoints: [resolve(import.meta.dirname, 'canvas-rest-page.ts')],
    bundle: true,
    format: 'iife',
    platform: 'browser',
    write: false,
    logLevel: 'warning',
  });
  script = out.outputFiles[0]!.text;
  browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args: ['--disable-gpu'] });
});
afterAll(async () => browser?.close());

describe('canvas after a zoom comes to rest', () => {
  it.each<[string, View, View[]]>([
    ['a zoom about the middle of the view', [0.8, 450 - 1100 * 0.8, 300 - 600 * 0.8], zoomAbout(0.8, 450, 300, 1100, 600, 30)],
    ['a zoom about a point off the view, which also sweeps it sideways', [0.7, -200, -100], zoomAbout(0.7, -900, 300, 0, 0, 24)],
    ['a zoom far out and back in', [1, 0, 0], [0.8, 0.6, 0.4, 0.3, 0.45, 0.7, 0.9].map((s) => [s, 450 - 900 * s, 300 - 700 * s] as View)],
  ])('%s draws exactly what a fresh frame at the end view draws', async (_, start, steps) => {
    for (const deviceScaleFactor of [1, 2]) {
      const page = await browser.newPage({ viewport: { width: 1000, height: 700 }, deviceScaleFactor });
      try {
        await page.setContent('<!doctype html><body style="margin:0"></body>');
        await page.addScriptTag({ content: script });
        const result = await page.evaluate(
          ([s, v]) =>
            (window as unknown as { zelkorRestAfter: (a: unknown, b: unknown) => { differing: number; settled: boolean } }).zelkorRestAfter(
              s,
              v,
            ),
          [start, steps] as const,
        );
        expect(result).toEqual({ differing: 0, settled: true });
      } finally {
        await page.close();
      }
    }
  });
});
