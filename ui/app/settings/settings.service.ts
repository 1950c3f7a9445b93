import { Injectable, type WritableSignal, computed, effect, inject, signal } from '@angular/core';
import {
  BEDROCK_REGIONS,
  DEFAULT_BEDROCK_REGION,
  DEFAULT_LMSTUDIO_BASE_URL,
  DEFAULT_MODELS,
  DEFAULT_OLLAMA_BASE_URL,
  MODEL_PROVIDERS,
} from '../models';
import { DesktopBridgeService, LOCAL_STORAGE, PreferenceStore } from '../shell';

/** Providers whose API key the settings hold (the decision key is kept like one under "kestrova"). */
export const KEY_PROVIDERS = ['anthropic', 'openai', 'gemini', 'openrouter', 'bedrock'] as const;
export const DECISION_KEY_PROVIDER = 'kestrova';
export type KeyProvider = (typeof KEY_PROVIDERS)[number];

export type CloudProvider = 'zelkor' | 'cloudflare' | 'aws';
export type DecisionSource = 'auto' | 'byo' | 'zelkor-cloud';
export type McpSecretScope = { node: string } | { preset: string };

/** Legacy browser-only secret maps that older versions left in local storage. */
const LEGACY_PROVIDER_KEYS = 'zelkor.provider-keys';
const LEGACY_MCP_SECRETS = 'zelkor.mcp-secrets';

const isString = (v: unknown): v is string => typeof v === 'string';
const isBoolean = (v: unknown): v is boolean => typeof v === 'boolean';
const isFiniteNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const oneOf =
  <T extends string>(values: readonly T[]) =>
  (v: unknown): v is T =>
    typeof v === 'string' && (values as readonly string[]).includes(v);

/** A number snapped into its editor's range and step. */
function snapToStep(value: number, range: NumberRange): number {
  const snapped = Math.round(value / range.step) * range.step;
  return Math.min(range.max, Math.max(range.min, snapped));
}

interface NumberRange {
  min: number;
  max: number;
  step: number;
}

const GRID_SNAP_SIZE_RANGE: NumberRange = { min: 8, max: 64, step: 4 };
const ZOOM_SENSITIVITY_RANGE: NumberRange = { min: 0.25, max: 3, step: 0.25 };

/** A stored number snapped into its editor's range and step, or the default when it is not a number. */
function steppedNumber(preferences: PreferenceStore, name: string, fallback: number, range: NumberRange): number {
  return snapToStep(preferences.load<number>(name, fallback, isFiniteNumber), range);
}

function isRecordOfStrings(value: unknown): value is Record<string, string> {
  return typeof value === 'object' && value !== null && !Array.isArray(value) && Object.values(value).every((v) => typeof v === 'string');
}

/** Every user setting as a signal persisted under "zelkor.layout.", and the secrets the settings own. */
@Injectable({ providedIn: 'root' })
export class SettingsService {
  private readonly desktopBridge = inject(DesktopBridgeService);
  private readonly preferences = inject(PreferenceStore);
  private readonly storage = inject(LOCAL_STORAGE);
  private readonly providerIds = MODEL_PROVIDERS.map((p) => p.id);

  // Saved only by their setters.
  readonly ollamaBaseUrl = signal(this.preferences.load('ollamaBaseUrl', DEFAULT_OLLAMA_BASE_URL, isString));
  readonly lmstudioBaseUrl = signal(this.preferences.load('lmstudioBaseUrl', DEFAULT_LMSTUDIO_BASE_URL, isString));
  readonly bedrockRegion = signal(this.preferences.load('bedrockRegion', DEFAULT_BEDROCK_REGION, oneOf(BEDROCK_REGIONS)));
  readonly libraryExportFolder = signal(this.preferences.load('libraryExportFolder', '', isString));

