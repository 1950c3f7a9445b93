import { makeEnvironmentProviders, type EnvironmentProviders } from '@angular/core';
import { provideDialog, provideSidePanel } from '../frame';
import { PropertiesDialog } from './properties-dialog.component';
import { PropertiesPanel } from './properties-panel.component';

/** The Properties tab and its full view. */
export function providePropertiesPanes(): EnvironmentProviders {
  return makeEnvironmentProviders([provideSidePanel('properties', PropertiesPanel), provideDialog(PropertiesDialog)]);
}
