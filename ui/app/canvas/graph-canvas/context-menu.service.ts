import { Injectable, computed, inject, signal } from '@angular/core';
import { NOT_AVAILABLE } from '../../frame';
import { CANVAS_DOCUMENT_STORE } from '../document-store';
import { ExtractService } from '../extract.service';
import type { Point } from '../renderer';
import { SelectionService } from '../selection.service';
import { CANVAS_RUN_VIEW } from './canvas-inputs';
import { CanvasSurface } from './canvas-surface.service';
import { canvasMenuItems, type MenuItem } from './graph-canvas.logic';
import { NodePlacement } from './node-placement.service';

/** The canvas's context menu: where it opens, which sub-menus are open, and what its items do. */
@Injectable()
export class CanvasContextMenu {
  private readonly store = inject(CANVAS_DOCUMENT_STORE);
  private readonly selection = inject(SelectionService);
  private readonly extract = inject(ExtractService);
  private readonly run = inject(CANVAS_RUN_VIEW);
  private readonly surface = inject(CanvasSurface);
  private readonly placement = inject(NodePlacement);

  private readonly menu = signal<{ x: number; y: number; nodeId: string | null } | null>(null);
  private readonly submenus = signal<readonly string[]>([]);
  /** The world point the menu was opened at, where Add puts the node. */
  private contextPoint: Point | null = null;

  /** The open menu's client position and the node it was opened on; null while closed. */
  readonly shown = this.menu.asReadonly();
  /** The open sub-menu's item id at each depth. */
  readonly openSubmenus = this.submenus.asReadonly();
  readonly items = computed<MenuItem[]>(() => {
    const m = this.menu();
    if (!m) return [];
    return canvasMenuItems({
      nodeId: m.nodeId,
      readOnly: this.store.activeReadOnly(),
      hasBreakpoint: m.nodeId !== null && this.run.breakpoints().has(m.nodeId),
      breakpointsAvailable: this.run.toggleBreakpoint !== null,
      unavailableTitle: NOT_AVAILABLE,
    });
  });

  /** Opens the menu at a client point, for the node there if any. */
  openAt(clientX: number, clientY: number): void {
    const engine = this.surface.engine;
    const p = engine.screenToWorld(clientX, clientY);
    this.contextPoint = p;
    const node = engine.hitTestNode(p.x, p.y);
    this.submenus.set([]);
    this.menu.set({ x: clientX, y: clientY, nodeId: node?.id ?? null });
  }

  close(): void {
    if (this.menu()) this.menu.set(null);
    if (this.submenus().length) this.submenus.set([]);
  }

  /** Opens the sub-menu of `item` at `depth`, closing deeper ones. */
  openSubmenu(item: MenuItem, depth: number): void {
    if (item.disabled || !item.items) {
      this.submenus.set(this.submenus().slice(0, depth));
      return;
    }
    this.submenus.set([...this.submenus().slice(0, depth), item.id]);
  }

  choose(item: MenuItem, depth: number): void {
    if (item.disabled || item.separator) return;
    if (item.items) {
      this.openSubmenu(item, depth);
      return;
    }
    const nodeId = this.menu()?.nodeId ?? null;
    const point = this.contextPoint ?? this.surface.viewCentre();
    this.close();
    if (item.entryId) {
      this.placement.place(item.entryId, point);
      return;
    }
    switch (item.id) {
      case 'breakpoint':
        if (nodeId) this.run.toggleBreakpoint?.(nodeId);
        break;
      case 'extract':
        if (nodeId) void this.extract.extractFrom(nodeId);
        break;
      case 'delete':
        if (nodeId) {
          this.store.removeNode(nodeId);
          this.selection.clear();
        }
        break;
      case 'arrange':
        this.selection.arrangeNodes();
        break;
    }
  }
}
