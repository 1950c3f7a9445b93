import type { EnvironmentProviders } from '@angular/core';
import { provideDialog } from '../frame';
import { AiReviewBar } from './ai-review-bar.component';

/** The review bar of the assistant's canvas edits. */
export function provideAssistantDialogs(): EnvironmentProviders {
  return provideDialog(AiReviewBar);
}
