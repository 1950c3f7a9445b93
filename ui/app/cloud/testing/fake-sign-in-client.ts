import { signal } from '@angular/core';
import type { HostedSignInClient, HostedUser, SignInAppearance } from '../../shell';

/** A hosted sign-in client with a user and session the test sets, recording what the app asks of it. */
export class FakeSignInClient implements HostedSignInClient {
  readonly configured = true;
  readonly user = signal<HostedUser | null>(null);
  readonly calls: string[] = [];
  sessionToken: string | null = 'hosted-token';
  failActiveOrganization = false;

  init(_options: { publishableKey: string }): void {}
  setAppearance(_appearance: SignInAppearance): void {}
  openUserProfile(): void {}
  async openSignIn(options: { forceRedirectUrl: string }): Promise<void> {
    this.calls.push(`openSignIn ${options.forceRedirectUrl}`);
  }
  hasSession(): boolean {
    return this.user() !== null;
  }
  async getToken(): Promise<string | null> {
    return this.sessionToken;
  }
  async setActiveOrganization(orgId: string | null): Promise<void> {
    this.calls.push(`setActiveOrganization ${orgId}`);
    if (this.failActiveOrganization) throw new Error('session gone');
  }
  async signOut(): Promise<void> {
    this.calls.push('signOut');
    this.user.set(null);
  }
}
