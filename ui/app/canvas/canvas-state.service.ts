import { Injectable, effect, inject, signal } from '@angular/core';
import type { NodePosition } from '../workflow';
import { SettingsService } from '../settings';
import { PreferenceStore } from '../shell';
import type { Viewport } from './viewport';

/** The corners the minimap can dock to. */
export const MINIMAP_ANCHORS = ['top-left', 'top-right', 'bottom-left', 'bottom-right'] as const;
export type MinimapAnchor = (typeof MINIMAP_ANCHORS)[number];
export type ZoomCommand = 'in' | 'out' | 'reset' | 'fit';

const isBoolean = (v: unknown): v is boolean => typeof v === 'boolean';
const isAnchor = (v: unknown): v is MinimapAnchor => (MINIMAP_ANCHORS as readonly unknown[]).includes(v);

/** round(value / size) × size, halves toward +∞; never −0. */
export function snapValue(value: number, size: number): number {
  return Math.round(value / size) * size || 0;
}

/** Grid and minimap preferences, the zoom display and commands, and the viewports remembered per document. */
@Injectable({ providedIn: 'root' })
export class CanvasStateService {
  private readonly settings = inject(SettingsService);
  private readonly preferences = inject(PreferenceStore);
  readonly gridVisible = signal(this.preferences.load('gridVisible', true, isBoolean));
  readonly gridSnap = signal(this.preferences.load('gridSnap', true, isBoolean));
  readonly minimapVisible = signal(this.preferences.load('minimapVisible', true, isBoolean));
  readonly minimapAnchor = signal<MinimapAnchor>(this.preferences.load<MinimapAnchor>('minimapAnchor', 'bottom-right', isAnchor));
  /** The current zoom in percent, set by the canvas. */
  readonly zoomScale = signal(100);
  private readonly transforms = new Map<string, Viewport>();
  private zoomHandler: ((command: ZoomCommand) => void) | null = null;

  constructor() {
    effect(() => this.preferences.save('gridVisible', this.gridVisible()));
    effect(() => this.preferences.save('gridSnap', this.gridSnap()));
    effect(() => this.preferences.save('minimapVisible', this.minimapVisible()));
    effect(() => this.preferences.save('minimapAnchor', this.minimapAnchor()));
  }

  /** Zooms the mounted canvas; with no canvas mounted nothing happens. */
  zoom(command: ZoomCommand): void {
    this.zoomHandler?.(command);
  }

  /** The mounted canvas takes the zoom commands until it calls the returned detach. */
  attachZoom(handler: (command: ZoomCommand) => void): () => void {
    this.zoomHandler = handler;
    return () => {
      if (this.zoomHandler === handler) this.zoomHandler = null;
    };
  }

  snap(value: number): number {
    return snapValue(value, this.settings.gridSnapSize());
  }

  snapPosition(p: NodePosition): NodePosition {
    return { x: this.snap(p.x), y: this.snap(p.y) };
  }

  saveCanvasTransform(key: string, view: Viewport): void {
    this.transforms.set(key, { sc: view.sc, ox: view.ox, oy: view.oy });
  }

  getCanvasTransform(key: string): Viewport | null {
    const v = this.transforms.get(key);
    return v ? { ...v } : null;
  }
}
