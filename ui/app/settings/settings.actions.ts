import { inject, type EnvironmentProviders } from '@angular/core';
import { SettingsDialogService, provideActions, type AnyAppAction } from '../frame';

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
        // The settings window itself is not built yet (only its dialog state is); Ctrl+, still opens that state.
        available: false,
        run: () => settingsDialog.open(),
        placements: [{ place: 'preferences', group: 10, order: 10 }],
      },
    ];
  });
}
