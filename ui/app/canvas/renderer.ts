/**
 * Pure draw functions of the canvas: each reads the frame it is given and draws it, and changes nothing but the
 * drawing context. A node that fails to draw is skipped so one bad node cannot blank the canvas.
 */
import type { SceneNode } from './scene';
import type { SpatialIndex } from './spatial-index';
import type { CanvasTheme } from './theme';
import { boundsOf, levelOfDetail, visibleWorldRect, wireControl, type Rect, type Viewport } from './viewport';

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
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.globalAlpha = 1;
  ctx.fillStyle = theme.background;
  ctx.fillRect(0, 0, ctx.canvas.width, ctx.canvas.height);
  ctx.setTransform(view.sc * dpr, 0, 0, view.sc * dpr, view.ox * dpr, view.oy * dpr);
  const visible = visibleWorldRect(view, f.width, f.height);
  const lod = levelOfDetail(view.sc);

  if (f.gridVisible && lod.grid) drawGrid(ctx, f, visible);

  let edgeCount = 0;
  if (lod.wires) {
    const pad = 12 / view.sc;
    const edges = f.index.queryEdges({ minX: visible.minX - pad, minY: visible.minY - pad, maxX: visible.maxX + pad, maxY: visible.maxY + pad });
    edgeCount = edges.length;
    drawWires(ctx, f, edges, lod.curves);
  }
  if (f.pendingWire) drawPendingWire(ctx, f);

  const nodes = f.index.queryNodes(visible);
  let failed = 0;
  for (const i of nodes) {
    const node = f.index.nodes[i]!;
    ctx.save();
    try {
      drawNode(ctx, f, node, lod.ports, lod.details);
    } catch {
      failed += 1;
    }
    ctx.restore();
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
  return { nodes: nodes.length, edges: edgeCount, failedNodes: failed };
}

/** Dot grid with the cursor lens; dots fade in between scales 0.35 and 0.5. */
export function drawGrid(ctx: CanvasRenderingContext2D, f: FrameState, visible: Rect): void {
  const sc = f.view.sc;
  const spacing = f.gridSpacing;
  const alpha = Math.max(0, Math.min(1, (sc - 0.35) / 0.15));
  if (alpha <= 0 || spacing <= 0) return;
  const r = 1 / sc;
  const lensR = 120 / sc;
  const cursor = f.cursor;
  const x0 = Math.ceil(visible.minX / spacing) * spacing;
  const y0 = Math.ceil(visible.minY / spacing) * spacing;
  ctx.globalAlpha = alpha;
  ctx.fillStyle = f.theme.gridDot;
  // Plain dots in one path of squares (a dot one pixel in radius); lens dots as circles in a second path.
  ctx.beginPath();
  const lens: [number, number, number][] = [];
  for (let x = x0; x <= visible.maxX; x += spacing) {
    for (let y = y0; y <= visible.maxY; y += spacing) {
      if (cursor) {
        const dx = cursor.x - x;
        const dy = cursor.y - y;
        const d = Math.sqrt(dx * dx + dy * dy);
        if (d < lensR) {
          const t = 1 - d / lensR;
          const s = t * t * (3 - 2 * t);
          const pull = d > 0 ? (s * spacing * 0.18) / d : 0;
          lens.push([x + dx * pull, y + dy * pull, r + (2.2 / sc - r) * s]);
          continue;
        }
      }
      ctx.rect(x - r, y - r, 2 * r, 2 * r);
    }
  }
  ctx.fill();
  // One small path per lens dot: a single path of hundreds of circles rasterises far slower in software.
  for (const [x, y, radius] of lens) {
    ctx.beginPath();
    ctx.arc(x, y, radius, 0, Math.PI * 2);
    ctx.fill();
  }
  ctx.globalAlpha = 1;
}

function addWire(path: Path2D, p: { x1: number; y1: number; x2: number; y2: number }, curve: boolean): void {
  path.moveTo(p.x1, p.y1);
  if (curve) {
    const c = wireControl(p.x1, p.x2);
    path.bezierCurveTo(p.x1 + c, p.y1, p.x2 - c, p.y2, p.x2, p.y2);
  } else {
    path.lineTo(p.x2, p.y2);
  }
}

