import type { EnvironmentProviders } from '@angular/core';
import { provideLazyDialog } from '../frame';

/** The deploy dialog of the active workflow, opened from the toolbar's Cloud button. */
export function provideCloudDialogs(): EnvironmentProviders {
  return provideLazyDialog(() => import('./cloud-dialog/cloud-dialog.component').then((m) => m.CloudDialog));
}
