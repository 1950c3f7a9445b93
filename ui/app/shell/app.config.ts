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
import { THEME_OPTIONS, buildThemePreset, readStoredPalette } from '../frame';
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
    provideAnimationsAsync(),
    providePrimeNG({
      ripple: true,
      theme: { preset: buildThemePreset(readStoredPalette(safeLocalStorage())), options: THEME_OPTIONS },
    }),
  ],
};
