import { NgComponentOutlet, NgTemplateOutlet } from '@angular/common';
import {
  ChangeDetectionStrategy,
  Component,
  DestroyRef,
  ElementRef,
  computed,
  effect,
  inject,
  signal,
  untracked,
  viewChild,
} from '@angular/core';
import { NOT_AVAILABLE, PALETTES, SettingsDialogService, THEME_MODES, ThemeService, ToastService } from '../../frame';
import { UsageAnalyticsService } from '../../models';
import { DesktopBridgeService } from '../../shell';
import { SettingsRegistry } from '../settings-registry.service';
import type { SettingDefinition, SettingsPage, SettingsSection } from '../settings-registry.logic';
import {
  BROWSER_STORAGE_LABEL,
  DESKTOP_STORAGE_LABEL,
  STORED_SECRET_PLACEHOLDER,
  groupedCount,
  integrationGroups,
  keyedProviders,
  minimapAnchorLabel,
  runCountText,
  usdText,
  type IntegrationClass,
  type IntegrationPreset,
} from '../settings-window.logic';
import { SETTINGS_SLOTS, SETTINGS_WORKSPACE, type SettingsSlotId } from '../settings-workspace';
import { SettingsService, type DecisionSource, type KeyProvider } from '../settings.service';
import { ModalFrame } from '../../frame';
import { DefaultModelSection } from './default-model-section.component';
import { DefaultModelState } from './default-model.state';

export const ANCHOR_HIGHLIGHT_MS = 2000;
const HIGHLIGHT_CLASS = 'zelkor-settings__integration--highlight';
const DEFAULT_DECISION_MODEL = 'tovik-latest';

/** The searchable settings window: page list and search on the left, the active page on the right. */
@Component({
  selector: 'app-settings-dialog',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [NgComponentOutlet, NgTemplateOutlet, ModalFrame, DefaultModelSection],
  providers: [DefaultModelState],
  templateUrl: './settings-dialog.component.html',
  styleUrl: './settings-dialog.component.css',
})
export class SettingsDialog {
  readonly settingsDialog = inject(SettingsDialogService);
  readonly registry = inject(SettingsRegistry);
  readonly settings = inject(SettingsService);
  readonly theme = inject(ThemeService);
  readonly usageAnalytics = inject(UsageAnalyticsService);
  private readonly toast = inject(ToastService);
  private readonly workspace = inject(SETTINGS_WORKSPACE);
  private readonly slots = inject(SETTINGS_SLOTS, { optional: true }) ?? [];
  // Created with the window, so the section's effects and fetched lists live as long as it does.
  readonly defaultModel = inject(DefaultModelState);
  private readonly content = viewChild<ElementRef<HTMLElement>>('content');

  readonly isDesktop = inject(DesktopBridgeService).isDesktop;
  readonly searchQuery = signal('');
  readonly keyDrafts = signal<Readonly<Record<string, string>>>({});
  readonly decisionKeyDraft = signal<string | null>(null);
  readonly presetDrafts = signal<Readonly<Record<string, string>>>({});
  readonly integrationGroupOpen = signal<Record<IntegrationClass, boolean>>({ remote: true, oauth: true, local: true });

  readonly visiblePages = computed(() => {
    const ids = this.registry.matchingPageIds(this.searchQuery());
    return this.registry.pages.filter((p) => ids.has(p.id));
  });
  readonly activePage = computed<SettingsPage | null>(() => {
    const pages = this.visiblePages();
    return pages.find((p) => p.id === this.settingsDialog.activePageId()) ?? pages[0] ?? null;
  });
  readonly storageLabel = this.isDesktop ? DESKTOP_STORAGE_LABEL : BROWSER_STORAGE_LABEL;
  readonly storedPlaceholder = STORED_SECRET_PLACEHOLDER;
  readonly keyedProviders = keyedProviders();
  readonly decisionSources: readonly { value: DecisionSource; label: string }[] = [
    { value: 'auto', label: 'Automatic (key, else Zelkor Cloud)' },
    { value: 'byo', label: 'My Kestrova key' },
    { value: 'zelkor-cloud', label: 'Zelkor Cloud' },
  ];
  readonly integrationGroups = integrationGroups(this.workspace.integrations.presets);
  readonly transportTooltips = this.workspace.integrations.tooltips;
  readonly groupIcons: Readonly<Record<Exclude<IntegrationClass, 'remote'>, string>> = {
    oauth: this.workspace.integrations.oauthIcon,
    local: this.workspace.integrations.localIcon,
  };
  readonly cloudIcon = this.workspace.cloudIcon;
  readonly canvas = this.workspace.canvas;
  readonly minimapAnchors = this.workspace.canvas.minimapAnchors.map((value) => ({ value, label: minimapAnchorLabel(value) }));
  readonly themeModes = THEME_MODES;
  readonly palettes = Object.values(PALETTES);
  readonly cloudSlots: readonly SettingsSlotId[] = [
    'cloud-provider',
    'aws-deployment',
    'deployments',
    'notifications',
    'backup',
    'library-export',
  ];
  readonly groupedCount = groupedCount;
  readonly usdText = usdText;
  readonly runCountText = runCountText;
  // Read when drawn: in the bundled test run a shared constant may not be set yet when the class is built.
  get notAvailable(): string {
    return NOT_AVAILABLE;
  }

