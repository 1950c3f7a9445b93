import { Injectable, Injector, computed, effect, inject, signal, untracked } from '@angular/core';
import { ToastService } from '../frame';
import { SettingsService, cloudBaseUrl, normalizeCloudBaseUrl } from '../settings';
import { DesktopBridgeService, LOCAL_STORAGE, PREFERENCE_PREFIX, PreferenceStore, hostErrorText, insecureCloudSentence } from '../shell';
import { AwsDeployConfig, AwsRequestService } from './aws-request.service';
import { CapabilityService } from './capability.service';
import { CloudAccountService } from './cloud-account.service';
import { callCloudEndpoint, type CloudCallArgs, type CloudCallResult, type CloudScope, type CloudTransport } from './cloud-endpoints.logic';
import { CLOUD_PROVIDERS, tokenSocketUrl, type CloudProvider, type CloudProviderId } from './cloud-providers.logic';
import {
  bearerFetchTransport,
  callManagedCloud,
  insecureWorkerSentence,
  managedCloudTransport,
  type ManagedCloudAccess,
} from './cloud-transports';
import { DesktopAuthService } from './desktop-auth.service';
import { ActiveOwnerService } from './active-owner.service';

/** What the toolbar reads of a deployed workflow. */
export interface DeployedStatus {
  hasWorkflow: boolean;
}

/** The keychain entry of the remembered worker token. */
export const WORKER_TOKEN_KEY = 'zelkor-auth:worker-token';
/** Where an earlier version left the worker token in local storage. */
const LEGACY_TOKEN_KEY = 'cloudToken';

const isString = (value: unknown): value is string => typeof value === 'string';

/**
 * The cloud client: which provider deployed workflows live on, their addresses, the bearer each may carry,
 * and one `call` for every operation. The worker token lives in memory and, while remembering is on in the
 * desktop app, in the OS keychain; never in local storage.
 */
@Injectable({ providedIn: 'root' })
export class CloudDeployService {
  private readonly preferences = inject(PreferenceStore);
  private readonly storage = inject(LOCAL_STORAGE);
  private readonly desktopBridge = inject(DesktopBridgeService);
  private readonly settings = inject(SettingsService);
  private readonly capability = inject(CapabilityService);
  private readonly desktopAuth = inject(DesktopAuthService);
  // Reached when a token is needed, not at creation: the account reaches the open documents, and the library
  // reaches this service while the documents are being restored.
  private readonly injector = inject(Injector);
  private readonly activeOwner = inject(ActiveOwnerService);
  private readonly awsConfig = inject(AwsDeployConfig);
  private readonly awsRequest = inject(AwsRequestService);
  private readonly toast = inject(ToastService);

  private readonly zelkorCloudUrlState = signal(cloudBaseUrl(this.preferences));
  private readonly workerUrlState = signal(this.preferences.load('cloudWorkerUrl', '', isString));
  private readonly tokenState = signal('');
  private readonly cloudFolderState = signal(this.preferences.load('cloudFolder', '', isString));
  /** Set once the user has typed a token, so a late keychain read does not overwrite it. */
  private tokenTouched = false;

  readonly zelkorCloudUrl = this.zelkorCloudUrlState.asReadonly();
  readonly workerUrl = this.workerUrlState.asReadonly();
  readonly token = this.tokenState.asReadonly();
  readonly cloudFolder = this.cloudFolderState.asReadonly();
  /** Resolves once the remembered token has been read back at start. */
  readonly tokenRestored: Promise<void>;

