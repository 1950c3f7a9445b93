import { Injectable, effect, signal } from '@angular/core';
import { loadLayout, saveLayout } from '../settings';

export type RunPhase =
  | 'idle'
  | 'starting'
  | 'running'
  | 'paused'
  | 'waiting-approval'
  | 'waiting-event'
  | 'waiting-input'
  | 'completed'
  | 'failed'
  | 'stopped';

/** Placeholder until the console lands: the run phase and whether the console dock is closed. */
@Injectable({ providedIn: 'root' })
export class TerminalService {
  readonly available: boolean = false;
  private readonly phaseState = signal<RunPhase>('idle');
  readonly phase = this.phaseState.asReadonly();
  readonly collapsed = signal(loadLayout('terminalCollapsed', true, (v): v is boolean => typeof v === 'boolean'));

  constructor() {
    effect(() => saveLayout('terminalCollapsed', this.collapsed()));
  }

  toggle(): void {
    this.collapsed.update((c) => !c);
  }

  open(): void {
    this.collapsed.set(false);
  }
}
