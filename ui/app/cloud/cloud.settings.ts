import type { EnvironmentProviders } from '@angular/core';
import { provideSettingsSlot } from '../settings';
import { CloudSettings } from './cloud-settings/cloud-settings.component';
import { BackupSettings } from './backup-settings/backup-settings.component';
import { DeploymentsSettings } from './deployments-settings/deployments-settings.component';

/** The cloud's sections of the settings window's Cloud page. */
export function provideCloudSettings(): EnvironmentProviders[] {
  return [
    provideSettingsSlot('cloud-provider', CloudSettings),
    provideSettingsSlot('deployments', DeploymentsSettings),
    provideSettingsSlot('backup', BackupSettings),
  ];
}
