import type { EnvironmentProviders } from '@angular/core';
import { provideSettingsSlot } from '../settings';
import { LibraryExportSettings } from './library-export-settings/library-export-settings.component';

/** The library export's section of the settings window's Cloud page. */
export function provideLibraryExportSettings(): EnvironmentProviders {
  return provideSettingsSlot('library-export', LibraryExportSettings);
}
