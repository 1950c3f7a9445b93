/**
 * What a run adds to the picture: the state ring around each node (pulsing while the node is live), breakpoint
 * dots, the marching dashes of active wires and the decision labels on wires.
 */
import { NODE_HEADER_HEIGHT } from '../node-geometry';
import type { CanvasTheme } from '../theme';
import { wireControl } from '../viewport';
import { groupBy } from './batching';
import {
  ACTIVE_WIRE_DASH_PX,
  ACTIVE_WIRE_GLOW_PX,
  ACTIVE_WIRE_PX,
  ACTIVE_WIRE_SPACE_PX,
  ACTIVE_WIRE_SPEED,
  BREAKPOINT_OFFSET,
  BREAKPOINT_RADIUS,
  BREAKPOINT_REACH,
  BREAKPOINT_RING_PX,
  DASH_OFFSET_WRAP,
  EDGE_LABEL_BORDER,
  EDGE_LABEL_CULL_X,
  EDGE_LABEL_CULL_Y,
  EDGE_LABEL_FONT,
  EDGE_LABEL_HEIGHT,
  EDGE_LABEL_MIN_WIDTH,
  EDGE_LABEL_PADDING,
  EDGE_LABEL_RADIUS,
  EDGE_LABEL_SELECTED_TEXT,
  RUN_GLOW_LIVE_PX,
  RUN_GLOW_PX,
  RUN_PULSE_DEPTH,
  RUN_PULSE_MIN_ALPHA,
  RUN_PULSE_MS,
  RUN_STATE_ALPHA,
  RUN_STATE_GAP,
  RUN_STATE_PX,
  RUN_STATE_RADIUS,
  SMOOTHING_PX,
} from './constants';
import type { FrameState, Point } from './frame';
import { measure, type Pen } from './text';

/** Run states that animate (pulse) and keep the frame loop drawing. */
export const LIVE_RUN_STATES: ReadonlySet<string> = new Set(['thinking', 'waiting-approval', 'waiting-event', 'waiting-input']);

