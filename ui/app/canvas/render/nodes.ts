/**
 * The node boxes: each node is read into what it draws before anything is drawn (so a broken node adds nothing),
 * then nodes whose drawings cannot touch are drawn together, one path per style. The resting nodes are kept as a
 * picture; dragged ones are drawn live over it.
 */
import { NODE_HEADER_HEIGHT } from '../node-geometry';
import type { SceneNode } from '../scene';
import { growRect, type Rect } from '../viewport';
import { groupBy, nonOverlappingRuns } from './batching';
import {
  BADGE_GAP,
  BADGE_GLYPH_SIZE,
  BADGE_HEIGHT,
  BADGE_PADDING,
  BADGE_RADIUS,
  BADGE_RIGHT_INSET,
  BADGE_TINT_ALPHA,
  NODE_BORDER_PX,
  NODE_BORDER_SELECTED_PX,
  NODE_CORNER_RADIUS,
  NODE_DIVIDER_PX,
  NODE_FONT_BADGE,
  NODE_FONT_ROW,
  NODE_FONT_TITLE,
  NODE_FONT_TYPE,
  NODE_ICON_ALPHA,
  NODE_ICON_SIZE,
  NODE_ICON_X,
  NODE_STRIP_PAD,
  NODE_STRIP_PAD_PX,
  NODE_TITLE_GAP,
  NODE_TITLE_X,
  OUTLINE_DASH_PX,
  OUTLINE_GAP,
  OUTLINE_PX,
  OUTLINE_RADIUS,
  OUTLINE_SPACE_PX,
  PORT_RADIUS,
  PORT_RING_PX,
  ROW_TEXT_INSET,
  SELECTION_RECT_FILL,
  SELECTION_RECT_PX,
  SELECTION_RECT_STROKE,
  SKILL_GLYPH_GAP,
  SKILL_GLYPH_WIDTH,
  SMOOTHING_PX,
  TRANSPORT_GLYPH_WIDTH,
} from './constants';
import type { FramePass, FrameState } from './frame';
import {
  clearPicture,
  drawScaled,
  LAYER,
  markDrawn,
  nodesKey,
  pictureOffset,
  redrawArea,
  scenePicture,
  setWorldTransform,
  shiftLayer,
  showPicture,
  withinMargin,
} from './layers';
import { breakpointReach, fillBreakpoints, hasPulsingState, runStateReach, strokeRunStates } from './run-visuals';
import { fitText, measure, Pen } from './text';

const EMPTY_SET: ReadonlySet<string> = new Set();
/** Only the header's top corners are rounded. */
const HEADER_CORNERS = [NODE_CORNER_RADIUS, NODE_CORNER_RADIUS, 0, 0];
/** How far a port's circle and ring reach beyond the node's side. */
const PORT_REACH = PORT_RADIUS + PORT_RING_PX / 2;

/**
 * Draws the nodes of a frame, the resting ones from the kept picture where there is one, and answers how many were
 * in view and how many of those failed. The context is left in world coordinates.
 */