  // Saved whenever they change (and once at start).
  readonly defaultProvider = signal(this.preferences.load('defaultProvider', 'ollama', oneOf(this.providerIds)));
  readonly defaultModel = signal(this.preferences.load('defaultModel', 'llama3.2', isString));
  readonly defaultTemperature = signal(this.preferences.load('defaultTemperature', 0.7, isFiniteNumber));
  readonly decisionSource = signal<DecisionSource>(
    this.preferences.load<DecisionSource>('decisionSource', 'auto', oneOf(['auto', 'byo', 'zelkor-cloud'] as const)),
  );
  readonly decisionModel = signal(this.preferences.load('decisionModel', 'tovik-latest', isString));
  readonly autoOpenConsoleOnRun = signal(this.preferences.load('autoOpenConsoleOnRun', true, isBoolean));
  readonly maxToolRounds = signal(this.preferences.load('maxToolRounds', 8, isFiniteNumber));
  readonly autosaveEnabled = signal(this.preferences.load('autosaveEnabled', false, isBoolean));
  readonly confirmWorkflowDelete = signal(this.preferences.load('confirmWorkflowDelete', true, isBoolean));
  readonly zoomSensitivity = signal(steppedNumber(this.preferences, 'zoomSensitivity', 1, ZOOM_SENSITIVITY_RANGE));
  readonly autoUpdate = signal(this.preferences.load('autoUpdate', true, isBoolean));
  readonly gridSnapSize = signal(steppedNumber(this.preferences, 'gridSnapSize', 24, GRID_SNAP_SIZE_RANGE));
  readonly cloudProvider = signal<CloudProvider | null>(
    this.preferences.load<CloudProvider | null>(
      'cloudProvider',
      null,
      (v): v is CloudProvider | null => v === null || oneOf(['zelkor', 'cloudflare', 'aws'] as const)(v),
    ),
  );
  readonly rememberCloudToken = signal(this.preferences.load('rememberCloudToken', false, isBoolean));
  readonly libraryExportOnSave = signal(this.preferences.load('libraryExportOnSave', false, isBoolean));

  readonly providerEndpoints = computed(() => ({
    ollamaBaseUrl: this.ollamaBaseUrl(),
    lmstudioBaseUrl: this.lmstudioBaseUrl(),
    bedrockRegion: this.bedrockRegion(),
  }));
  readonly resolvedDefaultModel = computed(() => ({ provider: this.defaultProvider(), model: this.defaultModel() }));

  private readonly keyFlags = signal<Partial<Record<KeyProvider, boolean>>>({});
  private readonly decisionFlag = signal(false);
  private readonly mcpFlags = signal<Record<string, boolean>>({});
  readonly keyConfigured = this.keyFlags.asReadonly();
  readonly decisionKeyConfigured = this.decisionFlag.asReadonly();
  readonly mcpSecretsConfigured = this.mcpFlags.asReadonly();

  /** Plain-browser secrets: in memory for the life of the page, never in local storage. */
  private readonly browserKeys = new Map<string, string>();
  private readonly browserSecrets = new Map<string, string>();

  constructor() {
    const persisted: Array<[string, WritableSignal<unknown>]> = [
      ['defaultProvider', this.defaultProvider],
      ['defaultModel', this.defaultModel],
      ['defaultTemperature', this.defaultTemperature],
      ['decisionSource', this.decisionSource],
      ['decisionModel', this.decisionModel],
      ['autoOpenConsoleOnRun', this.autoOpenConsoleOnRun],
      ['maxToolRounds', this.maxToolRounds],
      ['autosaveEnabled', this.autosaveEnabled],
      ['confirmWorkflowDelete', this.confirmWorkflowDelete],
      ['zoomSensitivity', this.zoomSensitivity],
      ['autoUpdate', this.autoUpdate],
      ['gridSnapSize', this.gridSnapSize],
      ['cloudProvider', this.cloudProvider as WritableSignal<unknown>],
      ['rememberCloudToken', this.rememberCloudToken],
      ['libraryExportOnSave', this.libraryExportOnSave],
    ];
    for (const [name, value] of persisted) {
      this.preferences.save(name, value());
      effect(() => this.preferences.save(name, value()));
    }
    if (!this.desktopBridge.isDesktop) this.adoptLegacyBrowserSecrets();
    void this.refreshKeyFlags();
  }

