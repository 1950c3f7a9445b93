import { Injectable, computed, signal } from '@angular/core';

/** Access levels, lowest first. */
export const ACCESS_LEVELS = ['operator', 'editor', 'builder', 'admin'] as const;
export type AccessLevel = (typeof ACCESS_LEVELS)[number];

/**
 * Placeholder until the cloud account lands: the access level is "admin" until a cloud profile sets
 * another, so every feature is allowed.
 */
@Injectable({ providedIn: 'root' })
export class CapabilityService {
  private readonly levelState = signal<AccessLevel>('admin');
  readonly level = this.levelState.asReadonly();
  readonly rank = computed(() => ACCESS_LEVELS.indexOf(this.levelState()));

  /** True when the current level includes `level` (an absent level counts as "operator"). */
  allows(level?: AccessLevel | null): boolean {
    return this.rank() >= ACCESS_LEVELS.indexOf(level ?? 'operator');
  }

  setLevel(level: AccessLevel): void {
    this.levelState.set(level);
  }
}
