import { Injectable, Injector, computed, effect, inject, signal, untracked } from '@angular/core';
import { CLOUD_CONSOLE } from './cloud-console';
import { ConnectionStore } from '../connections';
import { ToastService } from '../frame';
import { SettingsService, cloudBaseUrl, normalizeCloudBaseUrl } from '../settings';
import {
  DesktopBridgeService,
  LOCAL_STORAGE,
  PREFERENCE_PREFIX,
  PreferenceStore,
  USAGE_COUNTERS,
  hostErrorText,
  insecureCloudSentence,
  type ProcessResult,
} from '../shell';
import { ATTACHED_SKILL_SYNC, WorkflowService, WorkflowVersionService, type WorkflowSpec } from '../workflow';
import { OVERRIDE_CONFIG_FILE, WORKER_SECRET_NAME, overrideConfigPath } from './deploy-config.logic';
import { DeployConfigService } from './deploy-config.service';
import {
  materializeDefaults,
  monitorSocketAllowed,
  pushAbortMessage,
  readMonitorMessage,
  readPushFindings,
  usageSince,
} from './deploy.logic';
import { DEPLOYED_RUN_CONTROLLER, MONITOR_SOCKET, SOCKET_OPEN, type MonitorSocket } from './deployed-run';
import { portabilityFindings, type CapabilityFinding } from './portability.logic';
import { portalAddress } from './portal.logic';
import { AwsDeployConfig } from './aws-config.service';
import { AwsRequestService } from './aws-request.service';
import { CapabilityService } from './capability.service';
import { CloudAccountService } from './cloud-account.service';
import {
  buildQuery,
  callCloudEndpoint,
  payloadField,
  payloadList,
  payloadText,
  type CloudCallArgs,
  type CloudCallResult,
  type CloudMethod,
  type CloudScope,
  type CloudTransport,
} from './cloud-endpoints.logic';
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

/** What the cloud says of a deployed workflow. */
export interface DeployedStatus {
  hasWorkflow: boolean;
  /** When the deployed spec was saved (ISO), or null. */
  savedAt: string | null;
}

export type PushPhase = 'connections' | 'validating' | 'uploading';
export type ConnectionTest = 'untested' | 'testing' | 'ok' | 'auth-failed' | 'unreachable';
export type MonitorConnection = 'disconnected' | 'connecting' | 'connected';

/** One streamed program of the deploy runtime's output. */
interface ProcessOutputEvent {
  requestId: string;
  stream: 'stdout' | 'stderr' | 'exit';
  line: string;
}

/** A pushed connection leaves the local store's bookkeeping behind. */
const LOCAL_CONNECTION_FIELDS = ['secretsPresent', 'missingSecretKeys', 'usedByWorkflowIds'];

/** The keychain entry of the remembered worker token. */
export const WORKER_TOKEN_KEY = 'zelkor-auth:worker-token';
/** Where an earlier version left the worker token in local storage. */
const LEGACY_TOKEN_KEY = 'cloudToken';

