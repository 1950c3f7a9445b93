/** Prefix of every front-end preference in local storage. */
export const LAYOUT_PREFIX = 'zelkor.layout.';

let storageOverride: Storage | null | undefined;

/** Points the layout functions at another storage (tests); `undefined` restores the page's. */
export function useLayoutStorage(storage: Storage | null | undefined): void {
  storageOverride = storage;
}

export function layoutStorage(): Storage | null {
  if (storageOverride !== undefined) return storageOverride;
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

function jsonKind(value: unknown): string {
  if (value === null) return 'null';
  return Array.isArray(value) ? 'array' : typeof value;
}

/**
 * The stored JSON value of `name`, or `fallback` when it is absent, not JSON, unreadable, or of another
 * kind than the fallback (a number stays a number, a list a list). With a null fallback any kind passes;
 * `accept` narrows it further (a stored value it refuses gives the fallback).
 */
export function loadLayout<T>(name: string, fallback: T, accept?: (value: unknown) => value is T): T {
  let text: string | null;
  try {
    text = layoutStorage()?.getItem(LAYOUT_PREFIX + name) ?? null;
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
export function saveLayout(name: string, value: unknown): void {
  try {
    layoutStorage()?.setItem(LAYOUT_PREFIX + name, JSON.stringify(value ?? null));
  } catch {
    // Storage full or unavailable.
  }
}
