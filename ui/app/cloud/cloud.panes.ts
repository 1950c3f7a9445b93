import type { EnvironmentProviders } from '@angular/core';
import { provideSidePanel } from '../frame';
import { PortalPanel } from './portal-panel/portal-panel.component';

/** The Portal tab shows the active workflow's visitor portal. */
export function provideCloudPanes(): EnvironmentProviders {
  return provideSidePanel('portal', PortalPanel);
}
