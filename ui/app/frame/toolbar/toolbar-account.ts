import { InjectionToken, type Signal } from '@angular/core';

/** An account the user can work in: personal (no organisation) or an organisation's. */
export interface AccountOwner {
  readonly orgId: string | null;
  readonly label: string;
}

/** What the toolbar's end shows of the cloud account and does with it. */
export interface ToolbarAccount {
  /** False while sign-in is a placeholder: the Sign in button is disabled with "Not available yet". */
  readonly available: boolean;
  readonly signedIn: Signal<boolean>;
  readonly email: Signal<string | null>;
  readonly avatarUrl: Signal<string | null>;
  readonly owners: Signal<readonly AccountOwner[]>;
  readonly activeOwner: Signal<AccountOwner>;
  /** Whether there is more than one account to work in. */
  readonly canSwitch: Signal<boolean>;
  switchOwner(orgId: string | null): void;
  signIn(): void;
  signOut(): void;
}

/** The cloud account of the toolbar's end; without one the end shows no account controls. */
export const TOOLBAR_ACCOUNT = new InjectionToken<ToolbarAccount>('TOOLBAR_ACCOUNT');
