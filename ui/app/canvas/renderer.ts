/**
 * Pure draw functions of the canvas: each reads the frame it is given and draws it, and changes nothing but the
 * drawing context. A node that fails to draw is skipped so one bad node cannot blank the canvas.
 */
import type { SceneNode } from './scene';
import type { SpatialIndex } from './spatial-index';
import type { CanvasTheme } from './theme';
import {
  boundsOf,
  clipSegment,
  cubicSpansInRect,
  dashAlignedParam,
  levelOfDetail,
  subCubic,
  visibleWorldRect,
  wireControl,
  wireCubic,
  type Rect,
  type Viewport,
} from './viewport';

export const NODE_FONT_TITLE = '600 12px Nunito, system-ui, sans-serif';
export const NODE_FONT_BADGE = '600 8px Nunito, system-ui, sans-serif';
export const NODE_FONT_ROW = '12px Nunito, system-ui, sans-serif';
export const NODE_FONT_TYPE = '11px Consolas, "Cascadia Code", "SF Mono", Menlo, monospace';
export const EDGE_LABEL_FONT = '700 9.5px Nunito, system-ui, sans-serif';

/** Run states that animate (pulse) and keep the frame loop drawing. */
export const LIVE_RUN_STATES: ReadonlySet<string> = new Set(['thinking', 'waiting-approval', 'waiting-event', 'waiting-input']);

export interface Point {
  x: number;
  y: number;
}

export interface EdgeLabel {
  text: string;
  selected: boolean;
}

/** Everything one frame draws. */
export interface FrameState {
  theme: CanvasTheme;
  view: Viewport;
  /** Canvas size in CSS pixels. */
  width: number;
  height: number;
  pixelRatio: number;
  now: number;
  index: SpatialIndex;
  selection: ReadonlySet<string>;
  editing: ReadonlySet<string>;
  nodeStates: ReadonlyMap<string, string>;
  activeEdges: ReadonlySet<string>;
  edgeLabels: ReadonlyMap<string, EdgeLabel>;
  breakpoints: ReadonlySet<string>;
  warningNodes: ReadonlySet<string>;
  capabilityErrorNodes: ReadonlySet<string>;
  selectedConnections: ReadonlySet<string>;
  hoveredEdge: string | null;
  pendingWire: { from: Point; to: Point } | null;
  selectionRect: Rect | null;
  gridVisible: boolean;
  gridSpacing: number;
  /** The cursor in world units, or null when it is not over the canvas. */
  cursor: Point | null;
  /** Layers kept between frames; without them every frame draws everything. */
  layers?: FrameLayers | null;
  /** Changes whenever the resting wires may look different (scene, node moves, theme, selected or hovered wire). */
  wiresVersion?: number;
  /**
   * Changes whenever the resting nodes may look different (scene, theme, selection, editing set, run states,
   * breakpoints, outlines); without it the nodes are drawn every frame.
   */
  nodesVersion?: number;
  /** Nodes drawn live on top of the kept nodes picture each frame (those being dragged); left out of the picture. */
  liveNodes?: ReadonlySet<string>;
}

/** An offscreen canvas the renderer keeps a layer in. */
export interface LayerSurface {
  canvas: CanvasImageSource & { width: number; height: number };
  ctx: CanvasRenderingContext2D;
}

/** Makes an offscreen canvas of a size in device pixels, or answers null where there is none. */
export type LayerFactory = (width: number, height: number) => LayerSurface | null;

interface KeptLayer {
  surface: LayerSurface;
  key: string;
  edges: number[];
  /** The viewport and version the picture was drawn for, so a pan can shift it instead of redrawing. */
  drawn?: { view: Viewport; version: number; dpr: number; curves: boolean };
  /** For the nodes layer: what the picture held when drawn. */
  stats?: { nodes: number; failed: number };
}

/**
 * The parts of a frame that stay the same while only the cursor, the nodes or the run visuals change: the
 * background with the grid dots (the lens is drawn over it each frame) and the resting wires (active wires are
 * drawn over them each frame). A layer is redrawn when its key (viewport, size, what it shows) changes.
 */
export class FrameLayers {
  private readonly kept = new Map<string, KeptLayer | null>();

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

  /** Drops every kept picture, so the next frame draws them anew. */
  invalidate(): void {
    for (const kept of this.kept.values()) if (kept) kept.key = '';
  }
}

function viewKey(f: FrameState, width: number, height: number): string {
  return `${width}x${height}@${f.pixelRatio}|${f.view.sc}|${f.view.ox}|${f.view.oy}`;
}

function blit(ctx: CanvasRenderingContext2D, layer: KeptLayer): void {
  ctx.save();
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.globalAlpha = 1;
  ctx.drawImage(layer.surface.canvas, 0, 0);
  ctx.restore();
}

/** What a frame drew, for tests and the benchmark. */
export interface FrameStats {
  nodes: number;
  edges: number;
  failedNodes: number;
}

const measureCache = new Map<string, number>();

function measure(ctx: CanvasRenderingContext2D, font: string, text: string): number {
  const key = font + '\n' + text;
  let width = measureCache.get(key);
  if (width === undefined) {
    if (measureCache.size > 20000) measureCache.clear();
    ctx.font = font;
    width = ctx.measureText(text).width;
    measureCache.set(key, width);
  }
  return width;
}

