import {
  ErrorHandler,
  inject,
  provideAppInitializer,
  provideBrowserGlobalErrorListeners,
  provideZoneChangeDetection,
  type ApplicationConfig,
} from '@angular/core';
import { provideAnimationsAsync } from '@angular/platform-browser/animations/async';
import { provideRouter } from '@angular/router';
import { providePrimeNG } from 'primeng/config';
import { provideAssistantActions } from '../assistant';
import { CANVAS_DOCUMENT_STORE, provideCanvasActions, provideCanvasPanes, provideDocumentTabs } from '../canvas';
import { provideCloudActions } from '../cloud';
import { provideEngineActions } from '../engine';
import { THEME_OPTIONS, buildThemePreset, provideFrameActions, readStoredPalette } from '../frame';
import { provideSettingsActions } from '../settings';
import { WorkflowService, provideWorkflowActions, provideWorkflowPanes } from '../workflow';
import { HOSTED_SIGN_IN, SIGN_IN_PUBLISHABLE_KEY } from './sign-in-client';
import { TelemetryErrorHandler } from './telemetry-error-handler';

function safeLocalStorage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

/** Application-wide providers, in start-up order. */
export const appConfig: ApplicationConfig = {
  providers: [
    provideBrowserGlobalErrorListeners(),
    { provide: ErrorHandler, useClass: TelemetryErrorHandler },
    provideZoneChangeDetection({ eventCoalescing: true }),
    provideRouter([]),
    // The hosted sign-in client starts without holding up the first render.
    provideAppInitializer(() => {
      inject(HOSTED_SIGN_IN).init({ publishableKey: SIGN_IN_PUBLISHABLE_KEY });
    }),
    // The canvas, history, clipboard and extract edit the open documents of the workflow service.
    { provide: CANVAS_DOCUMENT_STORE, useExisting: WorkflowService },
    // Each feature fills the toolbar's menus and buttons, the shortcuts, the tab menus and the side panels.
    provideFrameActions(),
    provideWorkflowActions(),
    provideSettingsActions(),
    provideAssistantActions(),
    provideCanvasActions(),
    provideEngineActions(),
    provideCloudActions(),
    provideWorkflowPanes(),
    provideCanvasPanes(),
    provideDocumentTabs(),
    provideAnimationsAsync(),
    providePrimeNG({
      ripple: true,
      theme: { preset: buildThemePreset(readStoredPalette(safeLocalStorage())), options: THEME_OPTIONS },
    }),
  ],
};
