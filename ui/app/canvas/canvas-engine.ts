/**
 * `CanvasEngine` draws a scene on one 2D canvas and answers geometric questions about it. It knows nothing of the
 * workflow store: the graph canvas hands it scenes and overlay state and calls its hit tests. It redraws only
 * when something changed, at most once per display frame, and continuously only while run visuals animate.
 */
import { drawFrame, type EdgeLabel, type FrameState, type FrameStats, type Point } from './renderer';
import { FrameLayers, type LayerFactory } from './render/layers';
import { drawMinimap, minimapTransform, minimapWorldBounds } from './render/minimap';
import { hasLiveRunVisual } from './render/run-visuals';
import type { CanvasScene, SceneEdge, SceneNode } from './scene';
import { SpatialIndex, type PortHit } from './spatial-index';
import { DEFAULT_CANVAS_THEME, type CanvasTheme } from './theme';
import { boundsOf, clampScale, fitTransform, screenToWorld, zoomAt, type Box, type Inset, type Rect, type Viewport } from './viewport';

/** What the engine needs from the page; tests and the benchmark give their own. */
export interface EngineHost {
  requestFrame(callback: (now: number) => void): number;
  cancelFrame(handle: number): void;
  pixelRatio(): number;
  now(): number;
  /** Watches the element's size; answers a function that stops watching. */
  observeSize(element: HTMLCanvasElement, onResize: () => void): () => void;
  /** Offscreen canvases for the layers kept between frames; without it every frame draws everything. */
  createLayer?: LayerFactory;
}

/** An offscreen canvas of the page, or null where the page cannot make one. */
export const createCanvasLayer: LayerFactory = (width, height) => {
  if (typeof document === 'undefined') return null;
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d');
  return ctx ? { canvas, ctx } : null;
};

export const browserEngineHost: EngineHost = {
  requestFrame: (cb) => requestAnimationFrame(cb),
  cancelFrame: (h) => cancelAnimationFrame(h),
  pixelRatio: () => (typeof window === 'undefined' ? 1 : window.devicePixelRatio || 1),
  now: () => performance.now(),
  observeSize: (element, onResize) => {
    if (typeof ResizeObserver === 'undefined') return () => undefined;
    const observer = new ResizeObserver(() => onResize());
    observer.observe(element);
    return () => observer.disconnect();
  },
  createLayer: createCanvasLayer,
};

const setsEqual = (a: ReadonlySet<string>, b: ReadonlySet<string>) => a.size === b.size && [...a].every((v) => b.has(v));

export class CanvasEngine {
  private readonly index = new SpatialIndex();
  private canvas: HTMLCanvasElement | null = null;
  private ctx: CanvasRenderingContext2D | null = null;
  private frameHandle: number | null = null;
  private stopObserving: (() => void) | null = null;
  private dirty = true;
  private dpr = 1;
  private view: Viewport = { sc: 1, ox: 0, oy: 0 };
  private theme: CanvasTheme = { ...DEFAULT_CANVAS_THEME };
  private readonly layers: FrameLayers | null;
  /** Bumped whenever the resting wires may look different, so their kept layer is redrawn. */
  private wiresVersion = 0;
  /** Bumped whenever the resting nodes may look different, so their kept layer is redrawn. */
  private nodesVersionValue = 0;
  /** Nodes moved since the scene was last set (dragged ones): drawn live on top, outside the kept nodes picture. */
  private liveNodes = new Set<string>();

  private selection: ReadonlySet<string> = new Set();
  private editing: ReadonlySet<string> = new Set();
  private nodeStates: ReadonlyMap<string, string> = new Map();
  private activeEdges: ReadonlySet<string> = new Set();
  private edgeLabels: ReadonlyMap<string, EdgeLabel> = new Map();
  private breakpoints: ReadonlySet<string> = new Set();
  private warningNodes: ReadonlySet<string> = new Set();
  private capabilityErrorNodes: ReadonlySet<string> = new Set();
  private selectedConnections: ReadonlySet<string> = new Set();
  private hoveredEdge: string | null = null;
  private pendingWire: { from: Point; to: Point } | null = null;
  private selectionRect: Rect | null = null;
  private gridVisible = true;
  private gridSpacing = 24;
  private cursor: Point | null = null;

