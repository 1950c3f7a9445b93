import { NgComponentOutlet } from '@angular/common';
import {
  ChangeDetectionStrategy,
  Component,
  InjectionToken,
  inject,
  makeEnvironmentProviders,
  type EnvironmentProviders,
  type Type,
} from '@angular/core';

export const APP_DIALOGS = new InjectionToken<readonly Type<unknown>[]>('APP_DIALOGS');

/** Adds a feature's dialog to the workspace. The dialog reads its own state and draws nothing while closed. */
export function provideDialog(component: Type<unknown>): EnvironmentProviders {
  return makeEnvironmentProviders([{ provide: APP_DIALOGS, multi: true, useValue: component }]);
}

/** Where the root places the features' dialogs, in registration order. */
@Component({
  selector: 'app-dialogs',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [NgComponentOutlet],
  template: `
    @for (dialog of dialogs; track dialog) {
      <ng-container *ngComponentOutlet="dialog" />
    }
  `,
})
export class DialogOutlet {
  readonly dialogs = inject(APP_DIALOGS, { optional: true }) ?? [];
}
