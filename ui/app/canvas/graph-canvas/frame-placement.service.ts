import { Injectable, computed, inject, untracked } from '@angular/core';
import { PanelLayoutService } from '../../frame';
import { CanvasStateService } from '../canvas-state.service';
import type { Inset } from '../viewport';
import { CANVAS_CONSOLE_DOCK } from './canvas-inputs';
import { boxHintPlacement, minimapPlacement, visibleInset, type FrameLayout } from './graph-canvas.logic';

/** Where the canvas's floating parts sit among the side panels, the toolbar and the console, and the area left free. */
@Injectable()
export class FramePlacement {
  private readonly panels = inject(PanelLayoutService);
  private readonly terminal = inject(CANVAS_CONSOLE_DOCK);
  private readonly canvasState = inject(CanvasStateService);

  readonly frameLayout = computed<FrameLayout>(() => ({
    leftWidth: this.panels.leftWidth(),
    // A side without shown tabs takes no room either.
    leftCollapsed: this.panels.collapsedLeft() || this.panels.leftTabs().length === 0,
    rightWidth: this.panels.rightWidth(),
    rightCollapsed: this.panels.collapsedRight() || this.panels.rightTabs().length === 0,
    consoleHeight: this.terminal.height(),
    consoleCollapsed: this.terminal.collapsed(),
  }));
  readonly minimapStyle = computed(() => minimapPlacement(this.canvasState.minimapAnchor(), this.frameLayout()));
  readonly hintStyle = computed(() => boxHintPlacement(this.frameLayout()));

  /** The part of the canvas the frame leaves free, read without tracking (for fitting). */
  freeInset(): Inset {
    return visibleInset(untracked(() => this.frameLayout()));
  }
}
