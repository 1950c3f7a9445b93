import { Injectable, InjectionToken, computed, inject, signal } from '@angular/core';
import { cloudBaseUrl } from '../settings';
import { DesktopBridgeService, LOCAL_STORAGE, PreferenceStore, hostErrorText, mayCarryToken } from '../shell';
import { base64Url, cloudBase, hexOf, insecureCloudSentence, isAllowedAvatarUrl, userIdFromToken } from './device-auth.logic';

export type DeviceAuthState = 'signed-out' | 'pending' | 'signed-in';
export type DeviceAuthFailure = 'unreachable' | 'refused' | 'timed-out' | 'cancelled';

/** How often and how many times a sign-in asks the cloud for its token; tests shorten them. */
export interface DeviceAuthPoll {
  intervalMs: number;
  maxAttempts: number;
}

export const DEVICE_AUTH_POLL = new InjectionToken<DeviceAuthPoll>('zelkor.deviceAuth.poll', {
  providedIn: 'root',
  factory: () => ({ intervalMs: 5000, maxAttempts: 24 }),
});

export const DEVICE_TOKEN_KEY = 'zelkor-auth:device-token';
export const DEVICE_EMAIL_KEY = 'zelkor.desktopAuth.email';
export const DEVICE_IMAGE_KEY = 'zelkor.desktopAuth.imageUrl';
/** One request to the cloud that has not answered by then counts as not sent. */
export const DEVICE_REQUEST_TIMEOUT_MS = 15_000;

/** What a sign-in stores beside the token. */
export interface DeviceProfile {
  email: string | null;
  imageUrl: string | null;
}

/** One sign-in attempt; its flag stops its own loop only, so a newer attempt polls on. */
interface Attempt {
  cancelled: boolean;
}

const sleep = (ms: number) => new Promise<void>((done) => setTimeout(done, ms));

/**
 * The desktop sign-in: a device flow in which the system browser shows the cloud's sign-in page for a random
 * code whose hash the app announced, and the app polls until the cloud hands out the token for that code. The
 * token lives in the OS keychain.
 */
@Injectable({ providedIn: 'root' })
export class DesktopAuthService {
  private readonly desktopBridge = inject(DesktopBridgeService);
  private readonly preferences = inject(PreferenceStore);
  private readonly storage = inject(LOCAL_STORAGE);
  private readonly poll = inject(DEVICE_AUTH_POLL);

  private readonly stateValue = signal<DeviceAuthState>('signed-out');
  private readonly failureValue = signal<DeviceAuthFailure | null>(null);
  private readonly userIdValue = signal<string | null>(null);
  private readonly emailValue = signal<string | null>(null);
  private readonly imageUrlValue = signal<string | null>(null);
  private readonly pendingUrlValue = signal<string | null>(null);
  private readonly handoffValue = signal<'browser' | 'manual'>('browser');
  private readonly lastErrorDetailValue = signal<string | null>(null);

  private cachedToken: string | null = null;
  private loaded = false;
  private restoring: Promise<void> | null = null;
  private attempt: Attempt | null = null;

  readonly state = this.stateValue.asReadonly();
  readonly signedIn = computed(() => this.stateValue() === 'signed-in');
  /** Why the last attempt ended without a token. */
  readonly failure = this.failureValue.asReadonly();
  readonly userId = this.userIdValue.asReadonly();
  readonly email = this.emailValue.asReadonly();
  readonly imageUrl = this.imageUrlValue.asReadonly();
  /** The sign-in page of the attempt in progress. */
  readonly pendingUrl = this.pendingUrlValue.asReadonly();
  /** "manual" when the system browser could not be opened. */
  readonly handoff = this.handoffValue.asReadonly();
  readonly lastErrorDetail = this.lastErrorDetailValue.asReadonly();

  /** Reads the stored token once per run. */
  restore(): Promise<void> {
    if (!this.desktopBridge.isDesktop) return Promise.resolve();
    this.restoring ??= this.readStoredToken().then((token) => {
      this.loaded = true;
      // A sign-in that finished while the keychain was read holds the newer token.
      if (token === null || this.cachedToken !== null) return;
      const image = this.read(DEVICE_IMAGE_KEY);
      this.adopt(token, { email: this.read(DEVICE_EMAIL_KEY), imageUrl: isAllowedAvatarUrl(image) ? image : null });
    });
    return this.restoring;
  }

