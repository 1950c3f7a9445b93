import { DOCUMENT } from '@angular/common';
import { ChangeDetectionStrategy, Component, DestroyRef, InjectionToken, computed, inject, signal } from '@angular/core';
import { SettingsDialogService } from '../../frame';
import { DesktopBridgeService, hostErrorText } from '../../shell';
import { SettingsService } from '../settings.service';
import {
  INSTALL_NEEDS_DESKTOP,
  LMSTUDIO_DOWNLOAD_URL,
  NOT_ENOUGH_DISK,
  OLLAMA_EVENT,
  ONBOARDING_STAGES,
  SOURCE_CHOICES,
  STEP_TEXTS,
  UNKNOWN_ERROR,
  backTarget,
  buildModelChoices,
  diskFreeGb,
  diskFreeText,
  insufficientDisk,
  installedHint,
  sizeText,
  sourceStep,
  stageIndexOf,
  type ModelChoice,
  type ModelSource,
  type OllamaEvent,
  type OnboardingStep,
} from './onboarding.logic';
import { OnboardingService } from './onboarding.service';

/** LM Studio's local server as the wizard probes it: a fixed loopback address, not the models page's setting. */
export const LMSTUDIO_ADDRESS = '127.0.0.1:1234';

/** The URL of the LM Studio probe; tests point it at a stand-in. */
export const LMSTUDIO_PROBE_URL = new InjectionToken<string>('LMSTUDIO_PROBE_URL', {
  providedIn: 'root',
  factory: () => `http://${LMSTUDIO_ADDRESS}/v1/models`,
});

/** A server that accepts the probe but never answers counts as not found after this long. */
export const LMSTUDIO_PROBE_TIMEOUT_MS = 10_000;

/**
 * The first-run wizard: welcome, a model source, its setup (Ollama detect/install/pick/download, the LM Studio
 * probe, or the hand-over to the API-key page) and the finish. It draws nothing while `onboarding` is closed.
 */
@Component({
  selector: 'app-onboarding-dialog',
  changeDetection: ChangeDetectionStrategy.OnPush,
  templateUrl: './onboarding-dialog.component.html',
  styleUrl: './onboarding-dialog.component.css',
})
export class OnboardingDialog {
  readonly onboarding = inject(OnboardingService);
  private readonly settings = inject(SettingsService);
  private readonly settingsDialog = inject(SettingsDialogService);
  private readonly desktopBridge = inject(DesktopBridgeService);
  private readonly probeUrl = inject(LMSTUDIO_PROBE_URL);

  readonly isDesktop = this.desktopBridge.isDesktop;
  readonly lmstudioAddress = LMSTUDIO_ADDRESS;

  readonly step = signal<OnboardingStep>('welcome');
  readonly ollamaModels = signal<readonly string[]>([]);
  readonly installing = signal(false);
  readonly installProgress = signal('');
  readonly installError = signal<string | null>(null);
  readonly selectedModel = signal<ModelChoice | null>(null);
  readonly diskFreeBytes = signal<number | null>(null);
  readonly pulling = signal(false);
  readonly pullProgress = signal('');
  readonly pullError = signal<string | null>(null);
  /** The request id of the latest download; a download whose id is no longer this one changes nothing. */
  pullRequestId: string | null = null;

  readonly models = computed(() => buildModelChoices(this.ollamaModels()));
  readonly stageIndex = computed(() => stageIndexOf(this.step()));
  readonly diskFreeGb = computed(() => diskFreeGb(this.diskFreeBytes()));
  readonly insufficientDisk = computed(() => insufficientDisk(this.selectedModel(), this.diskFreeGb()));
  readonly busy = computed(() => this.installing() || this.pulling());
  readonly installedHint = computed(() => installedHint(this.ollamaModels().length));
  readonly diskFreeText = computed(() => {
    const gb = this.diskFreeGb();
    return gb === null ? null : diskFreeText(gb);
  });
  readonly hasBack = computed(() => backTarget(this.step()) !== null);

