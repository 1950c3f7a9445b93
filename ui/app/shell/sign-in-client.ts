import { InjectionToken, signal, type Signal } from '@angular/core';

/** A user of the hosted browser sign-in. */
export interface HostedUser {
  id: string;
  email: string | null;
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
  signIn(): Promise<void>;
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
  async signIn(): Promise<void> {
    throw new Error(BROWSER_SIGN_IN_NOT_CONFIGURED);
  }
}

export const HOSTED_SIGN_IN = new InjectionToken<HostedSignInClient>('HOSTED_SIGN_IN', {
  providedIn: 'root',
  factory: () => new UnconfiguredSignInClient(),
});
