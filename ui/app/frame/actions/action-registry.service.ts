import { Injectable, InjectionToken, inject, makeEnvironmentProviders, signal, type EnvironmentProviders } from '@angular/core';
import type { ShortcutAction } from '../toolbar/shortcuts.logic';
import { actionForKey, addActions, barButtons, menuEntries } from './action-table.logic';
import type { ActionPlace, AnyAppAction, AppAction, BarButton, BarPlace, MenuEntry } from './action.types';

/** Builds one feature's actions in an injection context, so it can `inject()` the services they call. */
export type ActionSource = () => readonly AnyAppAction[];

export const ACTION_SOURCES = new InjectionToken<readonly ActionSource[]>('ACTION_SOURCES');

/**
 * Adds a feature's actions to the registry. The source runs when the registry is first used (when the
 * toolbar is drawn), not at start-up, so the services it injects are created when they were before.
 */
export function provideActions(source: ActionSource): EnvironmentProviders {
  return makeEnvironmentProviders([{ provide: ACTION_SOURCES, multi: true, useValue: source }]);
}

/** Whether a neighbour service is built: a placeholder says `available: false`. */
export function isBuilt(service: object): boolean {
  return (service as { available?: boolean }).available !== false;
}

/** Every action the features registered; the toolbar's menus and buttons, the shortcuts and the tab menus read it. */
@Injectable({ providedIn: 'root' })
export class ActionRegistry {
  private readonly table = signal<readonly AnyAppAction[]>([]);
  readonly actions = this.table.asReadonly();

  constructor() {
    for (const source of inject(ACTION_SOURCES, { optional: true }) ?? []) this.register(source());
  }

  /** Adds actions; an id or key that is taken already throws. */
  register(actions: readonly AnyAppAction[]): void {
    this.table.update((table) => addActions(table, actions));
  }

  /** The entries drawn at a place; the tab places take the tab as target. */
  entries(place: ActionPlace, target?: unknown): MenuEntry[] {
    return menuEntries(this.table(), place, target);
  }

  bar(place: BarPlace): BarButton[][] {
    return barButtons(this.table(), place);
  }

  forKey(key: ShortcutAction): AppAction | null {
    return actionForKey(this.table(), key);
  }
}
