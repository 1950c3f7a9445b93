/** The minimap: every node as a small box in the nodes' bounds, with the main view's rectangle over them. */
import type { SceneNode } from '../scene';
import { boundsOf, visibleWorldRect, type Rect } from '../viewport';
import { MINIMAP_GROWTH, MINIMAP_MARGIN, MINIMAP_MIN_NODE, MINIMAP_NODE_ALPHA, MINIMAP_VIEW_ALPHA, MINIMAP_VIEW_BORDER } from './constants';
import type { FrameState } from './frame';

/** Minimap bounds: the nodes' box grown by 6 % of its size plus 80 on every side; null without nodes. */
export function minimapWorldBounds(nodes: readonly SceneNode[]): Rect | null {
  const b = boundsOf(nodes);
  if (!b) return null;
  const gx = (b.maxX - b.minX) * MINIMAP_GROWTH + MINIMAP_MARGIN;
  const gy = (b.maxY - b.minY) * MINIMAP_GROWTH + MINIMAP_MARGIN;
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
    ctx.globalAlpha = editing || selected ? 1 : MINIMAP_NODE_ALPHA;
    ctx.fillStyle = editing ? f.theme.nodeBorderEditing : selected ? f.theme.nodeBorderSelected : n.accent || f.theme.nodeBody;
    ctx.fillRect(n.x * s + dx, n.y * s + dy, Math.max(MINIMAP_MIN_NODE, n.w * s), Math.max(MINIMAP_MIN_NODE, n.h * s));
  }
  ctx.globalAlpha = 1;
  const v = visibleWorldRect(f.view, f.width, f.height);
  const rx = v.minX * s + dx;
  const ry = v.minY * s + dy;
  const rw = (v.maxX - v.minX) * s;
  const rh = (v.maxY - v.minY) * s;
  ctx.globalAlpha = MINIMAP_VIEW_ALPHA;
  ctx.fillStyle = f.theme.nodeBorderSelected;
  ctx.fillRect(rx, ry, rw, rh);
  ctx.globalAlpha = 1;
  ctx.lineWidth = MINIMAP_VIEW_BORDER;
  ctx.strokeStyle = f.theme.nodeBorderSelected;
  ctx.strokeRect(rx, ry, rw, rh);
}
