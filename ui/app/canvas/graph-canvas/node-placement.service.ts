import { Injectable, effect, inject, untracked } from '@angular/core';
import { NODE_DRAG_MIME } from '../../workflow';
import { CanvasStateService } from '../canvas-state.service';
import { CANVAS_DOCUMENT_STORE } from '../document-store';
import { NodeDragService } from '../node-drag.service';
import type { Point } from '../renderer';
import { SelectionService } from '../selection.service';
import { CanvasSurface } from './canvas-surface.service';
import { clickAddPoint } from './graph-canvas.logic';

/**
 * Puts new nodes from the catalog on the canvas, snapped and selected: palette items dropped on it, palette items
 * clicked (near the view's centre), and the context menu's Add.
 */
@Injectable()
export class NodePlacement {
  private readonly store = inject(CANVAS_DOCUMENT_STORE);
  private readonly selection = inject(SelectionService);
  private readonly canvasState = inject(CanvasStateService);
  private readonly nodeDrag = inject(NodeDragService);
  private readonly surface = inject(CanvasSurface);
  /** A click made before this canvas existed is not replayed. */
  private handledAddNonce = this.nodeDrag.addRequest()?.nonce ?? null;

  constructor() {
    effect(() => {
      const request = this.nodeDrag.addRequest();
      if (!request || !this.surface.ready() || request.nonce === this.handledAddNonce) return;
      this.handledAddNonce = request.nonce;
      untracked(() => this.place(request.entryId, clickAddPoint(this.surface.viewCentre(), request.nonce)));
    });
  }

  /** Adds the catalog entry's node at the world point (snapped when the grid snaps) and selects it. */
  place(entryId: string, point: Point): void {
    const position = this.canvasState.gridSnap() ? this.canvasState.snapPosition(point) : { x: point.x, y: point.y };
    const node = this.store.addNodeFromCatalog(entryId, position);
    if (node) this.selection.selectNode(node.id);
  }

  dragOver(e: DragEvent): void {
    if (!this.acceptsDrag(e)) return;
    e.preventDefault();
    if (e.dataTransfer) e.dataTransfer.dropEffect = 'copy';
  }

  drop(e: DragEvent): void {
    if (!this.acceptsDrag(e)) return;
    e.preventDefault();
    const entryId = e.dataTransfer?.getData(NODE_DRAG_MIME) || this.nodeDrag.activeId();
    if (entryId) this.place(entryId, this.surface.engine.screenToWorld(e.clientX, e.clientY));
    this.nodeDrag.stop();
  }

  private acceptsDrag(e: DragEvent): boolean {
    return this.nodeDrag.activeId() !== null || (e.dataTransfer?.types ?? []).includes(NODE_DRAG_MIME);
  }
}
