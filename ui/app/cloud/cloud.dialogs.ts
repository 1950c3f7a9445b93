import type { EnvironmentProviders } from '@angular/core';
import { provideDialog } from '../frame';
import { CloudDialog } from './cloud-dialog/cloud-dialog.component';

/** The deploy dialog of the active workflow, opened from the toolbar's Cloud button. */
export function provideCloudDialogs(): EnvironmentProviders {
  return provideDialog(CloudDialog);
}