  setOllamaBaseUrl(url: string): void {
    this.setText('ollamaBaseUrl', this.ollamaBaseUrl, url, DEFAULT_OLLAMA_BASE_URL);
  }

  setLmstudioBaseUrl(url: string): void {
    this.setText('lmstudioBaseUrl', this.lmstudioBaseUrl, url, DEFAULT_LMSTUDIO_BASE_URL);
  }

  setBedrockRegion(region: string): void {
    this.setText('bedrockRegion', this.bedrockRegion, region, DEFAULT_BEDROCK_REGION);
  }

  // Written values pass the same checks as stored ones: a value of the wrong type changes nothing.
  setAutosaveEnabled(on: boolean): void {
    if (isBoolean(on)) this.autosaveEnabled.set(on);
  }

  setConfirmWorkflowDelete(on: boolean): void {
    if (isBoolean(on)) this.confirmWorkflowDelete.set(on);
  }

  setAutoUpdate(on: boolean): void {
    if (isBoolean(on)) this.autoUpdate.set(on);
  }

  setAutoOpenConsoleOnRun(on: boolean): void {
    if (isBoolean(on)) this.autoOpenConsoleOnRun.set(on);
  }

  setMaxToolRounds(rounds: number): void {
    if (isFiniteNumber(rounds)) this.maxToolRounds.set(rounds);
  }

  setGridSnapSize(size: number): void {
    if (isFiniteNumber(size)) this.gridSnapSize.set(snapToStep(size, GRID_SNAP_SIZE_RANGE));
  }

  setZoomSensitivity(factor: number): void {
    if (isFiniteNumber(factor)) this.zoomSensitivity.set(snapToStep(factor, ZOOM_SENSITIVITY_RANGE));
  }

  setDefaultProvider(provider: string): void {
    if (provider === this.defaultProvider()) return;
    this.defaultProvider.set(provider);
    this.defaultModel.set(DEFAULT_MODELS[provider]?.[0] ?? '');
  }

  setLibraryExportFolder(path: string): void {
    const folder = path.trim().replace(/[/\\]$/, '');
    this.libraryExportFolder.set(folder);
    this.preferences.save('libraryExportFolder', folder);
    if (folder === '') this.libraryExportOnSave.set(false);
  }

  async setProviderKey(provider: string, key: string): Promise<void> {
    if (this.desktopBridge.isDesktop) {
      await this.desktopBridge.invoke('set_provider_key', { provider, key });
    } else {
      const trimmed = key.trim();
      if (trimmed) this.browserKeys.set(provider, trimmed);
      else this.browserKeys.delete(provider);
    }
    await this.refreshKeyFlags();
  }

  setDecisionKey(key: string): Promise<void> {
    return this.setProviderKey(DECISION_KEY_PROVIDER, key);
  }

  browserKey(provider: string): string | null {
    return this.desktopBridge.isDesktop ? null : (this.browserKeys.get(provider) ?? null);
  }

  browserDecisionKey(): string | null {
    return this.browserKey(DECISION_KEY_PROVIDER);
  }

  async refreshKeyFlags(): Promise<void> {
    const flags: Partial<Record<KeyProvider, boolean>> = {};
    for (const provider of KEY_PROVIDERS) flags[provider] = await this.hasProviderKey(provider);
    const decision = await this.hasProviderKey(DECISION_KEY_PROVIDER);
    this.keyFlags.set(flags);
    this.decisionFlag.set(decision);
  }

  mcpSecretKey(scope: McpSecretScope, name: string): string {
    return 'node' in scope ? `mcp:${scope.node}:${name}` : `mcp:preset:${scope.preset}:${name}`;
  }

  mcpFlagKey(scope: McpSecretScope, name: string): string {
    return 'node' in scope ? `${scope.node}:${name}` : `preset:${scope.preset}:${name}`;
  }

  setMcpSecret(nodeId: string, name: string, value: string): Promise<void> {
    return this.setScopedSecret({ node: nodeId }, name, value);
  }

