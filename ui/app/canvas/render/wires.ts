/** The wires: cut to the view, batched into one path per style, kept as a picture while they rest. */
import { clipSegment, cubicSpansInRect, dashAlignedParam, growRect, subCubic, visibleWorldRect, wireCubic, type Rect } from '../viewport';
import {
  HOVERED_WIRE_ALPHA,
  PENDING_WIRE_PX,
  SELECTED_WIRE_PX,
  TOOLS_WIRE_ALPHA,
  TOOLS_WIRE_DASH_PX,
  TOOLS_WIRE_SPACE_PX,
  WIRE_CLIP_PAD_PX,
  WIRE_PIECES_MAX,
  WIRE_PIECES_MIN,
  WIRE_PIECES_PER_VIEW,
  WIRE_PX,
  WIRE_QUERY_PAD_PX,
} from './constants';
import type { FramePass, FrameState } from './frame';
import {
  clearPicture,
  drawScaled,
  LAYER,
  markDrawn,
  pictureOffset,
  redrawArea,
  scenePicture,
  setWorldTransform,
  shiftLayer,
  showPicture,
  wiresKey,
  withinMargin,
  type KeptLayer,
  type PictureOffset,
} from './layers';
import { activeDashPeriod, strokeActiveWires } from './run-visuals';

/** The wires whose stroke can show in the world rectangle. */
function queryWires(f: FrameState, rect: Rect): number[] {
  return f.index.queryEdges(growRect(rect, WIRE_QUERY_PAD_PX / f.view.sc));
}

/**
 * Draws the wires of a frame, the resting ones from the kept picture where there is one, and answers how many
 * were in view. The context is left in world coordinates.
 */
export function drawWireLayer(ctx: CanvasRenderingContext2D, f: FrameState, pass: FramePass): number {
  const { width, height, visible } = pass;
  const curves = pass.lod.curves;
  const wires = scenePicture(f, LAYER.wires, width, height);
  const version = f.wiresVersion ?? -1;
  if (pass.direct && f.layers) {
    const edges = queryWires(f, visible);
    const scaled =
      wires !== null &&
      drawScaled(ctx, f, wires, width, height, version, (sctx, rect) => drawWires(sctx, f, queryWires(f, rect), curves, 'resting', rect));
    // A picture of other content is redrawn at this view below, and the next frames scale that one.
    if (!scaled && (version < 0 || !wires)) drawWires(ctx, f, edges, curves, 'resting');
    if (scaled || version < 0 || !wires) {
      setWorldTransform(ctx, f.view, f.pixelRatio);
      if (f.activeEdges.size > 0) drawWires(ctx, f, edges, curves, 'active');
      return edges.length;
    }
  }
  if (!wires) {
    const edges = queryWires(f, visible);
    drawWires(ctx, f, edges, curves);
    return edges.length;
  }
  const key = wiresKey(f, width, height);
  if (wires.key !== key || f.wiresVersion === undefined) {
    wires.edges = queryWires(f, visible);
    wires.key = key;
  }
  let offset = pictureOffset(f, wires, version, curves);
  if (offset && !withinMargin(offset)) {
    offset = shiftWires(f, wires, offset, curves) ? { dx: 0, dy: 0 } : null;
    if (offset) markDrawn(wires, f, version, curves, true);
  }
  if (!offset) {
    const { area, margin } = redrawArea(f, wires, width, height);
    drawWires(clearPicture(wires, f), f, queryWires(f, area), curves, 'resting', area);
    markDrawn(wires, f, version, curves, margin);
    offset = { dx: 0, dy: 0 };
  }
  showPicture(ctx, wires, offset, width, height);
  setWorldTransform(ctx, f.view, f.pixelRatio);
  if (f.activeEdges.size > 0) drawWires(ctx, f, wires.edges, curves, 'active');
  return wires.edges.length;
}

/**
 * A pan past the margin, with nothing else changed, moves the kept wires picture and draws only the strips it
 * uncovers (clipped to them, so the rest stays exactly as drawn). Answers false when the picture must be redrawn.
 */
function shiftWires(f: FrameState, wires: KeptLayer, offset: PictureOffset, curves: boolean): boolean {
  return shiftLayer(f, wires, LAYER.wires, LAYER.wiresBack, offset, (bctx, rect) => {
    drawWires(bctx, f, queryWires(f, rect), curves, 'resting', rect);
  });
}

/** The part of the view a wire is cut to: the visible rectangle grown to cover line caps and glows. */
export function wireClipRect(visible: Rect, sc: number): Rect {
  return growRect(visible, WIRE_CLIP_PAD_PX / sc);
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
  const steps = Math.min(WIRE_PIECES_MAX, Math.max(WIRE_PIECES_MIN, Math.ceil((hull / view) * WIRE_PIECES_PER_VIEW)));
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
  const toolsPeriod = (TOOLS_WIRE_DASH_PX + TOOLS_WIRE_SPACE_PX) / sc;
  const activePeriod = activeDashPeriod(sc);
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
    ctx.lineWidth = WIRE_PX / sc;
    ctx.strokeStyle = f.theme.wire;
    ctx.stroke(plain);
    ctx.save();
    ctx.setLineDash([TOOLS_WIRE_DASH_PX / sc, TOOLS_WIRE_SPACE_PX / sc]);
    ctx.globalAlpha = TOOLS_WIRE_ALPHA;
    ctx.strokeStyle = f.theme.toolsPort;
    ctx.stroke(tools);
    ctx.restore();
  }
  if (hasSelected) {
    ctx.lineWidth = SELECTED_WIRE_PX / sc;
    ctx.strokeStyle = f.theme.nodeBorderEditing;
    ctx.stroke(selected);
  }
  if (hasHovered) {
    ctx.save();
    ctx.globalAlpha = HOVERED_WIRE_ALPHA;
    ctx.lineWidth = SELECTED_WIRE_PX / sc;
    ctx.strokeStyle = f.theme.nodeBorderSelected;
    ctx.stroke(hovered);
    ctx.restore();
  }
  if (hasActive) strokeActiveWires(ctx, f, active);
}

/** The wire being drawn from a port to the pointer. */
export function drawPendingWire(ctx: CanvasRenderingContext2D, f: FrameState): void {
  const w = f.pendingWire!;
  const path = new Path2D();
  addWire(path, { x1: w.from.x, y1: w.from.y, x2: w.to.x, y2: w.to.y }, true);
  ctx.lineWidth = PENDING_WIRE_PX / f.view.sc;
  ctx.strokeStyle = f.theme.nodeBorderEditing;
  ctx.stroke(path);
}
