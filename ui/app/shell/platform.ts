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

/** An in-memory Storage, for tests and as a stand-in where local storage is missing. */
export class MemoryStorage implements Storage {
  private readonly items = new Map<string, string>();
  get length(): number {
    return this.items.size;
  }
  clear(): void {
    this.items.clear();
  }
  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }
  key(index: number): string | null {
    return [...this.items.keys()][index] ?? null;
  }
  removeItem(key: string): void {
    this.items.delete(key);
  }
  setItem(key: string, value: string): void {
    this.items.set(key, String(value));
  }
  /** Every stored key and value, for assertions. */
  snapshot(): Record<string, string> {
    return Object.fromEntries(this.items);
  }
}

/** A Storage whose every access throws, to prove callers fall back instead of failing. */
export class FailingStorage implements Storage {
  readonly length = 0;
  clear(): void {
    throw new Error('storage unavailable');
  }
  getItem(): string | null {
    throw new Error('storage unavailable');
  }
  key(): string | null {
    throw new Error('storage unavailable');
  }
  removeItem(): void {
    throw new Error('storage unavailable');
  }
  setItem(): void {
    throw new Error('storage unavailable');
  }
}
