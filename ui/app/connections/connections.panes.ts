import { inject, makeEnvironmentProviders, provideAppInitializer, type EnvironmentProviders } from '@angular/core';
import { provideDialog, provideSidePanel } from '../frame';
import { ConnectionsPanel } from './connections-panel/connections-panel.component';
import { ConnectorService } from './connector.service';
import { ConnectionEditorDialog } from './dialogs/connection-editor-dialog.component';
import { ConnectorInstallDialog } from './dialogs/connector-install-dialog.component';
import { ConnectorPackageDialog } from './dialogs/connector-package-dialog.component';

/**
 * The Connections tab with its editor, install and package dialogs. The connector service starts with the app so
 * connector steps resolve by entry id before the palette draws or a saved drop is replayed.
 */
export function provideConnectionsPanes(): EnvironmentProviders {
  return makeEnvironmentProviders([
    provideSidePanel('connections', ConnectionsPanel),
    provideDialog(ConnectionEditorDialog),
    provideDialog(ConnectorInstallDialog),
    provideDialog(ConnectorPackageDialog),
    provideAppInitializer(() => {
      inject(ConnectorService);
    }),
  ]);
}
