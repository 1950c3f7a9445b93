import { makeEnvironmentProviders, type EnvironmentProviders } from '@angular/core';
import { provideDialog, provideExpandedView, provideSidePanel } from '../frame';
import { EvalsDialog } from './evals-dialog/evals-dialog.component';
import { EvalsPanel } from './evals-panel/evals-panel.component';

/** The Evals tab and its full view. */
export function provideEvalsPanes(): EnvironmentProviders {
  return makeEnvironmentProviders([provideSidePanel('evals', EvalsPanel), provideExpandedView('evals'), provideDialog(EvalsDialog)]);
}
