import type { EnvironmentProviders } from '@angular/core';
import { provideSidePanel } from '../frame';
import { AssistantPanel } from './assistant-panel.component';

/** The Assistant tab shows the chat. */
export function provideAssistantPanes(): EnvironmentProviders {
  return provideSidePanel('assistant', AssistantPanel);
}
