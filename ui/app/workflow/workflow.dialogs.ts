import type { EnvironmentProviders } from '@angular/core';
import { provideLazyDialog } from '../frame';

/** The version history of a saved workflow, opened from File > Version History and the library's cards. */
export function provideWorkflowDialogs(): EnvironmentProviders {
  return provideLazyDialog(() => import('./version-history/version-history-dialog.component').then((m) => m.VersionHistoryDialog));
}