/** The text cut (with "…") to fit `maxWidth` in the font. */
function fitText(ctx: CanvasRenderingContext2D, font: string, text: string, maxWidth: number): string {
  if (maxWidth <= 0) return '';
  if (measure(ctx, font, text) <= maxWidth) return text;
  let lo = 0;
  let hi = text.length;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (measure(ctx, font, text.slice(0, mid) + '…') <= maxWidth) lo = mid;
    else hi = mid - 1;
  }
  return lo === 0 ? '' : text.slice(0, lo) + '…';
}

/** The colour of a run state's outline. */
export function runStateColor(theme: CanvasTheme, state: string): string {
  switch (state) {
    case 'thinking':
      return theme.stateThinking;
    case 'queued':
      return theme.stateQueued;
    case 'waiting-approval':
    case 'waiting-event':
    case 'waiting-input':
      return theme.stateWaiting;
    case 'error':
      return theme.stateError;
    default:
      return theme.stateDone;
  }
}

/** Whether the frame has something animated, so the loop keeps drawing. */
export function hasLiveRunVisual(activeEdges: ReadonlySet<string>, nodeStates: ReadonlyMap<string, string>): boolean {
  if (activeEdges.size > 0) return true;
  for (const state of nodeStates.values()) if (LIVE_RUN_STATES.has(state)) return true;
  return false;
}

/** Draws one frame; answers what it drew. */
export function drawFrame(ctx: CanvasRenderingContext2D, f: FrameState): FrameStats {
  const { view, pixelRatio: dpr, theme } = f;
  const width = ctx.canvas.width;
  const height = ctx.canvas.height;
  const visible = visibleWorldRect(view, f.width, f.height);
  const lod = levelOfDetail(view.sc);
  const world = () => ctx.setTransform(view.sc * dpr, 0, 0, view.sc * dpr, view.ox * dpr, view.oy * dpr);
  const grid = f.gridVisible && lod.grid;

  const base = f.layers?.layer('base', width, height) ?? null;
  if (base) {
    const key = `${viewKey(f, width, height)}|${grid}|${f.gridSpacing}|${theme.background}|${theme.gridDot}`;
    if (base.key !== key) {
      const lctx = base.surface.ctx;
      lctx.setTransform(1, 0, 0, 1, 0, 0);
      lctx.globalAlpha = 1;
      lctx.fillStyle = theme.background;
      lctx.fillRect(0, 0, width, height);
      lctx.setTransform(view.sc * dpr, 0, 0, view.sc * dpr, view.ox * dpr, view.oy * dpr);
      if (grid) {
        const strips = f.layers!.layer('grid-rows', width, GRID_PHASES * gridRowHeight(dpr));
        if (strips) drawGridRows(lctx, strips.surface, f, visible);
        else drawGrid(lctx, { ...f, cursor: null }, visible);
      }
      base.key = key;
    }
    blit(ctx, base);
    world();
    if (grid && f.cursor) drawGridLens(ctx, f, visible, true);
  } else {
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.globalAlpha = 1;
    ctx.fillStyle = theme.background;
    ctx.fillRect(0, 0, width, height);
    world();
    if (grid) drawGrid(ctx, f, visible);
  }

  let edgeCount = 0;
  if (lod.wires) {
    const wires = f.layers?.layer('wires', width, height) ?? null;
    let edges: number[];
    if (wires) {
      const key = `${viewKey(f, width, height)}|${f.wiresVersion ?? -1}`;
      if (wires.key !== key || f.wiresVersion === undefined) {
        const pad = 12 / view.sc;
        wires.edges = f.index.queryEdges({ minX: visible.minX - pad, minY: visible.minY - pad, maxX: visible.maxX + pad, maxY: visible.maxY + pad });
        if (!shiftWires(f, wires, width, height, lod.curves)) {
          const lctx = wires.surface.ctx;
          lctx.setTransform(1, 0, 0, 1, 0, 0);
          lctx.clearRect(0, 0, width, height);
          lctx.setTransform(view.sc * dpr, 0, 0, view.sc * dpr, view.ox * dpr, view.oy * dpr);
          drawWires(lctx, f, wires.edges, lod.curves, 'resting');
        }
        wires.key = key;
        wires.drawn = f.wiresVersion === undefined ? undefined : { view: { ...view }, version: f.wiresVersion, dpr, curves: lod.curves };
      }
      edges = wires.edges;
      blit(ctx, wires);
      world();
      if (f.activeEdges.size > 0) drawWires(ctx, f, edges, lod.curves, 'active');
    } else {
      const pad = 12 / view.sc;
      edges = f.index.queryEdges({ minX: visible.minX - pad, minY: visible.minY - pad, maxX: visible.maxX + pad, maxY: visible.maxY + pad });
      drawWires(ctx, f, edges, lod.curves);
    }
    edgeCount = edges.length;
  }
  if (f.pendingWire) drawPendingWire(ctx, f);

  let nodeCount: number;
  let failed: number;
  const nodesLayer = f.nodesVersion !== undefined ? (f.layers?.layer('nodes', width, height) ?? null) : null;
  if (nodesLayer) {
    const live = f.liveNodes ?? EMPTY_SET;
    // A pulsing run state changes the picture every frame.
    const pulse = [...f.nodeStates.values()].some((s) => LIVE_RUN_STATES.has(s)) ? `|${f.now}` : '';
    const key = `${viewKey(f, width, height)}|${f.nodesVersion}${pulse}`;
    if (nodesLayer.key !== key) {
      const resting = (list: number[]) => list.map((i) => f.index.nodes[i]!).filter((n) => !live.has(n.id));
      const version = pulse ? -1 : f.nodesVersion!;
      const shifted = shiftLayer(f, nodesLayer, 'nodes', 'nodes-back', width, height, version, lod.curves, (lctx, rect) => {
        const pad = 20 + 40 / view.sc;
        const list = f.index.queryNodes({ minX: rect.minX - pad, minY: rect.minY - pad, maxX: rect.maxX + pad, maxY: rect.maxY + pad });
        drawNodes(lctx, f, resting(list), lod.ports, lod.details);
      });
      if (shifted) {
        const list = f.index.queryNodes(visible);
        let bad = 0;
        for (const n of resting(list)) {
          try {
            readNode(nodesLayer.surface.ctx, f, n, lod.ports, lod.details);
          } catch {
            bad += 1;
          }
        }
        nodesLayer.stats = { nodes: list.length, failed: bad };
      } else {
        const lctx = nodesLayer.surface.ctx;
        lctx.setTransform(1, 0, 0, 1, 0, 0);
        lctx.clearRect(0, 0, width, height);
        lctx.setTransform(view.sc * dpr, 0, 0, view.sc * dpr, view.ox * dpr, view.oy * dpr);
        const list = f.index.queryNodes(visible);
        nodesLayer.stats = { nodes: list.length, failed: drawNodes(lctx, f, resting(list), lod.ports, lod.details) };
      }
      nodesLayer.key = key;
      nodesLayer.drawn = { view: { ...view }, version, dpr, curves: lod.curves };
    }
    blit(ctx, nodesLayer);
    world();
    nodeCount = nodesLayer.stats!.nodes;
    failed = nodesLayer.stats!.failed;
    if (live.size > 0) {
      const dragged = f.index.queryNodes(visible).map((i) => f.index.nodes[i]!).filter((n) => live.has(n.id));
      failed += drawNodes(ctx, f, dragged, lod.ports, lod.details);
    }
  } else {
    const nodes = f.index.queryNodes(visible);
    nodeCount = nodes.length;
    failed = drawNodes(
      ctx,
      f,
      nodes.map((i) => f.index.nodes[i]!),
      lod.ports,
      lod.details,
    );
  }

  if (f.selectionRect) {
    const r = f.selectionRect;
    ctx.fillStyle = 'rgba(99,102,241,0.12)';
    ctx.strokeStyle = 'rgba(129,140,248,0.9)';
    ctx.lineWidth = 1 / view.sc;
    ctx.fillRect(r.minX, r.minY, r.maxX - r.minX, r.maxY - r.minY);
    ctx.strokeRect(r.minX, r.minY, r.maxX - r.minX, r.maxY - r.minY);
  }
  if (lod.wires && view.sc > 0.5 && f.edgeLabels.size > 0) drawEdgeLabels(ctx, f);
  return { nodes: nodeCount, edges: edgeCount, failedNodes: failed };
}

