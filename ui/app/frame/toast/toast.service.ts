import { Injectable, signal } from '@angular/core';

export type ToastSeverity = 'success' | 'warning' | 'error';

export interface ToastAction {
  label: string;
  onClick: () => void;
}

export interface ToastEntry {
  id: number;
  summary: string;
  detail?: string;
  severity: ToastSeverity;
  /** Milliseconds until it removes itself; 0 = stays until dismissed. */
  life: number;
  action?: ToastAction;
}

export interface ToastOptions {
  summary: string;
  detail?: string;
  severity?: ToastSeverity;
  life?: number;
  action?: ToastAction;
}

/** How long a success notice stays. */
export const SUCCESS_TOAST_LIFE_MS = 3000;

/** Short notices shown in the bottom-right corner; nothing is persisted. */
@Injectable({ providedIn: 'root' })
export class ToastService {
  private nextId = 0;
  private readonly timers = new Map<number, ReturnType<typeof setTimeout>>();
  private readonly state = signal<readonly ToastEntry[]>([]);

  /** Shown toasts, oldest first. */
  readonly entries = this.state.asReadonly();

  show(options: ToastOptions): number {
    const severity = options.severity ?? 'success';
    const life = options.life ?? (severity === 'success' ? SUCCESS_TOAST_LIFE_MS : 0);
    const entry: ToastEntry = { id: this.nextId++, summary: options.summary, severity, life };
    if (options.detail !== undefined) entry.detail = options.detail;
    if (options.action) entry.action = options.action;
    this.state.update((list) => [...list, entry]);
    if (life > 0) {
      this.timers.set(
        entry.id,
        setTimeout(() => this.dismiss(entry.id), life),
      );
    }
    return entry.id;
  }

  success(summary: string, detail?: string): number {
    return this.show({ summary, detail, severity: 'success' });
  }

  warning(summary: string, detail?: string, action?: ToastAction): number {
    return this.show({ summary, detail, severity: 'warning', action });
  }

  error(summary: string, detail?: string, action?: ToastAction): number {
    return this.show({ summary, detail, severity: 'error', action });
  }

  dismiss(id: number): void {
    const timer = this.timers.get(id);
    if (timer !== undefined) {
      clearTimeout(timer);
      this.timers.delete(id);
    }
    if (this.state().some((entry) => entry.id === id)) {
      this.state.update((list) => list.filter((entry) => entry.id !== id));
    }
  }

  clear(): void {
    for (const timer of this.timers.values()) clearTimeout(timer);
    this.timers.clear();
    this.state.set([]);
  }
}
