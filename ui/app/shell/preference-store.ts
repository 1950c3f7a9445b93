import { Injectable, inject } from '@angular/core';
import { LOCAL_STORAGE } from './platform';

/** Prefix of every front-end preference in local storage. */
export const PREFERENCE_PREFIX = 'zelkor.layout.';

function jsonKind(value: unknown): string {
  if (value === null) return 'null';
  return Array.isArray(value) ? 'array' : typeof value;
}

/**
 * The user's front-end preferences (panel layout, canvas toggles, settings, open tabs): one JSON value per name
 * under "zelkor.layout." in local storage. Neither reading nor writing ever throws, so a page without storage
 * works on the defaults.
 */
@Injectable({ providedIn: 'root' })
export class PreferenceStore {
  private readonly storage = inject(LOCAL_STORAGE);

  /**
   * The stored JSON value of `name`, or `fallback` when it is absent, not JSON, unreadable, or of another
   * kind than the fallback (a number stays a number, a list a list). With a null fallback any kind passes;
   * `accept` narrows it further (a stored value it refuses gives the fallback).
   */
  load<T>(name: string, fallback: T, accept?: (value: unknown) => value is T): T {
    let text: string | null;
    try {
      text = this.storage?.getItem(PREFERENCE_PREFIX + name) ?? null;
    } catch {
      return fallback;
    }
    if (text === null) return fallback;
    let value: unknown;
    try {
      value = JSON.parse(text);
    } catch {
      return fallback;
    }
    if (accept) return accept(value) ? value : fallback;
    if (fallback !== null && fallback !== undefined && jsonKind(value) !== jsonKind(fallback)) return fallback;
    return value as T;
  }

  /** Stores the JSON text of `value`; a refused write is ignored (the value then lives in memory only). */
  save(name: string, value: unknown): void {
    try {
      this.storage?.setItem(PREFERENCE_PREFIX + name, JSON.stringify(value ?? null));
    } catch {
      // Storage full or unavailable.
    }
  }
}
