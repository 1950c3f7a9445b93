import { InjectionToken } from '@angular/core';

/** The page's local storage, or null where it cannot be reached (some privacy modes throw on access). */
export function pageLocalStorage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

/** The page's local storage for services; tests provide an in-memory or a failing Storage here. */
export const LOCAL_STORAGE = new InjectionToken<Storage | null>('LOCAL_STORAGE', {
  providedIn: 'root',
  factory: pageLocalStorage,
});
