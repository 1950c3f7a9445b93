import { ChangeDetectionStrategy, Component, computed, inject, input, signal } from '@angular/core';
import { PanelLayoutService, SettingsDialogService } from '../../frame';
import { DEFAULT_MODELS, ModelTransportService } from '../../models';
import { SettingsService } from '../../settings';
import { CloudAccountService } from '../../cloud';
import { ERROR_PORT_NAME, WorkflowService, newErrorPortId, type WorkflowNode } from '../../workflow';
import {
  AGENT_CONFIG_SECTIONS,
  CLOUD_PROVIDER,
  DEFAULT_PROVIDER_CHOICE,
  LIVE_MODEL_PROVIDERS,
  attemptsPatch,
  attemptsShown,
  clampAttempts,
  agentWiring,
  errorPortOf,
  fallbackEnabledPatch,
  fallbackOf,
  firstDefaultModel,
  providerChoices,
  providerLabel,
  providerPatch,
  retryEnabledPatch,
  retryOf,
  timeoutValue,
  toolResultCapValue,
  type AgentConfigSection,
  type DataPatch,
} from '../agent-config.logic';
import { attachedSkillsOf, skillSnapshot } from '../skill-library.logic';
import { SkillEditorDialogService, SkillLibraryService } from '../skill-library.service';
import { AgentDecisions } from './agent-decisions.component';

/** Everything of an agent but its system prompt: skills, model, reliability, decision options, wiring. */
@Component({
  selector: 'app-agent-config',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [AgentDecisions],
  templateUrl: './agent-config.component.html',
  styleUrls: ['../properties.css'],
})
export class AgentConfig {
  private readonly workflow = inject(WorkflowService);
  private readonly settings = inject(SettingsService);
  private readonly settingsDialog = inject(SettingsDialogService);
  private readonly account = inject(CloudAccountService);
  private readonly transport = inject(ModelTransportService);
  private readonly panels = inject(PanelLayoutService);
  private readonly skillLibrary = inject(SkillLibraryService);
  private readonly skillEditor = inject(SkillEditorDialogService);

  readonly agent = input.required<WorkflowNode>();
  readonly scope = input('panel');
  readonly sections = input<readonly AgentConfigSection[]>(AGENT_CONFIG_SECTIONS);

  /** Sections in their fixed order, whatever the order given. */
  readonly shown = computed(() => new Set(AGENT_CONFIG_SECTIONS.filter((s) => this.sections().includes(s))));
  readonly data = computed(() => this.agent().data);

  // Skills
  readonly attached = computed(() => attachedSkillsOf(this.data()));
  readonly librarySkills = this.skillLibrary.skills;
  readonly unattached = computed(() => {
    const ids = new Set(this.attached().map((s) => s.id));
    return this.librarySkills().filter((s) => !ids.has(s.id));
  });

  // Model
  readonly providers = computed(() => providerChoices(this.account.signedIn()));
  readonly fallbackProviders = computed(() => providerChoices(this.account.signedIn(), false));
  readonly provider = computed(() => (typeof this.data()['provider'] === 'string' ? (this.data()['provider'] as string) : ''));
  readonly model = computed(() => (typeof this.data()['model'] === 'string' ? (this.data()['model'] as string) : ''));
  readonly region = computed(() => (typeof this.data()['region'] === 'string' ? (this.data()['region'] as string) : ''));
  readonly defaultModelLine = computed(() => `${providerLabel(this.settings.defaultProvider())} · ${this.settings.defaultModel()}`);
  readonly bedrockDefault = this.settings.bedrockRegion;

  /** Providers whose live list loaded, and the one loading now: neither is asked again. */
  private readonly live = signal<ReadonlyMap<string, string[]>>(new Map());
  private loadingFor: string | null = null;
  readonly loadingModels = signal(false);
  readonly modelError = signal<string | null>(null);
  private readonly failedFor = signal<string | null>(null);
  /** The failure of the chosen provider's last list load. */
  readonly shownModelError = computed(() => (this.failedFor() === this.provider() ? this.modelError() : null));

  /** "list" (fixed), "editable" (a list that takes any id) or "text". */
  readonly modelField = computed<'list' | 'editable' | 'text'>(() => {
    const provider = this.provider();
    if (provider === CLOUD_PROVIDER) return 'list';
    if (LIVE_MODEL_PROVIDERS.includes(provider) && this.failedFor() !== provider) return 'editable';
    return 'text';
  });
  readonly modelOptions = computed<readonly string[]>(() => {
    const provider = this.provider();
    if (provider === CLOUD_PROVIDER) return DEFAULT_MODELS[provider] ?? [];
    const live = this.live().get(provider) ?? [];
    return live.length > 0 ? live : (DEFAULT_MODELS[provider] ?? []);
  });

