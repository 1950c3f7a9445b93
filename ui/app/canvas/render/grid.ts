/** The background: its colour, the dot grid (kept as a picture where it can be) and the lens around the cursor. */
import type { Rect } from '../viewport';
import {
  GRID_DOT_RADIUS_PX,
  GRID_FADE_RANGE,
  GRID_FADE_START,
  GRID_PHASES,
  GRID_ROW_SPARE,
  LENS_DOT_RADIUS_PX,
  LENS_ERASE_MARGIN,
  LENS_PULL,
  LENS_RADIUS_PX,
} from './constants';
import type { FramePass, FrameState } from './frame';
import { backgroundKey, blit, LAYER, setWorldTransform, type LayerSurface } from './layers';

/**
 * Draws the background and the grid of a frame, from the kept picture where there is one, and leaves the context
 * in world coordinates.
 */
export function drawBackground(ctx: CanvasRenderingContext2D, f: FrameState, pass: FramePass): void {
  const { width, height, visible } = pass;
  const grid = f.gridVisible && pass.lod.grid;
  const key = backgroundKey(f, width, height, grid);
  // While the view moves, each new background would be drawn into the kept picture only to be copied once: it is
  // drawn onto the canvas instead, and kept once the same background is asked for twice in a row.
  const moving = f.layers ? f.layers.noteBackground(key) : false;
  if ((pass.direct || moving) && f.layers) {
    // The same drawing as into the kept picture, onto the canvas.
    paintBackground(ctx, f, width, height);
    if (grid) {
      const rows = f.layers.layer(LAYER.gridRows, width, GRID_PHASES * gridRowHeight(f.pixelRatio));
      if (rows) drawGridRows(ctx, rows.surface, f, visible);
      else drawGrid(ctx, { ...f, cursor: null }, visible);
      setWorldTransform(ctx, f.view, f.pixelRatio);
      if (f.cursor) drawGridLens(ctx, f, visible, true);
    }
    return;
  }
  const base = f.layers?.layer(LAYER.base, width, height) ?? null;
  if (base) {
    if (base.key !== key) {
      const lctx = base.surface.ctx;
      paintBackground(lctx, f, width, height);
      if (grid) {
        const rows = f.layers!.layer(LAYER.gridRows, width, GRID_PHASES * gridRowHeight(f.pixelRatio));
        if (rows) drawGridRows(lctx, rows.surface, f, visible);
        else drawGrid(lctx, { ...f, cursor: null }, visible);
      }
      base.key = key;
    }
    blit(ctx, base);
    setWorldTransform(ctx, f.view, f.pixelRatio);
    if (grid && f.cursor) drawGridLens(ctx, f, visible, true);
  } else {
    paintBackground(ctx, f, width, height);
    if (grid) drawGrid(ctx, f, visible);
  }
}

/** Fills the whole canvas with the background colour and switches to world coordinates. */
function paintBackground(ctx: CanvasRenderingContext2D, f: FrameState, width: number, height: number): void {
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.globalAlpha = 1;
  ctx.fillStyle = f.theme.background;
  ctx.fillRect(0, 0, width, height);
  setWorldTransform(ctx, f.view, f.pixelRatio);
}

function gridAlpha(sc: number): number {
  return Math.max(0, Math.min(1, (sc - GRID_FADE_START) / GRID_FADE_RANGE));
}

/** Dot grid with the cursor lens; dots fade in between scales 0.35 and 0.5. */
export function drawGrid(ctx: CanvasRenderingContext2D, f: FrameState, visible: Rect): void {
  const sc = f.view.sc;
  const spacing = f.gridSpacing;
  const alpha = gridAlpha(sc);
  if (alpha <= 0 || spacing <= 0) return;
  const r = GRID_DOT_RADIUS_PX / sc;
  const lensR = LENS_RADIUS_PX / sc;
  const cursor = f.cursor;
  const x0 = Math.ceil(visible.minX / spacing) * spacing;
  const y0 = Math.ceil(visible.minY / spacing) * spacing;
  ctx.globalAlpha = alpha;
  ctx.fillStyle = f.theme.gridDot;
  // Plain dots in one path of squares (a dot one pixel in radius); the lens dots are drawn after them.
  ctx.beginPath();
  for (let x = x0; x <= visible.maxX; x += spacing) {
    for (let y = y0; y <= visible.maxY; y += spacing) {
      if (cursor) {
        const dx = cursor.x - x;
        const dy = cursor.y - y;
        if (dx * dx + dy * dy < lensR * lensR) continue;
      }
      ctx.rect(x - r, y - r, 2 * r, 2 * r);
    }
  }
  ctx.fill();
  ctx.globalAlpha = 1;
  if (cursor) drawGridLens(ctx, f, visible, false);
}

/** Height in device pixels of one prepared row of dots. */
function gridRowHeight(dpr: number): number {
  return Math.ceil(2 * GRID_DOT_RADIUS_PX * dpr) + GRID_ROW_SPARE;
}

/**
 * The plain grid dots (no lens) drawn row by row from prepared rows: one row of dots is drawn once for each of
 * GRID_PHASES sub-pixel offsets, then copied to every row's place at whole device pixels. This draws the same
 * dots as one square per dot, at a fraction of the cost when thousands of dots are in view.
 */
