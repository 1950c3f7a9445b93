import { Injectable, computed, signal } from '@angular/core';

export interface OwnerEntry {
  orgId: string | null;
  label: string;
  level?: string;
}

/** Placeholder until organisations land: only the personal account. */
@Injectable({ providedIn: 'root' })
export class OwnerSwitchService {
  readonly available: boolean = false;
  readonly owners = signal<OwnerEntry[]>([{ orgId: null, label: 'Personal' }]).asReadonly();
  readonly activeOwner$ = computed(() => this.owners()[0]);
  readonly canSwitch = computed(() => this.owners().length > 1);
  async switchTo(_orgId: string | null): Promise<boolean> {
    return false;
  }
}