  /** Runs one device sign-in; true when a token was stored. Never throws. */
  async begin(onManual?: (url: string) => void): Promise<boolean> {
    if (!this.desktopBridge.isDesktop) return false;
    this.cancel();
    const attempt: Attempt = { cancelled: false };
    this.attempt = attempt;
    this.failureValue.set(null);
    this.lastErrorDetailValue.set(null);
    this.pendingUrlValue.set(null);
    this.handoffValue.set('browser');
    this.stateValue.set('pending');

    const base = cloudBase(cloudBaseUrl(this.preferences));
    // The code stands for a token once the user approves it, so it goes only where a token may go.
    if (!mayCarryToken(base)) {
      this.lastErrorDetailValue.set(insecureCloudSentence(base));
      return this.fail('unreachable');
    }
    const code = base64Url(crypto.getRandomValues(new Uint8Array(32)));
    const hash = hexOf(new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(code))));
    if (attempt.cancelled) return false;

    const startUrl = `${base}/api/auth/device/start`;
    let started: Response;
    try {
      started = await this.post(startUrl, { codeHash: hash });
    } catch (error) {
      if (attempt.cancelled) return false;
      this.lastErrorDetailValue.set(`${startUrl}: ${hostErrorText(error)}`);
      return this.fail('unreachable');
    }
    if (attempt.cancelled) return false;
    if (!started.ok) {
      this.lastErrorDetailValue.set(`${startUrl} answered HTTP ${started.status}`);
      return this.fail('refused');
    }

    const page = `${base}/auth/device?c=${encodeURIComponent(code)}`;
    this.pendingUrlValue.set(page);
    try {
      await this.desktopBridge.openUrl(page);
    } catch (error) {
      if (attempt.cancelled) return false;
      this.lastErrorDetailValue.set(`Could not open the browser: ${hostErrorText(error)}`);
      this.handoffValue.set('manual');
      onManual?.(page);
    }
    return this.pollForToken(base, code, attempt);
  }

  /** Stops the attempt in progress: its loop sends nothing more and changes nothing. */
  cancel(): void {
    if (this.stateValue() !== 'pending') return;
    if (this.attempt) this.attempt.cancelled = true;
    this.attempt = null;
    this.settle();
    this.failureValue.set('cancelled');
  }

  /** The token, or null; outside the desktop host always null. */
  async token(): Promise<string | null> {
    if (!this.desktopBridge.isDesktop) return null;
    if (this.cachedToken === null && !this.loaded) await this.restore();
    return this.cachedToken;
  }

  /** Forgets the token and what was stored with it; local state is cleared even when the keychain cannot be. */
  async signOut(): Promise<void> {
    if (this.attempt) this.attempt.cancelled = true;
    this.attempt = null;
    this.cachedToken = null;
    this.userIdValue.set(null);
    this.emailValue.set(null);
    this.imageUrlValue.set(null);
    this.pendingUrlValue.set(null);
    this.stateValue.set('signed-out');
    this.failureValue.set(null);
    this.write(DEVICE_EMAIL_KEY, null);
    this.write(DEVICE_IMAGE_KEY, null);
    if (!this.desktopBridge.isDesktop) return;
    try {
      await this.desktopBridge.invoke('set_secret', { key: DEVICE_TOKEN_KEY, value: '' });
    } catch {
      // The entry may stay behind; this run holds no token either way.
    }
  }

  private async pollForToken(base: string, code: string, attempt: Attempt): Promise<boolean> {
    const redeemUrl = `${base}/api/auth/device/redeem`;
    for (let n = 1; n <= this.poll.maxAttempts; n++) {
      if (attempt.cancelled) return false;
      await sleep(this.poll.intervalMs);
      if (attempt.cancelled) return false;
      let answer: Response;
      try {
        answer = await this.post(redeemUrl, { code });
      } catch {
        // A dropped network costs this attempt only; the next one may get through.
        continue;
      }
      if (attempt.cancelled) return false;
      if (answer.status === 202) continue;
      if (answer.status === 404) return this.fail('timed-out');
      if (!answer.ok) return this.fail('refused');
      let body: unknown = null;
      try {
        body = JSON.parse(await answer.text());
      } catch {
        body = null;
      }
      if (attempt.cancelled) return false;
      const fields = body && typeof body === 'object' ? (body as Record<string, unknown>) : {};
      if (typeof fields['token'] !== 'string') return this.fail('refused');
      this.attempt = null;
      await this.store(fields['token'], {
        email: typeof fields['email'] === 'string' ? fields['email'] : null,
        imageUrl: isAllowedAvatarUrl(fields['imageUrl']) ? fields['imageUrl'] : null,
      });
      return true;
    }
    return this.fail('timed-out');
  }

  private async store(token: string, profile: DeviceProfile): Promise<void> {
    this.adopt(token, profile);
    this.write(DEVICE_EMAIL_KEY, profile.email);
    this.write(DEVICE_IMAGE_KEY, profile.imageUrl);
    try {
      await this.desktopBridge.invoke('set_secret', { key: DEVICE_TOKEN_KEY, value: token });
    } catch {
      // The sign-in holds until the app quits.
    }
  }

  private adopt(token: string, profile: DeviceProfile): void {
    this.cachedToken = token;
    this.userIdValue.set(userIdFromToken(token));
    this.emailValue.set(profile.email);
    this.imageUrlValue.set(profile.imageUrl);
    this.pendingUrlValue.set(null);
    this.stateValue.set('signed-in');
  }

  private async readStoredToken(): Promise<string | null> {
    try {
      const token = await this.desktopBridge.invoke('zelkor_auth_token', {});
      return typeof token === 'string' && token !== '' ? token : null;
    } catch {
      return null;
    }
  }

  private fail(reason: DeviceAuthFailure): false {
    this.attempt = null;
    this.failureValue.set(reason);
    this.settle();
    return false;
  }

  /** Back to the state before the attempt: signed in while a token is cached. */
  private settle(): void {
    this.stateValue.set(this.cachedToken !== null ? 'signed-in' : 'signed-out');
    this.pendingUrlValue.set(null);
  }

  private post(url: string, body: unknown): Promise<Response> {
    return fetch(url, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
      signal: AbortSignal.timeout(DEVICE_REQUEST_TIMEOUT_MS),
    });
  }

  private read(key: string): string | null {
    try {
      return this.storage?.getItem(key) ?? null;
    } catch {
      return null;
    }
  }

  private write(key: string, value: string | null): void {
    try {
      if (value === null) this.storage?.removeItem(key);
      else this.storage?.setItem(key, value);
    } catch {
      // Storage may be unavailable or full; the value lasts for this run.
    }
  }
}
