import type { EnvironmentProviders } from '@angular/core';
import { provideSettingsSlot } from '..';
import { PrivacySettings } from './privacy-settings/privacy-settings.component';

/** The Privacy page of the settings window. */
export function providePrivacySettings(): EnvironmentProviders {
  return provideSettingsSlot('privacy', PrivacySettings);
}