  /** "zelkor" while the account may only use the cloud library, else the chosen provider (maybe none). */
  readonly provider = computed<CloudProviderId | null>(() =>
    this.capability.cloudLibraryOnly() ? 'zelkor' : this.settings.cloudProvider(),
  );
  readonly effectiveWorkerUrl = computed(() => {
    switch (this.provider()) {
      case 'zelkor':
        return this.zelkorCloudUrl();
      case 'aws':
        return this.awsConfig.triggerApiUrl();
      default:
        return this.workerUrl();
    }
  });
  readonly configured = computed(() => {
    switch (this.provider()) {
      case 'zelkor':
        return this.zelkorCloudUrl() !== '';
      case 'cloudflare':
        return this.workerUrl() !== '';
      case 'aws':
        return this.awsConfig.valid() && this.awsConfig.triggerApiUrl() !== '';
      default:
        return false;
    }
  });
  /** Table look-ups without a provider use the Cloudflare row. */
  private readonly row = computed<CloudProvider>(() => CLOUD_PROVIDERS[this.provider() ?? 'cloudflare']);

  /** Plain HTTP with the bearer of `resolveAuthToken`. */
  readonly fetchTransport: CloudTransport = bearerFetchTransport('fetch-bearer', {
    base: () => this.effectiveWorkerUrl(),
    refusal: (base) => (this.provider() === 'zelkor' ? insecureCloudSentence(base) : insecureWorkerSentence(base)),
    headers: () => this.headers(),
    token: () => this.resolveAuthToken(),
  });

  /** Requests to an AWS deployment go through the deploy runtime's tool, which holds the AWS session. */
  readonly awsTransport: CloudTransport = {
    id: 'aws-cli',
    send: async (url, request) => {
      const result = await this.awsRequest.send(url, {
        method: request.method,
        ...(request.body !== undefined ? { body: request.body } : {}),
      });
      if (!result.ok) throw new Error(result.message);
      const { status, body } = result.response;
      return { status, ok: status >= 200 && status <= 299, body };
    },
    monitorSocketUrl: async (_instanceUrl, workflowId) => {
      const result = await this.awsRequest.monitorUrl(workflowId);
      if (!result.ok) throw new Error(result.message);
      return result.url;
    },
  };

  readonly transport = computed<CloudTransport>(() => (this.provider() === 'aws' ? this.awsTransport : this.fetchTransport));

  // Deployment itself lands later: nothing is deployed and nothing can be pushed yet.
  readonly available: boolean = false;
  readonly connected = computed(() => false);
  specProposer: ((spec: unknown) => Promise<boolean>) | null = null;

  constructor() {
    this.tokenRestored = this.restoreToken();
    // Effects first run at a later flush, so a change is told from the value seen at creation.
    let seen = this.settings.rememberCloudToken();
    effect(() => {
      const remember = this.settings.rememberCloudToken();
      if (remember === seen) return;
      seen = remember;
      untracked(() => void this.keepToken(remember));
    });
  }

  setZelkorCloudUrl(text: string): void {
    this.zelkorCloudUrlState.set(normalizeCloudBaseUrl(this.preferences, text));
  }

  setWorkerUrl(text: string): void {
    const value = text.trim().replace(/\/$/, '');
    this.workerUrlState.set(value);
    this.preferences.save('cloudWorkerUrl', value);
  }

  setToken(text: string): void {
    this.tokenTouched = true;
    this.tokenState.set(text.trim());
    void this.keepToken(this.settings.rememberCloudToken());
  }

  setCloudFolder(text: string): void {
    const value = text.trim();
    this.cloudFolderState.set(value);
    this.preferences.save('cloudFolder', value);
  }

  async pickCloudFolder(): Promise<void> {
    try {
      const folder = await this.desktopBridge.selectFolderDialog('Select the runtime folder');
      if (folder) this.setCloudFolder(folder);
    } catch (error) {
      this.toast.error('Folder picker unavailable', hostErrorText(error));
    }
  }

  /** One operation of the provider's table through the provider's transport. */
  call(operation: string, args: CloudCallArgs, payload?: unknown): Promise<CloudCallResult> {
    const scope: CloudScope = { root: () => this.effectiveWorkerUrl(), instance: (workflowId) => this.instanceUrl(workflowId) };
    return callCloudEndpoint(this.row().endpoints, this.transport(), scope, operation, args, payload);
  }

  /** The base of one deployed workflow ("default" for an empty id), or null without a base URL. */
  instanceUrl(workflowId: string): string | null {
    const base = this.effectiveWorkerUrl();
    return base ? this.row().instanceUrl(base, workflowId || 'default') : null;
  }

