import { Injectable, effect, signal } from '@angular/core';
import { loadLayout, saveLayout } from '../settings';

export const MINIMAP_ANCHORS = ['top-left', 'top-right', 'bottom-left', 'bottom-right'] as const;
export type MinimapAnchor = (typeof MINIMAP_ANCHORS)[number];
export type ZoomCommand = 'in' | 'out' | 'reset' | 'fit';

const isBool = (v: unknown): v is boolean => typeof v === 'boolean';

/**
 * The canvas's view switches, each saved under its layout key. A placeholder until the canvas lands: it
 * holds the switches, but nothing draws them yet.
 */
@Injectable({ providedIn: 'root' })
export class CanvasStateService {
  readonly available: boolean = false;
  readonly gridVisible = signal(loadLayout('gridVisible', true, isBool));
  readonly gridSnap = signal(loadLayout('gridSnap', true, isBool));
  readonly minimapVisible = signal(loadLayout('minimapVisible', true, isBool));
  readonly minimapAnchor = signal<MinimapAnchor>(
    loadLayout<MinimapAnchor>('minimapAnchor', 'bottom-right', (v): v is MinimapAnchor =>
      (MINIMAP_ANCHORS as readonly unknown[]).includes(v),
    ),
  );
  readonly zoomCommand = signal<ZoomCommand | null>(null);

  constructor() {
    effect(() => saveLayout('gridVisible', this.gridVisible()));
    effect(() => saveLayout('gridSnap', this.gridSnap()));
    effect(() => saveLayout('minimapVisible', this.minimapVisible()));
    effect(() => saveLayout('minimapAnchor', this.minimapAnchor()));
  }
}