function gridAlpha(sc: number): number {
  return Math.max(0, Math.min(1, (sc - 0.35) / 0.15));
}

const EMPTY_SET: ReadonlySet<string> = new Set();

/**
 * A pan by whole device pixels, with nothing else changed, moves the kept wires picture and draws only the strips
 * it uncovers (clipped to them, so the rest stays exactly as drawn). Answers false when the picture must be redrawn.
 */
function shiftWires(f: FrameState, wires: KeptLayer, width: number, height: number, curves: boolean): boolean {
  if (f.wiresVersion === undefined) return false;
  return shiftLayer(f, wires, 'wires', 'wires-back', width, height, f.wiresVersion, curves, (bctx, rect) => {
    const pad = 12 / f.view.sc;
    const edges = f.index.queryEdges({ minX: rect.minX - pad, minY: rect.minY - pad, maxX: rect.maxX + pad, maxY: rect.maxY + pad });
    drawWires(bctx, f, edges, curves, 'resting', rect);
  });
}

/**
 * Moves a kept picture by a whole-device-pixel pan into its back surface and draws only the uncovered strips
 * (each clipped to its strip, in world coordinates); answers false when the picture must be redrawn whole. A
 * negative version never shifts.
 */
function shiftLayer(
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
  if (Math.abs(rawX - dx) > 1e-6 || Math.abs(rawY - dy) > 1e-6) return false;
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
    bctx.setTransform(view.sc * dpr, 0, 0, view.sc * dpr, view.ox * dpr, view.oy * dpr);
    drawStrip(bctx, rect);
    bctx.restore();
  }
  f.layers.swap(name, backName);
  return true;
}

/** Dot grid with the cursor lens; dots fade in between scales 0.35 and 0.5. */
export function drawGrid(ctx: CanvasRenderingContext2D, f: FrameState, visible: Rect): void {
  const sc = f.view.sc;
  const spacing = f.gridSpacing;
  const alpha = gridAlpha(sc);
  if (alpha <= 0 || spacing <= 0) return;
  const r = 1 / sc;
  const lensR = 120 / sc;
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

/** Sub-pixel row positions the grid rows are drawn at: a row lands within 1/16 of a device pixel of its place. */
const GRID_PHASES = 8;

function gridRowHeight(dpr: number): number {
  return Math.ceil(2 * dpr) + 3;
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
  const centre = dpr + 1;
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
      rctx.rect(cx - dpr, cy - dpr, 2 * dpr, 2 * dpr);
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
  const r = 1 / sc;
  const lensR = 120 / sc;
  if (overPlainDots) {
    // Inside a circle that holds every lens dot's square (half a diagonal plus a pixel of smoothing beyond the
    // lens), put back the background and the plain dots outside the lens, as the full grid would have it.
    const erase = lensR + 3 * r;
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
    const reach = erase + 3 * r;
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
      const pull = d > 0 ? (s * spacing * 0.18) / d : 0;
      // One small path per lens dot: a single path of hundreds of circles rasterises far slower in software.
      ctx.beginPath();
      ctx.arc(x + dx * pull, y + dy * pull, r + (2.2 / sc - r) * s, 0, Math.PI * 2);
      ctx.fill();
    }
  }
  ctx.globalAlpha = 1;
}

