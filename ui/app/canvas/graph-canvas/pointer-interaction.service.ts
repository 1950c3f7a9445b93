import { Injectable, NgZone, inject } from '@angular/core';
import { PanelLayoutService, ToastService } from '../../frame';
import { SettingsService } from '../../settings';
import { CONNECTION_REJECTED_TITLE, type NodePosition } from '../../workflow';
import { CanvasStateService } from '../canvas-state.service';
import { CANVAS_DOCUMENT_STORE } from '../document-store';
import type { Point } from '../renderer';
import { SelectionService } from '../selection.service';
import type { Rect } from '../viewport';
import { CanvasSurface } from './canvas-surface.service';
import { CanvasContextMenu } from './context-menu.service';
import {
  PAN_CLICK_THRESHOLD_PX,
  PORT_DROP_RADIUS,
  PORT_PRESS_RADIUS,
  WIRE_PRESS_TOLERANCE,
  editorTabFor,
  finishRetarget,
  finishWire,
  wheelZoomFactor,
} from './graph-canvas.logic';
import { MinimapView } from './minimap.service';

/** The gesture in progress between a press and its release. */
type Gesture =
  | { kind: 'wire'; from: string; anchor: Point }
  | { kind: 'retarget'; connectionId: string; source: string; anchor: Point }
  | { kind: 'box'; start: Point }
  | { kind: 'drag'; start: Point; origins: Map<string, NodePosition>; latest: Map<string, NodePosition> }
  | { kind: 'pan'; startX: number; startY: number; lastX: number; lastY: number; moved: boolean };

/**
 * The pointer on the canvas: wheel zoom, and the gestures from a press to its release (drawing a wire, moving a
 * wire's end, box select, dragging nodes, panning), hover feedback and the double click that opens a node's
 * editor. Pointer events arrive outside Angular's zone; what changes the editor's state runs inside it.
 */
@Injectable()
export class PointerInteraction {
  private readonly zone = inject(NgZone);
  private readonly store = inject(CANVAS_DOCUMENT_STORE);
  private readonly selection = inject(SelectionService);
  private readonly canvasState = inject(CanvasStateService);
  private readonly settings = inject(SettingsService);
  private readonly panels = inject(PanelLayoutService);
  private readonly toast = inject(ToastService);
  private readonly surface = inject(CanvasSurface);
  private readonly engine = this.surface.engine;
  private readonly menu = inject(CanvasContextMenu);
  private readonly minimap = inject(MinimapView);
  private gesture: Gesture | null = null;

  wheel(e: WheelEvent): void {
    e.preventDefault();
    this.engine.zoomAt(e.clientX, e.clientY, wheelZoomFactor(e.deltaY, this.settings.zoomSensitivity()));
  }

  down(e: PointerEvent): void {
    if (e.button !== 0) return;
    this.menu.close();
    const p = this.engine.screenToWorld(e.clientX, e.clientY);
    const sc = this.engine.scale;
    const port = this.engine.hitTestPort(p.x, p.y, PORT_PRESS_RADIUS / sc);
    if (port && port.port.side === 'out') {
      const anchor = { x: port.x, y: port.y };
      this.gesture = { kind: 'wire', from: port.port.id, anchor };
      this.engine.setPendingWire(anchor, p);
      return;
    }
    if (port && port.port.side === 'in') {
      const wire = this.store.graph().connections.find((c) => c.inputId === port.port.id);
      const anchor = wire ? this.engine.portPosition(wire.outputId) : null;
      if (wire && anchor) {
        this.gesture = { kind: 'retarget', connectionId: wire.id, source: wire.outputId, anchor };
        this.engine.setPendingWire(anchor, p);
        this.surface.setCursor('crosshair');
        return;
      }
    }
    const node = this.engine.hitTestNode(p.x, p.y);
    if (node) {
      this.zone.run(() => {
        if (!this.selection.selectedNodeIds().has(node.id)) this.selection.selectNode(node.id, e.shiftKey);
      });
      const ids = new Set(this.selection.selectedNodeIds());
      ids.add(node.id);
      const origins = new Map<string, NodePosition>();
      for (const n of this.engine.nodes) if (ids.has(n.id)) origins.set(n.id, { x: n.x, y: n.y });
      this.gesture = { kind: 'drag', start: p, origins, latest: new Map() };
      return;
    }
    const edge = this.engine.hitTestEdge(p.x, p.y, WIRE_PRESS_TOLERANCE / sc);
    if (edge) {
      this.zone.run(() => this.selection.selectConnection(edge.id));
      return;
    }
    if (e.shiftKey) {
      this.gesture = { kind: 'box', start: p };
      this.engine.setSelectionRect({ minX: p.x, minY: p.y, maxX: p.x, maxY: p.y });
      return;
    }
    this.gesture = { kind: 'pan', startX: e.clientX, startY: e.clientY, lastX: e.clientX, lastY: e.clientY, moved: false };
    this.surface.setCursor('grabbing');
  }

