/** Thrown wherever a stopped run is waiting; never retried, routed or reported as a node failure. */
export class RunStoppedError extends Error {
  override readonly name = 'RunStoppedError';
  constructor() {
    super('Run stopped by user.');
  }
}

export function isRunStopped(error: unknown): boolean {
  return error instanceof RunStoppedError || (error instanceof Error && error.name === 'RunStoppedError');
}

export type GateState = 'running' | 'paused' | 'stopped';

/** The run's control point: pause, single step, stop and breakpoints; also the clock for back-off sleeps. */
export class RunGate {
  private current: GateState = 'running';
  private stepBudget = 0;
  private waiters = new Set<() => void>();
  readonly breakpoints = new Set<string>();
  onPauseChange: ((paused: boolean, nodeId?: string) => void) | undefined;

  get state(): GateState {
    return this.current;
  }
  get paused(): boolean {
    return this.current === 'paused';
  }
  get stopped(): boolean {
    return this.current === 'stopped';
  }

  async checkpoint(nodeId: string): Promise<void> {
    if (this.current === 'stopped') throw new RunStoppedError();
    if (this.current === 'running' && this.breakpoints.has(nodeId)) {
      this.current = 'paused';
      this.onPauseChange?.(true, nodeId);
    }
    while (this.current === 'paused') {
      if (this.stepBudget > 0) {
        this.stepBudget -= 1;
        return;
      }
      await this.wait();
      if (this.stopped) throw new RunStoppedError();
    }
    if (this.stopped) throw new RunStoppedError();
  }

  pause(): void {
    if (this.current !== 'running') return;
    this.current = 'paused';
    this.onPauseChange?.(true);
  }

  resume(): void {
    if (this.current !== 'paused') return;
    this.current = 'running';
    this.stepBudget = 0;
    this.onPauseChange?.(false);
    this.wakeAll();
  }

  step(): void {
    if (this.current !== 'paused') return;
    this.stepBudget += 1;
    this.wakeAll();
  }

  stop(): void {
    if (this.current === 'stopped') return;
    this.current = 'stopped';
    this.wakeAll();
  }

  /** Calls `listener` once when the run is stopped (at once when it already is); returns the unsubscribe. */
  onStop(listener: () => void): () => void {
    if (this.stopped) {
      listener();
      return () => undefined;
    }
    const wake = () => {
      if (!this.stopped) return;
      this.waiters.delete(wake);
      listener();
    };
    this.waiters.add(wake);
    return () => this.waiters.delete(wake);
  }

  /** Sleeps `ms` of wall time; a stop ends it at once, a resume or step does not shorten it. */
  async sleep(ms: number): Promise<void> {
    const deadline = Date.now() + ms;
    while (!this.stopped) {
      const remaining = deadline - Date.now();
      if (remaining <= 0) return;
      await new Promise<void>((done) => {
        let timer: ReturnType<typeof setTimeout> | undefined;
        const wake = () => {
          clearTimeout(timer);
          this.waiters.delete(wake);
          done();
        };
        timer = setTimeout(wake, remaining);
        this.waiters.add(wake);
      });
    }
    throw new RunStoppedError();
  }

  /** Resolves when the gate next changes (stop, resume or step). */
  private wait(): Promise<void> {
    return new Promise((done) => {
      const wake = () => {
        this.waiters.delete(wake);
        done();
      };
      this.waiters.add(wake);
    });
  }

  private wakeAll(): void {
    for (const wake of [...this.waiters]) wake();
  }
}
