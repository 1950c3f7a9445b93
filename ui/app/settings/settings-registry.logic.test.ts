import { describe, expect, it } from 'vitest';
import {
  buildSettingsPages,
  clampNumber,
  matchingPageIds,
  pageById,
  type SettingBinding,
  type SettingDefinition,
  type SettingsBindings,
} from './settings-registry.logic';

/** Bindings over plain values, so a write shows what the owning service would be given. */
function memoryBindings(provider = 'ollama') {
  const values: Record<string, unknown> = {};
  const calls: string[] = [];
  const bind = <T>(name: string, initial: T): SettingBinding<T> => {
    values[name] = initial;
    return { get: () => values[name] as T, set: (v: T) => void (values[name] = v) };
  };
  const bindings: SettingsBindings = {
    autosaveEnabled: bind('autosaveEnabled', false),
    confirmWorkflowDelete: bind('confirmWorkflowDelete', true),
    runSetupWizard: () => calls.push('wizard'),
    gridVisible: bind('gridVisible', true),
    gridSnap: bind('gridSnap', true),
    gridSnapSize: bind('gridSnapSize', 24),
    minimapVisible: bind('minimapVisible', true),
    zoomSensitivity: bind('zoomSensitivity', 1),
    ollamaBaseUrl: bind('ollamaBaseUrl', 'http://127.0.0.1:11434'),
    lmstudioBaseUrl: bind('lmstudioBaseUrl', 'http://127.0.0.1:1234'),
    bedrockRegion: bind('bedrockRegion', 'us-east-1'),
    autoUpdate: bind('autoUpdate', true),
    autoOpenConsoleOnRun: bind('autoOpenConsoleOnRun', true),
    maxToolRounds: bind('maxToolRounds', 8),
    defaultProvider: () => values['defaultProvider'] as string,
  };
  values['defaultProvider'] = provider;
  return { pages: buildSettingsPages(bindings), values, calls };
}

function setting(pages: ReturnType<typeof buildSettingsPages>, id: string): SettingDefinition {
  const found = pages.flatMap((p) => p.sections.flatMap((s) => s.settings)).find((s) => s.id === id);
  if (!found) throw new Error(`no setting ${id}`);
  return found;
}

describe('the settings catalogue', () => {
  it('has the eleven pages in navigation order and fourteen settings with unique ids', () => {
    const { pages } = memoryBindings();
    expect(pages.map((p) => p.id)).toEqual([
      'general',
      'appearance',
      'canvas',
      'models',
      'api-keys',
      'integrations',
      'cloud',
      'usage',
      'updates',
      'privacy',
      'execution',
    ]);
    const ids = pages.flatMap((p) => p.sections.flatMap((s) => s.settings.map((d) => d.id)));
    expect(new Set(ids).size).toBe(ids.length);
    expect(ids).toHaveLength(14);
  });

  it('offers one Bedrock region option per region, value and label alike', () => {
    const { pages } = memoryBindings();
    const options = setting(pages, 'bedrock-region').control.options!;
    expect(options[0]).toEqual({ value: 'us-east-1', label: 'us-east-1' });
    expect(options.map((o) => o.value)).toContain('sa-east-1');
  });

  it.each([
    ['ollama', ['ollama']],
    ['lmstudio', ['lmstudio']],
    ['bedrock', ['bedrock']],
    ['openai', []],
  ])('with the default provider %s the models page shows its server sections %j', (provider, shown) => {
    const { pages } = memoryBindings(provider);
    const models = pageById(pages, 'models');
    const visible = models.sections.filter((s) => s.visible && s.visible()).map((s) => s.id);
    expect(visible).toEqual(shown);
    expect(models.sections[0]!.visible).toBeUndefined();
  });

  it.each([
    ['canvas', 'canvas'],
    ['no-such-page', 'general'],
    ['', 'general'],
  ])('page(%j) is the %s page', (id, expected) => {
    expect(pageById(memoryBindings().pages, id).id).toBe(expected);
  });
});

describe('search', () => {
  const { pages } = memoryBindings('ollama');
  it.each([
    ['blank', '   ', pages.map((p) => p.id)],
    ['Grid with blanks around it, by the canvas description', '  Grid ', ['canvas']],
    ['key: the wizard, the server descriptions, the page label', 'key', ['general', 'models', 'api-keys']],
    ['bedrock while the provider is not Amazon Bedrock', 'bedrock', ['models']],
    ['opt out', 'opt out', ['privacy']],
    ['upper case', 'NORD', ['appearance']],
    ['a custom section keyword', 'wrangler', ['cloud']],
    ['a section heading', 'automatic updates', ['updates']],
    ['nothing contains it', 'zzzz', []],
    ['a setting id is not searched', 'max-tool-rounds', []],
    ['a page id is not searched', 'api-keys', []],
  ])('%s', (_label, query, expected) => {
    expect([...matchingPageIds(pages, query)]).toEqual(expected);
  });
});

describe('writing through the declared settings', () => {
  it.each([
    ['max-tool-rounds', 100, 'maxToolRounds', 32],
    ['max-tool-rounds', '12', 'maxToolRounds', 12],
    ['max-tool-rounds', 0, 'maxToolRounds', 1],
    ['grid-snap-size', 'abc', 'gridSnapSize', 24],
    ['grid-snap-size', '', 'gridSnapSize', 8],
    ['grid-snap-size', undefined, 'gridSnapSize', 24],
    ['zoom-sensitivity', 0.1, 'zoomSensitivity', 0.25],
    ['zoom-sensitivity', 9, 'zoomSensitivity', 3],
    ['autosave-enabled', 'yes', 'autosaveEnabled', true],
    ['autosave-enabled', 0, 'autosaveEnabled', false],
    ['confirm-workflow-delete', '', 'confirmWorkflowDelete', false],
    ['grid-visible', 1, 'gridVisible', true],
    ['ollama-base-url', undefined, 'ollamaBaseUrl', ''],
    ['lmstudio-base-url', ' http://127.0.0.1:1235 ', 'lmstudioBaseUrl', ' http://127.0.0.1:1235 '],
    ['bedrock-region', 'eu-west-1', 'bedrockRegion', 'eu-west-1'],
  ])('%s given %j stores %s = %j', (id, input, name, expected) => {
    const { pages, values } = memoryBindings();
    setting(pages, id).set(input);
    expect(values[name]).toBe(expected);
    expect(setting(pages, id).get()).toBe(expected);
  });

  it('the setup wizard button performs its action and reads nothing', () => {
    const { pages, calls } = memoryBindings();
    const button = setting(pages, 'run-setup-wizard');
    expect(button.get()).toBeUndefined();
    button.set();
    expect(calls).toEqual(['wizard']);
  });
});

describe('clampNumber', () => {
  it.each([
    [5, 1, 10, 3, 5],
    [-4, 1, 10, 3, 1],
    ['7.5', 1, 10, 3, 7.5],
    ['  ', 1, 10, 3, 1],
    ['x', 1, 10, 3, 3],
    [Number.NaN, 1, 10, 3, 3],
    [Infinity, 1, 10, 3, 3],
    [null, 1, 10, 3, 3],
    [{}, 1, 10, 3, 3],
  ])('clampNumber(%j, %d, %d, %d) is %d', (value, min, max, fallback, expected) => {
    expect(clampNumber(value, min, max, fallback)).toBe(expected);
  });
});
