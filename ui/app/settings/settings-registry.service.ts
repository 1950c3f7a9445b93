import { Injectable, inject } from '@angular/core';
import { OnboardingService } from './onboarding/onboarding.service';
import { buildSettingsPages, matchingPageIds, pageById, type SettingsPage } from './settings-registry.logic';
import { SETTINGS_WORKSPACE } from './settings-workspace';
import { SettingsService } from './settings.service';

/** The settings window's pages, sections and declared settings; it keeps no state of its own. */
@Injectable({ providedIn: 'root' })
export class SettingsRegistry {
  private readonly settings = inject(SettingsService);
  private readonly onboarding = inject(OnboardingService);
  private readonly canvas = inject(SETTINGS_WORKSPACE).canvas;

  readonly pages: readonly SettingsPage[] = buildSettingsPages({
    autosaveEnabled: { get: () => this.settings.autosaveEnabled(), set: (v) => this.settings.setAutosaveEnabled(v) },
    confirmWorkflowDelete: {
      get: () => this.settings.confirmWorkflowDelete(),
      set: (v) => this.settings.setConfirmWorkflowDelete(v),
    },
    runSetupWizard: () => this.onboarding.open(),
    gridVisible: this.canvas.gridVisible,
    gridSnap: this.canvas.gridSnap,
    gridSnapSize: { get: () => this.settings.gridSnapSize(), set: (v) => this.settings.setGridSnapSize(v) },
    minimapVisible: this.canvas.minimapVisible,
    zoomSensitivity: { get: () => this.settings.zoomSensitivity(), set: (v) => this.settings.setZoomSensitivity(v) },
    ollamaBaseUrl: { get: () => this.settings.ollamaBaseUrl(), set: (v) => this.settings.setOllamaBaseUrl(v) },
    lmstudioBaseUrl: { get: () => this.settings.lmstudioBaseUrl(), set: (v) => this.settings.setLmstudioBaseUrl(v) },
    bedrockRegion: { get: () => this.settings.bedrockRegion(), set: (v) => this.settings.setBedrockRegion(v) },
    autoUpdate: { get: () => this.settings.autoUpdate(), set: (v) => this.settings.setAutoUpdate(v) },
    autoOpenConsoleOnRun: { get: () => this.settings.autoOpenConsoleOnRun(), set: (v) => this.settings.setAutoOpenConsoleOnRun(v) },
    maxToolRounds: { get: () => this.settings.maxToolRounds(), set: (v) => this.settings.setMaxToolRounds(v) },
    defaultProvider: () => this.settings.defaultProvider(),
  });

  /** The page with that id, or the general page. */
  page(id: string): SettingsPage {
    return pageById(this.pages, id);
  }

  matchingPageIds(query: string): Set<string> {
    return matchingPageIds(this.pages, query);
  }
}
