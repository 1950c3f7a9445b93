import { makeEnvironmentProviders, type EnvironmentProviders } from '@angular/core';
import { provideActions, type AnyAppAction } from '../../frame';
import { provideSettingsSlot } from '../settings-workspace';
import { NotificationBell } from './notification-bell.component';
import { NotificationSettings } from './notification-settings.component';

/** The bell in the toolbar, in its own group after the grid switch, and the muting section of the Cloud page. */
export function provideNotifications(): EnvironmentProviders {
  return makeEnvironmentProviders([
    provideActions((): AnyAppAction[] => [
      {
        id: 'settings.notifications',
        label: 'Notifications',
        component: NotificationBell,
        placements: [{ place: 'toolbar-end', group: 30, order: 10 }],
      },
    ]),
    provideSettingsSlot('notifications', NotificationSettings),
  ]);
}