  // Reliability
  readonly retryOn = computed(() => !retryOf(this.data()).disabled);
  readonly attempts = computed(() => attemptsShown(this.data()));
  readonly fallback = computed(() => fallbackOf(this.data()));
  readonly fallbackModels = computed(() => DEFAULT_MODELS[this.fallback()?.provider ?? ''] ?? []);
  readonly errorPortOn = computed(() => errorPortOf(this.agent()) !== null);
  readonly timeout = computed(() => numberOrEmpty(this.data()['timeoutSec']));
  readonly compressionOn = computed(() => this.data()['compressionDisabled'] !== true);
  readonly toolCap = computed(() => numberOrEmpty(this.data()['toolResultCapChars']));

  // Capabilities
  readonly wiring = computed(() => agentWiring(this.agent(), this.workflow.graph()));
  readonly resultKey = computed(() => (typeof this.data()['resultKey'] === 'string' ? (this.data()['resultKey'] as string) : ''));

  id(name: string): string {
    return `${this.scope()}-${name}`;
  }

  private patch(patch: DataPatch | null): void {
    if (patch) this.workflow.updateNodeData(this.agent().id, patch);
  }

  // Skills

  manageSkills(): void {
    this.panels.reveal('skills');
  }

  createSkill(): void {
    this.skillEditor.openNew();
  }

  detach(id: string): void {
    const rest = this.attached().filter((s) => s.id !== id);
    this.patch({ skills: rest.length > 0 ? rest : undefined });
  }

  attach(select: HTMLSelectElement): void {
    const id = select.value;
    select.value = '';
    const skill = this.skillLibrary.byId().get(id);
    if (!skill || this.attached().some((s) => s.id === id)) return;
    this.patch({ skills: [...this.attached(), skillSnapshot(skill)] });
  }

  skillTitle(skill: { name: string; description?: string }): string {
    return skill.description || skill.name;
  }

  // Model

  chooseProvider(choice: string): void {
    const patch = providerPatch(this.data(), choice);
    this.patch(patch);
    if (patch && LIVE_MODEL_PROVIDERS.includes(choice)) void this.loadModels(choice);
  }

  private async loadModels(provider: string): Promise<void> {
    if (this.live().has(provider) || this.loadingFor === provider) return;
    this.loadingFor = provider;
    this.loadingModels.set(true);
    this.modelError.set(null);
    this.failedFor.set(null);
    try {
      const list = await this.transport.listModels(provider as Parameters<ModelTransportService['listModels']>[0]);
      this.live.update((m) => new Map(m).set(provider, list));
    } catch (error) {
      // Forgotten, so that choosing the provider again retries.
      this.modelError.set(error instanceof Error ? error.message : String(error));
      this.failedFor.set(provider);
    } finally {
      this.loadingFor = null;
      this.loadingModels.set(false);
    }
  }

  setModel(value: string): void {
    this.patch({ model: value.trim() });
  }

  setRegion(value: string): void {
    this.patch({ region: value.trim() || undefined });
  }

  openModelSettings(): void {
    this.settingsDialog.open('models');
  }

  // Reliability

  setRetry(on: boolean): void {
    this.patch(retryEnabledPatch(this.data(), on));
  }

  setAttempts(field: HTMLInputElement): void {
    // The field shows what is stored at once: the agent input only follows on the next render.
    const shown = clampAttempts(field.value);
    this.patch(attemptsPatch(this.data(), field.value));
    field.value = String(shown);
  }

  setFallback(on: boolean): void {
    this.patch(fallbackEnabledPatch(this.data(), on, this.settings.defaultProvider()));
  }

  setFallbackProvider(provider: string): void {
    this.patch({ fallback: { provider, model: firstDefaultModel(provider) } });
  }

  setFallbackModel(model: string): void {
    const current = this.fallback();
    if (current) this.patch({ fallback: { ...current, model: model.trim() } });
  }

  setErrorPort(on: boolean): void {
    const agent = this.agent();
    const existing = errorPortOf(agent);
    if (on && !existing) {
      const port = { id: newErrorPortId(agent.id), name: ERROR_PORT_NAME, role: 'message-out' as const };
      this.workflow.updateNodePorts(agent.id, [...agent.ports, port]);
      this.workflow.updateNodeData(agent.id, { errorPortId: port.id });
    } else if (!on) {
      this.workflow.updateNodeData(agent.id, { errorPortId: undefined });
      if (existing)
        this.workflow.updateNodePorts(
          agent.id,
          agent.ports.filter((p) => p.id !== existing.id),
        );
    }
  }

  setTimeout(field: HTMLInputElement): void {
    const value = timeoutValue(field.value);
    this.patch({ timeoutSec: value });
    field.value = value === undefined ? '' : String(value);
  }

  setCompression(on: boolean): void {
    this.patch({ compressionDisabled: on ? undefined : true });
  }

  setToolCap(field: HTMLInputElement): void {
    const value = toolResultCapValue(field.value);
    this.patch({ toolResultCapChars: value });
    field.value = value === undefined ? '' : String(value);
  }

  setResultKey(value: string): void {
    this.patch({ resultKey: value.trim() || undefined });
  }

  readonly defaultChoice = DEFAULT_PROVIDER_CHOICE;
}

function numberOrEmpty(value: unknown): string {
  return typeof value === 'number' && Number.isFinite(value) ? String(value) : '';
}
