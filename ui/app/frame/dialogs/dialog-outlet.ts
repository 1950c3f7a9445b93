import { NgComponentOutlet } from '@angular/common';
import {
  ChangeDetectionStrategy,
  Component,
  InjectionToken,
  afterNextRender,
  inject,
  makeEnvironmentProviders,
  signal,
  type EnvironmentProviders,
  type Type,
} from '@angular/core';

/** A dialog whose code is fetched after the workspace's first render. */
export interface LazyDialog {
  load: () => Promise<Type<unknown>>;
}

export const APP_DIALOGS = new InjectionToken<readonly (Type<unknown> | LazyDialog)[]>('APP_DIALOGS');

/** Adds a feature's dialog to the workspace. The dialog reads its own state and draws nothing while closed. */
export function provideDialog(component: Type<unknown>): EnvironmentProviders {
  return makeEnvironmentProviders([{ provide: APP_DIALOGS, multi: true, useValue: component }]);
}

/**
 * The same for a dialog the first screen never shows: its code (and what only it uses) stays out of the start-up
 * bundle and loads once the workspace has rendered. It opens by its own state all the same once loaded.
 */
export function provideLazyDialog(load: () => Promise<Type<unknown>>): EnvironmentProviders {
  const entry: LazyDialog = { load };
  return makeEnvironmentProviders([{ provide: APP_DIALOGS, multi: true, useValue: entry }]);
}

/** Where the root places the features' dialogs, in registration order. */
@Component({
  selector: 'app-dialogs',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [NgComponentOutlet],
  template: `
    @for (dialog of dialogs(); track $index) {
      @if (dialog) {
        <ng-container *ngComponentOutlet="dialog" />
      }
    }
  `,
})
export class DialogOutlet {
  private readonly entries = inject(APP_DIALOGS, { optional: true }) ?? [];
  /** Each registered dialog in its place; a lazy one is null until its code has loaded. */
  readonly dialogs = signal<readonly (Type<unknown> | null)[]>(this.entries.map((entry) => (typeof entry === 'function' ? entry : null)));

  constructor() {
    afterNextRender(() => {
      this.entries.forEach((entry, index) => {
        if (typeof entry === 'function') return;
        entry.load().then(
          (component) => this.dialogs.update((list) => list.map((known, at) => (at === index ? component : known))),
          (error: unknown) => console.error(error),
        );
      });
    });
  }
}
