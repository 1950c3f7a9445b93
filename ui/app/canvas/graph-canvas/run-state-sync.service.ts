import { Injectable, effect, inject } from '@angular/core';
import { CANVAS_RUN_VIEW } from './canvas-inputs';
import { CanvasSurface } from './canvas-surface.service';

/** Hands the run's visuals to the engine: node states, active wires, wire labels and breakpoints. */
@Injectable()
export class RunStateSync {
  private readonly engine = inject(CanvasSurface).engine;
  private readonly run = inject(CANVAS_RUN_VIEW);

  constructor() {
    effect(() => this.engine.setNodeStates(this.run.nodeStates()));
    effect(() => this.engine.setActiveEdges(this.run.activeEdges()));
    effect(() => this.engine.setEdgeLabels(this.run.edgeLabels()));
    effect(() => this.engine.setBreakpoints(this.run.breakpoints()));
  }
}
