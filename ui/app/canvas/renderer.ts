/**
 * Pure draw functions of the canvas: each reads the frame it is given and draws it, and changes nothing but the
 * drawing context and the pictures kept for it. A node that fails to draw is skipped so one bad node cannot blank
 * the canvas. The parts live in render/: the kept layers, the grid, wires, nodes, run visuals and the minimap.
 */
import { levelOfDetail, visibleWorldRect } from './viewport';
import { EDGE_LABEL_MIN_SCALE } from './render/constants';
import type { FramePass, FrameState, FrameStats } from './render/frame';
import { drawBackground } from './render/grid';
import { drawNodeLayer, drawSelectionRect } from './render/nodes';
import { drawEdgeLabels } from './render/run-visuals';
import { drawPendingWire, drawWireLayer } from './render/wires';

// The renderer's face for the rest of the app (the canvas index re-exports these).
export type { EdgeLabel, FrameState, FrameStats, Point } from './render/frame';
export { edgeLabelPoint, hasLiveRunVisual } from './render/run-visuals';
export { drawMinimap } from './render/minimap';

/** Draws one frame, back to front: background and grid, wires, the wire being drawn, nodes, box select, labels. */
export function drawFrame(ctx: CanvasRenderingContext2D, f: FrameState): FrameStats {
  const pass: FramePass = {
    width: ctx.canvas.width,
    height: ctx.canvas.height,
    visible: visibleWorldRect(f.view, f.width, f.height),
    lod: levelOfDetail(f.view.sc),
    direct: f.layers?.zooming(f.view.sc, f.now) ?? false,
  };
  drawBackground(ctx, f, pass);
  const edges = pass.lod.wires ? drawWireLayer(ctx, f, pass) : 0;
  if (f.pendingWire) drawPendingWire(ctx, f);
  const nodes = drawNodeLayer(ctx, f, pass);
  if (f.selectionRect) drawSelectionRect(ctx, f.selectionRect, f.view.sc);
  if (pass.lod.wires && f.view.sc > EDGE_LABEL_MIN_SCALE && f.edgeLabels.size > 0) drawEdgeLabels(ctx, f);
  return { nodes: nodes.drawn, edges, failedNodes: nodes.failed };
}
