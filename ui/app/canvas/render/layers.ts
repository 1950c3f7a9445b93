/**
 * The pictures kept between frames, and which change redraws which. A frame is built from three kept pictures,
 * each copied in whole and then drawn over:
 * - the background with the grid dots: redrawn when the view, the size, the grid or its colours change (the
 *   lens is drawn over it each frame);
 * - the resting wires: redrawn when the view or `wiresVersion` changes (active wires are drawn over it);
 * - the resting nodes: redrawn when the view or `nodesVersion` changes, and every frame while a run state pulses
 *   (dragged nodes are drawn live over it).
 * A pan by whole device pixels moves the wires and nodes pictures instead and draws only the strips it uncovers.
 */
import type { Rect, Viewport } from '../viewport';
import { WHOLE_PIXEL_TOLERANCE } from './constants';
import type { FrameState } from './frame';

/** An offscreen canvas the renderer keeps a layer in. */
export interface LayerSurface {
  canvas: CanvasImageSource & { width: number; height: number };
  ctx: CanvasRenderingContext2D;
}

/** Makes an offscreen canvas of a size in device pixels, or answers null where there is none. */
export type LayerFactory = (width: number, height: number) => LayerSurface | null;

export interface KeptLayer {
  surface: LayerSurface;
  key: string;
  edges: number[];
  /** The viewport and version the picture was drawn for, so a pan can shift it instead of redrawing. */
  drawn?: { view: Viewport; version: number; dpr: number; curves: boolean };
  /** For the nodes layer: what the picture held when drawn. */
  stats?: { nodes: number; failed: number };
}

/** The kept layers by name; each moving picture has a back surface that a shifted copy is drawn into. */
export const LAYER = {
  base: 'base',
  gridRows: 'grid-rows',
  wires: 'wires',
  wiresBack: 'wires-back',
  nodes: 'nodes',
  nodesBack: 'nodes-back',
} as const;

/**
 * The parts of a frame that stay the same while only the cursor, the nodes or the run visuals change: the
 * background with the grid dots (the lens is drawn over it each frame) and the resting wires (active wires are
 * drawn over them each frame). A layer is redrawn when its key (viewport, size, what it shows) changes.
 */
export class FrameLayers {
  private readonly kept = new Map<string, KeptLayer | null>();
  private lastScale: number | undefined;
  private scaleWasChanging = false;

  constructor(private readonly create: LayerFactory) {}

  /** The layer by name, sized to the canvas; null where no offscreen canvas can be made. */
  layer(name: string, width: number, height: number): KeptLayer | null {
    let kept = this.kept.get(name);
    if (kept === null) return null;
    if (!kept || kept.surface.canvas.width !== width || kept.surface.canvas.height !== height) {
      const surface = this.create(width, height);
      kept = surface ? { surface, key: '', edges: [] } : null;
      this.kept.set(name, kept);
    }
    return kept;
  }

  /** Exchanges the surfaces of two layers (a picture drawn into the second becomes the first). */
  swap(a: string, b: string): void {
    const first = this.kept.get(a);
    const second = this.kept.get(b);
    if (!first || !second) return;
    [first.surface, second.surface] = [second.surface, first.surface];
  }

  /**
   * Notes the scale of a frame and answers whether a zoom is in progress: the scale changed in this frame and in
   * the one before. A single change still redraws the kept pictures, which the next frames then reuse.
   */
  zooming(sc: number): boolean {
    const changed = this.lastScale !== undefined && this.lastScale !== sc;
    const zooming = changed && this.scaleWasChanging;
    this.lastScale = sc;
    this.scaleWasChanging = changed;
    return zooming;
  }

  /** Drops every kept picture, so the next frame draws them anew. */
  invalidate(): void {
    for (const kept of this.kept.values()) if (kept) kept.key = '';
  }
}

function viewKey(f: FrameState, width: number, height: number): string {
  return `${width}x${height}@${f.pixelRatio}|${f.view.sc}|${f.view.ox}|${f.view.oy}`;
}

/** The background's key: the view, the grid and the two colours it is painted with. */
export function backgroundKey(f: FrameState, width: number, height: number, grid: boolean): string {
  return `${viewKey(f, width, height)}|${grid}|${f.gridSpacing}|${f.theme.background}|${f.theme.gridDot}`;
}

