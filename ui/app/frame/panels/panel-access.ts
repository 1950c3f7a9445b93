import { InjectionToken } from '@angular/core';
import type { PanelAccessLevel } from './panel-layout.logic';

/** The user's access level as the panel layout reads it; the root binds the cloud's capability service. */
export interface PanelAccess {
  /** True when the current level includes `level` (an absent level counts as the lowest). */
  allows(level?: PanelAccessLevel | null): boolean;
}

/** Every tab is allowed until the root binds the access level (and in tests that do not look at levels). */
export const PANEL_ACCESS = new InjectionToken<PanelAccess>('PANEL_ACCESS', {
  providedIn: 'root',
  factory: () => ({ allows: () => true }),
});
