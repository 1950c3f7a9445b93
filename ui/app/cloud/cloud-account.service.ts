import { Injectable, computed, effect, inject, signal, untracked } from '@angular/core';
import { CLOUD_CONSOLE } from './cloud-console';
import { ToastService } from '../frame';
import { cloudBaseUrl } from '../settings';
import { DesktopBridgeService, HOSTED_SIGN_IN, PreferenceStore, USAGE_COUNTERS, hostErrorText, mayCarryToken } from '../shell';
import { PERSONAL_OWNER_LABEL, isAccessLevel, ownersOfProfile, type AccessLevel } from './access-levels.logic';
import { ActiveOwnerService } from './active-owner.service';
import { CapabilityService } from './capability.service';
import { DesktopAuthService } from './desktop-auth.service';
import { cloudBase, insecureCloudSentence } from './device-auth.logic';
import { OwnerWorkspaceService } from './owner-workspace.service';

/** The body of GET /api/me; fields not read here stay in the object unchanged. */
export interface CloudProfile {
  level?: AccessLevel | string;
  owners?: readonly unknown[];
  [field: string]: unknown;
}

export const NO_SESSION_TOKEN = 'Could not get a session token. Sign in again.';
export const UNREADABLE_PROFILE = 'Zelkor Cloud sent a profile that could not be read.';
const AVATAR_SIZE_QUERY = 'width=64&height=64&fit=crop&quality=85';
/** A profile request that has not answered by then fails. */
export const PROFILE_TIMEOUT_MS = 15_000;

/** A body that can be taken as a profile: an object whose `owners`, when present, is a list. */
function isCloudProfile(value: unknown): value is CloudProfile {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return false;
  const owners = (value as Record<string, unknown>)['owners'];
  return owners === undefined || Array.isArray(owners);
}

/**
 * The cloud account as the rest of the program sees it: who is signed in (the desktop sign-in, or the hosted
 * client in a plain browser page), the token for cloud calls, and the profile with the access level and the
 * organisations the user may act for.
 */
@Injectable({ providedIn: 'root' })
export class CloudAccountService {
  readonly available: boolean = true;
  private readonly desktopAuth = inject(DesktopAuthService);
  private readonly hosted = inject(HOSTED_SIGN_IN);
  private readonly desktopBridge = inject(DesktopBridgeService);
  private readonly preferences = inject(PreferenceStore);
  private readonly activeOwner = inject(ActiveOwnerService);
  private readonly capability = inject(CapabilityService);
  private readonly ownerWorkspace = inject(OwnerWorkspaceService);
  private readonly toast = inject(ToastService);
  private readonly terminal = inject(CLOUD_CONSOLE);
  private readonly counters = inject(USAGE_COUNTERS);

  private readonly profileValue = signal<CloudProfile | null>(null);
  private readonly loadingValue = signal(false);
  private readonly errorValue = signal<string | null>(null);
  /** Only the latest refresh lands, so an answer for the previous owner never overwrites the current one. */
  private refreshSeq = 0;

  /** The hosted sign-in's user; only ever set in a plain browser page. */
  readonly user = this.hosted.user;
  readonly signedIn = computed(() => this.user() !== null || this.desktopAuth.signedIn());
  readonly email = computed(() => this.user()?.primaryEmailAddress?.emailAddress ?? this.desktopAuth.email() ?? null);
  readonly avatarUrl = computed(() => {
    const user = this.user();
    if (user?.hasImage && user.imageUrl) return `${user.imageUrl}${user.imageUrl.includes('?') ? '&' : '?'}${AVATAR_SIZE_QUERY}`;
    return this.desktopAuth.imageUrl();
  });
  readonly profile = this.profileValue.asReadonly();
  readonly loading = this.loadingValue.asReadonly();
  readonly error = this.errorValue.asReadonly();
  /** In the desktop host the sign-in happens in the system browser. */
  readonly signInIsExternal: boolean = this.desktopBridge.isDesktop;

  constructor() {
    void this.desktopAuth.restore();
    let wasSignedIn = false;
    effect(() => {
      const signedIn = this.signedIn();
      if (signedIn === wasSignedIn) return;
      wasSignedIn = signedIn;
      untracked(() => {
        if (signedIn) void this.refresh();
        else this.profileValue.set(null);
      });
    });
  }

  /** The desktop device flow, or the hosted sign-in page in a browser. */
  async signIn(): Promise<void> {
    if (this.desktopBridge.isDesktop) return this.beginDesktopSignIn();
    await this.hosted.openSignIn({ forceRedirectUrl: location.href });
  }

  /** The bearer token for cloud calls, or null. */
  async sessionToken(): Promise<string | null> {
    if (this.desktopBridge.isDesktop) return this.desktopAuth.token();
    if (!this.signedIn()) return null;
    return (await this.hosted.getToken()) ?? null;
  }

  async signOut(): Promise<void> {
    await this.desktopAuth.signOut();
    try {
      await this.hosted.signOut();
    } catch {
      // The local sign-out stands; the hosted session ends with its own expiry.
    }
    this.profileValue.set(null);
    this.errorValue.set(null);
  }

