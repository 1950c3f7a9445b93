import { Injectable, InjectionToken, computed, inject, signal } from '@angular/core';
import { DesktopBridgeService, LOCAL_STORAGE, PreferenceStore, counterName, mayCarryToken } from '../../shell';
import { APP_VERSION, cloudBaseUrl } from '..';
import { postRollup, type TelemetryFetch } from './telemetry-upload';
import {
  DISCLOSURE_VERSION,
  IDLE_TIMEOUT_MS,
  TICK_MS,
  UNKNOWN,
  applyOutcome,
  buildRollup,
  classifyStatus,
  detectPlatform,
  emptyState,
  increment,
  interimSeal,
  isValidInstallId,
  makeInstallId,
  readAccumulator,
  readQueue,
  readUploadState,
  rollDay,
  sanitizeEnv,
  uploadUrl,
  RETRY_BASE_MS,
  type ErrorCategory,
  type TelemetryConsent,
  type TelemetryEnv,
  type TelemetryRollup,
  type TelemetryState,
} from './telemetry.logic';

/** Everything time, network and randomness come from; tests replace it. */
export interface TelemetryPlatform {
  now(): number;
  fetch: TelemetryFetch;
  requestIdle(callback: () => void, timeoutMs: number): void;
  setTimeout(callback: () => void, ms: number): unknown;
  randomUUID?: () => string;
  randomBytes?: (n: number) => Uint8Array;
  locale(): unknown;
  timezone(): unknown;
  platformText(): unknown;
}

export const TELEMETRY_PLATFORM = new InjectionToken<TelemetryPlatform>('TELEMETRY_PLATFORM', {
  providedIn: 'root',
  factory: (): TelemetryPlatform => ({
    now: () => Date.now(),
    fetch: (url, init) => fetch(url, init),
    requestIdle: (callback, timeoutMs) => {
      if (typeof requestIdleCallback === 'function') requestIdleCallback(() => callback(), { timeout: timeoutMs });
      else setTimeout(callback, 0);
    },
    setTimeout: (callback, ms) => setTimeout(callback, ms),
    randomUUID: typeof crypto?.randomUUID === 'function' ? () => crypto.randomUUID() : undefined,
    randomBytes: typeof crypto?.getRandomValues === 'function' ? (n) => crypto.getRandomValues(new Uint8Array(n)) : undefined,
    locale: () => (typeof navigator === 'undefined' ? undefined : navigator.language),
    timezone: () => Intl.DateTimeFormat().resolvedOptions().timeZone,
    platformText: () => {
      if (typeof navigator === 'undefined') return undefined;
      const hinted = (navigator as Navigator & { userAgentData?: { platform?: unknown } }).userAgentData?.platform;
      return typeof hinted === 'string' && hinted !== '' ? hinted : navigator.userAgent;
    },
  }),
});

const KEY = {
  consent: 'zelkor.telemetry.consent',
  installId: 'zelkor.telemetry.installId',
  accumulator: 'zelkor.telemetry.accumulator',
  queue: 'zelkor.telemetry.queue',
  upload: 'zelkor.telemetry.upload',
} as const;

/** Anonymous daily usage counters: counted in memory and storage, sealed per UTC day, uploaded one by one. */
@Injectable({ providedIn: 'root' })
export class TelemetryService {
  private readonly platform = inject(TELEMETRY_PLATFORM);
  private readonly storage = inject(LOCAL_STORAGE);
  private readonly desktopBridge = inject(DesktopBridgeService);
  private readonly preferences = inject(PreferenceStore);

  private readonly stateSignal = signal<TelemetryState>(emptyState(this.platform.now()));
  private readonly activeSignal = signal(false);
  private readonly enabledSignal = signal(true);
  private readonly installIdSignal = signal('');
  private readonly envSignal = signal<TelemetryEnv | null>(null);
  private bootstrapped = false;
  private uploading = false;

