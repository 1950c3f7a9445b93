/**
 * The pictures kept between frames, and which change redraws which. A frame is built from three kept pictures,
 * each copied in whole and then drawn over:
 * - the background with the grid dots: redrawn when the view, the size, the grid or its colours change (the
 *   lens is drawn over it each frame);
 * - the resting wires: redrawn when the view or `wiresVersion` changes (active wires are drawn over it);
 * - the resting nodes: redrawn when the view or `nodesVersion` changes, and every frame while a run state pulses
 *   (dragged nodes are drawn live over it).
 * The wires and nodes pictures reach PICTURE_MARGIN_PX beyond the canvas on every side: a pan by whole device
 * pixels within that margin only copies another part of them, and a longer one moves them and draws only the
 * strips it uncovers. While a zoom goes on, they are copied scaled to each frame's view and only the edges they no
 * longer cover are drawn; once the scale rests, one frame redraws them crisply at the final view. While the view
 * moves, the background is painted straight onto the canvas and kept once the view holds.
 */
import { visibleWorldRect, type Rect, type Viewport } from '../viewport';
import { PICTURE_MARGIN_PX, WHOLE_PIXEL_TOLERANCE, ZOOM_MIN_COVER, ZOOM_SCALED_REACH, ZOOM_SETTLE_MS } from './constants';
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
  drawn?: { view: Viewport; version: number; dpr: number; curves: boolean; margin: boolean };
  /** For the nodes layer: what the picture held when drawn. */
  stats?: { nodes: number; failed: number };
  /** For the nodes layer: the nodes that failed to draw into the picture since it was last drawn whole. */
  failed?: Set<string>;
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
  private scaleChangedAt: number | undefined;
  private inZoom = false;
  private scaledShown = false;
  private lastBackground = '';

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
   * Notes the scale of a frame drawn at `now` and answers whether a zoom is in progress: the scale changed less
   * than ZOOM_SETTLE_MS after an earlier change, and has not rested that long since. A single change still redraws
   * the kept pictures, which the frames of a zoom then scale.
   */
  zooming(sc: number, now: number): boolean {
    if (this.lastScale !== undefined && this.lastScale !== sc) {
      this.inZoom = this.scaleChangedAt !== undefined && now - this.scaleChangedAt < ZOOM_SETTLE_MS;
      this.scaleChangedAt = now;
    }
    this.lastScale = sc;
    if (this.inZoom && now - this.scaleChangedAt! >= ZOOM_SETTLE_MS) this.inZoom = false;
    this.scaledShown = this.inZoom;
    return this.inZoom;
  }

  /**
   * Notes the background key of a frame and answers whether the background is new since the frame before and not
   * yet kept (the view is moving).
   */
  noteBackground(key: string): boolean {
    const kept = this.kept.get(LAYER.base);
    const moving = key !== this.lastBackground && kept?.key !== key;
    this.lastBackground = key;
    return moving;
  }

  /** Whether the last frame was drawn during a zoom and the scale has rested since: a crisp frame is due. */
  settleDue(now: number): boolean {
    return this.scaledShown && this.scaleChangedAt !== undefined && now - this.scaleChangedAt >= ZOOM_SETTLE_MS;
  }

  /** Drops every kept picture, so the next frame draws them anew. */
  invalidate(): void {
    for (const kept of this.kept.values()) {
      if (!kept) continue;
      kept.key = '';
      kept.drawn = undefined;
    }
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

/** A whole-device-pixel offset of the view from the one a picture was drawn for. */
export interface PictureOffset {
  dx: number;
  dy: number;
}

const M = PICTURE_MARGIN_PX;

/** The wires or nodes picture by name: the canvas grown by the margin on every side. */
export function scenePicture(f: FrameState, name: string, width: number, height: number): KeptLayer | null {
  return f.layers?.layer(name, width + 2 * M, height + 2 * M) ?? null;
}

/** The world rectangle a picture drawn at the frame's view holds: the visible one and the margin around it. */
export function pictureArea(f: FrameState, width: number, height: number): Rect {
  return deviceRectToWorld(f.view, f.pixelRatio, -M, -M, width + 2 * M, height + 2 * M);
}

/**
 * Where to draw a picture anew: with the margin when the view moved, but only the visible part when the view
 * holds and only what the picture shows changed (a hovered wire, a selection), as the frames before did; the
 * first pan after it then draws the margin too.
 */
export function redrawArea(f: FrameState, kept: KeptLayer, width: number, height: number): { area: Rect; margin: boolean } {
  const d = kept.drawn;
  const still = d !== undefined && d.dpr === f.pixelRatio && d.view.sc === f.view.sc && d.view.ox === f.view.ox && d.view.oy === f.view.oy;
  return still
    ? { area: visibleWorldRect(f.view, f.width, f.height), margin: false }
    : { area: pictureArea(f, width, height), margin: true };
}

/** Puts the world-to-picture transform of a view on a picture's context (the canvas's origin sits at the margin). */
function setPictureTransform(ctx: CanvasRenderingContext2D, view: Viewport, dpr: number): void {
  ctx.setTransform(view.sc * dpr, 0, 0, view.sc * dpr, view.ox * dpr + M, view.oy * dpr + M);
}

/** Clears a kept picture and leaves its context in world coordinates, ready to draw it whole. */
export function clearPicture(kept: KeptLayer, f: FrameState): CanvasRenderingContext2D {
  const lctx = kept.surface.ctx;
  lctx.setTransform(1, 0, 0, 1, 0, 0);
  lctx.clearRect(0, 0, kept.surface.canvas.width, kept.surface.canvas.height);
  setPictureTransform(lctx, f.view, f.pixelRatio);
  return lctx;
}

/**
 * How far, in whole device pixels, the frame's view lies from the one the picture was drawn for; null when the
 * picture does not show this frame's content at this scale (or the pan is not whole), so it must be redrawn. A
 * negative version never matches.
 */
export function pictureOffset(f: FrameState, kept: KeptLayer, version: number, curves: boolean): PictureOffset | null {
  const drawn = kept.drawn;
  const { view, pixelRatio: dpr } = f;
  if (!drawn || !f.layers || version < 0) return null;
  if (drawn.version !== version || drawn.view.sc !== view.sc || drawn.dpr !== dpr || drawn.curves !== curves) return null;
  const rawX = (view.ox - drawn.view.ox) * dpr;
  const rawY = (view.oy - drawn.view.oy) * dpr;
  const dx = Math.round(rawX);
  const dy = Math.round(rawY);
  if (Math.abs(rawX - dx) > WHOLE_PIXEL_TOLERANCE || Math.abs(rawY - dy) > WHOLE_PIXEL_TOLERANCE) return null;
  // A picture drawn without its margin shows only the view it was drawn at.
  if ((dx !== 0 || dy !== 0) && !drawn.margin) return null;
  return { dx, dy };
}

/** Whether the canvas, moved by the offset, still lies inside the picture. */
export function withinMargin(offset: PictureOffset): boolean {
  return Math.abs(offset.dx) <= M && Math.abs(offset.dy) <= M;
}

/** Notes that a picture now shows the frame's view and content (and whether its margin does too). */
export function markDrawn(kept: KeptLayer, f: FrameState, version: number, curves: boolean, margin: boolean): void {
  kept.drawn = { view: { ...f.view }, version, dpr: f.pixelRatio, curves, margin };
}

/** Copies the part of a kept picture that the canvas shows at the offset onto the canvas, pixel for pixel. */
export function showPicture(ctx: CanvasRenderingContext2D, kept: KeptLayer, offset: PictureOffset, width: number, height: number): void {
  ctx.save();
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.globalAlpha = 1;
  ctx.drawImage(kept.surface.canvas, M - offset.dx, M - offset.dy, width, height, 0, 0, width, height);
  ctx.restore();
}

/** Copies a kept picture of the canvas's size onto the canvas, pixel for pixel. */
export function blit(ctx: CanvasRenderingContext2D, layer: KeptLayer): void {
  ctx.save();
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.globalAlpha = 1;
  ctx.drawImage(layer.surface.canvas, 0, 0);
  ctx.restore();
}

/**
 * Moves a kept picture by its whole-device-pixel offset into its back surface, so it is centred on the frame's
 * view again, and draws only the uncovered strips (each clipped to its strip, in world coordinates); answers
 * false when the picture must be redrawn whole.
 */
export function shiftLayer(
  f: FrameState,
  kept: KeptLayer,
  name: string,
  backName: string,
  offset: PictureOffset,
  drawStrip: (ctx: CanvasRenderingContext2D, rect: Rect) => void,
): boolean {
  const { view, pixelRatio: dpr } = f;
  const { dx, dy } = offset;
  const width = kept.surface.canvas.width;
  const height = kept.surface.canvas.height;
  if (!f.layers || Math.abs(dx) >= width / 2 || Math.abs(dy) >= height / 2) return false;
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
    bctx.save();
    bctx.beginPath();
    bctx.rect(x, y, w, h);
    bctx.clip();
    setPictureTransform(bctx, view, dpr);
    drawStrip(bctx, deviceRectToWorld(view, dpr, x - M, y - M, w, h));
    bctx.restore();
  }
  f.layers.swap(name, backName);
  return true;
}