/** The part of the view a wire is cut to: the visible rectangle grown to cover line caps and glows. */
export function wireClipRect(visible: Rect, sc: number): Rect {
  const pad = 40 / sc;
  return { minX: visible.minX - pad, minY: visible.minY - pad, maxX: visible.maxX + pad, maxY: visible.maxY + pad };
}

type WireEnds = { x1: number; y1: number; x2: number; y2: number };

/**
 * Adds a wire cut to the clip rectangle, so a long wire is stroked and dashed only where it can show. A dashed
 * wire's cut start moves back to a whole dash period (`dashPeriod`), so its dashes stay where the whole wire's
 * would be and do not crawl while the view pans. Without a clip rectangle the whole wire is added.
 */
export function addWire(path: Path2D, p: WireEnds, curve: boolean, clip?: Rect | null, dashPeriod = 0): void {
  if (!curve) {
    const span = clip ? clipSegment(p.x1, p.y1, p.x2, p.y2, clip) : [0, 1];
    if (!span) return;
    let [t0] = span;
    const t1 = span[1];
    const length = Math.hypot(p.x2 - p.x1, p.y2 - p.y1);
    if (dashPeriod > 0 && t0 > 0 && length > 0) t0 = (Math.floor((t0 * length) / dashPeriod) * dashPeriod) / length;
    path.moveTo(p.x1 + (p.x2 - p.x1) * t0, p.y1 + (p.y2 - p.y1) * t0);
    path.lineTo(p.x1 + (p.x2 - p.x1) * t1, p.y1 + (p.y2 - p.y1) * t1);
    return;
  }
  const c = wireCubic(p.x1, p.y1, p.x2, p.y2);
  const minX = Math.min(c.x0, c.x2);
  const maxX = Math.max(c.x1, c.x3);
  const minY = Math.min(c.y0, c.y3);
  const maxY = Math.max(c.y0, c.y3);
  if (!clip || (minX >= clip.minX && maxX <= clip.maxX && minY >= clip.minY && maxY <= clip.maxY)) {
    path.moveTo(c.x0, c.y0);
    path.bezierCurveTo(c.x1, c.y1, c.x2, c.y2, c.x3, c.y3);
    return;
  }
  if (minX > clip.maxX || maxX < clip.minX || minY > clip.maxY || maxY < clip.minY) return;
  // Finer pieces for curves much larger than the view, so little beyond it is stroked.
  const hull = Math.abs(c.x1 - c.x0) + Math.hypot(c.x2 - c.x1, c.y2 - c.y1) + Math.abs(c.x3 - c.x2);
  const view = Math.max(clip.maxX - clip.minX, clip.maxY - clip.minY, 1e-9);
  const steps = Math.min(256, Math.max(4, Math.ceil((hull / view) * 4)));
  for (const [a, b] of cubicSpansInRect(c, clip, steps)) {
    const start = dashPeriod > 0 ? dashAlignedParam(c, a, dashPeriod) : a;
    const piece = start <= 0 && b >= 1 ? c : subCubic(c, start, b);
    path.moveTo(piece.x0, piece.y0);
    path.bezierCurveTo(piece.x1, piece.y1, piece.x2, piece.y2, piece.x3, piece.y3);
  }
}

/** Wires batched into one path per style: hand-offs, tool links, then selected, hovered and active ones on top. */
export function drawWires(
  ctx: CanvasRenderingContext2D,
  f: FrameState,
  edges: number[],
  curve: boolean,
  which: 'all' | 'resting' | 'active' = 'all',
  /** The part of the world to draw (the visible rectangle by default); wires are cut to it. */
  area?: Rect,
): void {
  const resting = which !== 'active';
  const animated = which !== 'resting';
  const sc = f.view.sc;
  const clip = wireClipRect(area ?? visibleWorldRect(f.view, f.width, f.height), sc);
  const toolsPeriod = 11 / sc;
  const activePeriod = 21 / sc;
  const plain = new Path2D();
  const tools = new Path2D();
  const selected = new Path2D();
  const hovered = new Path2D();
  const active = new Path2D();
  let hasSelected = false;
  let hasHovered = false;
  let hasActive = false;
  for (const k of edges) {
    const edge = f.index.edges[k]!;
    const p = f.index.edgePoints(k);
    if (!p) continue;
    if (resting) {
      if (edge.dashed) addWire(tools, p, curve, clip, toolsPeriod);
      else addWire(plain, p, curve, clip);
      if (f.selectedConnections.has(edge.id)) {
        addWire(selected, p, curve, clip);
        hasSelected = true;
      } else if (f.hoveredEdge === edge.id) {
        addWire(hovered, p, curve, clip);
        hasHovered = true;
      }
    }
    if (animated && f.activeEdges.has(edge.id)) {
      addWire(active, p, curve, clip, activePeriod);
      hasActive = true;
    }
  }
  ctx.lineCap = 'round';
  if (resting) {
    ctx.lineWidth = 1.5 / sc;
    ctx.strokeStyle = f.theme.wire;
    ctx.stroke(plain);
    ctx.save();
    ctx.setLineDash([6 / sc, 5 / sc]);
    ctx.globalAlpha = 0.55;
    ctx.strokeStyle = f.theme.toolsPort;
    ctx.stroke(tools);
    ctx.restore();
  }
  if (hasSelected) {
    ctx.lineWidth = 2.5 / sc;
    ctx.strokeStyle = f.theme.nodeBorderEditing;
    ctx.stroke(selected);
  }
  if (hasHovered) {
    ctx.save();
    ctx.globalAlpha = 0.9;
    ctx.lineWidth = 2.5 / sc;
    ctx.strokeStyle = f.theme.nodeBorderSelected;
    ctx.stroke(hovered);
    ctx.restore();
  }
  if (hasActive) {
    ctx.save();
    ctx.setLineDash([12 / sc, 9 / sc]);
    ctx.lineDashOffset = -((f.now * 0.035) % 1e6);
    ctx.lineWidth = 2.75 / sc;
    ctx.strokeStyle = f.theme.wireActive;
    ctx.shadowColor = f.theme.wireActive;
    ctx.shadowBlur = 10;
    ctx.stroke(active);
    ctx.restore();
  }
}

