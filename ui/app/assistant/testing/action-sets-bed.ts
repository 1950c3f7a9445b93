import { TestBed } from '@angular/core/testing';
import { signal, type Provider } from '@angular/core';
import { SETTINGS_WORKSPACE, type SettingBinding, type SettingsWorkspace } from '../../settings';
import { MemoryLibraryStorage } from '../../properties/testing';
import { addStudioActionSets } from '../action-sets/studio-action-sets';
import { setupAssistantBed, type AssistantBed } from './assistant-bed';

function binding<T>(initial: T): SettingBinding<T> {
  const value = signal(initial);
  return { get: () => value(), set: (v) => value.set(v) };
}

/** The canvas settings the root binds from the canvas, held in memory. */
function workspace(): SettingsWorkspace {
  return {
    canvas: {
      gridVisible: binding(true),
      gridSnap: binding(false),
      minimapVisible: binding(true),
      minimapAnchor: binding('bottom-right'),
      minimapAnchors: ['bottom-right'],
    },
    signedIn: () => false,
    cloudIcon: Object,
    integrations: {
      presets: [],
      tooltips: { oauth: '', local: '', remote: '' } as SettingsWorkspace['integrations']['tooltips'],
      oauthIcon: '',
      localIcon: '',
    },
  };
}

/** The assistant bed with the prompt and skill library storage and every action set added to the registry. */
export async function setupActionSetsBed(
  options: { desktop?: boolean; providers?: Provider[] } = {},
): Promise<AssistantBed & { library: MemoryLibraryStorage }> {
  const library = new MemoryLibraryStorage();
  const a = await setupAssistantBed({
    ...options,
    storage: library,
    providers: [{ provide: SETTINGS_WORKSPACE, useFactory: workspace }, ...(options.providers ?? [])],
  });
  TestBed.runInInjectionContext(() => addStudioActionSets(a.registry));
  a.capability.resolveFrom('admin');
  return { ...a, library };
}
