/** Viewport maths: a world point (x, y) is drawn at (x × sc + ox, y × sc + oy) from the canvas's top-left. */

export const MIN_SCALE = 0.15;
export const MAX_SCALE = 4;

export interface Viewport {
  sc: number;
  ox: number;
  oy: number;
}

export interface Rect {
  minX: number;
  minY: number;
  maxX: number;
  maxY: number;
}

export interface Inset {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

export function clampScale(scale: number): number {
  if (!Number.isFinite(scale)) return 1;
  return Math.min(MAX_SCALE, Math.max(MIN_SCALE, scale));
}

/** Point relative to the canvas (screen pixels) to a world point. */
export function screenToWorld(view: Viewport, sx: number, sy: number): { x: number; y: number } {
  return { x: (sx - view.ox) / view.sc, y: (sy - view.oy) / view.sc };
}

/** Zooms by `factor` about a screen point, which keeps the world point under it. */
export function zoomAt(view: Viewport, sx: number, sy: number, factor: number): Viewport {
  const sc = clampScale(view.sc * factor);
  const world = screenToWorld(view, sx, sy);
  return { sc, ox: sx - world.x * sc, oy: sy - world.y * sc };
}

/** The world rectangle a canvas of that size shows. */
export function visibleWorldRect(view: Viewport, width: number, height: number): Rect {
  return {
    minX: -view.ox / view.sc,
    minY: -view.oy / view.sc,
    maxX: (width - view.ox) / view.sc,
    maxY: (height - view.oy) / view.sc,
  };
}

/** Bounding box of boxes, or null for none. */
export function boundsOf(boxes: Iterable<Box>): Rect | null {
  let r: Rect | null = null;
  for (const b of boxes) {
    if (!r) r = { minX: b.x, minY: b.y, maxX: b.x + b.w, maxY: b.y + b.h };
    else {
      r.minX = Math.min(r.minX, b.x);
      r.minY = Math.min(r.minY, b.y);
      r.maxX = Math.max(r.maxX, b.x + b.w);
      r.maxY = Math.max(r.maxY, b.y + b.h);
    }
  }
  return r;
}

/** The viewport that fits `bounds` at `fraction` into the canvas minus the inset, centred there. */
export function fitTransform(bounds: Rect, width: number, height: number, fraction = 0.9, inset?: Partial<Inset>): Viewport {
  const left = inset?.left ?? 0;
  const top = inset?.top ?? 0;
  const availW = Math.max(1, width - left - (inset?.right ?? 0));
  const availH = Math.max(1, height - top - (inset?.bottom ?? 0));
  const boxW = Math.max(1e-6, bounds.maxX - bounds.minX);
  const boxH = Math.max(1e-6, bounds.maxY - bounds.minY);
  const sc = clampScale(Math.min(availW / boxW, availH / boxH) * fraction);
  const cx = (bounds.minX + bounds.maxX) / 2;
  const cy = (bounds.minY + bounds.maxY) / 2;
  return { sc, ox: left + availW / 2 - cx * sc, oy: top + availH / 2 - cy * sc };
}

/** Which parts are drawn at a scale. */
export interface LevelOfDetail {
  grid: boolean;
  ports: boolean;
  details: boolean;
  wires: boolean;
  curves: boolean;
}

export function levelOfDetail(scale: number): LevelOfDetail {
  return {
    grid: scale > 0.35,
    ports: scale >= 0.4,
    details: scale > 0.5,
    wires: scale > 0.18,
    curves: scale > 0.5,
  };
}

/** Control-point distance of a wire's curve. */
export function wireControl(x1: number, x2: number): number {
  return Math.max(40, Math.abs(x2 - x1) * 0.5);
}

/** Whether two rectangles overlap or touch. */
export function rectsTouch(a: Rect, b: Rect): boolean {
  return a.minX <= b.maxX && a.maxX >= b.minX && a.minY <= b.maxY && a.maxY >= b.minY;
}
