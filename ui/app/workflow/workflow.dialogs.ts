import type { EnvironmentProviders } from '@angular/core';
import { provideDialog } from '../frame';
import { VersionHistoryDialog } from './version-history/version-history-dialog.component';

/** The version history of a saved workflow, opened from File > Version History and the library's cards. */
export function provideWorkflowDialogs(): EnvironmentProviders {
  return provideDialog(VersionHistoryDialog);
}
