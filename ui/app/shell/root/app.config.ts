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
import { CANVAS_DOCUMENT_STORE } from '../../canvas';
import { THEME_OPTIONS, buildThemePreset, readStoredPalette } from '../../frame';
import { WorkflowService } from '../../workflow';
import { HOSTED_SIGN_IN, SIGN_IN_PUBLISHABLE_KEY, pageLocalStorage } from '..';
import { TelemetryErrorHandler } from './telemetry-error-handler';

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
    provideAnimationsAsync(),
    providePrimeNG({
      ripple: true,
      theme: { preset: buildThemePreset(readStoredPalette(pageLocalStorage())), options: THEME_OPTIONS },
    }),
  ],
};