/** A node as the run visuals see it: its box, its state (null when idle) and whether it has a breakpoint. */
export interface RunVisualNode {
  x: number;
  y: number;
  w: number;
  h: number;
  state: string | null;
  breakpoint: boolean;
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

/** Whether some node's state pulses, so its picture changes every frame. */
export function hasPulsingState(nodeStates: ReadonlyMap<string, string>): boolean {
  for (const state of nodeStates.values()) if (LIVE_RUN_STATES.has(state)) return true;
  return false;
}

/** Whether the frame has something animated, so the loop keeps drawing. */
export function hasLiveRunVisual(activeEdges: ReadonlySet<string>, nodeStates: ReadonlyMap<string, string>): boolean {
  return activeEdges.size > 0 || hasPulsingState(nodeStates);
}

/** How far a state ring's drawing reaches beyond the node's box at this scale. */
export function runStateReach(sc: number): number {
  // The glow's blur is in screen pixels; it fades out within about twice its size.
  return RUN_STATE_GAP + RUN_STATE_PX / sc + (2 * RUN_GLOW_LIVE_PX) / sc;
}

/** How far a breakpoint's drawing reaches left of the node's box at this scale. */
export function breakpointReach(sc: number): number {
  return BREAKPOINT_REACH + SMOOTHING_PX / sc;
}

/** The state rings of the nodes, one path per state. */
export function strokeRunStates(ctx: CanvasRenderingContext2D, f: FrameState, nodes: readonly RunVisualNode[]): void {
  const states = groupBy(nodes, (d) => d.state);
  if (!states.size) return;
  const sc = f.view.sc;
  ctx.save();
  ctx.lineWidth = RUN_STATE_PX / sc;
  for (const [state, group] of states) {
    const live = LIVE_RUN_STATES.has(state);
    const color = runStateColor(f.theme, state);
    ctx.globalAlpha = live ? RUN_PULSE_MIN_ALPHA + RUN_PULSE_DEPTH * Math.abs(Math.sin(f.now / RUN_PULSE_MS)) : RUN_STATE_ALPHA;
    ctx.shadowColor = color;
    ctx.shadowBlur = live ? RUN_GLOW_LIVE_PX : RUN_GLOW_PX;
    ctx.strokeStyle = color;
    ctx.beginPath();
    for (const d of group) {
      ctx.roundRect(d.x - RUN_STATE_GAP, d.y - RUN_STATE_GAP, d.w + 2 * RUN_STATE_GAP, d.h + 2 * RUN_STATE_GAP, RUN_STATE_RADIUS);
    }
    ctx.stroke();
  }
  ctx.restore();
}

/** The breakpoint dots of the nodes that have one, in one path. */
export function fillBreakpoints(ctx: CanvasRenderingContext2D, pen: Pen, f: FrameState, nodes: readonly RunVisualNode[]): void {
  const breakpoints = nodes.filter((d) => d.breakpoint);
  if (!breakpoints.length) return;
  ctx.beginPath();
  for (const d of breakpoints) {
    const cx = d.x - BREAKPOINT_OFFSET;
    const cy = d.y + NODE_HEADER_HEIGHT / 2;
    ctx.moveTo(cx + BREAKPOINT_RADIUS, cy);
    ctx.arc(cx, cy, BREAKPOINT_RADIUS, 0, Math.PI * 2);
  }
  pen.setFill(f.theme.stateError);
  ctx.fill();
  ctx.lineWidth = BREAKPOINT_RING_PX / f.view.sc;
  ctx.strokeStyle = f.theme.background;
  ctx.stroke();
}

/** The world length of one dash and space of an active wire at this scale. */
export function activeDashPeriod(sc: number): number {
  return (ACTIVE_WIRE_DASH_PX + ACTIVE_WIRE_SPACE_PX) / sc;
}

/** Strokes the active wires' path with dashes that march with the clock. */
export function strokeActiveWires(ctx: CanvasRenderingContext2D, f: FrameState, path: Path2D): void {
  const sc = f.view.sc;
  ctx.save();
  ctx.setLineDash([ACTIVE_WIRE_DASH_PX / sc, ACTIVE_WIRE_SPACE_PX / sc]);
  ctx.lineDashOffset = -((f.now * ACTIVE_WIRE_SPEED) % DASH_OFFSET_WRAP);
  ctx.lineWidth = ACTIVE_WIRE_PX / sc;
  ctx.strokeStyle = f.theme.wireActive;
  ctx.shadowColor = f.theme.wireActive;
  ctx.shadowBlur = ACTIVE_WIRE_GLOW_PX;
  ctx.stroke(path);
  ctx.restore();
}

/** Midpoint of a wire's curve, where its label sits. */
export function edgeLabelPoint(x1: number, y1: number, x2: number, y2: number): Point {
  const c = wireControl(x1, x2);
  return { x: (x1 + 3 * (x1 + c) + 3 * (x2 - c) + x2) / 8, y: (y1 + y2) / 2 };
}

/** The wires' labels as pills in screen pixels, so they keep their size at every zoom. */
export function drawEdgeLabels(ctx: CanvasRenderingContext2D, f: FrameState): void {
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
    if (sx < -EDGE_LABEL_CULL_X || sy < -EDGE_LABEL_CULL_Y || sx > f.width + EDGE_LABEL_CULL_X || sy > f.height + EDGE_LABEL_CULL_Y) return;
    const pillW = Math.max(EDGE_LABEL_MIN_WIDTH, measure(ctx, EDGE_LABEL_FONT, label.text) + EDGE_LABEL_PADDING);
    ctx.beginPath();
    ctx.roundRect(sx - pillW / 2, sy - EDGE_LABEL_HEIGHT / 2, pillW, EDGE_LABEL_HEIGHT, EDGE_LABEL_RADIUS);
    ctx.fillStyle = label.selected ? theme.wireActive : theme.nodeHeaderBg;
    ctx.fill();
    ctx.lineWidth = EDGE_LABEL_BORDER;
    ctx.strokeStyle = label.selected ? theme.background : theme.nodeBorder;
    ctx.stroke();
    ctx.fillStyle = label.selected ? EDGE_LABEL_SELECTED_TEXT : theme.rowText;
    ctx.font = EDGE_LABEL_FONT;
    ctx.fillText(label.text, sx, sy);
  });
  ctx.restore();
}
