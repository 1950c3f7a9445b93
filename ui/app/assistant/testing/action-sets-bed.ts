import { signal, type Provider } from '@angular/core';
import { SETTINGS_WORKSPACE, type SettingBinding, type SettingsWorkspace } from '../../settings';
import { IDBFactory } from 'fake-indexeddb';
import { MemoryLibraryStorage } from '../../properties/testing';
import { node } from '../../canvas/testing/fixtures';
import { STORAGE_IDB_FACTORY, StorageService, WorkflowVersionService, type WorkflowNode } from '../../workflow';
import { provideStudioActionSets } from '../action-sets/studio-action-sets';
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

/**
 * The assistant bed with every action set added to the registry: on the in-memory library storage, or with
 * `database` on the real storage and version history over a fresh fake IndexedDB (the test file imports
 * 'fake-indexeddb/auto').
 */
export async function setupActionSetsBed(
  options: { desktop?: boolean; database?: boolean; providers?: Provider[] } = {},
): Promise<AssistantBed & { library: MemoryLibraryStorage }> {
  const library = new MemoryLibraryStorage();
  const database: Provider[] = options.database
    ? [
        { provide: STORAGE_IDB_FACTORY, useValue: new IDBFactory() },
        { provide: StorageService, useClass: StorageService },
        { provide: WorkflowVersionService, useClass: WorkflowVersionService },
      ]
    : [];
  const a = await setupAssistantBed({
    desktop: options.desktop,
    storage: library,
    providers: [
      { provide: SETTINGS_WORKSPACE, useFactory: workspace },
      provideStudioActionSets(),
      ...database,
      ...(options.providers ?? []),
    ],
  });
  a.capability.resolveFrom('admin');
  return { ...a, library };
}

/** A catalog node with a chosen id and name, and data on top of the entry's defaults. */
export function namedNode(entry: string, id: string, name: string, data: Record<string, unknown> = {}): WorkflowNode {
  const n = node(entry);
  return { ...n, id, name, data: { ...n.data, ...data } };
}

/** Waits, in bounded steps, until the condition holds. */
export async function until(condition: () => boolean, what: string, ms = 5000): Promise<void> {
  const end = Date.now() + ms;
  while (!condition()) {
    if (Date.now() > end) throw new Error(`Timed out waiting for ${what}.`);
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}
