import { Injectable, inject } from '@angular/core';
import { CanvasSurface } from './canvas-surface.service';
import { MINIMAP_HEIGHT, MINIMAP_WIDTH } from './graph-canvas.logic';

/** The minimap canvas: drawn after every frame, and pressed or dragged to move the main view there. */
@Injectable()
export class MinimapView {
  private readonly engine = inject(CanvasSurface).engine;
  private navigating = false;

  /** Whether a press on the minimap is being dragged (the main canvas ignores that pointer meanwhile). */
  get dragging(): boolean {
    return this.navigating;
  }

  /** Draws the minimap into its element, sized for the pixel ratio (at most 2). */
  draw(el: HTMLCanvasElement | undefined): void {
    if (!el) return;
    const dpr = Math.min(window.devicePixelRatio || 1, 2);
    const w = Math.round(MINIMAP_WIDTH * dpr);
    const h = Math.round(MINIMAP_HEIGHT * dpr);
    if (el.width !== w) el.width = w;
    if (el.height !== h) el.height = h;
    const ctx = el.getContext('2d');
    if (!ctx) return;
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    this.engine.drawMinimap(ctx, MINIMAP_WIDTH, MINIMAP_HEIGHT);
  }

  press(e: PointerEvent): void {
    e.stopPropagation();
    const el = e.currentTarget as HTMLCanvasElement;
    el.setPointerCapture?.(e.pointerId);
    this.navigating = true;
    this.navigate(e, el);
  }

  move(e: PointerEvent): void {
    if (this.navigating) this.navigate(e, e.currentTarget as HTMLCanvasElement);
  }

  release(e: PointerEvent): void {
    this.navigating = false;
    (e.currentTarget as HTMLCanvasElement).releasePointerCapture?.(e.pointerId);
  }

  private navigate(e: PointerEvent, el: HTMLCanvasElement): void {
    const r = el.getBoundingClientRect();
    this.engine.navigateFromMinimap(e.clientX - r.left, e.clientY - r.top, MINIMAP_WIDTH, MINIMAP_HEIGHT);
  }
}