export function drawNodeLayer(ctx: CanvasRenderingContext2D, f: FrameState, pass: FramePass): { drawn: number; failed: number } {
  const { width, height, visible } = pass;
  const { ports, details, curves } = pass.lod;
  const nodesLayer = f.nodesVersion !== undefined ? scenePicture(f, LAYER.nodes, width, height) : null;
  if (!nodesLayer) {
    const nodes = f.index.queryNodes(visible);
    return {
      drawn: nodes.length,
      failed: drawNodes(
        ctx,
        f,
        nodes.map((i) => f.index.nodes[i]!),
        ports,
        details,
      ),
    };
  }
  const live = f.liveNodes ?? EMPTY_SET;
  // A pulsing run state changes the picture every frame.
  const pulsing = hasPulsingState(f.nodeStates);
  const version = pulsing ? -1 : f.nodesVersion!;
  const resting = (list: number[]) => list.map((i) => f.index.nodes[i]!).filter((n) => !live.has(n.id));
  const drawStrip = (lctx: CanvasRenderingContext2D, rect: Rect) => {
    const list = f.index.queryNodes(growRect(rect, NODE_STRIP_PAD + NODE_STRIP_PAD_PX / f.view.sc));
    drawNodes(lctx, f, resting(list), ports, details, (nodesLayer.failed ??= new Set()));
  };
  // The nodes in view that failed to draw into the picture, as a frame drawn whole would count them.
  const countFailed = (list: number[]) => {
    const failed = nodesLayer.failed;
    return failed && failed.size > 0 ? resting(list).filter((n) => failed.has(n.id)).length : 0;
  };
  if (pass.direct && drawScaled(ctx, f, nodesLayer, width, height, version, drawStrip)) {
    setWorldTransform(ctx, f.view, f.pixelRatio);
    const list = f.index.queryNodes(visible);
    const inView = live.size > 0 ? list.map((i) => f.index.nodes[i]!) : [];
    return { drawn: list.length, failed: countFailed(list) + drawLive(ctx, f, inView, live, ports, details) };
  }
  if (pass.direct && version < 0) {
    // Resting nodes first, then the dragged ones over them, as over the kept picture.
    const inView = f.index.queryNodes(visible).map((i) => f.index.nodes[i]!);
    const failed =
      drawNodes(
        ctx,
        f,
        inView.filter((n) => !live.has(n.id)),
        ports,
        details,
      ) + drawLive(ctx, f, inView, live, ports, details);
    return { drawn: inView.length, failed };
  }
  let offset = pictureOffset(f, nodesLayer, version, curves);
  if (offset && !withinMargin(offset)) {
    offset = shiftLayer(f, nodesLayer, LAYER.nodes, LAYER.nodesBack, offset, drawStrip) ? { dx: 0, dy: 0 } : null;
    if (offset) markDrawn(nodesLayer, f, version, curves, true);
  }
  if (!offset) {
    // A picture redrawn every frame (a pulsing run state) is never moved, so it needs nothing beyond the view.
    const { area, margin } = version < 0 ? { area: visible, margin: false } : redrawArea(f, nodesLayer, width, height);
    nodesLayer.failed = new Set();
    drawNodes(clearPicture(nodesLayer, f), f, resting(f.index.queryNodes(area)), ports, details, nodesLayer.failed);
    markDrawn(nodesLayer, f, version, curves, margin);
    offset = { dx: 0, dy: 0 };
  }
  const key = nodesKey(f, width, height, pulsing);
  if (nodesLayer.key !== key) {
    const list = f.index.queryNodes(visible);
    nodesLayer.stats = { nodes: list.length, failed: countFailed(list) };
    nodesLayer.key = key;
  }
  showPicture(ctx, nodesLayer, offset, width, height);
  setWorldTransform(ctx, f.view, f.pixelRatio);
  const inView = live.size > 0 ? f.index.queryNodes(visible).map((i) => f.index.nodes[i]!) : [];
  return { drawn: nodesLayer.stats!.nodes, failed: nodesLayer.stats!.failed + drawLive(ctx, f, inView, live, ports, details) };
}

/** Draws the dragged nodes among those in view over what is already drawn; answers how many failed. */
function drawLive(
  ctx: CanvasRenderingContext2D,
  f: FrameState,
  inView: readonly SceneNode[],
  live: ReadonlySet<string>,
  ports: boolean,
  details: boolean,
): number {
  if (live.size === 0) return 0;
  return drawNodes(
    ctx,
    f,
    inView.filter((n) => live.has(n.id)),
    ports,
    details,
  );
}

