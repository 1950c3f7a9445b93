import type { EnvironmentProviders } from '@angular/core';
import { provideSidePanel } from '../frame';
import { AgentsPalette } from './palette/agents-palette.component';

/** The Agents tab shows the palette of nodes to add. */
export function provideCanvasPanes(): EnvironmentProviders {
  return provideSidePanel('agents', AgentsPalette);
}
