import { Injectable, inject, signal } from '@angular/core';
import { DesktopBridgeService, PreferenceStore } from '../../shell';

/** Layout key that marks the first-run wizard as finished (skipped, completed or handed over to the key page). */
export const FIRST_RUN_DONE_KEY = 'firstRunDone';

/** Whether the first-run wizard is on screen, whether it was ever finished, and when it opens by itself. */
@Injectable({ providedIn: 'root' })
export class OnboardingService {
  private readonly preferences = inject(PreferenceStore);
  private readonly desktopBridge = inject(DesktopBridgeService);
  private readonly shown = signal(false);
  private readonly done = signal(this.preferences.load(FIRST_RUN_DONE_KEY, false));
  readonly visible = this.shown.asReadonly();
  readonly completed = this.done.asReadonly();

  open(): void {
    this.shown.set(true);
  }

  /** Closes the wizard for good: it never opens by itself again. */
  finish(): void {
    this.shown.set(false);
    this.done.set(true);
    this.preferences.save(FIRST_RUN_DONE_KEY, true);
  }

  /** A desktop start opens the wizard until it was finished once; a plain browser page never does. */
  maybeAutoOpen(): void {
    if (this.desktopBridge.isDesktop && !this.done()) this.open();
  }
}