  /** Called after every viewport scale change with the new scale. */
  onScaleChange: ((scale: number) => void) | null = null;
  /** Called after every drawn frame. */
  onAfterDraw: ((stats: FrameStats) => void) | null = null;

  constructor(private readonly host: EngineHost = browserEngineHost) {
    this.layers = host.createLayer ? new FrameLayers(host.createLayer) : null;
  }

  attach(canvas: HTMLCanvasElement): void {
    this.detach();
    this.canvas = canvas;
    this.ctx = canvas.getContext('2d');
    this.dpr = Math.min(this.host.pixelRatio(), 2);
    this.resize();
    this.dirty = true;
    // Size observations arrive after layout and before the paint: a changed size clears the bitmap, so the frame
    // is drawn again at once rather than shown blank until the next frame.
    this.stopObserving = this.host.observeSize(canvas, () => {
      if (!this.resize()) return;
      this.dirty = false;
      this.draw();
    });
    const loop = (now: number) => {
      this.frameHandle = this.host.requestFrame(loop);
      this.tick(now);
    };
    this.frameHandle = this.host.requestFrame(loop);
  }

  detach(): void {
    if (this.frameHandle !== null) this.host.cancelFrame(this.frameHandle);
    this.frameHandle = null;
    this.stopObserving?.();
    this.stopObserving = null;
    this.canvas = null;
    this.ctx = null;
  }

  /** One turn of the frame loop: draws when marked changed, while run visuals animate, and once after a zoom. */
  tick(now: number = this.host.now()): FrameStats | null {
    if (hasLiveRunVisual(this.activeEdges, this.nodeStates)) this.dirty = true;
    // The frames of a zoom show scaled pictures: once the scale rests, one frame draws it crisply.
    if (this.layers?.settleDue(now)) this.dirty = true;
    if (!this.dirty) return null;
    this.dirty = false;
    return this.draw(now);
  }

  /** Draws now, whatever the mark says (the benchmark times this). */
  draw(now: number = this.host.now()): FrameStats | null {
    if (!this.ctx) return null;
    const stats = drawFrame(this.ctx, this.frameState(now));
    this.onAfterDraw?.(stats);
    return stats;
  }

  private frameState(now: number): FrameState {
    const { width, height } = this.size();
    return {
      theme: this.theme,
      view: this.view,
      width,
      height,
      pixelRatio: this.dpr,
      now,
      index: this.index,
      selection: this.selection,
      editing: this.editing,
      nodeStates: this.nodeStates,
      activeEdges: this.activeEdges,
      edgeLabels: this.edgeLabels,
      breakpoints: this.breakpoints,
      warningNodes: this.warningNodes,
      capabilityErrorNodes: this.capabilityErrorNodes,
      selectedConnections: this.selectedConnections,
      hoveredEdge: this.hoveredEdge,
      pendingWire: this.pendingWire,
      selectionRect: this.selectionRect,
      gridVisible: this.gridVisible,
      gridSpacing: this.gridSpacing,
      cursor: this.cursor,
      layers: this.layers,
      wiresVersion: this.wiresVersion,
      nodesVersion: this.nodesVersionValue,
      liveNodes: this.liveNodes,
    };
  }

  private size(): { width: number; height: number } {
    return { width: this.canvas?.clientWidth ?? 0, height: this.canvas?.clientHeight ?? 0 };
  }

  /** Sizes the bitmap to the element; whether it changed (setting a size, even the same one, clears it). */
  private resize(): boolean {
    if (!this.canvas) return false;
    const { width, height } = this.size();
    const bitmapWidth = Math.max(1, Math.round(width * this.dpr));
    const bitmapHeight = Math.max(1, Math.round(height * this.dpr));
    if (this.canvas.width === bitmapWidth && this.canvas.height === bitmapHeight) return false;
    this.canvas.width = bitmapWidth;
    this.canvas.height = bitmapHeight;
    return true;
  }

  get pixelRatio(): number {
    return this.dpr;
  }