  /** A pointer move anywhere on the page: a gesture follows it, and over the canvas it hovers and lights up. */
  move(e: PointerEvent): void {
    if (this.minimap.dragging) return;
    const rect = this.surface.bounds();
    const sx = e.clientX - rect.left;
    const sy = e.clientY - rect.top;
    const p = this.engine.screenToWorld(e.clientX, e.clientY);
    const g = this.gesture;
    const onCanvas = this.surface.isCanvas(e.target);
    if (g?.kind === 'wire' || g?.kind === 'retarget') {
      this.engine.setPendingWire(g.anchor, p);
    } else if (g?.kind === 'box') {
      const r = boxOf(g.start, p);
      this.engine.setSelectionRect(r);
      this.engine.setSelection(new Set(this.engine.nodesInRect(r.minX, r.minY, r.maxX, r.maxY)));
    } else if (g?.kind === 'drag') {
      const dx = p.x - g.start.x;
      const dy = p.y - g.start.y;
      for (const [id, o] of g.origins) {
        const next = { x: o.x + dx, y: o.y + dy };
        g.latest.set(id, next);
        this.engine.moveNode(id, next.x, next.y);
      }
    } else if (g?.kind === 'pan') {
      this.engine.panBy(e.clientX - g.lastX, e.clientY - g.lastY);
      g.lastX = e.clientX;
      g.lastY = e.clientY;
      if (Math.hypot(e.clientX - g.startX, e.clientY - g.startY) >= PAN_CLICK_THRESHOLD_PX) g.moved = true;
    } else if (onCanvas) {
      this.hover(p);
    }
    if (onCanvas || g !== null) {
      this.surface.showSpotlight(sx, sy, !!this.engine.hitTestNode(p.x, p.y));
      this.engine.setCursor(sx, sy);
    }
  }

  leave(): void {
    this.surface.hideSpotlight();
    this.engine.setCursor(null);
    this.engine.setHoveredEdge(null);
  }

  /** A release anywhere on the page ends the gesture. */
  up(e: PointerEvent): void {
    const g = this.gesture;
    this.gesture = null;
    if (!g) return;
    const p = this.engine.screenToWorld(e.clientX, e.clientY);
    const target = this.engine.hitTestPort(p.x, p.y, PORT_DROP_RADIUS / this.engine.scale);
    this.zone.run(() => {
      switch (g.kind) {
        case 'wire': {
          this.engine.setPendingWire(null);
          const outcome = finishWire(this.store.graph(), g.from, target?.port.id ?? null);
          if (outcome.kind === 'reject') this.toast.warning(CONNECTION_REJECTED_TITLE, outcome.message);
          else if (outcome.kind === 'add') this.store.addConnection(outcome.outputId, outcome.inputId);
          break;
        }
        case 'retarget': {
          this.engine.setPendingWire(null);
          const outcome = finishRetarget(
            this.store.graph(),
            g.connectionId,
            g.source,
            target ? { id: target.port.id, side: target.port.side } : null,
          );
          if (outcome.kind === 'reject') this.toast.warning(CONNECTION_REJECTED_TITLE, outcome.message);
          else if (outcome.kind === 'replace') this.store.replaceGraph(outcome.graph);
          this.hover(p);
          break;
        }
        case 'box': {
          const r = boxOf(g.start, p);
          this.engine.setSelectionRect(null);
          this.selection.setNodes(this.engine.nodesInRect(r.minX, r.minY, r.maxX, r.maxY));
          this.engine.setSelection(this.selection.selectedNodeIds());
          break;
        }
        case 'drag': {
          if (g.latest.size === 0) break;
          const snap = this.canvasState.gridSnap();
          const positions = new Map<string, NodePosition>();
          for (const [id, pos] of g.latest) positions.set(id, snap ? this.canvasState.snapPosition(pos) : pos);
          this.selection.moveNodes(positions);
          // A move the store refused (read-only) or that snapped back leaves the boxes where the graph has them.
          for (const n of this.store.graph().nodes) if (positions.has(n.id)) this.engine.moveNode(n.id, n.position.x, n.position.y);
          break;
        }
        case 'pan':
          this.surface.setCursor('grab');
          if (!g.moved) this.selection.clear();
          break;
      }
    });
  }

  /** A double click on a node selects it and opens its editor tab. */
  doubleClick(e: MouseEvent): void {
    const p = this.engine.screenToWorld(e.clientX, e.clientY);
    const hit = this.engine.hitTestNode(p.x, p.y);
    const node = hit ? this.store.graph().nodes.find((n) => n.id === hit.id) : undefined;
    if (!node) return;
    this.selection.selectNode(node.id);
    this.panels.reveal(editorTabFor(node.kind));
  }

  /** The cursor and hovered wire for the pointer resting at a world point. */
  private hover(p: Point): void {
    const sc = this.engine.scale;
    const port = this.engine.hitTestPort(p.x, p.y, PORT_PRESS_RADIUS / sc);
    if (port?.port.side === 'out') {
      this.surface.setCursor('crosshair');
      this.engine.setHoveredEdge(null);
      return;
    }
    const edge = this.engine.hitTestEdge(p.x, p.y, WIRE_PRESS_TOLERANCE / sc);
    if (port?.port.side === 'in' && edge) {
      this.surface.setCursor('crosshair');
      this.engine.setHoveredEdge(edge.id);
      return;
    }
    if (edge) {
      this.surface.setCursor('default');
      this.engine.setHoveredEdge(edge.id);
      return;
    }
    this.engine.setHoveredEdge(null);
    this.surface.setCursor(this.engine.hitTestNode(p.x, p.y) ? 'move' : 'grab');
  }
}

function boxOf(a: Point, b: Point): Rect {
  return { minX: Math.min(a.x, b.x), minY: Math.min(a.y, b.y), maxX: Math.max(a.x, b.x), maxY: Math.max(a.y, b.y) };
}