  constructor() {
    const timers = new Set<ReturnType<typeof setTimeout>>();
    inject(DestroyRef).onDestroy(() => timers.forEach((t) => clearTimeout(t)));
    effect(() => {
      if (this.settingsDialog.visible() && this.settingsDialog.activePageId() === 'usage') {
        untracked(() => void this.usageAnalytics.refresh());
      }
    });
    effect(() => {
      if (!this.settingsDialog.visible()) return;
      untracked(() => {
        for (const group of this.integrationGroups) {
          for (const preset of group.presets) {
            void this.settings.refreshPresetSecretFlags(
              preset.id,
              preset.envSchema.map((f) => f.name),
            );
          }
        }
      });
    });
    effect(() => {
      const anchor = this.settingsDialog.anchorId();
      if (!this.settingsDialog.visible() || !anchor) return;
      // After the current task and the next frame, so the requested page is drawn.
      const timer = setTimeout(() => {
        timers.delete(timer);
        requestAnimationFrame(() => this.revealAnchor(anchor, timers));
      });
      timers.add(timer);
    });
  }

  slotComponent(slot: SettingsSlotId) {
    return this.slots.find((s) => s.slot === slot)?.component ?? null;
  }

  readonly anyCloudSlot = computed(() => this.cloudSlots.some((s) => this.slotComponent(s) !== null));

  /** The cloud page's sections in order; the AWS panel only while AWS is the chosen provider. */
  cloudSlotShown(slot: SettingsSlotId): boolean {
    return slot !== 'aws-deployment' || this.settings.cloudProvider() === 'aws';
  }

  sectionVisible(section: SettingsSection): boolean {
    return !section.visible || section.visible();
  }

  selectPage(id: string): void {
    this.settingsDialog.activePageId.set(id);
  }

  onSearchInput(event: Event): void {
    this.searchQuery.set((event.target as HTMLInputElement).value);
  }

  onEscape(): void {
    if (this.settingsDialog.visible()) this.settingsDialog.close();
  }

  close(): void {
    this.settingsDialog.close();
  }

  // Generic rows.
  asBoolean(setting: SettingDefinition): boolean {
    return Boolean(setting.get());
  }

  asNumber(setting: SettingDefinition): number {
    const n = Number(setting.get());
    return Number.isFinite(n) ? n : 0;
  }

  asText(setting: SettingDefinition): string {
    const v = setting.get();
    return v == null ? '' : String(v);
  }

  checkedOf(event: Event): boolean {
    return (event.target as HTMLInputElement).checked;
  }

  valueOf(event: Event): string {
    return (event.target as HTMLInputElement | HTMLSelectElement).value;
  }

  numberOf(event: Event): number {
    return Number((event.target as HTMLInputElement).value);
  }

  // Appearance.
  pickTheme(id: string): void {
    this.theme.setMode(id);
  }

  pickPalette(id: string): void {
    this.theme.setPalette(id);
  }

  // API keys.
  isKeyStored(provider: string): boolean {
    return this.settings.keyConfigured()[provider as KeyProvider] === true;
  }

  draftOf(provider: string): string | undefined {
    return this.keyDrafts()[provider];
  }

  onKeyInput(provider: string, event: Event): void {
    const text = this.valueOf(event);
    this.keyDrafts.update((d) => ({ ...d, [provider]: text }));
  }

  async saveKey(provider: string, label: string): Promise<void> {
    const draft = this.keyDrafts()[provider];
    if (draft === undefined) return;
    try {
      await this.settings.setProviderKey(provider, draft);
      this.keyDrafts.update(({ [provider]: _saved, ...rest }) => rest);
      this.toast.success(draft.trim() ? 'Key saved' : 'Key removed', label);
    } catch (error) {
      this.toast.error('Could not save key', messageOf(error));
    }
  }

  async clearKey(provider: string, label: string): Promise<void> {
    try {
      await this.settings.setProviderKey(provider, '');
      this.toast.success('Key removed', label);
    } catch (error) {
      this.toast.error('Could not remove key', messageOf(error));
    }
  }

  onDecisionKeyInput(event: Event): void {
    this.decisionKeyDraft.set(this.valueOf(event));
  }

