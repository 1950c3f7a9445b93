import { inject, makeEnvironmentProviders, provideAppInitializer, type EnvironmentProviders } from '@angular/core';
import { provideLazyDialog, provideSidePanel } from '../frame';
import { ConnectionsPanel } from './connections-panel/connections-panel.component';
import { ConnectorService } from './connector.service';

/**
 * The Connections tab with its editor, install and package dialogs. The connector service starts with the app so
 * connector steps resolve by entry id before the palette draws or a saved drop is replayed.
 */
export function provideConnectionsPanes(): EnvironmentProviders {
  return makeEnvironmentProviders([
    provideSidePanel('connections', ConnectionsPanel),
    provideLazyDialog(() => import('./dialogs/connection-editor-dialog.component').then((m) => m.ConnectionEditorDialog)),
    provideLazyDialog(() => import('./dialogs/connector-install-dialog.component').then((m) => m.ConnectorInstallDialog)),
    provideLazyDialog(() => import('./dialogs/connector-package-dialog.component').then((m) => m.ConnectorPackageDialog)),
    provideAppInitializer(() => {
      inject(ConnectorService);
    }),
  ]);
}