/** Wires batched into one path per style: hand-offs, tool links, then selected, hovered and active ones on top. */
export function drawWires(ctx: CanvasRenderingContext2D, f: FrameState, edges: number[], curve: boolean): void {
  const sc = f.view.sc;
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
    addWire(edge.dashed ? tools : plain, p, curve);
    if (f.selectedConnections.has(edge.id)) {
      addWire(selected, p, curve);
      hasSelected = true;
    } else if (f.hoveredEdge === edge.id) {
      addWire(hovered, p, curve);
      hasHovered = true;
    }
    if (f.activeEdges.has(edge.id)) {
      addWire(active, p, curve);
      hasActive = true;
    }
  }
  ctx.lineCap = 'round';
  ctx.lineWidth = 1.5 / sc;
  ctx.strokeStyle = f.theme.wire;
  ctx.stroke(plain);
  ctx.save();
  ctx.setLineDash([6 / sc, 5 / sc]);
  ctx.globalAlpha = 0.55;
  ctx.strokeStyle = f.theme.toolsPort;
  ctx.stroke(tools);
  ctx.restore();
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

/** One node box at the given level of detail. */
export function drawNode(ctx: CanvasRenderingContext2D, f: FrameState, n: SceneNode, ports: boolean, details: boolean): void {
  const { theme } = f;
  const sc = f.view.sc;
  const { x, y, w, h } = n;
  // Below the detail level the corner radius is a pixel or two on screen; plain rectangles look the same there
  // and cost a fraction of rounded paths when hundreds of nodes are in view.
  const rounded = details;
  if (rounded) {
    ctx.beginPath();
    ctx.roundRect(x, y, w, h, 8);
    ctx.fillStyle = theme.nodeBody;
    ctx.fill();
    ctx.beginPath();
    ctx.roundRect(x, y, w, 30, [8, 8, 0, 0]);
    ctx.fillStyle = theme.nodeHeaderBg;
    ctx.fill();
  } else {
    ctx.fillStyle = theme.nodeBody;
    ctx.fillRect(x, y, w, h);
    ctx.fillStyle = theme.nodeHeaderBg;
    ctx.fillRect(x, y, w, 30);
  }
  ctx.fillStyle = theme.nodeDivider;
  ctx.fillRect(x, y + 30 - 0.5 / sc, w, 1 / sc);

  ctx.textBaseline = 'middle';
  if (n.iconGlyph) {
    ctx.globalAlpha = 0.55;
    ctx.font = `12px ${n.iconFont}`;
    ctx.fillStyle = theme.rowText;
    ctx.textAlign = 'center';
    ctx.fillText(n.iconGlyph, x + 18, y + 15);
    ctx.globalAlpha = 1;
  }

  if (details) drawHeaderDetails(ctx, f, n);

  const selected = f.selection.has(n.id);
  const editing = f.editing.has(n.id);
  ctx.lineWidth = (selected || editing ? 2 : 1) / sc;
  ctx.strokeStyle = editing ? theme.nodeBorderEditing : selected ? theme.nodeBorderSelected : theme.nodeBorder;
  if (rounded) {
    ctx.beginPath();
    ctx.roundRect(x, y, w, h, 8);
    ctx.stroke();
  } else {
    ctx.strokeRect(x, y, w, h);
  }

  if (!selected && !editing) {
    const warn = f.warningNodes.has(n.id);
    const capability = f.capabilityErrorNodes.has(n.id);
    if (warn || capability) {
      ctx.save();
      ctx.setLineDash([5 / sc, 3 / sc]);
      ctx.lineWidth = 1.5 / sc;
      ctx.strokeStyle = capability ? theme.wireError : theme.wireWarning;
      ctx.beginPath();
      ctx.roundRect(x - 2, y - 2, w + 4, h + 4, 9);
      ctx.stroke();
      ctx.restore();
    }
  }

  const state = f.nodeStates.get(n.id);
  if (state && state !== 'idle') {
    const live = LIVE_RUN_STATES.has(state);
    const color = runStateColor(theme, state);
    ctx.save();
    ctx.globalAlpha = live ? 0.55 + 0.45 * Math.abs(Math.sin(f.now / 420)) : 0.9;
    ctx.shadowColor = color;
    ctx.shadowBlur = live ? 16 : 8;
    ctx.lineWidth = 2.5 / sc;
    ctx.strokeStyle = color;
    ctx.beginPath();
    ctx.roundRect(x - 3, y - 3, w + 6, h + 6, 10);
    ctx.stroke();
    ctx.restore();
  }

  if (f.breakpoints.has(n.id)) {
    ctx.beginPath();
    ctx.arc(x - 9, y + 15, 4.5, 0, Math.PI * 2);
    ctx.fillStyle = theme.stateError;
    ctx.fill();
    ctx.lineWidth = 1.5 / sc;
    ctx.strokeStyle = theme.background;
    ctx.stroke();
  }

  if (ports) {
    for (const port of n.ports) {
      const px = port.side === 'in' ? x : x + w;
      const color = port.portKind === 'tools' ? theme.toolsPort : port.color;
      ctx.beginPath();
      ctx.arc(px, y + port.y, 4.5, 0, Math.PI * 2);
      if (port.side === 'in') {
        ctx.fillStyle = theme.portSocketFill;
        ctx.fill();
        ctx.lineWidth = 1.5 / sc;
        ctx.strokeStyle = color;
        ctx.stroke();
      } else {
        ctx.fillStyle = color;
        ctx.fill();
      }
    }
  }

  if (details) {
    for (const row of n.rows) {
      ctx.font = NODE_FONT_ROW;
      ctx.textAlign = 'left';
      ctx.fillStyle = theme.nodeTitle;
      ctx.fillText(fitText(ctx, NODE_FONT_ROW, row.name, w - 24), x + 12, y + row.y);
      if (row.type) {
        ctx.font = NODE_FONT_TYPE;
        ctx.textAlign = 'right';
        ctx.fillStyle = row.typeColor;
        ctx.fillText(row.type, x + w - 12, y + row.y);
      }
    }
  }
}