  /** Reloads the profile, the access level and the organisations. */
  async refresh(): Promise<void> {
    const seq = ++this.refreshSeq;
    if (!this.signedIn()) {
      this.profileValue.set(null);
      this.errorValue.set(null);
      this.loadingValue.set(false);
      return;
    }
    const base = cloudBase(cloudBaseUrl(this.preferences));
    if (base === '') {
      this.loadingValue.set(false);
      return;
    }
    this.loadingValue.set(true);
    this.errorValue.set(null);
    try {
      if (!mayCarryToken(base)) throw new Error(insecureCloudSentence(base));
      const token = await this.sessionToken();
      if (!token) throw new Error(NO_SESSION_TOKEN);
      let answer: Response;
      try {
        answer = await fetch(`${base}/api/me`, {
          headers: { Authorization: `Bearer ${token}`, ...this.activeOwner.ownerHeader() },
          signal: AbortSignal.timeout(PROFILE_TIMEOUT_MS),
        });
      } catch (error) {
        throw new Error(`Could not reach Zelkor Cloud: ${hostErrorText(error)}`);
      }
      let body: unknown = null;
      try {
        body = JSON.parse(await answer.text());
      } catch {
        body = null;
      }
      if (seq !== this.refreshSeq) return;
      if (!answer.ok) {
        if (answer.status === 401) this.counters.recordError('auth');
        const message = body && typeof body === 'object' ? (body as Record<string, unknown>)['error'] : null;
        throw new Error(typeof message === 'string' ? message : `Zelkor Cloud responded with HTTP ${answer.status}.`);
      }
      if (!isCloudProfile(body)) throw new Error(UNREADABLE_PROFILE);
      this.profileValue.set(body);
      if (isAccessLevel(body.level)) this.adoptCapabilityLevel(body.level);
      await this.adoptOwners(body);
    } catch (error) {
      if (seq === this.refreshSeq) this.errorValue.set(hostErrorText(error));
    } finally {
      if (seq === this.refreshSeq) this.loadingValue.set(false);
    }
  }

  private adoptCapabilityLevel(level: AccessLevel): void {
    this.capability.resolveFrom(level);
  }

  /**
   * Takes the profile's organisations. When the active one is gone, the app falls back to personal the way a
   * switch does, closing its documents first so none of them is saved as personal.
   */
  private async adoptOwners(profile: CloudProfile): Promise<void> {
    const memberships = new Map<string, string>();
    for (const membership of this.user()?.organizationMemberships ?? []) {
      const { id, name } = membership.organization ?? {};
      if (typeof id === 'string' && typeof name === 'string' && name !== '') memberships.set(id, name);
    }
    const entries = ownersOfProfile(profile.owners ?? [], memberships);
    const active = this.activeOwner.activeOwner();
    const lost = active.orgId !== null && !entries.some((entry) => entry.orgId === active.orgId);
    if (lost) this.ownerWorkspace.closeAll();
    this.activeOwner.adoptOwners(entries);
    this.activeOwner.setPersonalLabel(PERSONAL_OWNER_LABEL);
    if (!lost) return;
    this.toast.warning('Switched to Personal', `${active.label} is no longer one of your organisations.`);
    await this.ownerWorkspace.reloadForOwner();
  }

  private async beginDesktopSignIn(): Promise<void> {
    const signedIn = await this.desktopAuth.begin((url) => this.offerManualSignIn(url));
    if (signedIn) {
      await this.refresh();
      const email = this.email();
      this.toast.success('Signed in', email ?? undefined);
      return;
    }
    // A newer attempt took over; it reports for itself.
    if (this.desktopAuth.state() === 'pending') return;
    const failure = this.desktopAuth.failure();
    switch (failure) {
      case 'cancelled':
        return;
      case 'timed-out':
        this.toast.warning(
          'Sign-in was not completed',
          'The browser sign-in did not finish in time. You can start again whenever you like.',
        );
        return;
      case 'unreachable':
        this.reportSignInDetail();
        this.toast.error(
          'Could not reach Zelkor Cloud',
          `No answer from ${cloudBaseUrl(this.preferences)}. Nothing was changed. If that is not the address you expect, ` +
            'reset it in Settings > Cloud; otherwise check your connection and try again.',
        );
        return;
      default:
        this.reportSignInDetail();
        this.toast.error(
          'Sign-in was refused',
          'Zelkor Cloud would not authorize this device. Try again, or contact support if it keeps happening.',
        );
    }
  }

  private offerManualSignIn(url: string): void {
    this.reportSignInDetail();
    this.terminal.append('problems', 'warning', `Open this page to sign in: ${url}`);
    this.toast.warning(
      'Open the sign-in page yourself',
      `This app could not launch your browser, but the sign-in is still valid for two minutes. Open: ${url}`,
    );
  }

  private reportSignInDetail(): void {
    const detail = this.desktopAuth.lastErrorDetail();
    if (detail) this.terminal.append('problems', 'error', `Desktop sign-in: ${detail}`);
  }
}
