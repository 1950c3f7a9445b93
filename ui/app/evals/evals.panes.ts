import { makeEnvironmentProviders, type EnvironmentProviders } from '@angular/core';
import { provideExpandedView, provideLazyDialog, provideSidePanel } from '../frame';
import { EvalsPanel } from './evals-panel/evals-panel.component';

/** The Evals tab and its full view. */
export function provideEvalsPanes(): EnvironmentProviders {
  return makeEnvironmentProviders([
    provideSidePanel('evals', EvalsPanel),
    provideExpandedView('evals'),
    provideLazyDialog(() => import('./evals-dialog/evals-dialog.component').then((m) => m.EvalsDialog)),
  ]);
}
