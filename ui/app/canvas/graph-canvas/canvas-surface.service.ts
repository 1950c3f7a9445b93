import { Injectable, NgZone, inject, signal } from '@angular/core';
import { CanvasEngine } from '../canvas-engine';
import { CanvasStateService } from '../canvas-state.service';
import type { Point } from '../renderer';
import { SelectionService } from '../selection.service';
import { FramePlacement } from './frame-placement.service';

/**
 * One canvas's engine on its element: attaching it, the zoom shown in the toolbar, the view remembered per
 * document, fitting into the free area, and what the pointer shows on the element (cursor and spotlight).
 */
@Injectable()
export class CanvasSurface {
  private readonly zone = inject(NgZone);
  private readonly canvasState = inject(CanvasStateService);
  private readonly selection = inject(SelectionService);
  private readonly placement = inject(FramePlacement);

  readonly engine = new CanvasEngine();
  private canvas: HTMLCanvasElement | null = null;
  private host: HTMLElement | null = null;
  private readonly attached = signal(false);
  /** Set once the engine draws on the element; the scene and palette requests wait for it. */
  readonly ready = this.attached.asReadonly();

  constructor() {
    this.engine.onScaleChange = (sc) => this.zone.run(() => this.canvasState.zoomScale.set(Math.round(sc * 100)));
  }

  /** Puts the engine on the element and restores the view remembered under `viewKey` (or fits the nodes). */
  attach(canvas: HTMLCanvasElement, host: HTMLElement, viewKey: string): void {
    this.canvas = canvas;
    this.host = host;
    this.engine.attach(canvas);
    this.engine.setSelection(this.selection.selectedNodeIds());
    this.attached.set(true);
    // The scene effect runs before the first frame; the viewport is restored after it.
    queueMicrotask(() => {
      const saved = this.canvasState.getCanvasTransform(viewKey);
      if (saved) this.engine.setTransform(saved.sc, saved.ox, saved.oy);
      else this.fit();
    });
  }

  /** Remembers the view under `viewKey` and takes the engine off the element. */
  detach(viewKey: string): void {
    if (this.ready()) this.canvasState.saveCanvasTransform(viewKey, this.engine.viewport);
    this.engine.detach();
  }

  /** Fits all nodes at 90 % into the part of the canvas the frame leaves free. */
  fit(): void {
    this.engine.fit(0.9, this.placement.freeInset());
  }

  /** The canvas element's box on the page. */
  bounds(): DOMRect {
    if (!this.canvas) throw new Error('the canvas is not attached');
    return this.canvas.getBoundingClientRect();
  }

  /** The world point at the centre of the canvas. */
  viewCentre(): Point {
    const r = this.bounds();
    return this.engine.screenToWorld(r.left + r.width / 2, r.top + r.height / 2);
  }

  isCanvas(target: EventTarget | null): boolean {
    return target !== null && target === this.canvas;
  }

  setCursor(cursor: string): void {
    const canvas = this.canvas;
    if (canvas && canvas.style.cursor !== cursor) canvas.style.cursor = cursor;
  }

  /** Moves the spotlight to a point on the canvas; it dims the grid there unless a node is under the pointer. */
  showSpotlight(sx: number, sy: number, overNode: boolean): void {
    const style = this.host?.style;
    if (!style) return;
    style.setProperty('--x', `${sx}px`);
    style.setProperty('--y', `${sy}px`);
    style.setProperty('--spotlight-opacity', '1');
    style.setProperty('--spotlight-node-dim', overNode ? '0' : '1');
  }

  hideSpotlight(): void {
    this.host?.style.setProperty('--spotlight-opacity', '0');
  }
}