export function drawGridRows(ctx: CanvasRenderingContext2D, rows: LayerSurface, f: FrameState, visible: Rect): void {
  const { sc, ox, oy } = f.view;
  const dpr = f.pixelRatio;
  const spacing = f.gridSpacing;
  const alpha = gridAlpha(sc);
  if (alpha <= 0 || spacing <= 0) return;
  const band = gridRowHeight(dpr);
  const dot = GRID_DOT_RADIUS_PX * dpr;
  const centre = dot + 1;
  const rctx = rows.ctx;
  const x0 = Math.ceil(visible.minX / spacing) * spacing;
  rctx.setTransform(1, 0, 0, 1, 0, 0);
  rctx.clearRect(0, 0, rows.canvas.width, rows.canvas.height);
  rctx.globalAlpha = 1;
  rctx.fillStyle = f.theme.gridDot;
  rctx.beginPath();
  for (let q = 0; q < GRID_PHASES; q++) {
    const cy = q * band + centre + q / GRID_PHASES;
    for (let x = x0; x <= visible.maxX; x += spacing) {
      const cx = (x * sc + ox) * dpr;
      rctx.rect(cx - dot, cy - dot, 2 * dot, 2 * dot);
    }
  }
  rctx.fill();
  ctx.save();
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.globalAlpha = alpha;
  const width = rows.canvas.width;
  for (let y = Math.ceil(visible.minY / spacing) * spacing; y <= visible.maxY; y += spacing) {
    const dy = (y * sc + oy) * dpr;
    let whole = Math.floor(dy);
    let q = Math.round((dy - whole) * GRID_PHASES);
    if (q === GRID_PHASES) {
      q = 0;
      whole += 1;
    }
    ctx.drawImage(rows.canvas, 0, q * band, width, band, 0, whole - centre, width, band);
  }
  ctx.restore();
}

/**
 * The lens dots around the cursor. Over a kept grid picture (`overPlainDots`) the plain dots under the lens are
 * first covered with the background: the grid is the only thing drawn on the background before it.
 */
export function drawGridLens(ctx: CanvasRenderingContext2D, f: FrameState, visible: Rect, overPlainDots: boolean): void {
  const sc = f.view.sc;
  const spacing = f.gridSpacing;
  const alpha = gridAlpha(sc);
  const cursor = f.cursor;
  if (alpha <= 0 || spacing <= 0 || !cursor) return;
  const r = GRID_DOT_RADIUS_PX / sc;
  const lensR = LENS_RADIUS_PX / sc;
  if (overPlainDots) {
    // Inside a circle that holds every lens dot's square (half a diagonal plus a pixel of smoothing beyond the
    // lens), put back the background and the plain dots outside the lens, as the full grid would have it.
    const erase = lensR + LENS_ERASE_MARGIN * r;
    ctx.save();
    ctx.beginPath();
    ctx.arc(cursor.x, cursor.y, erase, 0, Math.PI * 2);
    ctx.clip();
    ctx.globalAlpha = 1;
    ctx.fillStyle = f.theme.background;
    ctx.fillRect(cursor.x - erase - r, cursor.y - erase - r, 2 * (erase + r), 2 * (erase + r));
    ctx.globalAlpha = alpha;
    ctx.fillStyle = f.theme.gridDot;
    ctx.beginPath();
    const reach = erase + LENS_ERASE_MARGIN * r;
    const ax = Math.max(visible.minX, cursor.x - reach);
    const ay = Math.max(visible.minY, cursor.y - reach);
    const bx = Math.min(visible.maxX, cursor.x + reach);
    const by = Math.min(visible.maxY, cursor.y + reach);
    for (let x = Math.ceil(ax / spacing) * spacing; x <= bx; x += spacing) {
      for (let y = Math.ceil(ay / spacing) * spacing; y <= by; y += spacing) {
        const dx = cursor.x - x;
        const dy = cursor.y - y;
        if (dx * dx + dy * dy >= lensR * lensR) ctx.rect(x - r, y - r, 2 * r, 2 * r);
      }
    }
    ctx.fill();
    ctx.restore();
  }
  ctx.globalAlpha = alpha;
  ctx.fillStyle = f.theme.gridDot;
  const minX = Math.max(visible.minX, cursor.x - lensR);
  const maxX = Math.min(visible.maxX, cursor.x + lensR);
  const minY = Math.max(visible.minY, cursor.y - lensR);
  const maxY = Math.min(visible.maxY, cursor.y + lensR);
  for (let x = Math.ceil(minX / spacing) * spacing; x <= maxX; x += spacing) {
    for (let y = Math.ceil(minY / spacing) * spacing; y <= maxY; y += spacing) {
      const dx = cursor.x - x;
      const dy = cursor.y - y;
      const d = Math.sqrt(dx * dx + dy * dy);
      if (d >= lensR) continue;
      const t = 1 - d / lensR;
      const s = t * t * (3 - 2 * t);
      const pull = d > 0 ? (s * spacing * LENS_PULL) / d : 0;
      // One small path per lens dot: a single path of hundreds of circles rasterises far slower in software.
      ctx.beginPath();
      ctx.arc(x + dx * pull, y + dy * pull, r + (LENS_DOT_RADIUS_PX / sc - r) * s, 0, Math.PI * 2);
      ctx.fill();
    }
  }
  ctx.globalAlpha = 1;
}
