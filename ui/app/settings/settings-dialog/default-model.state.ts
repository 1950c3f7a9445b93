import { DestroyRef, Injectable, computed, effect, inject, signal, untracked } from '@angular/core';
import { SettingsDialogService } from '../../frame';
import { ModelTransportService, supportsTemperature, type ModelProviderId } from '../../models';
import {
  LIVE_MODEL_PROVIDERS,
  bedrockFetchHint,
  canTestModel,
  errorText,
  mergeBedrockLists,
  missingKeyWarning,
  modelDisplayValue,
  modelPlaceholder,
  modelSuggestions,
  offeredProviders,
  showModelDropdown,
  testFailureText,
  testSuccessText,
  type DefaultModelView,
} from '../default-model.logic';
import { SETTINGS_WORKSPACE } from '../settings-workspace';
import { SettingsService, type KeyProvider } from '../settings.service';
import { copyText } from './clipboard';

export const COPIED_MS = 1500;

/**
 * The default-model section of the settings window: its fetched lists, the marks of servers already asked and
 * the model test. Provided by the window, which is never destroyed, so all of it lasts as long as the app runs.
 */
@Injectable()
export class DefaultModelState {
  private readonly settings = inject(SettingsService);
  private readonly transport = inject(ModelTransportService);
  private readonly dialog = inject(SettingsDialogService);
  private readonly workspace = inject(SETTINGS_WORKSPACE);

  readonly bedrockModels = signal<readonly string[]>([]);
  readonly loadingBedrockModels = signal(false);
  readonly bedrockFetchError = signal<string | null>(null);
  private lastBedrockFetch = '';
  readonly liveModels = signal<readonly string[]>([]);
  readonly loadingModels = signal(false);
  readonly modelFetchError = signal<string | null>(null);
  private lastModelFetch = '';
  readonly ollamaModels = signal<readonly string[]>([]);
  readonly loadingOllamaModels = signal(false);
  readonly ollamaRunning = signal(true);
  readonly ollamaFetched = signal(false);
  private ollamaFetchedOnce = false;
  readonly lmstudioModels = signal<readonly string[]>([]);
  readonly loadingLmstudioModels = signal(false);
  readonly lmstudioRunning = signal(true);
  readonly lmstudioFetched = signal(false);
  private lmstudioFetchedOnce = false;
  readonly testingModel = signal(false);
  readonly modelTestResult = signal<{ ok: boolean; text: string } | null>(null);
  readonly copiedModelTestResult = signal(false);
  private copiedTimer: ReturnType<typeof setTimeout> | null = null;

  readonly provider = this.settings.defaultProvider;
  readonly providers = computed(() => offeredProviders(this.workspace.signedIn()));
  readonly isZelkorCloud = computed(() => this.provider() === 'zelkor-cloud');
  private readonly view = computed<DefaultModelView>(() => ({
    provider: this.provider(),
    model: this.settings.defaultModel(),
    keyConfigured: this.settings.keyConfigured()[this.provider() as KeyProvider] === true,
    liveModels: this.liveModels(),
    modelFetchError: this.modelFetchError(),
    bedrockModels: this.bedrockModels(),
    bedrockFetchError: this.bedrockFetchError(),
    ollamaModels: this.ollamaModels(),
    lmstudioModels: this.lmstudioModels(),
  }));
  readonly modelDisplayValue = computed(() => modelDisplayValue(this.view()));
  readonly suggestions = computed(() => modelSuggestions(this.view()));
  readonly placeholder = computed(() => modelPlaceholder(this.provider()));
  readonly showModelDropdown = computed(() => showModelDropdown(this.view()));
  readonly missingKeyWarning = computed(() => missingKeyWarning(this.view()));
  readonly bedrockFetchHint = computed(() => bedrockFetchHint(this.view()));
  readonly takesTemperature = computed(() => supportsTemperature(this.settings.defaultModel()));
  readonly canTestModel = computed(() => canTestModel(this.view()));
  readonly temperature = this.settings.defaultTemperature;
  /** The daemon was asked and has no model installed. */
  readonly ollamaEmpty = computed(() => this.provider() === 'ollama' && this.ollamaFetched() && this.ollamaModels().length === 0);

  constructor() {
    inject(DestroyRef).onDestroy(() => {
      if (this.copiedTimer !== null) clearTimeout(this.copiedTimer);
    });
    // A fetch never tracks its own marks, so a failure waits for the next opening or change instead of looping.
    effect(() => {
      if (!this.dialog.visible() || this.provider() !== 'bedrock') return;
      const region = this.settings.bedrockRegion();
      untracked(() => {
        if (region === '' || region === this.lastBedrockFetch) return;
        this.lastBedrockFetch = region;
        void this.loadBedrockModels(region);
      });
    });
    effect(() => {
      this.provider();
      this.settings.defaultModel();
      this.settings.bedrockRegion();
      untracked(() => this.modelTestResult.set(null));
    });
    effect(() => {
      if (!this.dialog.visible()) return;
      const provider = this.provider();
      untracked(() => {
        if (LIVE_MODEL_PROVIDERS.has(provider) && provider !== this.lastModelFetch) void this.loadModels(provider);
      });
    });
    effect(() => {
      if (!this.dialog.visible() || this.provider() !== 'ollama') return;
      untracked(() => {
        if (this.ollamaFetchedOnce) return;
        this.ollamaFetchedOnce = true;
        void this.loadOllamaModels();
      });
    });
    effect(() => {
      if (!this.dialog.visible() || this.provider() !== 'lmstudio') return;
      untracked(() => {
        if (this.lmstudioFetchedOnce) return;
        this.lmstudioFetchedOnce = true;
        void this.loadLmstudioModels();
      });
    });
  }