  readonly state = this.stateSignal.asReadonly();
  readonly active = this.activeSignal.asReadonly();
  readonly enabled = this.enabledSignal.asReadonly();
  readonly installId = this.installIdSignal.asReadonly();
  readonly env = this.envSignal.asReadonly();
  readonly queueLength = computed(() => this.stateSignal().queue.length);
  readonly rejectedCount = computed(() => this.stateSignal().upload.rejectedCount);
  readonly pendingRollup = computed<TelemetryRollup | null>(() => {
    const env = this.envSignal();
    const id = this.installIdSignal();
    if (!this.enabledSignal() || !env || !id) return null;
    const state = this.stateSignal();
    return state.queue[0]?.rollup ?? buildRollup(state.accumulator, id, env);
  });

  /** Starts the counters once, when the page is idle. Never throws. */
  bootstrap(): void {
    if (this.bootstrapped) return;
    this.bootstrapped = true;
    try {
      this.platform.requestIdle(() => void this.initialize(), IDLE_TIMEOUT_MS);
    } catch {
      // Without a scheduler the counters stay off for this page.
    }
  }

  count(name: string, n = 1): void {
    try {
      if (!this.activeSignal() || !this.enabledSignal()) return;
      const state = this.stateSignal();
      const accumulator = increment(state.accumulator, name, n);
      if (accumulator !== state.accumulator) this.commit({ ...state, accumulator });
    } catch {
      // Counting never fails the caller.
    }
  }

  recordError(category: ErrorCategory | string): void {
    this.count(counterName('error', category));
  }

  setEnabled(on: boolean): void {
    const now = this.platform.now();
    this.enabledSignal.set(on);
    const consent: TelemetryConsent = { enabled: on, disclosureVersion: DISCLOSURE_VERSION, decidedAt: new Date(now).toISOString() };
    this.write(KEY.consent, consent);
    this.replaceState(emptyState(now));
  }

  resetInstallId(): void {
    const id = makeInstallId(this.platform.randomUUID, this.platform.randomBytes);
    this.installIdSignal.set(id);
    if (id) this.write(KEY.installId, id);
    this.replaceState(emptyState(this.platform.now()));
  }

  /** Start-up: consent, install id, environment, stored state, day rollover, the session count, the tick. */
  async initialize(): Promise<void> {
    try {
      const now = this.platform.now();
      const stored = this.read(KEY.consent);
      const storedObject = typeof stored === 'object' && stored !== null ? (stored as Record<string, unknown>) : null;
      const enabled = storedObject ? (typeof storedObject['enabled'] === 'boolean' ? storedObject['enabled'] : true) : true;
      const storedVersion = storedObject && typeof storedObject['disclosureVersion'] === 'number' ? storedObject['disclosureVersion'] : 0;
      if (!storedObject || storedVersion !== DISCLOSURE_VERSION) {
        this.write(KEY.consent, { enabled, disclosureVersion: DISCLOSURE_VERSION, decidedAt: new Date(now).toISOString() });
      }
      this.enabledSignal.set(enabled);

      const storedId = this.read(KEY.installId);
      if (isValidInstallId(storedId)) {
        this.installIdSignal.set(storedId);
      } else {
        const id = makeInstallId(this.platform.randomUUID, this.platform.randomBytes);
        this.installIdSignal.set(id);
        if (enabled && id) this.write(KEY.installId, id);
      }

      this.envSignal.set(await this.environment());

      let state = enabled
        ? {
            accumulator: readAccumulator(this.read(KEY.accumulator), now),
            queue: readQueue(this.read(KEY.queue)),
            upload: readUploadState(this.read(KEY.upload), now),
          }
        : emptyState(now);
      this.stateSignal.set(state);
      if (enabled) {
        const env = this.envSignal();
        const id = this.installIdSignal();
        if (env && id) {
          state = rollDay(state, now, id, env);
          this.commit(state);
        }
        this.commit({ ...this.stateSignal(), accumulator: increment(this.stateSignal().accumulator, 'session.started', 1) });
      }
      this.activeSignal.set(true);
      this.scheduleTick();
    } catch {
      // Start-up failures leave the counters inactive for this page.
    }
  }

