import { Injectable, computed, signal } from '@angular/core';
import { ACCESS_LEVELS, levelAtLeast, levelCan, type AccessLevel } from './access-levels.logic';

/**
 * The access level the user works at, which every feature asks before it shows or does something that needs
 * one. It is "admin" until a cloud profile sets another; signing out does not lower it.
 */
@Injectable({ providedIn: 'root' })
export class CapabilityService {
  private readonly levelState = signal<AccessLevel>('admin');
  readonly level = this.levelState.asReadonly();
  /** Below "builder" the owner's workflows and secrets live only in the cloud library. */
  readonly cloudLibraryOnly = computed(() => !levelAtLeast(this.levelState(), 'builder'));

  /** Takes the level of a loaded profile (only valid levels reach here). */
  resolveFrom(level: AccessLevel): void {
    this.levelState.set(level);
  }

  can(permission: string): boolean {
    return levelCan(this.levelState(), permission);
  }

  atLeastLevel(minLevel: AccessLevel): boolean {
    return levelAtLeast(this.levelState(), minLevel);
  }

  /** True when the current level includes `minLevel` (an absent level counts as the lowest). */
  allows(minLevel?: AccessLevel | null): boolean {
    return this.atLeastLevel(minLevel ?? ACCESS_LEVELS[0]);
  }
}