const isString = (value: unknown): value is string => typeof value === 'string';
const errorText = (error: unknown): string => (error instanceof Error ? error.message : hostErrorText(error));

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

  private readonly terminal = inject(CLOUD_CONSOLE);
  private readonly deployConfig = inject(DeployConfigService);
  private readonly counters = inject(USAGE_COUNTERS);
  private readonly runController = inject(DEPLOYED_RUN_CONTROLLER);
  private readonly openSocket = inject(MONITOR_SOCKET);
  private readonly syncSkills = inject(ATTACHED_SKILL_SYNC, { optional: true });

  private readonly deployingState = signal(false);
  private readonly pushingState = signal(false);
  private readonly pushPhaseState = signal<PushPhase | null>(null);
  private readonly lastPushFindingsState = signal<CapabilityFinding[]>([]);
  private readonly deployedStatusState = signal<DeployedStatus | null>(null);
  private readonly deployedStatusWorkflowIdState = signal<string | null>(null);
  private readonly statusLoadingState = signal(false);
  private readonly savingSecretState = signal<string | null>(null);
  private readonly connectionTestState = signal<ConnectionTest>('untested');
  private readonly connectionState = signal<MonitorConnection>('disconnected');
  private readonly monitorWorkflowIdState = signal<string | null>(null);
  private socket: MonitorSocket | null = null;
  private deployCounter = 0;
  private triggerCounter = 0;

  readonly deploying = this.deployingState.asReadonly();
  readonly pushing = this.pushingState.asReadonly();
  readonly pushPhase = this.pushPhaseState.asReadonly();
  readonly lastPushFindings = this.lastPushFindingsState.asReadonly();
  readonly deployedStatus = this.deployedStatusState.asReadonly();
  readonly deployedStatusWorkflowId = this.deployedStatusWorkflowIdState.asReadonly();
  readonly statusLoading = this.statusLoadingState.asReadonly();
  readonly savingSecret = this.savingSecretState.asReadonly();
  readonly connectionTest = this.connectionTestState.asReadonly();
  readonly connection = this.connectionState.asReadonly();
  readonly connected = computed(() => this.connectionState() === 'connected');
  readonly monitorWorkflowId = this.monitorWorkflowIdState.asReadonly();
  /** Set by the root: submits a change proposal for users who may not push. */
  specProposer: ((spec: unknown) => Promise<boolean>) | null = null;

  // The workflow store and the connection store reach this service while they start; they are looked up late.
  private get workflow(): WorkflowService {
    return this.injector.get(WorkflowService);
  }
  private get versions(): WorkflowVersionService {
    return this.injector.get(WorkflowVersionService);
  }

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

  // Worker

  /** Publishes the bring-your-own worker from the runtime folder with wrangler. */
  async deploy(): Promise<void> {
    if (!this.desktopBridge.isDesktop) {
      this.toast.warning('Desktop only', 'Deploying runs wrangler locally - use the desktop app.');
      return;
    }
    const folder = this.cloudFolder();
    if (!folder) {
      this.toast.warning('Set up the deploy runtime', 'Settings > Cloud > Deploy runtime unpacks the worker this app ships with.');
      return;
    }
    if (!this.deployConfig.valid()) {
      this.toast.warning('Check your Cloud settings', 'The account id, worker name or portal domain looks wrong.');
      return;
    }
    if (this.deployingState()) return;
    this.deployingState.set(true);
    this.deployCounter += 1;
    const requestId = `deploy-${this.deployCounter}`;
    this.terminal.open('run');
    try {
      const args = ['wrangler', 'deploy'];
      if (this.deployConfig.needsOverride()) {
        if (!(await this.writeOverrideConfig(folder))) return;
        args.push('--config', OVERRIDE_CONFIG_FILE);
      }
      const result = await this.runWrangler(requestId, folder, args);
      if (result.success) this.toast.success('Deployed', 'Worker published. Push your workflow next.');
      else this.toast.error('Deploy failed', `wrangler exited with code ${result.exitCode ?? '?'}.`);
    } catch (error) {
      this.toast.error('Deploy failed', hostErrorText(error));
    } finally {
      this.deployingState.set(false);
    }
  }

  /** Writes wrangler.byo.jsonc into the runtime folder; false (with its toast) when the write fails. */
  async writeOverrideConfig(folder: string): Promise<boolean> {
    try {
      await this.desktopBridge.invoke('write_workflow_file', {
        path: overrideConfigPath(folder),
        content: this.deployConfig.buildOverrideConfig(),
      });
      this.terminal.append('run', 'info', `Wrote ${OVERRIDE_CONFIG_FILE} (generated, gitignored).`);
      return true;
    } catch (error) {
      this.toast.error('Could not write the deploy config', hostErrorText(error));
      return false;
    }
  }

  /** Sets one secret on the worker; the value goes to wrangler's standard input only. */
  async putWorkerSecret(name: string, value: string): Promise<void> {
    if (!this.desktopBridge.isDesktop) {
      this.toast.warning('Desktop only', 'Setting secrets runs wrangler locally - use the desktop app.');
      return;
    }
    const folder = this.cloudFolder();
    if (!folder) {
      this.toast.warning('Set up the deploy runtime', 'Settings > Cloud > Deploy runtime unpacks the worker this app ships with.');
      return;
    }
    if (!WORKER_SECRET_NAME.test(name)) {
      this.toast.error('Invalid secret name', name);
      return;
    }
    const trimmed = value.trim();
    if (trimmed === '') {
      this.toast.warning('Empty value', 'Paste the secret value first.');
      return;
    }
    if (this.savingSecretState() !== null) return;
    this.savingSecretState.set(name);
    this.deployCounter += 1;
    const requestId = `secret-${this.deployCounter}`;
    this.terminal.open('run');
    try {
      const result = await this.runWrangler(requestId, folder, ['wrangler', 'secret', 'put', name], trimmed);
      if (result.success) this.toast.success('Secret saved', `${name} is set on your worker.`);
      else this.toast.error('Secret failed', `wrangler exited with code ${result.exitCode ?? '?'}.`);
    } catch (error) {
      this.toast.error('Secret failed', hostErrorText(error));
    } finally {
      this.savingSecretState.set(null);
    }
  }

  /** GET <instance>/status: whether the worker answers and accepts the token. */
  async testConnection(): Promise<void> {
    const instance = this.instanceUrl('default');
    if (!instance) {
      this.toast.warning('Set the worker URL', 'Enter your deployed worker URL first.');
      return;
    }
    this.connectionTestState.set('testing');
    try {
      const response = await this.fetchTransport.send(`${instance}/status`, { method: 'GET' });
      const status = response.status;
      this.connectionTestState.set(status === 401 || status === 403 ? 'auth-failed' : response.ok ? 'ok' : 'unreachable');
    } catch {
      this.connectionTestState.set('unreachable');
    }
  }

  private runWrangler(requestId: string, folder: string, args: string[], stdinData?: string): Promise<ProcessResult> {
    // The command line is printed; a secret value is never part of it.
    this.terminal.append('run', 'info', `$ npx ${args.join(' ')}`);
    return this.desktopBridge.invokeStreaming({
      event: 'process-output-event',
      command: 'run_streamed_command',
      requestId,
      args: { cwd: folder, program: 'npx', args, ...(stdinData !== undefined ? { stdinData } : {}) },
      onEvent: (event: ProcessOutputEvent) => {
        if (event.stream === 'exit') return;
        this.terminal.append('run', event.stream === 'stderr' ? 'warning' : 'info', event.line);
      },
    });
  }

  // Connection secrets

  async connectionSecretNames(): Promise<string[]> {
    if (!this.effectiveWorkerUrl()) return [];
    try {
      const result = await this.call('list-secret-names', { workflowId: '' });
      return result.ok === true && Array.isArray(result.value) ? result.value.filter((n): n is string => typeof n === 'string') : [];
    } catch {
      return [];
    }
  }

  async putConnectionSecret(connectionId: string, secretKey: string, value: string, options: { silent?: boolean } = {}): Promise<boolean> {
    if (!this.effectiveWorkerUrl()) {
      this.toast.warning('No cloud target', 'Pick a deploy target in Settings > Cloud first.');
      return false;
    }
    if (value.trim() === '') {
      this.toast.warning('Empty value', 'Enter the secret value first.');
      return false;
    }
    this.savingSecretState.set(`${connectionId}:${secretKey}`);
    try {
      const result = await this.call('put-secret', { workflowId: '', connectionId, secretKey }, { value });
      if (result.ok === 'unsupported') throw this.unsupportedError('put-secret');
      if (result.ok === false) throw new Error(result.error);
      if (!options.silent) this.toast.success('Secret sent to the cloud', `${secretKey} is available to deployed runs.`);
      return true;
    } catch (error) {
      this.toast.error('Could not send the secret', errorText(error));
      return false;
    } finally {
      this.savingSecretState.set(null);
    }
  }

  async deleteConnectionSecret(connectionId: string, secretKey: string): Promise<boolean> {
    const base = this.effectiveWorkerUrl();
    if (!base) return false;
    try {
      const query = buildQuery([
        ['connectionId', connectionId],
        ['secretKey', secretKey],
      ]);
      const response = await this.fetchTransport.send(`${base}/api/connection-secrets${query}`, { method: 'DELETE' });
      if (!response.ok) {
        let error: string | undefined;
        try {
          error = payloadText(JSON.parse(response.body), 'error');
        } catch {
          error = undefined;
        }
        throw new Error(error || `HTTP ${response.status}`);
      }
      return true;
    } catch (error) {
      this.toast.error('Could not remove the secret', errorText(error));
      return false;
    }
  }

  // Push

  /** The spec with the defaults filled into its agents and its skill snapshots refreshed, as a copy. */
  materializeDefaults(spec: WorkflowSpec): WorkflowSpec {
    const defaults = {
      provider: this.settings.defaultProvider(),
      model: this.settings.defaultModel(),
      temperature: this.settings.defaultTemperature(),
    };
    return materializeDefaults(spec, defaults, (graph) => this.syncSkills?.(graph));
  }

  /** Pushes a workflow (the active one by default) after the portability check; true when it went live. */
  async pushWorkflow(spec?: WorkflowSpec): Promise<boolean> {
    if (this.pushingState()) return false;
    if (spec === undefined && this.workflow.activeReadOnly()) {
      this.toast.warning('Preview is read-only', 'Restore this version before pushing it to the cloud.');
      return false;
    }
    const exported = spec ?? this.workflow.exportActiveSpec();
    if (!exported) return false;
    const materialized = this.materializeDefaults(exported);
    if (!this.capability.can('deploy.push')) {
      if (this.specProposer) return this.specProposer(materialized);
      this.toast.warning(
        'Submit for review',
        'Your account can propose changes rather than deploy them, and this build cannot submit one. Update the app and try again.',
      );
      return false;
    }
    if (!this.instanceUrl(materialized.id)) {
      this.toast.warning('Set the worker URL', 'Enter your deployed worker URL first.');
      return false;
    }
    const provider = this.provider();
    if (provider === 'zelkor' || provider === 'cloudflare') this.counters.count(`deploy.started:${provider}`);
    this.pushingState.set(true);
    try {
      const workflowId = materialized.id;
      this.pushPhaseState.set('connections');
      const connections = (await this.injector.get(ConnectionStore).list()).map((record) => {
        const copy: Record<string, unknown> = { ...record };
        for (const field of LOCAL_CONNECTION_FIELDS) delete copy[field];
        return copy;
      });
      const pushed = await this.call('push-connections', { workflowId }, { connections });
      if (pushed.ok === false) throw new Error(pushed.hostError ?? `Could not push connection metadata (HTTP ${pushed.status}).`);

      this.pushPhaseState.set('validating');
      const profile = CLOUD_PROVIDERS[provider ?? 'cloudflare'].capabilities;
      const read = await this.call('read-connections', { workflowId });
      if (read.ok === false) throw new Error(read.hostError ?? `Could not read the worker's connection inventory (HTTP ${read.status}).`);
      const inventory = read.ok === true && Array.isArray(read.value) ? read.value : [];
      const findings = portabilityFindings(materialized, profile, inventory);
      this.reportCapabilityFindings(findings);
      this.lastPushFindingsState.set(findings);
      const errors = findings.filter((finding) => finding.severity === 'error').length;
      if (errors > 0) {
        this.counters.recordError('validation');
        this.toast.error('Push aborted', pushAbortMessage(errors, profile.label));
        return false;
      }

      this.pushPhaseState.set('uploading');
      const upload = await this.call('push-spec', { workflowId }, { spec: materialized, connections });
      if (upload.ok === 'unsupported') throw this.unsupportedError('push-spec');
      if (upload.ok === false) {
        const refused = readPushFindings(upload.detail);
        if (refused) {
          this.reportCapabilityFindings(refused);
          if (refused.length > 0) this.lastPushFindingsState.set(refused);
        }
        throw new Error(upload.error);
      }

      try {
        await this.versions.recordDeploy(exported);
      } catch {
        // The deploy happened; a history that cannot be written does not undo it.
      }
      this.setStatus(workflowId, { hasWorkflow: true, savedAt: new Date().toISOString() });
      this.toast.success('Workflow pushed', `"${materialized.name}" is live in the cloud.`);
      return true;
    } catch (error) {
      this.counters.recordError('deploy');
      this.toast.error('Push failed', errorText(error));
      return false;
    } finally {
      this.pushPhaseState.set(null);
      this.pushingState.set(false);
    }
  }

  async pushConnectionMetadata(workflowId: string, connections: readonly unknown[]): Promise<CloudCallResult> {
    return this.call('push-connections', { workflowId }, { connections });
  }

  async fetchConnectionInventory(workflowId: string): Promise<unknown[]> {
    const result = await this.call('read-connections', { workflowId });
    return result.ok === true && Array.isArray(result.value) ? result.value : [];
  }

  /** The findings in the console's problems tab, one line each. */
  reportCapabilityFindings(findings: readonly CapabilityFinding[]): void {
    this.terminal.open('problems');
    for (const finding of findings) this.terminal.append('problems', finding.severity, finding.message);
  }

  /** The lines of a push's findings are dropped once the dialog opens again. */
  clearPushFindings(): void {
    this.lastPushFindingsState.set([]);
  }

  // Status and removal

  async fetchDeployedStatus(workflowId: string): Promise<DeployedStatus | null> {
    if (!this.instanceUrl(workflowId) || !this.configured()) return null;
    try {
      const result = await this.call('status', { workflowId });
      return result.ok === true ? (result.value as DeployedStatus) : null;
    } catch {
      return null;
    }
  }

  async refreshStatus(workflowId: string): Promise<void> {
    this.statusLoadingState.set(true);
    try {
      const status = await this.fetchDeployedStatus(workflowId);
      this.deployedStatusState.set(status);
      this.deployedStatusWorkflowIdState.set(status ? workflowId : null);
    } finally {
      this.statusLoadingState.set(false);
    }
  }

  /** Forgets the cached status, so a dialog never shows another workflow's. */
  clearStatus(): void {
    this.deployedStatusState.set(null);
    this.deployedStatusWorkflowIdState.set(null);
  }

  deployedStatusFor(workflowId: string): DeployedStatus | null {
    return this.deployedStatusWorkflowIdState() === workflowId ? this.deployedStatusState() : null;
  }

  async listDeployments(): Promise<unknown[]> {
    if (!this.configured()) return [];
    try {
      const result = await this.call('list-deployments', { workflowId: '' });
      return result.ok === true ? (payloadList(result.value, 'deployments') ?? []) : [];
    } catch {
      return [];
    }
  }

  async removeWorkflow(workflowId: string): Promise<boolean> {
    if (!this.instanceUrl(workflowId)) return false;
    const name = this.workflowName(workflowId);
    try {
      const result = await this.call('purge', { workflowId });
      if (result.ok === false) throw new Error(result.hostError ?? `Could not remove the workflow (HTTP ${result.status}).`);
      if (result.ok === 'unsupported') throw this.unsupportedError('purge');
      this.setStatus(workflowId, { hasWorkflow: false, savedAt: null });
      this.versions.unmarkDeployed(workflowId);
      this.toast.success('Removed from cloud', `"${name}" is no longer deployed.`);
      return true;
    } catch (error) {
      this.toast.error('Remove failed', errorText(error));
      return false;
    }
  }

  /** Before a workflow is deleted: takes it off the cloud when it is deployed there. */
  async purgeIfDeployed(workflowId: string): Promise<boolean> {
    if (!this.configured()) return true;
    const status = await this.fetchDeployedStatus(workflowId);
    if (!status?.hasWorkflow) return true;
    const removed = await this.removeWorkflow(workflowId);
    if (!removed) {
      this.toast.warning(
        'Cloud cleanup failed',
        `"${this.workflowName(workflowId)}" could not be removed from the cloud. Remove it manually from the Cloud dialog.`,
      );
    }
    return removed;
  }

  workflowName(workflowId: string): string {
    const entry = this.workflow.library().find((spec) => spec.id === workflowId);
    if (entry) return entry.name;
    const active = this.workflow.activeDoc();
    return active && active.workflowId === workflowId ? active.name : 'This workflow';
  }

  // Run data

  listRuns(workflowId: string): Promise<unknown> {
    return this.readRunData('run-history', { workflowId }, true);
  }

  fetchRunRecord(workflowId: string, runId: string): Promise<unknown> {
    return this.readRunData('run-detail', { workflowId, runId }, true);
  }

  fetchUsage(workflowId: string, sinceMs = 0): Promise<unknown> {
    const since = this.usageSince(sinceMs);
    return this.readRunData('usage', { workflowId, ...(since !== undefined ? { since } : {}) }, true);
  }

  usageSince(ms: number): string | number | undefined {
    return usageSince(ms, this.provider());
  }

  async fetchRunArtifact(workflowId: string, runId: string, artifactId: string): Promise<{ artifact: unknown; bytes: Uint8Array } | null> {
    const value = await this.readRunData('run-artifact', { workflowId, runId, artifactId }, false);
    const artifact = payloadField(value, 'artifact');
    const base64 = payloadText(value, 'base64');
    if (artifact === undefined || base64 === undefined) return null;
    try {
      return { artifact, bytes: Uint8Array.from(atob(base64), (c) => c.charCodeAt(0)) };
    } catch {
      return null;
    }
  }

  private async readRunData(operation: string, args: CloudCallArgs, needsConfigured: boolean): Promise<unknown> {
    if (!this.instanceUrl(args.workflowId) || (needsConfigured && !this.configured())) return null;
    try {
      const result = await this.call(operation, args);
      return result.ok === true ? result.value : null;
    } catch {
      return null;
    }
  }

  // Portals

  /** The visitor page of a slug: the portal domain of a worker of one's own, else under the base URL. */
  portalUrl(slug: string | null | undefined): string | null {
    return portalAddress({
      provider: this.provider(),
      portalDomain: this.deployConfig.portalDomain(),
      baseUrl: this.effectiveWorkerUrl(),
      slug,
    });
  }

  /**
   * One portal route of a deployed workflow. Null without a configured instance or when the worker cannot be
   * reached (or its answer read); a refusal throws the worker's error.
   */
  async portalRequest(workflowId: string, path: string, method: CloudMethod, body?: unknown): Promise<unknown> {
    const instance = this.instanceUrl(workflowId);
    if (!instance || !this.configured()) return null;
    let response: { status: number; body: string };
    try {
      response = await this.transport().send(`${instance}/${path}`, {
        method,
        ...(method === 'GET' ? {} : { body: JSON.stringify(body ?? {}) }),
      });
    } catch {
      return null;
    }
    let parsed: unknown = null;
    try {
      parsed = JSON.parse(response.body);
    } catch {
      parsed = null;
    }
    if (response.status < 200 || response.status > 299) throw new Error(payloadText(parsed, 'error') || `HTTP ${response.status}`);
    return parsed;
  }

  fetchPortal(workflowId: string): Promise<unknown> {
    return this.portalRequest(workflowId, 'portal', 'GET');
  }

  publishPortal(workflowId: string): Promise<unknown> {
    return this.portalRequest(workflowId, 'publish', 'POST', {});
  }

  unpublishPortal(workflowId: string): Promise<unknown> {
    return this.portalRequest(workflowId, 'unpublish', 'POST', {});
  }

  mintPortalToken(workflowId: string, label: string): Promise<unknown> {
    return this.portalRequest(workflowId, 'portal-tokens', 'POST', { label });
  }

  revokePortalToken(workflowId: string, tokenId: string): Promise<unknown> {
    return this.portalRequest(workflowId, `portal-tokens/${encodeURIComponent(tokenId)}`, 'DELETE');
  }

  /** The visitors' runs, [] when the answer has none, null when the worker is unreachable. */
  async listPortalRuns(workflowId: string): Promise<unknown[] | null> {
    const answer = await this.portalRequest(workflowId, 'portal-runs', 'GET');
    return answer === null ? null : (payloadList(answer, 'runs') ?? []);
  }

  // Runs and the monitor

  /** Starts a deployed run; throws, so the caller decides how a failure shows. */
  async triggerHttp(workflowId: string, input: string, source?: string): Promise<{ runId: string }> {
    if (!this.instanceUrl(workflowId) || !this.configured()) throw new Error('Cloud worker is not configured.');
    this.triggerCounter += 1;
    const runId = `run-${Date.now().toString(36)}-${this.triggerCounter}`;
    const result = await this.call('trigger', { workflowId, runId }, { input, ...(source ? { source } : {}) });
    if (result.ok === 'unsupported') throw this.unsupportedError('trigger');
    if (result.ok === false) throw new Error(result.hostError ?? `Trigger failed (HTTP ${result.status}).`);
    const answered = payloadText(result.value, 'runId');
    if (payloadField(result.value, 'ok') !== true || answered === undefined) {
      throw new Error(payloadText(result.value, 'error') || `Trigger failed (HTTP ${result.status}).`);
    }
    return { runId: answered };
  }

  /** The run controller's launcher for a deployed workflow: connects the monitor, then triggers. */
  async runDeployedActive(input: string): Promise<void> {
    const workflowId = this.workflow.activeDoc()?.workflowId;
    if (!workflowId) {
      this.toast.warning('Open a deployed workflow', 'Pick one from your cloud library, then press Run.');
      return;
    }
    if (!this.connected()) await this.connect(workflowId);
    try {
      await this.triggerHttp(workflowId, input);
    } catch (error) {
      this.toast.error('Could not start the run', errorText(error));
    }
  }

  triggerRemote(input: unknown): void {
    if (!this.send({ type: 'trigger', input })) this.toast.warning('Not connected', 'Connect the cloud monitor first.');
  }

  stopRemote(): void {
    this.send({ type: 'stop' });
  }

  approveRemote(requestId: string, approved: boolean): void {
    this.send({ type: 'approval', requestId, approved });
  }

  answerQuestionRemote(requestId: string, response: unknown): void {
    this.send({ type: 'question', requestId, response });
  }

  sendEventRemote(correlationKey: string, payload: unknown): void {
    this.send({ type: 'event', correlationKey, payload });
  }

  /** Opens the live monitor of a deployed workflow (the active one by default), closing any other first. */
  async connect(workflowId?: string): Promise<void> {
    const exported = workflowId ? null : this.workflow.exportActiveSpec();
    const id = workflowId || exported?.id || '';
    const name = workflowId || exported?.name || 'workflow';
    const instance = id ? this.instanceUrl(id) : null;
    if (!id || !instance) {
      this.toast.warning('Set the worker URL', 'Enter your deployed worker URL first.');
      return;
    }
    this.disconnect();
    let url: string;
    try {
      url =
        this.provider() === 'aws'
          ? await this.awsTransport.monitorSocketUrl(instance, id)
          : tokenSocketUrl(instance, await this.resolveAuthToken());
    } catch (error) {
      this.toast.error('Monitor unavailable', errorText(error));
      return;
    }
    // The address holds the token: it is checked here and printed nowhere.
    if (!monitorSocketAllowed(url)) {
      this.toast.error('Monitor unavailable', insecureWorkerSentence(this.effectiveWorkerUrl()));
      return;
    }
    this.connectionState.set('connecting');
    let socket: MonitorSocket;
    try {
      socket = this.openSocket(url);
    } catch {
      this.connectionState.set('disconnected');
      this.toast.error('Cloud monitor error', 'Could not reach the worker WebSocket.');
      return;
    }
    this.socket = socket;
    this.monitorWorkflowIdState.set(id);
    socket.onopen = () => {
      if (this.socket !== socket) return;
      this.connectionState.set('connected');
      this.runController.setRemoteSenders({
        remoteApprovalSender: (requestId, approved) => this.approveRemote(requestId, approved),
        remoteEventSender: (correlationKey, payload) => this.sendEventRemote(correlationKey, payload),
        remoteQuestionSender: (requestId, response) => this.answerQuestionRemote(requestId, response),
      });
      this.terminal.append('run', 'success', `Cloud monitor connected (${name}).`);
    };
    socket.onmessage = (event) => {
      if (this.socket !== socket) return;
      const runEvent = readMonitorMessage(event.data);
      if (runEvent) this.runController.apply(runEvent);
    };
    socket.onclose = (event) => {
      if (this.socket !== socket) return;
      this.socket = null;
      this.monitorWorkflowIdState.set(null);
      this.connectionState.set('disconnected');
      this.runController.setRemoteSenders(null);
      if (event.code === 4001) this.toast.error('Cloud monitor rejected', 'Token mismatch - check the Cloud dialog.');
    };
    socket.onerror = () => {
      if (this.socket !== socket) return;
      this.toast.error('Cloud monitor error', 'Could not reach the worker WebSocket.');
    };
  }

  disconnect(): void {
    const old = this.socket;
    this.socket = null;
    this.monitorWorkflowIdState.set(null);
    this.connectionState.set('disconnected');
    this.runController.setRemoteSenders(null);
    if (old) {
      try {
        old.close();
      } catch {
        // Already closing.
      }
    }
  }

  /** One message on the open monitor; false when none is open. */
  send(message: Record<string, unknown>): boolean {
    const socket = this.socket;
    if (!socket || socket.readyState !== SOCKET_OPEN) return false;
    const body = this.provider() === 'aws' ? { ...message, workflowId: this.monitorWorkflowIdState() } : message;
    socket.send(JSON.stringify(body));
    return true;
  }

  private setStatus(workflowId: string, status: DeployedStatus): void {
    this.deployedStatusState.set(status);
    this.deployedStatusWorkflowIdState.set(workflowId);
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
