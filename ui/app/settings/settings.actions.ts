import { inject, makeEnvironmentProviders, type EnvironmentProviders } from '@angular/core';
import { SettingsDialogService, provideActions, provideDialog, provideLazyDialog, type AnyAppAction } from '../frame';
import { OnboardingDialog } from './onboarding/onboarding-dialog.component';

/** File > Preferences and its Settings entry. */
export function provideSettingsActions(): EnvironmentProviders {
  return provideActions((): AnyAppAction[] => {
    const settingsDialog = inject(SettingsDialogService);
    return [
      {
        id: 'settings.preferences',
        label: 'Preferences',
        icon: 'ti ti-adjustments',
        submenu: 'preferences',
        placements: [{ place: 'file', group: 40, order: 10 }],
      },
      {
        id: 'settings.open',
        label: 'Settings',
        icon: 'ti ti-settings',
        shortcut: 'Ctrl+,',
        key: 'openSettings',
        run: () => settingsDialog.open(),
        placements: [{ place: 'preferences', group: 10, order: 10 }],
      },
    ];
  });
}

/**
 * The settings window and, above it, the first-run wizard in the workspace's dialogs (both live as long as the page).
 * The wizard is part of a new profile's first screen; the settings window loads after it.
 */
export function provideSettingsDialog(): EnvironmentProviders {
  return makeEnvironmentProviders([
    provideLazyDialog(() => import('./settings-dialog/settings-dialog.component').then((m) => m.SettingsDialog)),
    provideDialog(OnboardingDialog),
  ]);
}
