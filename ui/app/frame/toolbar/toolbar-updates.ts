import { InjectionToken, signal, type Signal } from '@angular/core';

/** What the toolbar's update button reads and calls; the root binds it to the update service. */
export interface ToolbarUpdates {
  readonly badgeVisible: Signal<boolean>;
  readonly readyToRestart: Signal<boolean>;
  readonly downloading: Signal<boolean>;
  /** 0 to 1. */
  readonly progress: Signal<number>;
  readonly available: Signal<{ version: string } | null>;
  updateNow(): Promise<void>;
}

/** Without a binding (tests of the frame alone) no update is known and no button shows. */
export const TOOLBAR_UPDATES = new InjectionToken<ToolbarUpdates>('TOOLBAR_UPDATES', {
  providedIn: 'root',
  factory: () => ({
    badgeVisible: signal(false),
    readyToRestart: signal(false),
    downloading: signal(false),
    progress: signal(0),
    available: signal(null),
    updateNow: async () => undefined,
  }),
});