  /** The request headers: JSON, the bearer when there is one, the active owner. */
  async headers(): Promise<Record<string, string>> {
    const token = await this.resolveAuthToken();
    return {
      'Content-Type': 'application/json',
      ...(token ? { Authorization: `Bearer ${token}` } : {}),
      ...this.activeOwner.ownerHeader(),
    };
  }

  /**
   * The bearer token. The sign-in and hosted session tokens belong to the managed cloud alone; a worker of the
   * user's own (and anything else) gets the worker token, so the Zelkor session never reaches it or its socket.
   */
  async resolveAuthToken(): Promise<string | null> {
    if (this.provider() !== 'zelkor') return this.token() || null;
    const desktop = await this.desktopAuth.token();
    if (desktop) return desktop;
    try {
      return (await this.injector.get(CloudAccountService).sessionToken()) || null;
    } catch {
      return null;
    }
  }

  unsupportedError(operation: string): Error {
    return new Error(`${this.row().label} has no ${operation} route.`);
  }

  tokenSocketUrl(url: string, token: string | null): string {
    return tokenSocketUrl(url, token);
  }

  /** What the managed-cloud services send with: the cloud base URL, the sign-in or session token, the owner. */
  readonly managedCloudAccess: ManagedCloudAccess = {
    baseUrl: () => this.zelkorCloudUrl(),
    token: async () => (await this.desktopAuth.token()) ?? (await this.injector.get(CloudAccountService).sessionToken()),
    ownerHeader: () => this.activeOwner.ownerHeader(),
  };

  /** The transport of a service that always talks to the managed cloud, named in its errors. */
  managedCloudTransport(name: string): CloudTransport {
    return managedCloudTransport(name, this.managedCloudAccess);
  }

  /** One managed-cloud operation for that service, whatever the deploy provider. */
  callManagedCloud(name: string, operation: string, args: CloudCallArgs, payload?: unknown): Promise<CloudCallResult> {
    return callManagedCloud(name, this.managedCloudAccess, operation, args, payload);
  }

  deployedStatusFor(_workflowId: string): DeployedStatus | null {
    return null;
  }
  async connect(_workflowId: string): Promise<void> {}
  async runDeployedActive(_input: string): Promise<void> {}
  async pushWorkflow(_spec?: unknown): Promise<boolean> {
    return false;
  }

  /** Start: the remembered token back from the keychain; a token of an earlier version moved out of local storage. */
  private async restoreToken(): Promise<void> {
    const legacy = this.preferences.load<string>(LEGACY_TOKEN_KEY, '', isString).trim();
    try {
      this.storage?.removeItem(PREFERENCE_PREFIX + LEGACY_TOKEN_KEY);
    } catch {
      // Storage unavailable: nothing was read from it either.
    }
    if (legacy !== '' && !this.tokenTouched) this.tokenState.set(legacy);
    if (!this.desktopBridge.isDesktop || !this.settings.rememberCloudToken()) return;
    try {
      if (legacy !== '') {
        await this.desktopBridge.invoke('set_secret', { key: WORKER_TOKEN_KEY, value: legacy });
        return;
      }
      const stored = await this.desktopBridge.invoke('zelkor_auth_token', { key: WORKER_TOKEN_KEY });
      if (typeof stored === 'string' && !this.tokenTouched) this.tokenState.set(stored);
    } catch {
      // A locked or missing keychain leaves the token to be typed again.
    }
  }

  /** Keeps the token in the keychain while remembering is on in the desktop app, and removes it otherwise. */
  private async keepToken(remember: boolean): Promise<void> {
    if (!this.desktopBridge.isDesktop) return;
    try {
      await this.desktopBridge.invoke('set_secret', { key: WORKER_TOKEN_KEY, value: remember ? this.token() : '' });
    } catch {
      // The token still works for this session; the keychain's own error is not the user's to act on here.
    }
  }
}
