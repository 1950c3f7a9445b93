import { Injectable, computed, signal } from '@angular/core';
import { OWNER_HEADER, PERSONAL_OWNER_LABEL, fallbackOwnerLabel, mergeOwners, type OwnerEntry } from './access-levels.logic';

/**
 * The owner the app works for: the personal account (null) or one of the user's organisations. Its id is
 * stamped on locally stored rows and sent to the cloud in a header. It starts personal on every start and is
 * never stored.
 */
@Injectable({ providedIn: 'root' })
export class ActiveOwnerService {
  private readonly activeOrgIdState = signal<string | null>(null);
  private readonly ownersState = signal<OwnerEntry[]>([{ orgId: null, label: PERSONAL_OWNER_LABEL }]);

  readonly activeOrgId = this.activeOrgIdState.asReadonly();
  /** The personal entry first, then the organisations of the last profile. */
  readonly owners = this.ownersState.asReadonly();
  readonly canSwitch = computed(() => this.ownersState().length > 1);
  readonly activeOwner = computed<OwnerEntry>(() => {
    const id = this.activeOrgIdState();
    return (
      this.ownersState().find((entry) => entry.orgId === id) ?? {
        orgId: id,
        label: id === null ? PERSONAL_OWNER_LABEL : fallbackOwnerLabel(id),
      }
    );
  });
  readonly activeOwnerLabel = computed(() => this.activeOwner().label);

  /** Rebuilds the list from a profile; an active organisation that is gone leaves the personal account active. */
  adoptOwners(entries: readonly OwnerEntry[]): void {
    const owners = mergeOwners(this.ownersState(), entries);
    this.ownersState.set(owners);
    const active = this.activeOrgIdState();
    if (active !== null && !owners.some((entry) => entry.orgId === active)) this.activeOrgIdState.set(null);
  }

  setPersonalLabel(label: string): void {
    this.ownersState.update((owners) => owners.map((entry) => (entry.orgId === null ? { ...entry, label } : entry)));
  }

  /** Whether `orgId` is one the user may switch to: personal, or an organisation of the list. */
  isKnown(orgId: string | null): boolean {
    return orgId === null || this.ownersState().some((entry) => entry.orgId === orgId);
  }

  /** Refused for an organisation not in the list and for the one already active. */
  setActiveOrg(orgId: string | null): boolean {
    if (!this.isKnown(orgId) || orgId === this.activeOrgIdState()) return false;
    this.activeOrgIdState.set(orgId);
    return true;
  }

  requestedOrg(): string | null {
    return this.activeOrgIdState();
  }

  /** Headers to merge into every cloud request: none for the personal account. */
  ownerHeader(): Record<string, string> {
    const id = this.activeOrgIdState();
    return id === null ? {} : { [OWNER_HEADER]: id };
  }

  /** The owner stamped on new rows of the browser database and matched on reads. */
  storageOwner(): string | null {
    return this.activeOrgIdState();
  }
}