/** The box-select rectangle. */
export function drawSelectionRect(ctx: CanvasRenderingContext2D, r: Rect, sc: number): void {
  ctx.fillStyle = SELECTION_RECT_FILL;
  ctx.strokeStyle = SELECTION_RECT_STROKE;
  ctx.lineWidth = SELECTION_RECT_PX / sc;
  ctx.fillRect(r.minX, r.minY, r.maxX - r.minX, r.maxY - r.minY);
  ctx.strokeRect(r.minX, r.minY, r.maxX - r.minX, r.maxY - r.minY);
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
    const badgeY = y + (NODE_HEADER_HEIGHT - BADGE_HEIGHT) / 2;
    const badgeW = measure(ctx, NODE_FONT_BADGE, n.kind) + 2 * BADGE_PADDING + (n.transportGlyph ? TRANSPORT_GLYPH_WIDTH : 0);
    const badgeX = x + w - BADGE_RIGHT_INSET - badgeW;
    let skillX = badgeX;
    let skillW = 0;
    const count = n.skillCount && n.skillCount > 0 ? String(n.skillCount) : '';
    if (count) {
      skillW = SKILL_GLYPH_WIDTH + SKILL_GLYPH_GAP + measure(ctx, NODE_FONT_BADGE, count) + 2 * BADGE_PADDING;
      skillX = badgeX - BADGE_GAP - skillW;
    }
    const title = fitText(ctx, NODE_FONT_TITLE, n.title, skillX - NODE_TITLE_GAP - (x + NODE_TITLE_X));
    header = { badgeX, badgeY, badgeW, skillX, skillW, title, count };
    for (const row of n.rows) {
      rows.push({
        y: y + row.y,
        name: fitText(ctx, NODE_FONT_ROW, row.name, w - 2 * ROW_TEXT_INSET),
        type: row.type,
        typeColor: row.typeColor,
      });
    }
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
export function drawNodes(
  ctx: CanvasRenderingContext2D,
  f: FrameState,
  nodes: readonly SceneNode[],
  ports: boolean,
  details: boolean,
  /** Where to note the ids of the nodes that failed. */
  failedIds?: Set<string>,
): number {
  let failed = 0;
  const items: NodeDraw[] = [];
  for (const n of nodes) {
    try {
      items.push(readNode(ctx, f, n, ports, details));
    } catch {
      failed += 1;
      failedIds?.add(n.id);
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

/** One node box at the given level of detail; throws when the node cannot be drawn. */
export function drawNode(ctx: CanvasRenderingContext2D, f: FrameState, n: SceneNode, ports: boolean, details: boolean): void {
  if (drawNodes(ctx, f, [n], ports, details) > 0) throw new Error(`node ${n.id} cannot be drawn`);
}

/** How far beyond its box a node's drawing can reach (ports, outlines, run-state glow, breakpoint, smoothing). */
function nodeReach(f: FrameState, n: SceneNode, ports: boolean): { left: number; right: number; y: number } {
  const sc = f.view.sc;
  let side = SMOOTHING_PX / sc + (ports ? PORT_REACH : 0);
  let y = SMOOTHING_PX / sc;
  if (f.warningNodes.has(n.id) || f.capabilityErrorNodes.has(n.id)) {
    side = Math.max(side, OUTLINE_GAP + SMOOTHING_PX / sc);
    y = Math.max(y, OUTLINE_GAP + SMOOTHING_PX / sc);
  }
  const state = f.nodeStates.get(n.id);
  if (state && state !== 'idle') {
    const glow = runStateReach(sc);
    side = Math.max(side, glow);
    y = Math.max(y, glow);
  }
  const left = f.breakpoints.has(n.id) ? Math.max(side, breakpointReach(sc)) : side;
  return { left, right: side, y };
}

function drawRun(ctx: CanvasRenderingContext2D, pen: Pen, f: FrameState, run: readonly NodeDraw[], details: boolean): void {
  const { theme } = f;
  const sc = f.view.sc;
  // Below the detail level the corner radius is a pixel or two on screen; plain rectangles look the same there
  // and cost a fraction of rounded paths when hundreds of nodes are in view.
  const rounded = details;
  ctx.beginPath();
  for (const d of run) {
    if (rounded) ctx.roundRect(d.x, d.y, d.w, d.h, NODE_CORNER_RADIUS);
    else ctx.rect(d.x, d.y, d.w, d.h);
  }
  pen.setFill(theme.nodeBody);
  ctx.fill();
  ctx.beginPath();
  for (const d of run) {
    if (rounded) ctx.roundRect(d.x, d.y, d.w, NODE_HEADER_HEIGHT, HEADER_CORNERS);
    else ctx.rect(d.x, d.y, d.w, NODE_HEADER_HEIGHT);
  }
  pen.setFill(theme.nodeHeaderBg);
  ctx.fill();
  ctx.beginPath();
  for (const d of run) ctx.rect(d.x, d.y + NODE_HEADER_HEIGHT - NODE_DIVIDER_PX / 2 / sc, d.w, NODE_DIVIDER_PX / sc);
  pen.setFill(theme.nodeDivider);
  ctx.fill();

  ctx.globalAlpha = NODE_ICON_ALPHA;
  pen.setFill(theme.rowText);
  pen.setAlign('center');
  for (const d of run) {
    if (!d.n.iconGlyph) continue;
    pen.setFont(`${NODE_ICON_SIZE}px ${d.n.iconFont}`);
    ctx.fillText(d.n.iconGlyph, d.x + NODE_ICON_X, d.y + NODE_HEADER_HEIGHT / 2);
  }
  ctx.globalAlpha = 1;

  if (details) drawRunHeaders(ctx, pen, f, run);

  for (const [style, group] of groupBy(run, (d) => (d.editing ? 'editing' : d.selected ? 'selected' : 'plain'))) {
    ctx.lineWidth = (style === 'plain' ? NODE_BORDER_PX : NODE_BORDER_SELECTED_PX) / sc;
    ctx.strokeStyle = style === 'editing' ? theme.nodeBorderEditing : style === 'selected' ? theme.nodeBorderSelected : theme.nodeBorder;
    ctx.beginPath();
    for (const d of group) {
      if (rounded) ctx.roundRect(d.x, d.y, d.w, d.h, NODE_CORNER_RADIUS);
      else ctx.rect(d.x, d.y, d.w, d.h);
    }
    ctx.stroke();
  }

  const outlined = groupBy(run, (d) => d.outline);
  if (outlined.size) {
    ctx.save();
    ctx.setLineDash([OUTLINE_DASH_PX / sc, OUTLINE_SPACE_PX / sc]);
    ctx.lineWidth = OUTLINE_PX / sc;
    for (const [kind, group] of outlined) {
      ctx.strokeStyle = kind === 'error' ? theme.wireError : theme.wireWarning;
      ctx.beginPath();
      for (const d of group)
        ctx.roundRect(d.x - OUTLINE_GAP, d.y - OUTLINE_GAP, d.w + 2 * OUTLINE_GAP, d.h + 2 * OUTLINE_GAP, OUTLINE_RADIUS);
      ctx.stroke();
    }
    ctx.restore();
  }

  strokeRunStates(ctx, f, run);
  fillBreakpoints(ctx, pen, f, run);

  const allPorts = run.flatMap((d) => d.ports);
  if (allPorts.length) {
    ctx.lineWidth = PORT_RING_PX / sc;
    for (const [color, group] of groupBy(
      allPorts.filter((p) => p.in),
      (p) => p.color,
    )) {
      ctx.beginPath();
      for (const p of group) {
        ctx.moveTo(p.x + PORT_RADIUS, p.y);
        ctx.arc(p.x, p.y, PORT_RADIUS, 0, Math.PI * 2);
      }
      pen.setFill(theme.portSocketFill);
      ctx.fill();
      ctx.strokeStyle = color;
      ctx.stroke();
    }
    for (const [color, group] of groupBy(
      allPorts.filter((p) => !p.in),
      (p) => p.color,
    )) {
      ctx.beginPath();
      for (const p of group) {
        ctx.moveTo(p.x + PORT_RADIUS, p.y);
        ctx.arc(p.x, p.y, PORT_RADIUS, 0, Math.PI * 2);
      }
      pen.setFill(color);
      ctx.fill();
    }
  }

  if (details) {
    pen.setFont(NODE_FONT_ROW);
    pen.setAlign('left');
    pen.setFill(theme.nodeTitle);
    for (const d of run) for (const row of d.rows) ctx.fillText(row.name, d.x + ROW_TEXT_INSET, row.y);
    pen.setFont(NODE_FONT_TYPE);
    pen.setAlign('right');
    for (const d of run) {
      for (const row of d.rows) {
        if (!row.type) continue;
        pen.setFill(row.typeColor);
        ctx.fillText(row.type, d.x + d.w - ROW_TEXT_INSET, row.y);
      }
    }
  }
}

function drawRunHeaders(ctx: CanvasRenderingContext2D, pen: Pen, f: FrameState, run: readonly NodeDraw[]): void {
  const withHeader = run.filter((d) => d.header);
  const byAccent = groupBy(withHeader, (d) => d.n.accent);
  ctx.globalAlpha = BADGE_TINT_ALPHA;
  for (const [accent, group] of byAccent) {
    ctx.beginPath();
    for (const d of group) {
      const hd = d.header!;
      ctx.roundRect(hd.badgeX, hd.badgeY, hd.badgeW, BADGE_HEIGHT, BADGE_RADIUS);
      if (hd.count) ctx.roundRect(hd.skillX, hd.badgeY, hd.skillW, BADGE_HEIGHT, BADGE_RADIUS);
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
      const mid = hd.badgeY + BADGE_HEIGHT / 2;
      if (d.n.transportGlyph) {
        pen.setFont(`${BADGE_GLYPH_SIZE}px ${d.n.transportFont}`);
        ctx.fillText(d.n.transportGlyph, hd.badgeX + BADGE_PADDING, mid);
      }
      if (hd.count) {
        pen.setFont(`${BADGE_GLYPH_SIZE}px ${d.n.skillFont}`);
        ctx.fillText(d.n.skillGlyph ?? '', hd.skillX + BADGE_PADDING, mid);
      }
    }
    pen.setFont(NODE_FONT_BADGE);
    for (const d of group) {
      const hd = d.header!;
      const mid = hd.badgeY + BADGE_HEIGHT / 2;
      ctx.fillText(d.n.kind, hd.badgeX + BADGE_PADDING + (d.n.transportGlyph ? TRANSPORT_GLYPH_WIDTH : 0), mid);
      if (hd.count) ctx.fillText(hd.count, hd.skillX + BADGE_PADDING + (SKILL_GLYPH_WIDTH + SKILL_GLYPH_GAP), mid);
    }
  }
  pen.setFill(f.theme.nodeTitle);
  pen.setFont(NODE_FONT_TITLE);
  for (const d of withHeader) ctx.fillText(d.header!.title, d.x + NODE_TITLE_X, d.y + NODE_HEADER_HEIGHT / 2);
}
