import type { EnvironmentProviders } from '@angular/core';
import { provideSidePanel } from '../frame';
import { RunsPanel } from './runs-panel/runs-panel.component';

/** The Runs tab shows the run controls, the trace and the run history. */
export function provideRunsPanes(): EnvironmentProviders {
  return provideSidePanel('runs', RunsPanel);
}
