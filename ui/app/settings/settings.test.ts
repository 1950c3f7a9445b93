import { TestBed } from '@angular/core/testing';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LOCAL_STORAGE, PreferenceStore } from '../shell';
import { FakeHostBridge, MemoryStorage, provideFakeHostBridge } from '../shell/testing';
import { DEFAULT_CLOUD_BASE_URL, cloudBaseUrl, normalizeCloudBaseUrl } from './cloud-url';
import { SettingsService } from './settings.service';

let storage: MemoryStorage;

beforeEach(() => {
  storage = new MemoryStorage();
  TestBed.configureTestingModule({ providers: [{ provide: LOCAL_STORAGE, useValue: storage }] });
});

afterEach(() => {
  TestBed.resetTestingModule();
});

function start(host = new FakeHostBridge({ isDesktop: false })): { settings: SettingsService; host: FakeHostBridge } {
  TestBed.configureTestingModule({ providers: [provideFakeHostBridge(host)] });
  const settings = TestBed.inject(SettingsService);
  TestBed.tick();
  return { settings, host };
}

const stored = (name: string) => storage.getItem(`zelkor.layout.${name}`);

describe('SettingsService on a fresh profile', () => {
  it('gives every default and writes exactly the fifteen saved-on-change keys', () => {
    const { settings } = start();
    expect({
      ollamaBaseUrl: settings.ollamaBaseUrl(),
      lmstudioBaseUrl: settings.lmstudioBaseUrl(),
      bedrockRegion: settings.bedrockRegion(),
      libraryExportFolder: settings.libraryExportFolder(),
      defaultProvider: settings.defaultProvider(),
      defaultModel: settings.defaultModel(),
      defaultTemperature: settings.defaultTemperature(),
      decisionSource: settings.decisionSource(),
      decisionModel: settings.decisionModel(),
      autoOpenConsoleOnRun: settings.autoOpenConsoleOnRun(),
      maxToolRounds: settings.maxToolRounds(),
      autosaveEnabled: settings.autosaveEnabled(),
      confirmWorkflowDelete: settings.confirmWorkflowDelete(),
      zoomSensitivity: settings.zoomSensitivity(),
      autoUpdate: settings.autoUpdate(),
      gridSnapSize: settings.gridSnapSize(),
      cloudProvider: settings.cloudProvider(),
      rememberCloudToken: settings.rememberCloudToken(),
      libraryExportOnSave: settings.libraryExportOnSave(),
    }).toEqual({
      ollamaBaseUrl: 'http://127.0.0.1:11434',
      lmstudioBaseUrl: 'http://127.0.0.1:1234',
      bedrockRegion: 'us-east-1',
      libraryExportFolder: '',
      defaultProvider: 'ollama',
      defaultModel: 'llama3.2',
      defaultTemperature: 0.7,
      decisionSource: 'auto',
      decisionModel: 'tovik-latest',
      autoOpenConsoleOnRun: true,
      maxToolRounds: 8,
      autosaveEnabled: false,
      confirmWorkflowDelete: true,
      zoomSensitivity: 1,
      autoUpdate: true,
      gridSnapSize: 24,
      cloudProvider: null,
      rememberCloudToken: false,
      libraryExportOnSave: false,
    });
    expect(storage.snapshot()).toEqual(
      Object.fromEntries(
        Object.entries({
          defaultProvider: 'ollama',
          defaultModel: 'llama3.2',
          defaultTemperature: 0.7,
          decisionSource: 'auto',
          decisionModel: 'tovik-latest',
          autoOpenConsoleOnRun: true,
          maxToolRounds: 8,
          autosaveEnabled: false,
          confirmWorkflowDelete: true,
          zoomSensitivity: 1,
          autoUpdate: true,
          gridSnapSize: 24,
          cloudProvider: null,
          rememberCloudToken: false,
          libraryExportOnSave: false,
        }).map(([k, v]) => [`zelkor.layout.${k}`, JSON.stringify(v)]),
      ),
    );
    expect(settings.providerEndpoints()).toEqual({
      ollamaBaseUrl: 'http://127.0.0.1:11434',
      lmstudioBaseUrl: 'http://127.0.0.1:1234',
      bedrockRegion: 'us-east-1',
    });
  });

  it('writes a changed setting back', () => {
    const { settings } = start();
    settings.autosaveEnabled.set(true);
    TestBed.tick();
    expect(stored('autosaveEnabled')).toBe('true');
  });
});

