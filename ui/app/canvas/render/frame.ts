/** What one frame is drawn from and what it answers; every part of the renderer reads these and changes none. */
import type { SpatialIndex } from '../spatial-index';
import type { CanvasTheme } from '../theme';
import type { LevelOfDetail, Rect, Viewport } from '../viewport';
import type { FrameLayers } from './layers';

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

/** What a frame drew, for tests and the benchmark. */
export interface FrameStats {
  nodes: number;
  edges: number;
  failedNodes: number;
}

/** What a frame works out once for all its parts: the canvas size in device pixels, the view and the detail. */
export interface FramePass {
  width: number;
  height: number;
  visible: Rect;
  lod: LevelOfDetail;
  /**
   * A zoom is in progress: the kept pictures are copied scaled instead of redrawn (each would be redrawn whole only
   * to be thrown away by the next frame), or, where a picture cannot stand in, drawn straight onto the canvas.
   */
  direct?: boolean;
}