  setPresetSecret(presetId: string, name: string, value: string): Promise<void> {
    return this.setScopedSecret({ preset: presetId }, name, value);
  }

  clearMcpSecret(nodeId: string, name: string): Promise<void> {
    return this.setMcpSecret(nodeId, name, '');
  }

  async hasMcpSecret(scope: McpSecretScope, name: string): Promise<boolean> {
    const key = this.mcpSecretKey(scope, name);
    if (!this.desktopBridge.isDesktop) return (this.browserSecrets.get(key) ?? '') !== '';
    try {
      return (await this.desktopBridge.invoke('has_secret', { key })) === true;
    } catch {
      return false;
    }
  }

  refreshMcpSecretFlags(nodeId: string, names: readonly string[]): Promise<void> {
    return this.refreshFlags({ node: nodeId }, names);
  }

  refreshPresetSecretFlags(presetId: string, names: readonly string[]): Promise<void> {
    return this.refreshFlags({ preset: presetId }, names);
  }

  async resolveMcpBearer(serverId: string, authKey: string, presetId?: string | null): Promise<string | null> {
    if (this.desktopBridge.isDesktop) {
      try {
        const value = await this.desktopBridge.invoke('get_mcp_bearer', {
          serverId,
          authKey,
          presetId: presetId ?? null,
        });
        return typeof value === 'string' && value.trim() !== '' ? value : null;
      } catch {
        return null;
      }
    }
    const own = this.browserSecrets.get(this.mcpSecretKey({ node: serverId }, authKey));
    if (own) return own;
    if (presetId) return this.browserSecrets.get(this.mcpSecretKey({ preset: presetId }, authKey)) || null;
    return null;
  }

  private setText(name: string, target: WritableSignal<string>, text: string, fallback: string): void {
    const value = text.trim() || fallback;
    target.set(value);
    this.preferences.save(name, value);
  }

  private async hasProviderKey(provider: string): Promise<boolean> {
    if (!this.desktopBridge.isDesktop) return (this.browserKeys.get(provider) ?? '') !== '';
    try {
      return (await this.desktopBridge.invoke('has_provider_key', { provider })) === true;
    } catch {
      return false;
    }
  }

  private async setScopedSecret(scope: McpSecretScope, name: string, value: string): Promise<void> {
    const key = this.mcpSecretKey(scope, name);
    if (this.desktopBridge.isDesktop) {
      await this.desktopBridge.invoke('set_secret', { key, value });
    } else {
      const trimmed = value.trim();
      if (trimmed) this.browserSecrets.set(key, trimmed);
      else this.browserSecrets.delete(key);
    }
    const stored = await this.hasMcpSecret(scope, name);
    this.mcpFlags.update((flags) => ({ ...flags, [this.mcpFlagKey(scope, name)]: stored }));
  }

  private async refreshFlags(scope: McpSecretScope, names: readonly string[]): Promise<void> {
    const found: Record<string, boolean> = {};
    for (const name of names) found[this.mcpFlagKey(scope, name)] = await this.hasMcpSecret(scope, name);
    this.mcpFlags.update((flags) => ({ ...flags, ...found }));
  }

  /** Moves secrets that older versions kept in local storage into memory, and removes them from disk. */
  private adoptLegacyBrowserSecrets(): void {
    for (const [key, target] of [
      [LEGACY_PROVIDER_KEYS, this.browserKeys],
      [LEGACY_MCP_SECRETS, this.browserSecrets],
    ] as const) {
      try {
        const text = this.storage?.getItem(key);
        if (text == null) continue;
        try {
          const parsed: unknown = JSON.parse(text);
          if (isRecordOfStrings(parsed)) {
            for (const [name, value] of Object.entries(parsed)) if (value.trim()) target.set(name, value.trim());
          }
        } catch {
          // An unreadable entry counts as empty.
        }
        this.storage?.removeItem(key);
      } catch {
        // Storage unavailable: nothing to adopt.
      }
    }
  }
}
