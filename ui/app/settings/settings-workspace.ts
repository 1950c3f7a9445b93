import { InjectionToken, makeEnvironmentProviders, type EnvironmentProviders, type Type } from '@angular/core';
import type { SettingBinding } from './settings-registry.logic';
import type { IntegrationClass, IntegrationPreset } from './settings-window.logic';

/**
 * What the settings window reads of features above it (the canvas, the cloud account, the tool-server presets);
 * the root binds it, so the settings import none of them.
 */
export interface SettingsWorkspace {
  canvas: {
    gridVisible: SettingBinding<boolean>;
    gridSnap: SettingBinding<boolean>;
    minimapVisible: SettingBinding<boolean>;
    minimapAnchor: SettingBinding<string>;
    minimapAnchors: readonly string[];
  };
  /** Signed in to the managed cloud. */
  signedIn(): boolean;
  /** The managed cloud's mark, drawn beside remote tool servers. */
  cloudIcon: Type<unknown>;
  integrations: {
    presets: readonly IntegrationPreset[];
    tooltips: Readonly<Record<IntegrationClass, string>>;
    oauthIcon: string;
    localIcon: string;
  };
}

export const SETTINGS_WORKSPACE = new InjectionToken<SettingsWorkspace>('SETTINGS_WORKSPACE');

/**
 * Places on the settings pages that features above the settings fill with their own sections. On the Cloud
 * page: the provider choice, the AWS panel (shown while AWS is the chosen provider), then deployments,
 * notification muting, cloud backup and library export.
 */
export type SettingsSlotId =
  'privacy' | 'cloud-provider' | 'aws-deployment' | 'deployments' | 'notifications' | 'backup' | 'library-export';

export interface SettingsSlot {
  slot: SettingsSlotId;
  component: Type<unknown>;
}

export const SETTINGS_SLOTS = new InjectionToken<readonly SettingsSlot[]>('SETTINGS_SLOTS');

/** Shows a feature's section in its place on a settings page. */
export function provideSettingsSlot(slot: SettingsSlotId, component: Type<unknown>): EnvironmentProviders {
  return makeEnvironmentProviders([{ provide: SETTINGS_SLOTS, multi: true, useValue: { slot, component } }]);
}