  /** Changes exactly when the kept nodes picture must be redrawn for a reason other than the view. */
  get nodesVersion(): number {
    return this.nodesVersionValue;
  }

  /** The nodes moved since the scene was last set or reindexed (those being dragged). */
  get movedNodes(): ReadonlySet<string> {
    return this.liveNodes;
  }

  get isDirty(): boolean {
    return this.dirty;
  }

  get nodes(): readonly SceneNode[] {
    return this.index.nodes;
  }

  get edges(): readonly SceneEdge[] {
    return this.index.edges;
  }

  setTheme(theme: CanvasTheme): void {
    this.theme = theme;
    this.wiresVersion += 1;
    this.nodesVersionValue += 1;
    this.dirty = true;
  }

  setScene(nodes: SceneNode[], edges: SceneEdge[]): void {
    const scene: CanvasScene = { nodes, edges };
    this.index.setScene(scene);
    this.wiresVersion += 1;
    this.liveNodes = new Set();
    this.nodesVersionValue += 1;
    this.dirty = true;
  }

  moveNode(id: string, x: number, y: number): void {
    if (this.index.moveNode(id, x, y)) {
      this.wiresVersion += 1;
      // The first move takes the node out of the kept picture; later moves only redraw it live.
      if (!this.liveNodes.has(id)) {
        this.liveNodes = new Set(this.liveNodes).add(id);
        this.nodesVersionValue += 1;
      }
      this.dirty = true;
    }
  }

  reindex(): void {
    this.index.rebuild();
    this.wiresVersion += 1;
    this.liveNodes = new Set();
    this.nodesVersionValue += 1;
    this.dirty = true;
  }

  /** Marks the scene for redrawing; kept layers are redrawn too, in case scene objects were changed in place. */
  requestDraw(): void {
    this.wiresVersion += 1;
    this.layers?.invalidate();
    this.nodesVersionValue += 1;
    this.dirty = true;
  }

  setSelection(ids: ReadonlySet<string>): void {
    if (!setsEqual(ids, this.selection)) this.nodesVersionValue += 1;
    this.selection = new Set(ids);
    this.dirty = true;
  }
  setEditing(ids: ReadonlySet<string>): void {
    if (!setsEqual(ids, this.editing)) this.nodesVersionValue += 1;
    this.editing = new Set(ids);
    this.dirty = true;
  }
  setNodeStates(states: ReadonlyMap<string, string>): void {
    this.nodeStates = new Map(states);
    this.nodesVersionValue += 1;
    this.dirty = true;
  }
  setActiveEdges(ids: ReadonlySet<string>): void {
    this.activeEdges = new Set(ids);
    this.dirty = true;
  }
  setEdgeLabels(labels: ReadonlyMap<string, EdgeLabel>): void {
    this.edgeLabels = new Map(labels);
    this.dirty = true;
  }
  setBreakpoints(ids: ReadonlySet<string>): void {
    if (!setsEqual(ids, this.breakpoints)) this.nodesVersionValue += 1;
    this.breakpoints = new Set(ids);
    this.dirty = true;
  }
  setWarningNodes(ids: ReadonlySet<string>): void {
    if (!setsEqual(ids, this.warningNodes)) this.nodesVersionValue += 1;
    this.warningNodes = new Set(ids);
    this.dirty = true;
  }
  setCapabilityErrorNodes(ids: ReadonlySet<string>): void {
    if (!setsEqual(ids, this.capabilityErrorNodes)) this.nodesVersionValue += 1;
    this.capabilityErrorNodes = new Set(ids);
    this.dirty = true;
  }
  setSelectedConnections(ids: ReadonlySet<string>): void {
    if (setsEqual(ids, this.selectedConnections)) return;
    this.selectedConnections = new Set(ids);
    this.wiresVersion += 1;
    this.dirty = true;
  }
  /** Answers whether the hovered connection changed. */
  setHoveredEdge(id: string | null): boolean {
    if (id === this.hoveredEdge) return false;
    this.hoveredEdge = id;
    this.wiresVersion += 1;
    this.dirty = true;
    return true;
  }
  setPendingWire(from?: Point | null, to?: Point | null): void {
    this.pendingWire = from && to ? { from, to } : null;
    this.dirty = true;
  }
  setSelectionRect(rect: Rect | null): void {
    this.selectionRect = rect;
    this.dirty = true;
  }
  setGridVisible(visible: boolean): void {
    this.gridVisible = visible;
    this.dirty = true;
  }
  setGridSpacing(spacing: number): void {
    this.gridSpacing = Math.min(64, Math.max(8, Math.round(Number.isFinite(spacing) ? spacing : 24)));
    this.dirty = true;
  }
  /** The cursor in screen coordinates relative to the canvas, or null when it left. */
  setCursor(sx?: number | null, sy?: number | null): void {
    const next = sx == null || sy == null ? null : screenToWorld(this.view, sx, sy);
    const had = this.cursor !== null;
    this.cursor = next;
    // The lens only shows while the grid does; other cursor moves need no frame.
    if (this.gridVisible && this.view.sc > 0.45 && (next !== null || had)) this.dirty = true;
  }