describe('SettingsService with corrupt stored values', () => {
  it.each([
    ['maxToolRounds', 'abc', 8],
    ['maxToolRounds', '"12"', 8],
    ['autosaveEnabled', '"yes"', false],
    ['confirmWorkflowDelete', '0', true],
    ['defaultModel', '42', 'llama3.2'],
    ['defaultProvider', '"skynet"', 'ollama'],
    ['decisionSource', '"mine"', 'auto'],
    ['cloudProvider', '"heroku"', null],
    ['cloudProvider', '"aws"', 'aws'],
    ['bedrockRegion', '"mars-north-1"', 'us-east-1'],
    ['ollamaBaseUrl', '{}', 'http://127.0.0.1:11434'],
    ['gridSnapSize', '"big"', 24],
    ['gridSnapSize', '1000', 64],
    ['gridSnapSize', '2', 8],
    ['gridSnapSize', '30', 32],
    ['zoomSensitivity', '0.3', 0.25],
    ['zoomSensitivity', '9', 3],
    ['defaultTemperature', 'null', 0.7],
  ])('%s stored as %s reads as %j', (name, text, expected) => {
    storage.setItem(`zelkor.layout.${name}`, text);
    const { settings } = start();
    expect((settings as unknown as Record<string, () => unknown>)[name]()).toEqual(expected);
  });
});

describe('SettingsService setters', () => {
  it.each([
    ['setOllamaBaseUrl', 'ollamaBaseUrl', '   ', 'http://127.0.0.1:11434'],
    ['setOllamaBaseUrl', 'ollamaBaseUrl', '  http://10.0.0.2:11434/  ', 'http://10.0.0.2:11434/'],
    ['setLmstudioBaseUrl', 'lmstudioBaseUrl', '', 'http://127.0.0.1:1234'],
    ['setBedrockRegion', 'bedrockRegion', ' eu-west-1 ', 'eu-west-1'],
  ] as const)('%s sets %s from %j to %j', (setter, name, input, expected) => {
    const { settings } = start();
    settings[setter](input);
    expect(settings[name]()).toBe(expected);
    expect(stored(name)).toBe(JSON.stringify(expected));
  });

  it.each([
    ['setAutosaveEnabled', 'autosaveEnabled', true, true],
    ['setAutosaveEnabled', 'autosaveEnabled', 'yes', false],
    ['setConfirmWorkflowDelete', 'confirmWorkflowDelete', false, false],
    ['setConfirmWorkflowDelete', 'confirmWorkflowDelete', 0, true],
    ['setAutoUpdate', 'autoUpdate', false, false],
    ['setAutoOpenConsoleOnRun', 'autoOpenConsoleOnRun', null, true],
    ['setMaxToolRounds', 'maxToolRounds', 12, 12],
    ['setMaxToolRounds', 'maxToolRounds', Number.NaN, 8],
    ['setMaxToolRounds', 'maxToolRounds', '12', 8],
    ['setGridSnapSize', 'gridSnapSize', 10, 12],
    ['setGridSnapSize', 'gridSnapSize', 500, 64],
    ['setZoomSensitivity', 'zoomSensitivity', 0.3, 0.25],
    ['setZoomSensitivity', 'zoomSensitivity', Infinity, 1],
  ] as const)('%s(%j) leaves %s at %j, as a stored value would be read', (setter, name, input, expected) => {
    const { settings } = start();
    (settings[setter] as (v: unknown) => void)(input);
    TestBed.tick();
    expect(settings[name]()).toBe(expected);
    expect(stored(name)).toBe(JSON.stringify(expected));
  });

  it('setDefaultProvider takes the first model of the new provider and ignores the current one', () => {
    const { settings } = start();
    settings.setDefaultProvider('anthropic');
    expect(settings.resolvedDefaultModel()).toEqual({ provider: 'anthropic', model: 'claude-sonnet-4-5' });
    settings.defaultModel.set('claude-opus-4-5');
    settings.setDefaultProvider('anthropic');
    expect(settings.defaultModel()).toBe('claude-opus-4-5');
    settings.setDefaultProvider('ollama');
    expect(settings.defaultModel()).toBe('llama3.2');
    settings.setDefaultProvider('no-such');
    expect(settings.defaultModel()).toBe('');
  });

  it.each([
    ['/home/u/library/', '/home/u/library', true],
    ['C:\\Library\\', 'C:\\Library', true],
    ['   ', '', false],
  ])('setLibraryExportFolder(%j) stores %j', (input, folder, exportStaysOn) => {
    const { settings } = start();
    settings.libraryExportOnSave.set(true);
    settings.setLibraryExportFolder(input);
    expect(settings.libraryExportFolder()).toBe(folder);
    expect(stored('libraryExportFolder')).toBe(JSON.stringify(folder));
    expect(settings.libraryExportOnSave()).toBe(exportStaysOn);
  });
});