function drawPendingWire(ctx: CanvasRenderingContext2D, f: FrameState): void {
  const w = f.pendingWire!;
  const path = new Path2D();
  addWire(path, { x1: w.from.x, y1: w.from.y, x2: w.to.x, y2: w.to.y }, true);
  ctx.lineWidth = 2 / f.view.sc;
  ctx.strokeStyle = f.theme.nodeBorderEditing;
  ctx.stroke(path);
}

/** How far beyond its box a node's drawing can reach (ports, outlines, run-state glow, breakpoint, smoothing). */
function nodeReach(f: FrameState, n: SceneNode, ports: boolean): { left: number; right: number; y: number } {
  const sc = f.view.sc;
  let side = 2 / sc + (ports ? 5.25 : 0);
  let y = 2 / sc;
  if (f.warningNodes.has(n.id) || f.capabilityErrorNodes.has(n.id)) {
    side = Math.max(side, 2 + 2 / sc);
    y = Math.max(y, 2 + 2 / sc);
  }
  const state = f.nodeStates.get(n.id);
  if (state && state !== 'idle') {
    // The glow's blur is in screen pixels; it fades out within about twice its size.
    const glow = 3 + 2.5 / sc + (2 * 16) / sc;
    side = Math.max(side, glow);
    y = Math.max(y, glow);
  }
  const left = f.breakpoints.has(n.id) ? Math.max(side, 14 + 2 / sc) : side;
  return { left, right: side, y };
}

/**
 * Splits nodes (in list order) into runs whose drawings do not touch one another. Within a run every layer can be
 * drawn for all nodes at once (one path per style) and the picture is the same as drawing node after node; runs
 * are drawn in order, so later nodes still cover earlier ones where they overlap.
 */
export function nonOverlappingRuns<T>(items: readonly T[], reach: (item: T) => Rect): T[][] {
  const runs: T[][] = [];
  let run: T[] = [];
  let cells = new Map<number, Rect[]>();
  const size = 320;
  for (const item of items) {
    const r = reach(item);
    const x0 = Math.floor(r.minX / size);
    const x1 = Math.floor(r.maxX / size);
    const y0 = Math.floor(r.minY / size);
    const y1 = Math.floor(r.maxY / size);
    let clash = false;
    for (let cx = x0; cx <= x1 && !clash; cx++) {
      for (let cy = y0; cy <= y1 && !clash; cy++) {
        for (const o of cells.get(cx * 100003 + cy) ?? []) {
          if (o.minX <= r.maxX && o.maxX >= r.minX && o.minY <= r.maxY && o.maxY >= r.minY) {
            clash = true;
            break;
          }
        }
      }
    }
    if (clash) {
      runs.push(run);
      run = [];
      cells = new Map();
    }
    run.push(item);
    // A reach too wide for the cell walk (a huge node) gets a run of its own.
    if ((x1 - x0 + 1) * (y1 - y0 + 1) > 64) {
      runs.push(run);
      run = [];
      cells = new Map();
      continue;
    }
    for (let cx = x0; cx <= x1; cx++) {
      for (let cy = y0; cy <= y1; cy++) {
        const key = cx * 100003 + cy;
        const list = cells.get(key);
        if (list) list.push(r);
        else cells.set(key, [r]);
      }
    }
  }
  if (run.length) runs.push(run);
  return runs;
}

/** Sets context state only when it changes: a font or colour write costs a parse even when it is the same. */
class Pen {
  private font = '';
  private fill: string | CanvasGradient | CanvasPattern = '';
  private align = '';
  constructor(readonly ctx: CanvasRenderingContext2D) {}
  setFont(font: string): void {
    if (font !== this.font) {
      this.ctx.font = font;
      this.font = font;
    }
  }
  setFill(style: string): void {
    if (style !== this.fill) {
      this.ctx.fillStyle = style;
      this.fill = style;
    }
  }
  setAlign(align: CanvasTextAlign): void {
    if (align !== this.align) {
      this.ctx.textAlign = align;
      this.align = align;
    }
  }
  /** After something else wrote the context directly. */
  forget(): void {
    this.font = '';
    this.fill = '';
    this.align = '';
  }
}

function groupBy<T>(items: readonly T[], key: (item: T) => string | null | undefined): Map<string, T[]> {
  const map = new Map<string, T[]>();
  for (const item of items) {
    const k = key(item);
    if (k == null) continue;
    const list = map.get(k);
    if (list) list.push(item);
    else map.set(k, [item]);
  }
  return map;
}