  chooseProvider(id: string): void {
    this.settings.setDefaultProvider(id);
  }

  /** A chosen or committed model is stored trimmed. */
  commitModel(text: string | null | undefined): void {
    this.settings.defaultModel.set((text ?? '').trim());
  }

  /** The plain field (after a failed list) stores what is typed as it is. */
  typeModel(text: string): void {
    this.settings.defaultModel.set(text);
  }

  setTemperature(value: number): void {
    if (Number.isFinite(value)) this.settings.defaultTemperature.set(value);
  }

  openApiKeys(): void {
    this.dialog.activePageId.set('api-keys');
    this.dialog.anchorId.set('api-key-' + this.provider());
  }

  openSetupWizardSetting(): void {
    this.dialog.activePageId.set('general');
    this.dialog.anchorId.set('run-setup-wizard');
  }

  async testDefaultModel(): Promise<void> {
    if (this.testingModel() || !this.canTestModel()) return;
    this.testingModel.set(true);
    this.modelTestResult.set(null);
    this.copiedModelTestResult.set(false);
    const provider = this.provider();
    const model = this.modelDisplayValue();
    try {
      const result = await this.transport.testModel({ provider: provider as ModelProviderId, model });
      this.modelTestResult.set(
        result.ok
          ? { ok: true, text: testSuccessText(result.ms, result.reply) }
          : { ok: false, text: testFailureText(provider, model, result.message, this.settings.bedrockRegion()) },
      );
    } catch (error) {
      this.modelTestResult.set({ ok: false, text: testFailureText(provider, model, errorText(error), this.settings.bedrockRegion()) });
    } finally {
      this.testingModel.set(false);
    }
  }

  async copyModelTestResult(): Promise<void> {
    const result = this.modelTestResult();
    if (!result) return;
    await copyText(result.text);
    this.copiedModelTestResult.set(true);
    if (this.copiedTimer !== null) clearTimeout(this.copiedTimer);
    this.copiedTimer = setTimeout(() => {
      this.copiedTimer = null;
      this.copiedModelTestResult.set(false);
    }, COPIED_MS);
  }

  async loadBedrockModels(region: string): Promise<void> {
    this.loadingBedrockModels.set(true);
    this.bedrockFetchError.set(null);
    const [profiles, models] = await Promise.allSettled([
      this.transport.listBedrockInferenceProfiles(region),
      this.transport.listBedrockModels(region),
    ]);
    const merged = mergeBedrockLists(profiles, models);
    if (merged.ok) {
      this.bedrockModels.set(merged.ids);
    } else {
      this.bedrockModels.set([]);
      this.lastBedrockFetch = '';
      this.bedrockFetchError.set(merged.error);
    }
    this.loadingBedrockModels.set(false);
  }

  async loadModels(provider: string): Promise<void> {
    if (!LIVE_MODEL_PROVIDERS.has(provider) || provider === this.lastModelFetch) return;
    this.lastModelFetch = provider;
    this.loadingModels.set(true);
    this.modelFetchError.set(null);
    try {
      const ids = await this.transport.listModels(provider as ModelProviderId);
      this.liveModels.set(ids);
    } catch (error) {
      this.liveModels.set([]);
      this.modelFetchError.set(errorText(error));
      this.lastModelFetch = '';
    } finally {
      this.loadingModels.set(false);
    }
  }

  async loadOllamaModels(): Promise<void> {
    this.loadingOllamaModels.set(true);
    const answer = await this.transport.listOllamaModels(this.settings.ollamaBaseUrl()).catch(() => ({ running: false, models: [] }));
    this.ollamaRunning.set(answer.running);
    this.ollamaModels.set(answer.models);
    this.loadingOllamaModels.set(false);
    this.ollamaFetched.set(true);
  }

  async loadLmstudioModels(): Promise<void> {
    this.loadingLmstudioModels.set(true);
    const answer = await this.transport.listLmstudioModels(this.settings.lmstudioBaseUrl()).catch(() => ({ running: false, models: [] }));
    this.lmstudioRunning.set(answer.running);
    this.lmstudioModels.set(answer.models);
    this.loadingLmstudioModels.set(false);
    this.lmstudioFetched.set(true);
  }
}