describe('SettingsService secrets on the desktop', () => {
  function desktop() {
    const keys = new Set<string>(['openai']);
    const secrets = new Set<string>();
    const host = new FakeHostBridge()
      .handle('has_provider_key', (args) => keys.has(String(args['provider'])))
      .handle('set_provider_key', (args) => {
        if (String(args['key']).trim()) keys.add(String(args['provider']));
        else keys.delete(String(args['provider']));
        return null;
      })
      .handle('has_secret', (args) => secrets.has(String(args['key'])))
      .handle('set_secret', (args) => {
        if (String(args['value']).trim()) secrets.add(String(args['key']));
        else secrets.delete(String(args['key']));
        return null;
      });
    return { host, keys, secrets };
  }

  it('asks the host for each key flag in order and never reads a key back', async () => {
    const { host } = desktop();
    host.fail('has_provider_key', 'keychain locked');
    const { settings } = start(host);
    // The start-up refresh runs on its own, one call after another.
    await vi.waitFor(() => expect(host.callsOf('has_provider_key')).toHaveLength(6));
    expect(settings.keyConfigured()).toEqual({ anthropic: false, openai: false, gemini: false, openrouter: false, bedrock: false });
    expect(host.callsOf('has_provider_key').map((a) => a['provider'])).toEqual([
      'anthropic',
      'openai',
      'gemini',
      'openrouter',
      'bedrock',
      'kestrova',
    ]);
    expect(settings.browserKey('openai')).toBeNull();
  });

  it('storing and removing keys refreshes the flags; a host failure propagates and keeps them', async () => {
    const { host } = desktop();
    const { settings } = start(host);
    await settings.setDecisionKey('sk-decision');
    expect(settings.decisionKeyConfigured()).toBe(true);
    expect(settings.keyConfigured().openai).toBe(true);
    await settings.setProviderKey('openai', '  ');
    expect(settings.keyConfigured().openai).toBe(false);
    host.fail('set_provider_key', 'Could not store the key: denied');
    await expect(settings.setProviderKey('gemini', 'k')).rejects.toBe('Could not store the key: denied');
    expect(settings.keyConfigured().gemini).toBe(false);
  });

  it('tool-server secrets go through set_secret and merge their flags', async () => {
    const { host } = desktop();
    const { settings } = start(host);
    await settings.setMcpSecret('node-1', 'API_KEY', 'v');
    await settings.setPresetSecret('github', 'TOKEN', 'v');
    await settings.refreshMcpSecretFlags('node-1', ['API_KEY', 'OTHER']);
    expect(settings.mcpSecretsConfigured()).toEqual({ 'node-1:API_KEY': true, 'node-1:OTHER': false, 'preset:github:TOKEN': true });
    expect(host.callsOf('set_secret')).toEqual([
      { key: 'mcp:node-1:API_KEY', value: 'v' },
      { key: 'mcp:preset:github:TOKEN', value: 'v' },
    ]);
    await settings.clearMcpSecret('node-1', 'API_KEY');
    expect(settings.mcpSecretsConfigured()['node-1:API_KEY']).toBe(false);
  });

  it.each([
    ['a value', '  tok  ', '  tok  '],
    ['blank', '   ', null],
    ['null', null, null],
  ])('resolveMcpBearer with %s from the host gives %j', async (_label, answer, expected) => {
    const { host } = desktop();
    host.handle('get_mcp_bearer', answer);
    const { settings } = start(host);
    await expect(settings.resolveMcpBearer('srv', 'token')).resolves.toBe(expected);
    expect(host.callsOf('get_mcp_bearer')).toEqual([{ serverId: 'srv', authKey: 'token', presetId: null }]);
  });

  it('a failing get_mcp_bearer gives null', async () => {
    const { host } = desktop();
    host.fail('get_mcp_bearer', 'no');
    const { settings } = start(host);
    await expect(settings.resolveMcpBearer('srv', 'token', 'p')).resolves.toBeNull();
  });
});