/** What one node draws, read from it before anything is drawn so a broken node adds nothing. */
interface NodeDraw {
  n: SceneNode;
  x: number;
  y: number;
  w: number;
  h: number;
  selected: boolean;
  editing: boolean;
  outline: 'warn' | 'error' | null;
  state: string | null;
  breakpoint: boolean;
  ports: { x: number; y: number; in: boolean; color: string }[];
  header: { badgeX: number; badgeY: number; badgeW: number; skillX: number; skillW: number; title: string; count: string } | null;
  rows: { y: number; name: string; type: string; typeColor: string }[];
}

const BADGE_H = 13;

function readNode(ctx: CanvasRenderingContext2D, f: FrameState, n: SceneNode, ports: boolean, details: boolean): NodeDraw {
  const { x, y, w, h } = n;
  if (![x, y, w, h].every(Number.isFinite)) throw new Error('node box is not finite');
  const selected = f.selection.has(n.id);
  const editing = f.editing.has(n.id);
  let outline: NodeDraw['outline'] = null;
  if (!selected && !editing) {
    if (f.capabilityErrorNodes.has(n.id)) outline = 'error';
    else if (f.warningNodes.has(n.id)) outline = 'warn';
  }
  const state = f.nodeStates.get(n.id);
  const drawPorts: NodeDraw['ports'] = [];
  if (ports) {
    for (const port of n.ports) {
      drawPorts.push({
        x: port.side === 'in' ? x : x + w,
        y: y + port.y,
        in: port.side === 'in',
        color: port.portKind === 'tools' ? f.theme.toolsPort : port.color,
      });
    }
  }
  let header: NodeDraw['header'] = null;
  const rows: NodeDraw['rows'] = [];
  if (details) {
    const badgeY = y + (30 - BADGE_H) / 2;
    const badgeW = measure(ctx, NODE_FONT_BADGE, n.kind) + 8 + (n.transportGlyph ? 10 : 0);
    const badgeX = x + w - 8 - badgeW;
    let skillX = badgeX;
    let skillW = 0;
    const count = n.skillCount && n.skillCount > 0 ? String(n.skillCount) : '';
    if (count) {
      skillW = 9 + 3 + measure(ctx, NODE_FONT_BADGE, count) + 8;
      skillX = badgeX - 4 - skillW;
    }
    const title = fitText(ctx, NODE_FONT_TITLE, n.title, skillX - 6 - (x + 35));
    header = { badgeX, badgeY, badgeW, skillX, skillW, title, count };
    for (const row of n.rows) rows.push({ y: y + row.y, name: fitText(ctx, NODE_FONT_ROW, row.name, w - 24), type: row.type, typeColor: row.typeColor });
  }
  return {
    n,
    x,
    y,
    w,
    h,
    selected,
    editing,
    outline,
    state: state && state !== 'idle' ? state : null,
    breakpoint: f.breakpoints.has(n.id),
    ports: drawPorts,
    header,
    rows,
  };
}

/** Draws nodes in list order at the given level of detail; answers how many failed and were skipped. */
export function drawNodes(ctx: CanvasRenderingContext2D, f: FrameState, nodes: readonly SceneNode[], ports: boolean, details: boolean): number {
  let failed = 0;
  const items: NodeDraw[] = [];
  for (const n of nodes) {
    try {
      items.push(readNode(ctx, f, n, ports, details));
    } catch {
      failed += 1;
    }
  }
  const pen = new Pen(ctx);
  ctx.globalAlpha = 1;
  ctx.textBaseline = 'middle';
  for (const run of nonOverlappingRuns(items, (d) => {
    const r = nodeReach(f, d.n, ports);
    return { minX: d.x - r.left, minY: d.y - r.y, maxX: d.x + d.w + r.right, maxY: d.y + d.h + r.y };
  })) {
    try {
      drawRun(ctx, pen, f, run, details);
    } catch {
      // A context that refuses a value must not leave the rest of the frame in its state.
      ctx.globalAlpha = 1;
      ctx.shadowBlur = 0;
      ctx.setLineDash([]);
      pen.forget();
    }
  }
  return failed;
}