function drawHeaderDetails(ctx: CanvasRenderingContext2D, f: FrameState, n: SceneNode): void {
  const { x, y, w } = n;
  const badgeH = 13;
  const badgeY = y + (30 - badgeH) / 2;
  const kindW = measure(ctx, NODE_FONT_BADGE, n.kind);
  const transport = !!n.transportGlyph;
  const badgeW = kindW + 8 + (transport ? 10 : 0);
  const badgeX = x + w - 8 - badgeW;
  ctx.globalAlpha = 0.14;
  ctx.fillStyle = n.accent;
  ctx.beginPath();
  ctx.roundRect(badgeX, badgeY, badgeW, badgeH, 4);
  ctx.fill();
  ctx.globalAlpha = 1;
  ctx.textAlign = 'left';
  ctx.fillStyle = n.accent;
  if (transport) {
    ctx.font = `9px ${n.transportFont}`;
    ctx.fillText(n.transportGlyph!, badgeX + 4, badgeY + badgeH / 2);
  }
  ctx.font = NODE_FONT_BADGE;
  ctx.fillText(n.kind, badgeX + 4 + (transport ? 10 : 0), badgeY + badgeH / 2);

  let leftOfBadges = badgeX;
  if (n.skillCount && n.skillCount > 0) {
    const count = String(n.skillCount);
    const skillW = 9 + 3 + measure(ctx, NODE_FONT_BADGE, count) + 8;
    const skillX = badgeX - 4 - skillW;
    ctx.globalAlpha = 0.14;
    ctx.beginPath();
    ctx.roundRect(skillX, badgeY, skillW, badgeH, 4);
    ctx.fill();
    ctx.globalAlpha = 1;
    ctx.font = `9px ${n.skillFont}`;
    ctx.fillText(n.skillGlyph ?? '', skillX + 4, badgeY + badgeH / 2);
    ctx.font = NODE_FONT_BADGE;
    ctx.fillText(count, skillX + 4 + 12, badgeY + badgeH / 2);
    leftOfBadges = skillX;
  }
  ctx.fillStyle = f.theme.nodeTitle;
  ctx.font = NODE_FONT_TITLE;
  ctx.fillText(fitText(ctx, NODE_FONT_TITLE, n.title, leftOfBadges - 6 - (x + 35)), x + 35, y + 15);
  ctx.font = NODE_FONT_ROW;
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