describe('SettingsService secrets in a plain browser', () => {
  it('keeps keys in memory only and adopts then removes the legacy maps', async () => {
    storage.setItem('zelkor.provider-keys', JSON.stringify({ openai: 'sk-old' }));
    storage.setItem('zelkor.mcp-secrets', 'not json');
    const { settings } = start();
    await settings.refreshKeyFlags();
    expect(settings.browserKey('openai')).toBe('sk-old');
    expect(settings.keyConfigured().openai).toBe(true);
    expect(storage.getItem('zelkor.provider-keys')).toBeNull();
    expect(storage.getItem('zelkor.mcp-secrets')).toBeNull();
    await settings.setProviderKey('anthropic', '  sk-new  ');
    expect(settings.browserKey('anthropic')).toBe('sk-new');
    expect(JSON.stringify(storage.snapshot())).not.toContain('sk-');
  });

  it('resolveMcpBearer prefers the node value, and uses the preset value only with the preset id', async () => {
    const { settings } = start();
    await settings.setPresetSecret('github', 'TOKEN', 'preset-tok');
    await expect(settings.resolveMcpBearer('srv', 'TOKEN')).resolves.toBeNull();
    await expect(settings.resolveMcpBearer('srv', 'TOKEN', 'github')).resolves.toBe('preset-tok');
    await settings.setMcpSecret('srv', 'TOKEN', 'own-tok');
    await expect(settings.resolveMcpBearer('srv', 'TOKEN', 'github')).resolves.toBe('own-tok');
  });
});

describe('cloud base URL', () => {
  it.each([
    [null, DEFAULT_CLOUD_BASE_URL, null],
    ['""', DEFAULT_CLOUD_BASE_URL, '""'],
    ['42', DEFAULT_CLOUD_BASE_URL, '42'],
    ['"https://eu.example.com/"', 'https://eu.example.com/', '"https://eu.example.com/"'],
    ['"https://zelkor-cloud.fly.dev/api"', DEFAULT_CLOUD_BASE_URL, JSON.stringify(DEFAULT_CLOUD_BASE_URL)],
    ['"not a url"', 'not a url', '"not a url"'],
  ])('stored %s reads as %s', (text, expected, after) => {
    if (text !== null) storage.setItem('zelkor.layout.zelkorCloudUrl', text);
    expect(cloudBaseUrl(TestBed.inject(PreferenceStore))).toBe(expected);
    expect(stored('zelkorCloudUrl')).toBe(after);
  });

  it.each([
    ['  https://eu.example.com/  ', 'https://eu.example.com'],
    ['   ', DEFAULT_CLOUD_BASE_URL],
    ['https://api.zelkor.dev/', DEFAULT_CLOUD_BASE_URL],
  ])('normalizeCloudBaseUrl(%j) stores %j', (input, expected) => {
    expect(normalizeCloudBaseUrl(TestBed.inject(PreferenceStore), input)).toBe(expected);
    expect(stored('zelkorCloudUrl')).toBe(JSON.stringify(expected));
  });
});
