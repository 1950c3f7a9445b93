import type { EnvironmentProviders } from '@angular/core';
import { provideSidePanel } from '../frame';
import { WorkflowsPanel } from './workflows-panel/workflows-panel.component';

/** The Workflows tab shows the saved workflows, templates and versions. */
export function provideWorkflowPanes(): EnvironmentProviders {
  return provideSidePanel('workflows', WorkflowsPanel);
}
