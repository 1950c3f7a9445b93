import { Injectable, computed, signal } from '@angular/core';

/** Placeholder until the cloud account lands: nobody is signed in and signing in is not available yet. */
@Injectable({ providedIn: 'root' })
export class CloudAccountService {
  readonly available: boolean = false;
  private readonly token = signal<string | null>(null);
  readonly signedIn = computed(() => this.token() !== null);
  readonly email = computed<string | null>(() => null);
  readonly avatarUrl = computed<string | null>(() => null);
  async sessionToken(): Promise<string | null> {
    return this.token();
  }
  async signIn(): Promise<void> {}
  async signOut(): Promise<void> {
    this.token.set(null);
  }
}