  /** One tick: roll the day, interim seal, and at most one upload when due. */
  async tick(): Promise<void> {
    try {
      const env = this.envSignal();
      const id = this.installIdSignal();
      if (!this.activeSignal() || !this.enabledSignal() || !env || !id) return;
      const now = this.platform.now();
      this.commit(interimSeal(rollDay(this.stateSignal(), now, id, env), now, id, env));
      const state = this.stateSignal();
      if (state.queue.length > 0 && now >= state.upload.nextAttemptAt) await this.upload();
    } catch {
      // The next tick tries again.
    }
  }

  /** Sends the head of the queue; one upload at a time. */
  async upload(): Promise<void> {
    if (this.uploading) return;
    const head = this.stateSignal().queue[0];
    if (!head) return;
    this.uploading = true;
    try {
      const url = uploadAddress(this.preferences);
      const status = url === null ? null : await postRollup(this.platform.fetch, url, head.rollup);
      const outcome = url === null ? 'retry' : classifyStatus(status);
      const now = this.platform.now();
      const state = this.stateSignal();
      if (state.queue[0] !== head) {
        // Collection was switched or the id reset meanwhile: the outcome belongs to the old queue.
        this.commit({ ...state, upload: { ...state.upload, nextAttemptAt: now + RETRY_BASE_MS } });
        return;
      }
      const queue = outcome === 'retry' ? state.queue : state.queue.slice(1);
      this.commit({ ...state, queue, upload: applyOutcome(state.upload, outcome, now) });
    } finally {
      this.uploading = false;
    }
  }

  private scheduleTick(): void {
    this.platform.setTimeout(() => {
      void this.tick().finally(() => this.scheduleTick());
    }, TICK_MS);
  }

  private async environment(): Promise<TelemetryEnv> {
    const safe = (read: () => unknown): unknown => {
      try {
        return read();
      } catch {
        return UNKNOWN;
      }
    };
    let osVersion: unknown = UNKNOWN;
    try {
      osVersion = await this.desktopBridge.osVersion();
    } catch {
      // Stays unknown.
    }
    const platformText = safe(() => this.platform.platformText());
    return sanitizeEnv({
      locale: safe(() => this.platform.locale()) as string,
      timezone: safe(() => this.platform.timezone()) as string,
      platform: detectPlatform(typeof platformText === 'string' ? platformText : ''),
      osVersion: osVersion as string,
      appVersion: APP_VERSION,
      runtimeMode: this.desktopBridge.isDesktop ? 'desktop' : 'browser',
    });
  }

  private replaceState(state: TelemetryState): void {
    this.stateSignal.set(state);
    if (this.enabledSignal()) {
      this.write(KEY.accumulator, state.accumulator);
      this.write(KEY.queue, state.queue);
      this.write(KEY.upload, state.upload);
    } else {
      for (const key of [KEY.accumulator, KEY.queue, KEY.upload]) this.remove(key);
    }
  }

  private commit(next: TelemetryState): void {
    const previous = this.stateSignal();
    this.stateSignal.set(next);
    if (!this.enabledSignal()) return;
    if (next.accumulator !== previous.accumulator) this.write(KEY.accumulator, next.accumulator);
    if (next.queue !== previous.queue) this.write(KEY.queue, next.queue);
    if (next.upload !== previous.upload) this.write(KEY.upload, next.upload);
  }

  private read(key: string): unknown {
    try {
      const text = this.storage?.getItem(key);
      return text == null ? null : JSON.parse(text);
    } catch {
      return null;
    }
  }

  private write(key: string, value: unknown): void {
    try {
      this.storage?.setItem(key, JSON.stringify(value));
    } catch {
      // In-memory state stays the truth.
    }
  }

  private remove(key: string): void {
    try {
      this.storage?.removeItem(key);
    } catch {
      // Nothing to remove.
    }
  }
}

/** The ingest address under the cloud base URL; the same URL rule as every call that carries a token. */
function uploadAddress(preferences: PreferenceStore): string | null {
  const base = cloudBaseUrl(preferences);
  return mayCarryToken(base) ? uploadUrl(base) : null;
}
