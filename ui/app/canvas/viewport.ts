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

/** The rectangle grown by `pad` on every side. */
export function growRect(r: Rect, pad: number): Rect {
  return { minX: r.minX - pad, minY: r.minY - pad, maxX: r.maxX + pad, maxY: r.maxY + pad };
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

/** A cubic Bézier: start, two control points, end. */
export interface Cubic {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
  x2: number;
  y2: number;
  x3: number;
  y3: number;
}

/** The curve of a wire between two anchors, as drawn above the curve level of detail. */
export function wireCubic(x1: number, y1: number, x2: number, y2: number): Cubic {
  const c = wireControl(x1, x2);
  return { x0: x1, y0: y1, x1: x1 + c, y1, x2: x2 - c, y2, x3: x2, y3: y2 };
}

/**
 * The parameter range [t0, t1] of the segment that lies inside the rectangle (Liang–Barsky), or null when the
 * segment misses it.
 */
export function clipSegment(x1: number, y1: number, x2: number, y2: number, rect: Rect): [number, number] | null {
  let t0 = 0;
  let t1 = 1;
  const dx = x2 - x1;
  const dy = y2 - y1;
  const edges: [number, number][] = [
    [-dx, x1 - rect.minX],
    [dx, rect.maxX - x1],
    [-dy, y1 - rect.minY],
    [dy, rect.maxY - y1],
  ];
  for (const [p, q] of edges) {
    if (p === 0) {
      if (q < 0) return null;
      continue;
    }
    const r = q / p;
    if (p < 0) {
      if (r > t1) return null;
      if (r > t0) t0 = r;
    } else {
      if (r < t0) return null;
      if (r < t1) t1 = r;
    }
  }
  return [t0, t1];
}

function cubicAt(a: number, b: number, c: number, d: number, t: number): number {
  const u = 1 - t;
  return u * u * u * a + 3 * u * u * t * b + 3 * u * t * t * c + t * t * t * d;
}

/** The point of the curve at t. */
export function cubicPoint(c: Cubic, t: number): { x: number; y: number } {
  return { x: cubicAt(c.x0, c.x1, c.x2, c.x3, t), y: cubicAt(c.y0, c.y1, c.y2, c.y3, t) };
}

/** The part of the curve between t0 and t1, as a curve of its own (the same points, re-parametrised). */
export function subCubic(c: Cubic, t0: number, t1: number): Cubic {
  // Blossoms of the curve: the control points of the piece [t0, t1] are B(t0,t0,t0), B(t0,t0,t1), B(t0,t1,t1), B(t1,t1,t1).
  const blossom = (a: number, b: number, cc: number, d: number, s: number, t: number, u: number): number => {
    const ab1 = a + (b - a) * s;
    const bc1 = b + (cc - b) * s;
    const cd1 = cc + (d - cc) * s;
    const abc = ab1 + (bc1 - ab1) * t;
    const bcd = bc1 + (cd1 - bc1) * t;
    return abc + (bcd - abc) * u;
  };
  const bx = (s: number, t: number, u: number) => blossom(c.x0, c.x1, c.x2, c.x3, s, t, u);
  const by = (s: number, t: number, u: number) => blossom(c.y0, c.y1, c.y2, c.y3, s, t, u);
  return {
    x0: bx(t0, t0, t0),
    y0: by(t0, t0, t0),
    x1: bx(t0, t0, t1),
    y1: by(t0, t0, t1),
    x2: bx(t0, t1, t1),
    y2: by(t0, t1, t1),
    x3: bx(t1, t1, t1),
    y3: by(t1, t1, t1),
  };
}

/**
 * The parameter ranges of the curve that may lie inside the rectangle, in order: the curve is cut into `steps`
 * pieces and a piece is kept when its chord, grown by the most the curve can stray from it, touches the rectangle.
 * The ranges always cover every point of the curve inside the rectangle; they may run a little beyond it.
 */
export function cubicSpansInRect(c: Cubic, rect: Rect, steps = 32): [number, number][] {
  const n = Math.max(1, Math.ceil(steps));
  const h = 1 / n;
  // |coordinate − chord| ≤ h²/8 · max|B''|, and B'' is linear in t, so its largest size is at an end.
  const strayX = 0.75 * h * h * Math.max(Math.abs(c.x2 - 2 * c.x1 + c.x0), Math.abs(c.x3 - 2 * c.x2 + c.x1));
  const strayY = 0.75 * h * h * Math.max(Math.abs(c.y2 - 2 * c.y1 + c.y0), Math.abs(c.y3 - 2 * c.y2 + c.y1));
  const spans: [number, number][] = [];
  let px = c.x0;
  let py = c.y0;
  let open = -1;
  for (let i = 0; i < n; i++) {
    const t = (i + 1) * h;
    const qx = i + 1 === n ? c.x3 : cubicAt(c.x0, c.x1, c.x2, c.x3, t);
    const qy = i + 1 === n ? c.y3 : cubicAt(c.y0, c.y1, c.y2, c.y3, t);
    const touches =
      Math.min(px, qx) - strayX <= rect.maxX &&
      Math.max(px, qx) + strayX >= rect.minX &&
      Math.min(py, qy) - strayY <= rect.maxY &&
      Math.max(py, qy) + strayY >= rect.minY;
    if (touches && open < 0) open = i;
    if (!touches && open >= 0) {
      spans.push([open * h, i * h]);
      open = -1;
    }
    px = qx;
    py = qy;
  }
  if (open >= 0) spans.push([open * h, 1]);
  return spans;
}

// Five-point Gauss–Legendre nodes and weights on [-1, 1].
const GL_X = [0, -0.5384693101056831, 0.5384693101056831, -0.906179845938664, 0.906179845938664];
const GL_W = [0.5688888888888889, 0.47862867049936647, 0.47862867049936647, 0.23692688505618908, 0.23692688505618908];

function cubicSpeed(c: Cubic, t: number): number {
  const u = 1 - t;
  const dx = 3 * (u * u * (c.x1 - c.x0) + 2 * u * t * (c.x2 - c.x1) + t * t * (c.x3 - c.x2));
  const dy = 3 * (u * u * (c.y1 - c.y0) + 2 * u * t * (c.y2 - c.y1) + t * t * (c.y3 - c.y2));
  return Math.sqrt(dx * dx + dy * dy);
}

function lengthPiece(c: Cubic, a: number, b: number): number {
  const mid = (a + b) / 2;
  const half = (b - a) / 2;
  let sum = 0;
  for (let i = 0; i < 5; i++) sum += GL_W[i]! * cubicSpeed(c, mid + half * GL_X[i]!);
  return sum * half;
}

/** Length of the curve from 0 to t (in pieces of at most 1/32, each integrated by Gauss–Legendre). */
export function cubicLength(c: Cubic, t = 1): number {
  const pieces = Math.max(1, Math.ceil(t * 32));
  let sum = 0;
  for (let i = 0; i < pieces; i++) sum += lengthPiece(c, (t * i) / pieces, (t * (i + 1)) / pieces);
  return sum;
}

/** The parameter at which the curve, measured from its start, is `length` long (0 ≤ length ≤ the whole length). */
export function cubicParamAtLength(c: Cubic, length: number): number {
  if (length <= 0) return 0;
  // Walk the pieces to the one holding the length, then refine inside it by Newton steps.
  const pieces = 32;
  let done = 0;
  for (let i = 0; i < pieces; i++) {
    const a = i / pieces;
    const b = (i + 1) / pieces;
    const piece = lengthPiece(c, a, b);
    if (done + piece >= length || i === pieces - 1) {
      let t = a + (b - a) * Math.min(1, (length - done) / (piece || 1));
      for (let k = 0; k < 4; k++) {
        const speed = cubicSpeed(c, t);
        if (speed < 1e-9) break;
        t = Math.max(a, Math.min(b, t - (lengthPiece(c, a, t) - (length - done)) / speed));
      }
      return t;
    }
    done += piece;
  }
  return 1;
}

/**
 * Where a dashed stroke cut to start at `t` must start instead so its dashes fall where the whole stroke's
 * would: back to the last whole dash period before t. `period` is the dash pattern's length.
 */
export function dashAlignedParam(c: Cubic, t: number, period: number): number {
  if (t <= 0 || !(period > 0)) return Math.max(0, t);
  const before = cubicLength(c, t);
  return cubicParamAtLength(c, Math.floor(before / period) * period);
}