  get viewport(): Viewport {
    return { ...this.view };
  }
  get scale(): number {
    return this.view.sc;
  }

  private setView(next: Viewport): void {
    const scaleChanged = next.sc !== this.view.sc;
    this.view = next;
    this.dirty = true;
    if (scaleChanged) this.onScaleChange?.(next.sc);
  }

  panBy(dx: number, dy: number): void {
    this.setView({ sc: this.view.sc, ox: this.view.ox + dx, oy: this.view.oy + dy });
  }

  private canvasOffset(): { left: number; top: number } {
    const rect = this.canvas?.getBoundingClientRect();
    return { left: rect?.left ?? 0, top: rect?.top ?? 0 };
  }

  /** Zooms about a client point; the world point under it stays put. */
  zoomAt(clientX: number, clientY: number, factor: number): void {
    const o = this.canvasOffset();
    this.setView(zoomAt(this.view, clientX - o.left, clientY - o.top, factor));
  }

  setTransform(sc: number, ox: number, oy: number): void {
    this.setView({ sc: clampScale(sc), ox, oy });
  }

  /** Fits all nodes into the canvas minus the inset; nothing without nodes. */
  fit(fraction = 0.9, inset?: Partial<Inset>): void {
    const bounds = boundsOf(this.index.nodes);
    if (!bounds) return;
    const { width, height } = this.size();
    this.setView(fitTransform(bounds, width, height, fraction, inset));
  }

  screenToWorld(clientX: number, clientY: number): Point {
    const o = this.canvasOffset();
    return screenToWorld(this.view, clientX - o.left, clientY - o.top);
  }

  nodeWorldBounds(id: string): Box | null {
    const n = this.index.nodeById(id);
    return n ? { x: n.x, y: n.y, w: n.w, h: n.h } : null;
  }

  hitTestNode(x: number, y: number): SceneNode | null {
    return this.index.hitTestNode(x, y);
  }
  hitTestPort(x: number, y: number, radius = 10): PortHit | null {
    return this.index.hitTestPort(x, y, radius);
  }
  hitTestEdge(x: number, y: number, tolerance: number): SceneEdge | null {
    return this.index.hitTestEdge(x, y, tolerance);
  }
  nodesInRect(minX: number, minY: number, maxX: number, maxY: number): string[] {
    return this.index.nodesInRect(minX, minY, maxX, maxY);
  }
  portPosition(endpointId: string): Point | null {
    return this.index.portPosition(endpointId);
  }

  drawMinimap(ctx: CanvasRenderingContext2D, width: number, height: number): void {
    drawMinimap(ctx, this.frameState(this.host.now()), width, height);
  }

  /** The world point under the minimap point becomes the centre of the main view; the scale stays. */
  navigateFromMinimap(x: number, y: number, width: number, height: number): void {
    const bounds = minimapWorldBounds(this.index.nodes);
    if (!bounds) return;
    const { s, dx, dy } = minimapTransform(bounds, width, height);
    const wx = (x - dx) / s;
    const wy = (y - dy) / s;
    const size = this.size();
    this.setView({ sc: this.view.sc, ox: size.width / 2 - wx * this.view.sc, oy: size.height / 2 - wy * this.view.sc });
  }
}
