import { Injectable, NgZone, inject, signal } from '@angular/core';
import { CANVAS_DOCUMENT_STORE } from '../document-store';
import { SelectionService } from '../selection.service';
import { CANVAS_RUN_VIEW } from './canvas-inputs';
import { CanvasContextMenu } from './context-menu.service';
import { isEditingTarget } from './graph-canvas.logic';

/** The canvas's keys: Shift shows the box-select hint, Escape closes the menu, Delete and Backspace delete. */
@Injectable()
export class CanvasKeys {
  private readonly zone = inject(NgZone);
  private readonly store = inject(CANVAS_DOCUMENT_STORE);
  private readonly selection = inject(SelectionService);
  private readonly run = inject(CANVAS_RUN_VIEW);
  private readonly menu = inject(CanvasContextMenu);
  private readonly shift = signal(false);

  /** Whether Shift is held (the box-select hint shows). */
  readonly shiftHeld = this.shift.asReadonly();

  /** A key pressed anywhere on the page (outside Angular's zone). */
  keyDown(e: KeyboardEvent): void {
    if (e.key === 'Shift') {
      if (!this.shift()) this.zone.run(() => this.shift.set(true));
      return;
    }
    if (e.key === 'Escape' && this.menu.shown()) {
      this.zone.run(() => this.menu.close());
      return;
    }
    if (e.key !== 'Delete' && e.key !== 'Backspace') return;
    if (isEditingTarget(e.target as HTMLElement | null) || isEditingTarget(document.activeElement as HTMLElement | null)) return;
    const nodes = this.selection.selectedNodeIds();
    const connections = this.selection.selectedConnectionIds();
    if (nodes.size === 0 && connections.size === 0) return;
    e.preventDefault();
    this.zone.run(() => this.deleteSelection());
  }

  keyUp(e: KeyboardEvent): void {
    if (e.key === 'Shift') this.zone.run(() => this.shift.set(false));
  }

  /** The window lost the focus: a held Shift is never seen released. */
  windowBlurred(): void {
    this.zone.run(() => this.shift.set(false));
  }

  /** Connections when connections are selected, else the selected nodes with their wires. */
  deleteSelection(): void {
    const connections = this.selection.selectedConnectionIds();
    if (connections.size > 0) {
      for (const id of connections) this.store.removeConnection(id);
    } else {
      for (const id of this.selection.selectedNodeIds()) {
        this.store.removeNode(id);
        this.run.clearThinking(id);
      }
    }
    this.selection.clear();
  }
}
