import { NgTemplateOutlet } from '@angular/common';
import { ChangeDetectionStrategy, Component, computed, effect, inject, signal, untracked } from '@angular/core';
import { InfoPopover, SettingsDialogService } from '../../frame';
import { DEFAULT_CLOUD_BASE_URL, SettingsService } from '../../settings';
import { DesktopBridgeService } from '../../shell';
import { AwsSettings } from '../aws-settings/aws-settings.component';
import { CloudAccountService } from '../cloud-account.service';
import { CloudDeployService } from '../cloud-deploy.service';
import type { CloudProviderId } from '../cloud-providers.logic';
import { DEFAULT_WORKER_NAME, EXAMPLE_WORKER_URL, WORKER_SECRET_NAME, WORKER_SECRET_NAMES, workerUrlError } from '../deploy-config.logic';
import { DeployConfigService } from '../deploy-config.service';
import { DeployWorkspaceService } from '../deploy-workspace.service';
import { DesktopAuthService } from '../desktop-auth.service';
import { ZelkorCloudIcon } from '../zelkor-cloud-icon.component';

interface ProviderCard {
  id: CloudProviderId;
  icon: string | null;
  title: string;
  chip: string;
  text: string;
}

const PROVIDER_CARDS: readonly ProviderCard[] = [
  {
    id: 'zelkor',
    icon: null,
    title: 'Zelkor Cloud',
    chip: 'Managed',
    text: "Run your agents on Zelkor's infrastructure. No setup required - sign in and deploy.",
  },
  {
    id: 'cloudflare',
    icon: 'ti-brand-cloudflare',
    title: 'Your own Cloudflare',
    chip: 'Bring your own',
    text: 'Deploy the runtime to your own Cloudflare account with wrangler. Free - you pay Cloudflare directly. Technical setup.',
  },
  {
    id: 'aws',
    icon: 'ti-brand-aws',
    title: 'Your own AWS',
    chip: 'Bring your own',
    text: 'Deploy the runtime to your own AWS account on ECS Fargate. You own the account, the keys and the bill. Your platform team issues the identifiers.',
  },
];

const inputText = (event: Event): string => (event.target as HTMLInputElement | null)?.value ?? '';

/**
 * The Cloud page's provider section: where deployed agents run, and everything each target needs. Typed worker
 * secrets live only in this component until they are handed to wrangler's standard input.
 */
@Component({
  selector: 'app-cloud-settings',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [NgTemplateOutlet, InfoPopover, ZelkorCloudIcon, AwsSettings],
  templateUrl: './cloud-settings.component.html',
  styleUrls: ['../../frame/section-controls.css', './cloud-settings.component.css'],
})
export class CloudSettings {
  readonly settings = inject(SettingsService);
  readonly zelkorCloud = inject(CloudAccountService);
  readonly desktopAuth = inject(DesktopAuthService);
  readonly cloud = inject(CloudDeployService);
  readonly deployConfig = inject(DeployConfigService);
  readonly deployWorkspace = inject(DeployWorkspaceService);
  private readonly settingsDialog = inject(SettingsDialogService);
  private readonly desktopBridge = inject(DesktopBridgeService);

  readonly isDesktop = this.desktopBridge.isDesktop;
  readonly providerCards = PROVIDER_CARDS;
  // Imported constants are read when drawn: in the bundled test run a shared constant may not be set yet when
  // the class is built.
  get workerSecretNames(): readonly string[] {
    return WORKER_SECRET_NAMES;
  }
  get defaultWorkerName(): string {
    return DEFAULT_WORKER_NAME;
  }
  get exampleWorkerUrl(): string {
    return EXAMPLE_WORKER_URL;
  }
  readonly dashboardUrl = 'https://dash.cloudflare.com';

  readonly workerSecretDrafts = signal<Readonly<Record<string, string>>>({});
  readonly customSecretName = signal('');
  readonly customSecretValue = signal('');