/**
 * During a zoom: copies a kept picture scaled (and moved) from the view it was drawn for to the frame's view, then
 * draws only the parts of the canvas it does not cover (each clipped to its strip, in world coordinates). Answers
 * false, drawing nothing, when the picture cannot stand in: none kept, drawn for other content or pixel ratio, or
 * scaled so far that it would be too blurred or cover too little of the canvas.
 */
export function drawScaled(
  ctx: CanvasRenderingContext2D,
  f: FrameState,
  kept: KeptLayer,
  width: number,
  height: number,
  version: number,
  drawStrip: (ctx: CanvasRenderingContext2D, rect: Rect) => void,
): boolean {
  const drawn = kept.drawn;
  const { view, pixelRatio: dpr } = f;
  if (!drawn || !drawn.margin || version < 0 || drawn.version !== version || drawn.dpr !== dpr) return false;
  const k = view.sc / drawn.view.sc;
  if (!(k <= ZOOM_SCALED_REACH && k >= 1 / ZOOM_SCALED_REACH)) return false;
  // Where the picture lands on the canvas, in device pixels.
  const x0 = (view.ox - drawn.view.ox * k) * dpr - M * k;
  const y0 = (view.oy - drawn.view.oy * k) * dpr - M * k;
  const x1 = x0 + kept.surface.canvas.width * k;
  const y1 = y0 + kept.surface.canvas.height * k;
  const coverW = Math.max(0, Math.min(width, x1) - Math.max(0, x0));
  const coverH = Math.max(0, Math.min(height, y1) - Math.max(0, y0));
  if (coverW * coverH < ZOOM_MIN_COVER * width * height) return false;
  ctx.save();
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.globalAlpha = 1;
  // Nearest-pixel scaling: filtering two canvas-sized copies each frame cost a software renderer most of its frame
  // budget, and these frames last only until the crisp one drawn once the scale rests.
  ctx.imageSmoothingEnabled = false;
  ctx.drawImage(kept.surface.canvas, x0, y0, x1 - x0, y1 - y0);
  ctx.restore();
  // The uncovered edges, whole device pixels out to the canvas's sides: columns left and right, rows between.
  const left = Math.max(0, Math.min(width, Math.ceil(x0)));
  const right = Math.max(left, Math.min(width, Math.floor(x1)));
  const top = Math.max(0, Math.min(height, Math.ceil(y0)));
  const bottom = Math.max(top, Math.min(height, Math.floor(y1)));
  const strips: [number, number, number, number][] = [];
  if (left > 0) strips.push([0, 0, left, height]);
  if (right < width) strips.push([right, 0, width - right, height]);
  if (top > 0) strips.push([left, 0, right - left, top]);
  if (bottom < height) strips.push([left, bottom, right - left, height - bottom]);
  for (const [x, y, w, h] of strips) {
    if (w <= 0 || h <= 0) continue;
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.beginPath();
    ctx.rect(x, y, w, h);
    ctx.clip();
    setWorldTransform(ctx, view, dpr);
    drawStrip(ctx, deviceRectToWorld(view, dpr, x, y, w, h));
    ctx.restore();
  }
  return true;
}

/** A rectangle of device pixels as the world rectangle it shows. */
function deviceRectToWorld(view: Viewport, dpr: number, x: number, y: number, w: number, h: number): Rect {
  return {
    minX: (x / dpr - view.ox) / view.sc,
    minY: (y / dpr - view.oy) / view.sc,
    maxX: ((x + w) / dpr - view.ox) / view.sc,
    maxY: ((y + h) / dpr - view.oy) / view.sc,
  };
}
