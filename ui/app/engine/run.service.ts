import { Injectable, computed, inject, signal } from '@angular/core';
import { TerminalService } from './terminal.service';

const RUNNING_PHASES = ['starting', 'running', 'paused', 'waiting-approval', 'waiting-event', 'waiting-input'];

/** Placeholder until the run controller lands: no run can start, so every control stays idle. */
@Injectable({ providedIn: 'root' })
export class RunService {
  readonly available: boolean = false;
  private readonly terminal = inject(TerminalService);
  readonly running = computed(() => RUNNING_PHASES.includes(this.terminal.phase()));
  readonly paused = computed(() => this.terminal.phase() === 'paused');
  readonly canReset = computed(() => ['completed', 'failed', 'stopped'].includes(this.terminal.phase()));
  readonly focusRunId = signal<string | null>(null);
  deployedRunLauncher: ((input: string) => Promise<void> | void) | null = null;
  start(): void {}
  stop(): void {}
  pauseOrResume(): void {}
  step(): void {}
  reset(): void {}
}