function drawRun(ctx: CanvasRenderingContext2D, pen: Pen, f: FrameState, run: readonly NodeDraw[], details: boolean): void {
  const { theme } = f;
  const sc = f.view.sc;
  // Below the detail level the corner radius is a pixel or two on screen; plain rectangles look the same there
  // and cost a fraction of rounded paths when hundreds of nodes are in view.
  const rounded = details;
  ctx.beginPath();
  for (const d of run) {
    if (rounded) ctx.roundRect(d.x, d.y, d.w, d.h, 8);
    else ctx.rect(d.x, d.y, d.w, d.h);
  }
  pen.setFill(theme.nodeBody);
  ctx.fill();
  ctx.beginPath();
  for (const d of run) {
    if (rounded) ctx.roundRect(d.x, d.y, d.w, 30, [8, 8, 0, 0]);
    else ctx.rect(d.x, d.y, d.w, 30);
  }
  pen.setFill(theme.nodeHeaderBg);
  ctx.fill();
  ctx.beginPath();
  for (const d of run) ctx.rect(d.x, d.y + 30 - 0.5 / sc, d.w, 1 / sc);
  pen.setFill(theme.nodeDivider);
  ctx.fill();

  ctx.globalAlpha = 0.55;
  pen.setFill(theme.rowText);
  pen.setAlign('center');
  for (const d of run) {
    if (!d.n.iconGlyph) continue;
    pen.setFont(`12px ${d.n.iconFont}`);
    ctx.fillText(d.n.iconGlyph, d.x + 18, d.y + 15);
  }
  ctx.globalAlpha = 1;

  if (details) drawRunHeaders(ctx, pen, f, run);

  for (const [style, group] of groupBy(run, (d) => (d.editing ? 'editing' : d.selected ? 'selected' : 'plain'))) {
    ctx.lineWidth = (style === 'plain' ? 1 : 2) / sc;
    ctx.strokeStyle = style === 'editing' ? theme.nodeBorderEditing : style === 'selected' ? theme.nodeBorderSelected : theme.nodeBorder;
    ctx.beginPath();
    for (const d of group) {
      if (rounded) ctx.roundRect(d.x, d.y, d.w, d.h, 8);
      else ctx.rect(d.x, d.y, d.w, d.h);
    }
    ctx.stroke();
  }

  const outlined = groupBy(run, (d) => d.outline);
  if (outlined.size) {
    ctx.save();
    ctx.setLineDash([5 / sc, 3 / sc]);
    ctx.lineWidth = 1.5 / sc;
    for (const [kind, group] of outlined) {
      ctx.strokeStyle = kind === 'error' ? theme.wireError : theme.wireWarning;
      ctx.beginPath();
      for (const d of group) ctx.roundRect(d.x - 2, d.y - 2, d.w + 4, d.h + 4, 9);
      ctx.stroke();
    }
    ctx.restore();
  }

  const states = groupBy(run, (d) => d.state);
  if (states.size) {
    ctx.save();
    ctx.lineWidth = 2.5 / sc;
    for (const [state, group] of states) {
      const live = LIVE_RUN_STATES.has(state);
      const color = runStateColor(theme, state);
      ctx.globalAlpha = live ? 0.55 + 0.45 * Math.abs(Math.sin(f.now / 420)) : 0.9;
      ctx.shadowColor = color;
      ctx.shadowBlur = live ? 16 : 8;
      ctx.strokeStyle = color;
      ctx.beginPath();
      for (const d of group) ctx.roundRect(d.x - 3, d.y - 3, d.w + 6, d.h + 6, 10);
      ctx.stroke();
    }
    ctx.restore();
  }

  const breakpoints = run.filter((d) => d.breakpoint);
  if (breakpoints.length) {
    ctx.beginPath();
    for (const d of breakpoints) {
      ctx.moveTo(d.x - 9 + 4.5, d.y + 15);
      ctx.arc(d.x - 9, d.y + 15, 4.5, 0, Math.PI * 2);
    }
    pen.setFill(theme.stateError);
    ctx.fill();
    ctx.lineWidth = 1.5 / sc;
    ctx.strokeStyle = theme.background;
    ctx.stroke();
  }

  const allPorts = run.flatMap((d) => d.ports);
  if (allPorts.length) {
    ctx.lineWidth = 1.5 / sc;
    for (const [color, group] of groupBy(allPorts.filter((p) => p.in), (p) => p.color)) {
      ctx.beginPath();
      for (const p of group) {
        ctx.moveTo(p.x + 4.5, p.y);
        ctx.arc(p.x, p.y, 4.5, 0, Math.PI * 2);
      }
      pen.setFill(theme.portSocketFill);
      ctx.fill();
      ctx.strokeStyle = color;
      ctx.stroke();
    }
    for (const [color, group] of groupBy(allPorts.filter((p) => !p.in), (p) => p.color)) {
      ctx.beginPath();
      for (const p of group) {
        ctx.moveTo(p.x + 4.5, p.y);
        ctx.arc(p.x, p.y, 4.5, 0, Math.PI * 2);
      }
      pen.setFill(color);
      ctx.fill();
    }
  }

  if (details) {
    pen.setFont(NODE_FONT_ROW);
    pen.setAlign('left');
    pen.setFill(theme.nodeTitle);
    for (const d of run) for (const row of d.rows) ctx.fillText(row.name, d.x + 12, row.y);
    pen.setFont(NODE_FONT_TYPE);
    pen.setAlign('right');
    for (const d of run) {
      for (const row of d.rows) {
        if (!row.type) continue;
        pen.setFill(row.typeColor);
        ctx.fillText(row.type, d.x + d.w - 12, row.y);
      }
    }
  }
}

function drawRunHeaders(ctx: CanvasRenderingContext2D, pen: Pen, f: FrameState, run: readonly NodeDraw[]): void {
  const withHeader = run.filter((d) => d.header);
  const byAccent = groupBy(withHeader, (d) => d.n.accent);
  ctx.globalAlpha = 0.14;
  for (const [accent, group] of byAccent) {
    ctx.beginPath();
    for (const d of group) {
      const hd = d.header!;
      ctx.roundRect(hd.badgeX, hd.badgeY, hd.badgeW, BADGE_H, 4);
      if (hd.count) ctx.roundRect(hd.skillX, hd.badgeY, hd.skillW, BADGE_H, 4);
    }
    pen.setFill(accent);
    ctx.fill();
  }
  ctx.globalAlpha = 1;
  pen.setAlign('left');
  for (const [accent, group] of byAccent) {
    pen.setFill(accent);
    for (const d of group) {
      const hd = d.header!;
      const mid = hd.badgeY + BADGE_H / 2;
      if (d.n.transportGlyph) {
        pen.setFont(`9px ${d.n.transportFont}`);
        ctx.fillText(d.n.transportGlyph, hd.badgeX + 4, mid);
      }
      if (hd.count) {
        pen.setFont(`9px ${d.n.skillFont}`);
        ctx.fillText(d.n.skillGlyph ?? '', hd.skillX + 4, mid);
      }
    }
    pen.setFont(NODE_FONT_BADGE);
    for (const d of group) {
      const hd = d.header!;
      const mid = hd.badgeY + BADGE_H / 2;
      ctx.fillText(d.n.kind, hd.badgeX + 4 + (d.n.transportGlyph ? 10 : 0), mid);
      if (hd.count) ctx.fillText(hd.count, hd.skillX + 4 + 12, mid);
    }
  }
  pen.setFill(f.theme.nodeTitle);
  pen.setFont(NODE_FONT_TITLE);
  for (const d of withHeader) ctx.fillText(d.header!.title, d.x + 35, d.y + 15);
}

