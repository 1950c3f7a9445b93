import { Injectable, InjectionToken, inject, makeEnvironmentProviders, type EnvironmentProviders, type Type } from '@angular/core';

/** The component shown in a side-panel tab's pane. */
export interface SidePanelPane {
  readonly tabId: string;
  readonly component: Type<unknown>;
}

export const SIDE_PANEL_PANES = new InjectionToken<readonly SidePanelPane[]>('SIDE_PANEL_PANES');

/** Registers the pane of one side-panel tab; it shows on whichever side the tab sits. */
export function provideSidePanel(tabId: string, component: Type<unknown>): EnvironmentProviders {
  return makeEnvironmentProviders([{ provide: SIDE_PANEL_PANES, multi: true, useValue: { tabId, component } }]);
}

/** Tab id → pane component. A tab without a pane shows its icon and label until its subsystem is built. */
@Injectable({ providedIn: 'root' })
export class SidePanelRegistry {
  private readonly panes = new Map<string, Type<unknown>>();

  constructor() {
    for (const pane of inject(SIDE_PANEL_PANES, { optional: true }) ?? []) {
      if (this.panes.has(pane.tabId)) throw new Error(`The side-panel tab "${pane.tabId}" has two panes.`);
      this.panes.set(pane.tabId, pane.component);
    }
  }

  paneFor(tabId: string): Type<unknown> | null {
    return this.panes.get(tabId) ?? null;
  }
}
