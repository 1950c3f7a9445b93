import { Injectable, computed, inject, signal } from '@angular/core';
import { PreferenceStore } from '../shell';
import {
  DEFAULT_WORKER_NAME,
  accountIdValid,
  buildOverrideConfig,
  needsOverride,
  normalizeAccountId,
  normalizePortalDomain,
  normalizeWorkerName,
  portalDomainValid,
  workerNameValid,
} from './deploy-config.logic';

const isString = (value: unknown): value is string => typeof value === 'string';

/** The Cloudflare account settings of a worker deploy, each saved as soon as it is set. */
@Injectable({ providedIn: 'root' })
export class DeployConfigService {
  private readonly preferences = inject(PreferenceStore);
  // Stored values are normalised again on reading, so a hand-edited preference cannot carry a path or a scheme.
  private readonly accountIdState = signal(normalizeAccountId(this.preferences.load('cfAccountId', '', isString)));
  private readonly workerNameState = signal(normalizeWorkerName(this.preferences.load('cfWorkerName', '', isString)));
  private readonly portalDomainState = signal(normalizePortalDomain(this.preferences.load('portalDomain', '', isString)));

  readonly accountId = this.accountIdState.asReadonly();
  readonly workerName = this.workerNameState.asReadonly();
  readonly portalDomain = this.portalDomainState.asReadonly();
  readonly accountIdValid = computed(() => accountIdValid(this.accountId()));
  readonly workerNameValid = computed(() => workerNameValid(this.workerName()));
  readonly portalDomainValid = computed(() => portalDomainValid(this.portalDomain()));
  readonly valid = computed(() => this.accountIdValid() && this.workerNameValid() && this.portalDomainValid());
  readonly needsOverride = computed(() => needsOverride(this.values()));
  readonly effectiveWorkerName = computed(() => this.workerName() || DEFAULT_WORKER_NAME);

  setAccountId(text: string): void {
    this.store('cfAccountId', this.accountIdState, normalizeAccountId(text));
  }

  setWorkerName(text: string): void {
    this.store('cfWorkerName', this.workerNameState, normalizeWorkerName(text));
  }

  setPortalDomain(text: string): void {
    this.store('portalDomain', this.portalDomainState, normalizePortalDomain(text));
  }

  /** The generated wrangler.byo.jsonc for the current settings. */
  buildOverrideConfig(): string {
    return buildOverrideConfig(this.values());
  }

  private values() {
    return { accountId: this.accountId(), workerName: this.workerName(), portalDomain: this.portalDomain() };
  }

  private store(key: string, state: ReturnType<typeof signal<string>>, value: string): void {
    state.set(value);
    this.preferences.save(key, value);
  }
}