/** One node box at the given level of detail; throws when the node cannot be drawn. */
export function drawNode(ctx: CanvasRenderingContext2D, f: FrameState, n: SceneNode, ports: boolean, details: boolean): void {
  if (drawNodes(ctx, f, [n], ports, details) > 0) throw new Error(`node ${n.id} cannot be drawn`);
}

/** Midpoint of a wire's curve, where its label sits. */
export function edgeLabelPoint(x1: number, y1: number, x2: number, y2: number): Point {
  const c = wireControl(x1, x2);
  return { x: (x1 + 3 * (x1 + c) + 3 * (x2 - c) + x2) / 8, y: (y1 + y2) / 2 };
}

function drawEdgeLabels(ctx: CanvasRenderingContext2D, f: FrameState): void {
  const { view, pixelRatio: dpr, theme } = f;
  ctx.save();
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.font = EDGE_LABEL_FONT;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  f.index.edges.forEach((edge, k) => {
    const label = f.edgeLabels.get(edge.id);
    const p = label ? f.index.edgePoints(k) : null;
    if (!label || !p) return;
    const mid = edgeLabelPoint(p.x1, p.y1, p.x2, p.y2);
    const sx = mid.x * view.sc + view.ox;
    const sy = mid.y * view.sc + view.oy;
    if (sx < -200 || sy < -20 || sx > f.width + 200 || sy > f.height + 20) return;
    const pillW = Math.max(16, measure(ctx, EDGE_LABEL_FONT, label.text) + 12);
    ctx.beginPath();
    ctx.roundRect(sx - pillW / 2, sy - 8, pillW, 16, 8);
    ctx.fillStyle = label.selected ? theme.wireActive : theme.nodeHeaderBg;
    ctx.fill();
    ctx.lineWidth = 1;
    ctx.strokeStyle = label.selected ? theme.background : theme.nodeBorder;
    ctx.stroke();
    ctx.fillStyle = label.selected ? '#ffffff' : theme.rowText;
    ctx.font = EDGE_LABEL_FONT;
    ctx.fillText(label.text, sx, sy);
  });
  ctx.restore();
}

/** Minimap bounds: the nodes' box grown by 6 % of its size plus 80 on every side; null without nodes. */
export function minimapWorldBounds(nodes: readonly SceneNode[]): Rect | null {
  const b = boundsOf(nodes);
  if (!b) return null;
  const gx = (b.maxX - b.minX) * 0.06 + 80;
  const gy = (b.maxY - b.minY) * 0.06 + 80;
  return { minX: b.minX - gx, minY: b.minY - gy, maxX: b.maxX + gx, maxY: b.maxY + gy };
}

/** The uniform scale and offset that fit the minimap bounds into a width × height area, centred. */
export function minimapTransform(bounds: Rect, width: number, height: number): { s: number; dx: number; dy: number } {
  const bw = Math.max(1e-6, bounds.maxX - bounds.minX);
  const bh = Math.max(1e-6, bounds.maxY - bounds.minY);
  const s = Math.min(width / bw, height / bh);
  return { s, dx: (width - bw * s) / 2 - bounds.minX * s, dy: (height - bh * s) / 2 - bounds.minY * s };
}

/** Draws the minimap in CSS pixels (the caller scales the context for its pixel ratio). */
export function drawMinimap(ctx: CanvasRenderingContext2D, f: FrameState, width: number, height: number): void {
  ctx.clearRect(0, 0, width, height);
  const bounds = minimapWorldBounds(f.index.nodes);
  if (!bounds) return;
  const { s, dx, dy } = minimapTransform(bounds, width, height);
  for (const n of f.index.nodes) {
    const editing = f.editing.has(n.id);
    const selected = f.selection.has(n.id);
    ctx.globalAlpha = editing || selected ? 1 : 0.85;
    ctx.fillStyle = editing ? f.theme.nodeBorderEditing : selected ? f.theme.nodeBorderSelected : n.accent || f.theme.nodeBody;
    ctx.fillRect(n.x * s + dx, n.y * s + dy, Math.max(1.5, n.w * s), Math.max(1.5, n.h * s));
  }
  ctx.globalAlpha = 1;
  const v = visibleWorldRect(f.view, f.width, f.height);
  const rx = v.minX * s + dx;
  const ry = v.minY * s + dy;
  const rw = (v.maxX - v.minX) * s;
  const rh = (v.maxY - v.minY) * s;
  ctx.globalAlpha = 0.1;
  ctx.fillStyle = f.theme.nodeBorderSelected;
  ctx.fillRect(rx, ry, rw, rh);
  ctx.globalAlpha = 1;
  ctx.lineWidth = 1.5;
  ctx.strokeStyle = f.theme.nodeBorderSelected;
  ctx.strokeRect(rx, ry, rw, rh);
}