  async saveDecisionKey(): Promise<void> {
    const draft = this.decisionKeyDraft();
    if (draft === null) return;
    try {
      await this.settings.setDecisionKey(draft);
      this.decisionKeyDraft.set(null);
      this.toast.success(draft.trim() ? 'Key saved' : 'Key removed', 'Kestrova (Orvalis)');
    } catch (error) {
      this.toast.error('Could not save key', messageOf(error));
    }
  }

  async clearDecisionKey(): Promise<void> {
    try {
      await this.settings.setDecisionKey('');
      this.toast.success('Key removed', 'Kestrova (Orvalis)');
    } catch (error) {
      this.toast.error('Could not remove key', messageOf(error));
    }
  }

  setDecisionSource(value: string): void {
    if (this.decisionSources.some((s) => s.value === value)) this.settings.decisionSource.set(value as DecisionSource);
  }

  commitDecisionModel(event: Event): void {
    const text = this.valueOf(event).trim();
    this.settings.decisionModel.set(text || DEFAULT_DECISION_MODEL);
  }

  // The handlers of one stored-secret row, made per row for its template.
  keyInput(provider: string) {
    return (event: Event) => this.onKeyInput(provider, event);
  }

  keySave(provider: string, label: string) {
    return () => this.saveKey(provider, label);
  }

  keyRemove(provider: string, label: string) {
    return () => this.clearKey(provider, label);
  }

  readonly decisionInput = (event: Event) => this.onDecisionKeyInput(event);
  readonly decisionSave = () => this.saveDecisionKey();
  readonly decisionRemove = () => this.clearDecisionKey();

  presetInput(preset: IntegrationPreset, name: string) {
    return (event: Event) => this.onPresetInput(preset, name, event);
  }

  presetSave(preset: IntegrationPreset, name: string) {
    return () => this.savePresetSecret(preset, name);
  }

  presetRemove(preset: IntegrationPreset, name: string) {
    return () => this.clearPresetSecret(preset, name);
  }

  // Integrations.
  toggleGroup(id: IntegrationClass, event: Event): void {
    const open = (event.target as HTMLDetailsElement).open;
    this.integrationGroupOpen.update((g) => ({ ...g, [id]: open }));
  }

  presetStored(preset: IntegrationPreset, name: string): boolean {
    return this.settings.mcpSecretsConfigured()[this.settings.mcpFlagKey({ preset: preset.id }, name)] === true;
  }

  presetDraft(preset: IntegrationPreset, name: string): string | undefined {
    return this.presetDrafts()[`${preset.id}:${name}`];
  }

  onPresetInput(preset: IntegrationPreset, name: string, event: Event): void {
    const text = this.valueOf(event);
    this.presetDrafts.update((d) => ({ ...d, [`${preset.id}:${name}`]: text }));
  }

  async savePresetSecret(preset: IntegrationPreset, name: string): Promise<void> {
    const key = `${preset.id}:${name}`;
    const draft = this.presetDrafts()[key];
    if (draft === undefined) return;
    try {
      await this.settings.setPresetSecret(preset.id, name, draft);
      this.presetDrafts.update(({ [key]: _saved, ...rest }) => rest);
      this.toast.success(draft.trim() ? 'Credential saved' : 'Credential removed', preset.label);
    } catch (error) {
      this.toast.error('Could not save credential', messageOf(error));
    }
  }

  async clearPresetSecret(preset: IntegrationPreset, name: string): Promise<void> {
    try {
      await this.settings.setPresetSecret(preset.id, name, '');
      this.toast.success('Credential removed', preset.label);
    } catch (error) {
      this.toast.error('Could not remove credential', messageOf(error));
    }
  }

  /** Opens the collapsed group around the target, centres and highlights it, focuses an input; then clears the anchor. */
  private revealAnchor(anchor: string, timers: Set<ReturnType<typeof setTimeout>>): void {
    try {
      const target = this.content()?.nativeElement.querySelector<HTMLElement>('#' + CSS.escape(anchor));
      if (!target) return;
      const group = target.closest('details');
      if (group && !group.open) {
        group.open = true;
        const id = group.dataset['group'] as IntegrationClass | undefined;
        if (id) this.integrationGroupOpen.update((g) => ({ ...g, [id]: true }));
      }
      target.scrollIntoView?.({ behavior: 'smooth', block: 'center' });
      target.classList.add(HIGHLIGHT_CLASS);
      const timer = setTimeout(() => {
        timers.delete(timer);
        target.classList.remove(HIGHLIGHT_CLASS);
      }, ANCHOR_HIGHLIGHT_MS);
      timers.add(timer);
      if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement) {
        target.focus();
      }
    } finally {
      this.settingsDialog.anchorId.set(null);
    }
  }
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === 'string' ? error : String(error);
}