  /** Bumped by every check and by every step change the user makes, so a check that ends later is dropped. */
  private checkGeneration = 0;
  private lastRequestMs = 0;

  // Read when drawn: in the bundled test run a shared constant may not be set yet when the class is built.
  get stages(): readonly string[] {
    return ONBOARDING_STAGES;
  }
  get sourceChoices(): typeof SOURCE_CHOICES {
    return SOURCE_CHOICES;
  }
  get lmstudioDownloadUrl(): string {
    return LMSTUDIO_DOWNLOAD_URL;
  }
  get notEnoughDisk(): string {
    return NOT_ENOUGH_DISK;
  }
  get installNeedsDesktop(): string {
    return INSTALL_NEEDS_DESKTOP;
  }

  constructor() {
    const document = inject(DOCUMENT);
    // Capture phase on the document: the toolbar's shortcuts and other dialogs listen later and never see it.
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && this.onboarding.visible()) event.stopPropagation();
    };
    document.addEventListener('keydown', onKeyDown, true);
    inject(DestroyRef).onDestroy(() => document.removeEventListener('keydown', onKeyDown, true));
  }

  title(): string {
    return STEP_TEXTS[this.step()].title;
  }

  subtitle(): string {
    return STEP_TEXTS[this.step()].subtitle;
  }

  sizeText(model: ModelChoice): string {
    return sizeText(model.sizeGb);
  }

  isSelected(model: ModelChoice): boolean {
    return this.selectedModel()?.id === model.id;
  }

  getStarted(): void {
    if (this.step() === 'welcome') this.moveTo('source');
  }

  chooseSource(source: ModelSource): void {
    const from = this.step();
    if (from !== 'source' && !(source === 'lmstudio' && from === 'lmstudio-not-found')) return;
    this.moveTo(sourceStep(source));
    if (source === 'ollama') void this.detectOllama();
    if (source === 'lmstudio') void this.detectLmstudio();
  }

  back(): void {
    if (this.busy()) return;
    const target = backTarget(this.step());
    if (target) this.moveTo(target);
  }

  skip(): void {
    if (!this.busy()) this.finish();
  }

  finish(): void {
    this.onboarding.finish();
    this.checkGeneration++;
    this.step.set('welcome');
    this.selectedModel.set(null);
    this.pullProgress.set('');
    this.installProgress.set('');
    this.pullError.set(null);
    this.installError.set(null);
  }

  selectModel(model: ModelChoice): void {
    if (this.pulling()) return;
    this.selectedModel.set(model);
  }

  confirmModel(): void {
    const model = this.selectedModel();
    if (!model || this.insufficientDisk()) return;
    if (model.installed) {
      this.useModel(model);
      return;
    }
    this.moveTo('model-pull');
    void this.pullModel();
  }

  openApiKeySettings(): void {
    this.finish();
    this.settingsDialog.open('api-keys');
  }

  /** Asks the daemon; a running one leads to the model list, anything else to the install screen. */
  async detectOllama(): Promise<void> {
    const generation = ++this.checkGeneration;
    if (!this.isDesktop) {
      this.step.set('ollama-install');
      return;
    }
    let running = false;
    let models: string[] = [];
    try {
      const status = await this.desktopBridge.invoke('ollama_status', { baseUrl: this.settings.ollamaBaseUrl() });
      running = status.running;
      models = status.models;
    } catch {
      running = false;
    }
    if (generation !== this.checkGeneration) return;
    this.ollamaModels.set(models);
    if (!running) {
      this.step.set('ollama-install');
      return;
    }
    if (models.length > 0 && this.selectedModel() === null) {
      this.selectedModel.set(this.models().find((row) => row.installed) ?? null);
    }
    this.step.set('model-pick');
    void this.checkDisk();
  }

  /** The free space of the download's disk; unknown lifts the disk limit. */
  async checkDisk(): Promise<void> {
    if (!this.isDesktop) return;
    try {
      this.diskFreeBytes.set(await this.desktopBridge.invoke('disk_free', {}));
    } catch {
      this.diskFreeBytes.set(null);
    }
  }

  /** Probes LM Studio's model list; a success makes it the default provider. */
  async detectLmstudio(): Promise<void> {
    const generation = ++this.checkGeneration;
    let found = false;
    try {
      const response = await fetch(this.probeUrl, { signal: AbortSignal.timeout(LMSTUDIO_PROBE_TIMEOUT_MS) });
      found = response.ok;
    } catch {
      found = false;
    }
    if (generation !== this.checkGeneration) return;
    if (!found) {
      this.step.set('lmstudio-not-found');
      return;
    }
    this.settings.defaultProvider.set('lmstudio');
    this.settings.defaultModel.set('');
    this.step.set('done');
  }

  /** Installs the daemon through the host (which checks the archive's published digest), then looks again. */
  async installOllama(): Promise<void> {
    if (!this.isDesktop || this.installing()) return;
    this.installing.set(true);
    this.installError.set(null);
    this.installProgress.set('Starting…');
    const requestId = `ollama-install-${this.requestTime()}`;
    try {
      await this.desktopBridge.invokeStreaming<OllamaEvent, 'ollama_install'>({
        event: OLLAMA_EVENT,
        command: 'ollama_install',
        requestId,
        onEvent: (event) => {
          if (event.kind === 'progress') this.installProgress.set(event.data ?? '');
          else if (event.kind === 'done') this.installProgress.set('Ollama installed successfully.');
          else if (event.kind === 'error') this.installError.set(event.data || UNKNOWN_ERROR);
        },
      });
      await this.detectOllama();
    } catch (error) {
      this.installError.set(hostErrorText(error) || UNKNOWN_ERROR);
    } finally {
      this.installing.set(false);
    }
  }

  /** Downloads the selected model; only while it is still the latest download does its end change anything. */
  async pullModel(): Promise<void> {
    const model = this.selectedModel();
    if (!model || !this.isDesktop || this.pulling()) return;
    this.pulling.set(true);
    this.pullError.set(null);
    this.pullProgress.set('Starting download…');
    const requestId = `ollama-pull-${this.requestTime()}`;
    this.pullRequestId = requestId;
    const current = () => this.pullRequestId === requestId;
    try {
      await this.desktopBridge.invokeStreaming<OllamaEvent, 'ollama_pull'>({
        event: OLLAMA_EVENT,
        command: 'ollama_pull',
        requestId,
        args: { model: model.id, baseUrl: this.settings.ollamaBaseUrl() },
        onEvent: (event) => {
          if (!current()) return;
          if (event.kind === 'progress') this.pullProgress.set(event.data ?? '');
          else if (event.kind === 'done') this.pullProgress.set('Download complete.');
          else if (event.kind === 'error') this.pullError.set(event.data || UNKNOWN_ERROR);
        },
      });
      if (current()) this.useModel(model);
    } catch (error) {
      if (current()) this.pullError.set(hostErrorText(error) || UNKNOWN_ERROR);
    } finally {
      if (current()) this.pulling.set(false);
    }
  }

  /** Stops the running download and returns to the list; the host's end of that download is ignored. */
  cancelPull(): void {
    const requestId = this.pullRequestId;
    if (requestId === null || !this.isDesktop) return;
    this.desktopBridge.invoke('ollama_cancel_pull', { requestId }).catch(() => undefined);
    this.pullRequestId = null;
    this.pulling.set(false);
    this.pullProgress.set('');
    this.step.set('model-pick');
  }

  private useModel(model: ModelChoice): void {
    this.settings.defaultProvider.set('ollama');
    this.settings.defaultModel.set(model.id);
    this.step.set('done');
  }

  private moveTo(step: OnboardingStep): void {
    this.checkGeneration++;
    this.step.set(step);
  }

  /** Milliseconds since 1970, never the same twice, so two quick downloads never share a request id. */
  private requestTime(): number {
    this.lastRequestMs = Math.max(Date.now(), this.lastRequestMs + 1);
    return this.lastRequestMs;
  }
}