/** The resting wires' key: the view and the wires version (none: redrawn every frame). */
export function wiresKey(f: FrameState, width: number, height: number): string {
  return `${viewKey(f, width, height)}|${f.wiresVersion ?? -1}`;
}

/** The resting nodes' key: the view and the nodes version, and the time while a run state pulses. */
export function nodesKey(f: FrameState, width: number, height: number, pulsing: boolean): string {
  return `${viewKey(f, width, height)}|${f.nodesVersion}${pulsing ? `|${f.now}` : ''}`;
}

/** Puts the world-to-device transform of the frame on a context. */
export function setWorldTransform(ctx: CanvasRenderingContext2D, view: Viewport, dpr: number): void {
  ctx.setTransform(view.sc * dpr, 0, 0, view.sc * dpr, view.ox * dpr, view.oy * dpr);
}

/** Clears a kept picture and leaves its context in world coordinates, ready to draw it whole. */
export function clearPicture(kept: KeptLayer, f: FrameState, width: number, height: number): CanvasRenderingContext2D {
  const lctx = kept.surface.ctx;
  lctx.setTransform(1, 0, 0, 1, 0, 0);
  lctx.clearRect(0, 0, width, height);
  setWorldTransform(lctx, f.view, f.pixelRatio);
  return lctx;
}

/** Copies a kept picture onto the canvas, pixel for pixel. */
export function blit(ctx: CanvasRenderingContext2D, layer: KeptLayer): void {
  ctx.save();
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.globalAlpha = 1;
  ctx.drawImage(layer.surface.canvas, 0, 0);
  ctx.restore();
}

/**
 * Moves a kept picture by a whole-device-pixel pan into its back surface and draws only the uncovered strips
 * (each clipped to its strip, in world coordinates); answers false when the picture must be redrawn whole. A
 * negative version never shifts.
 */
export function shiftLayer(
  f: FrameState,
  kept: KeptLayer,
  name: string,
  backName: string,
  width: number,
  height: number,
  version: number,
  curves: boolean,
  drawStrip: (ctx: CanvasRenderingContext2D, rect: Rect) => void,
): boolean {
  const drawn = kept.drawn;
  const { view, pixelRatio: dpr } = f;
  if (!drawn || !f.layers || version < 0) return false;
  if (drawn.version !== version || drawn.view.sc !== view.sc || drawn.dpr !== dpr || drawn.curves !== curves) return false;
  const rawX = (view.ox - drawn.view.ox) * dpr;
  const rawY = (view.oy - drawn.view.oy) * dpr;
  const dx = Math.round(rawX);
  const dy = Math.round(rawY);
  if (Math.abs(rawX - dx) > WHOLE_PIXEL_TOLERANCE || Math.abs(rawY - dy) > WHOLE_PIXEL_TOLERANCE) return false;
  if (Math.abs(dx) >= width / 2 || Math.abs(dy) >= height / 2) return false;
  const back = f.layers.layer(backName, width, height);
  if (!back) return false;
  const bctx = back.surface.ctx;
  bctx.setTransform(1, 0, 0, 1, 0, 0);
  bctx.clearRect(0, 0, width, height);
  bctx.drawImage(kept.surface.canvas, dx, dy);
  const strips: [number, number, number, number][] = [];
  if (dx > 0) strips.push([0, 0, dx, height]);
  if (dx < 0) strips.push([width + dx, 0, -dx, height]);
  // The rows leave out the columns just drawn: translucent strokes drawn twice in that corner would be darker.
  const rowX = Math.max(0, dx);
  const rowW = width - Math.abs(dx);
  if (dy > 0) strips.push([rowX, 0, rowW, dy]);
  if (dy < 0) strips.push([rowX, height + dy, rowW, -dy]);
  for (const [x, y, w, h] of strips) {
    const rect: Rect = {
      minX: (x / dpr - view.ox) / view.sc,
      minY: (y / dpr - view.oy) / view.sc,
      maxX: ((x + w) / dpr - view.ox) / view.sc,
      maxY: ((y + h) / dpr - view.oy) / view.sc,
    };
    bctx.save();
    bctx.beginPath();
    bctx.rect(x, y, w, h);
    bctx.clip();
    setWorldTransform(bctx, view, dpr);
    drawStrip(bctx, rect);
    bctx.restore();
  }
  f.layers.swap(name, backName);
  return true;
}