  readonly accountSignedIn = computed(() => this.zelkorCloud.signedIn());
  readonly accountId = computed(() => this.zelkorCloud.user()?.id ?? this.desktopAuth.userId() ?? 'Zelkor account');
  readonly desktopAuthPending = computed(() => this.desktopAuth.state() === 'pending');
  readonly workerUrlError = computed(() => workerUrlError(this.cloud.workerUrl()));
  readonly customNameTrimmed = computed(() => this.customSecretName().trim());
  readonly customNameInvalid = computed(() => this.customNameTrimmed() !== '' && !WORKER_SECRET_NAME.test(this.customNameTrimmed()));
  readonly customSecretReady = computed(() => WORKER_SECRET_NAME.test(this.customNameTrimmed()) && this.customSecretValue().trim() !== '');

  constructor() {
    effect(() => {
      if (this.settingsDialog.visible() && this.settingsDialog.activePageId() === 'cloud' && this.settings.cloudProvider() === 'zelkor') {
        untracked(() => void this.zelkorCloud.refresh());
      }
    });
  }

  pickCloudProvider(id: CloudProviderId): void {
    this.settings.cloudProvider.set(id);
    if (id === 'zelkor') void this.zelkorCloud.refresh();
  }

  zelkorCloudEndpointOverridden(): boolean {
    const url = this.cloud.zelkorCloudUrl().trim().replace(/\/$/, '');
    return url !== '' && url !== DEFAULT_CLOUD_BASE_URL;
  }

  resetZelkorCloudUrl(): void {
    this.cloud.setZelkorCloudUrl(DEFAULT_CLOUD_BASE_URL);
    void this.zelkorCloud.refresh();
  }

  cancelDesktopSignIn(): void {
    this.desktopAuth.cancel();
  }

  onWorkerUrlInput(event: Event): void {
    this.cloud.setWorkerUrl(inputText(event));
  }
  onCloudTokenInput(event: Event): void {
    this.cloud.setToken(inputText(event));
  }
  onCloudFolderInput(event: Event): void {
    this.cloud.setCloudFolder(inputText(event));
  }
  onAccountIdInput(event: Event): void {
    this.deployConfig.setAccountId(inputText(event));
  }
  onWorkerNameInput(event: Event): void {
    this.deployConfig.setWorkerName(inputText(event));
  }
  onPortalDomainInput(event: Event): void {
    this.deployConfig.setPortalDomain(inputText(event));
  }

  onRememberCloudTokenChange(event: Event): void {
    this.settings.rememberCloudToken.set((event.target as HTMLInputElement | null)?.checked === true);
    this.cloud.setToken(this.cloud.token());
  }

  async prepareCloudflareRuntime(): Promise<void> {
    const folder = await this.deployWorkspace.prepare('cloud');
    if (folder) this.cloud.setCloudFolder(folder);
  }

  openDashboard(event: Event): void {
    event.preventDefault();
    void this.desktopBridge.openUrl(this.dashboardUrl);
  }

  onWorkerSecretInput(name: string, event: Event): void {
    const value = inputText(event);
    this.workerSecretDrafts.update((drafts) => ({ ...drafts, [name]: value }));
  }

  draftOf(name: string): string {
    return this.workerSecretDrafts()[name] ?? '';
  }

  async saveWorkerSecret(name: string): Promise<void> {
    const value = this.draftOf(name);
    if (value.trim() === '') return;
    try {
      await this.cloud.putWorkerSecret(name, value);
    } finally {
      this.workerSecretDrafts.update((drafts) => {
        const next = { ...drafts };
        delete next[name];
        return next;
      });
    }
  }

  onCustomSecretNameInput(event: Event): void {
    this.customSecretName.set(inputText(event));
  }
  onCustomSecretValueInput(event: Event): void {
    this.customSecretValue.set(inputText(event));
  }

  async saveCustomWorkerSecret(): Promise<void> {
    if (!this.customSecretReady()) return;
    try {
      await this.cloud.putWorkerSecret(this.customNameTrimmed(), this.customSecretValue());
    } finally {
      this.customSecretName.set('');
      this.customSecretValue.set('');
    }
  }

  /** Set is disabled without a value, while another secret saves, or without a runtime folder. */
  secretSetDisabled(name: string): boolean {
    return this.draftOf(name).trim() === '' || this.cloud.savingSecret() !== null || this.cloud.cloudFolder() === '';
  }
}
