import { InjectionToken, signal, type Signal } from '@angular/core';

/** An organisation the hosted user belongs to. */
export interface HostedMembership {
  organization: { id: unknown; name: unknown };
}

/** A user of the hosted browser sign-in, with the fields the account reads. */
export interface HostedUser {
  id: string;
  primaryEmailAddress: { emailAddress: string } | null;
  hasImage: boolean;
  imageUrl: string;
  organizationMemberships: readonly HostedMembership[];
}

/** Colours handed to the hosted sign-in widgets so they match the theme. */
export interface SignInAppearance {
  dark: boolean;
  variables: Record<string, string>;
  elements?: Record<string, Record<string, string>>;
}

/**
 * Our own interface to the hosted sign-in service's browser client, used for sign-in in a plain browser.
 * No vendor script is loaded by the page.
 */
export interface HostedSignInClient {
  /** Started once at start-up; must not block the start. */
  init(options: { publishableKey: string }): void;
  readonly user: Signal<HostedUser | null>;
  readonly configured: boolean;
  setAppearance(appearance: SignInAppearance): void;
  openUserProfile(): void;
  /** Opens the hosted sign-in; after it the service sends the browser to `forceRedirectUrl`. */
  openSignIn(options: { forceRedirectUrl: string }): Promise<void>;
  /** Whether a hosted session exists. */
  hasSession(): boolean;
  /** The current session's token, or null without a session. */
  getToken(): Promise<string | null>;
  /** Makes an organisation (null: the personal account) the session's active one. */
  setActiveOrganization(orgId: string | null): Promise<void>;
  signOut(): Promise<void>;
}

/** The build's publishable key; empty in this build, so browser sign-in says it is not configured. */
export const SIGN_IN_PUBLISHABLE_KEY = '';

export const BROWSER_SIGN_IN_NOT_CONFIGURED = 'Browser sign-in is not configured in this build.';

/** The client without a configured vendor key: no user, and sign-in explains why it cannot start. */
export class UnconfiguredSignInClient implements HostedSignInClient {
  readonly user = signal<HostedUser | null>(null).asReadonly();
  readonly configured = false;
  appearance: SignInAppearance | null = null;
  init(_options: { publishableKey: string }): void {}
  setAppearance(appearance: SignInAppearance): void {
    this.appearance = appearance;
  }
  openUserProfile(): void {}
  async openSignIn(_options: { forceRedirectUrl: string }): Promise<void> {
    throw new Error(BROWSER_SIGN_IN_NOT_CONFIGURED);
  }
  hasSession(): boolean {
    return false;
  }
  async getToken(): Promise<string | null> {
    return null;
  }
  async setActiveOrganization(_orgId: string | null): Promise<void> {}
  async signOut(): Promise<void> {}
}

export const HOSTED_SIGN_IN = new InjectionToken<HostedSignInClient>('HOSTED_SIGN_IN', {
  providedIn: 'root',
  factory: () => new UnconfiguredSignInClient(),
});
