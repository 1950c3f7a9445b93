import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { PANEL_ACCESS, PanelLayoutService } from '../../frame';
import { BEDROCK_REGIONS } from '../../models/logic';
import { OnboardingService, SettingsService } from '../../settings';
import { setupActionSetsBed } from '../testing/action-sets-bed';
import { teardownAssistantBed } from '../testing/assistant-bed';

afterEach(() => teardownAssistantBed());

async function bed(options: Parameters<typeof setupActionSetsBed>[0] = {}) {
  const a = await setupActionSetsBed(options);
  return { ...a, settings: TestBed.inject(SettingsService) };
}

describe('settings_write', () => {
  it.each([
    [{ settingId: '' }, 'Missing the setting id.'],
    [{ settingId: 'api-key-openai', value: 'sk-1' }, "Setting 'api-key-openai' is not declared, so it cannot be written."],
    [{ settingId: 'bedrock-region', value: 'us-east-1' }, "Setting 'bedrock-region' is not declared, so it cannot be written."],
    [{ settingId: 'zoom-sensitivity' }, "Setting 'zoom-sensitivity' needs a value."],
    [{ settingId: 'autosave-enabled', value: 'yes' }, "Setting 'autosave-enabled' expects true or false."],
    [{ settingId: 'zoom-sensitivity', value: 'abc' }, "Setting 'zoom-sensitivity' expects a number."],
    [{ settingId: 'zoom-sensitivity', value: '  ' }, "Setting 'zoom-sensitivity' expects a number."],
    [{ settingId: 'zoom-sensitivity', value: 3.5 }, "Setting 'zoom-sensitivity' expects a number between 0.25 and 3."],
    [{ settingId: 'max-tool-rounds', value: 0 }, "Setting 'max-tool-rounds' expects a number between 1 and 32."],
  ])('%j fails with %s and changes nothing', async (args, message) => {
    const a = await bed();
    const before = [a.settings.zoomSensitivity(), a.settings.autosaveEnabled(), a.settings.maxToolRounds()];
    expect(await a.registry.execute('settings_write', args, { confirmed: true })).toEqual({ ok: false, message, revertable: false });
    expect([a.settings.zoomSensitivity(), a.settings.autosaveEnabled(), a.settings.maxToolRounds()]).toEqual(before);
  });

  it.each([
    ['a slider from a numeric text', 'zoom-sensitivity', '2', 2, () => TestBed.inject(SettingsService).zoomSensitivity()],
    ['a toggle from "false"', 'autosave-enabled', 'false', false, () => TestBed.inject(SettingsService).autosaveEnabled()],
    ['a number', 'max-tool-rounds', 12, 12, () => TestBed.inject(SettingsService).maxToolRounds()],
    [
      'a text',
      'ollama-base-url',
      'http://127.0.0.1:11434',
      'http://127.0.0.1:11434',
      () => TestBed.inject(SettingsService).ollamaBaseUrl(),
    ],
  ] as const)('writes %s through the registry', async (_label, settingId, value, stored, read) => {
    const a = await bed();
    if (settingId === 'ollama-base-url') a.settings.setDefaultProvider('ollama');
    expect(await a.registry.execute('settings_write', { settingId, value }, { confirmed: true })).toEqual({
      ok: true,
      data: { settingId, value: stored },
      revertable: false,
    });
    expect(read()).toBe(stored);
  });

  it('a select takes only its options, once its section shows', async () => {
    const a = await bed();
    a.settings.setDefaultProvider('bedrock');
    const refused = await a.registry.execute('settings_write', { settingId: 'bedrock-region', value: 'mars-1' }, { confirmed: true });
    expect(refused.message).toBe(`Setting 'bedrock-region' expects one of ${BEDROCK_REGIONS.join(', ')}.`);
    const region = BEDROCK_REGIONS.at(-1)!;
    expect((await a.registry.execute('settings_write', { settingId: 'bedrock-region', value: region }, { confirmed: true })).ok).toBe(true);
    expect(a.settings.bedrockRegion()).toBe(region);
  });

  it('a button runs without a value and says so', async () => {
    const a = await bed();
    const open = vi.spyOn(TestBed.inject(OnboardingService), 'open');
    expect(await a.registry.execute('settings_write', { settingId: 'run-setup-wizard' }, { confirmed: true })).toEqual({
      ok: true,
      data: { settingId: 'run-setup-wizard', ran: true },
      revertable: false,
    });
    expect(open).toHaveBeenCalledOnce();
  });

  it.each([
    [{ settingId: 'zoom-sensitivity', value: 2 }, 'Change the "Zoom sensitivity" setting to 2?'],
    [{ settingId: 'zoom-sensitivity', value: '2' }, 'Change the "Zoom sensitivity" setting to "2"?'],
    [{ settingId: 'autosave-enabled' }, 'Change the "Autosave" setting to its default?'],
    [{ settingId: 'run-setup-wizard' }, 'Run "Setup wizard" from Settings, General?'],
    [{ settingId: 'nope', value: true }, 'Change the "application" setting to true?'],
  ])('asks %j with %s, and a decline writes nothing', async (args, message) => {
    const a = await bed();
    const before = a.settings.zoomSensitivity();
    expect((await a.registry.execute('settings_write', args)).message).toBe(
      'The user declined "Change an application setting", so nothing changed.',
    );
    expect(a.bed.confirms).toEqual([{ title: 'Change an application setting', message }]);
    expect(a.settings.zoomSensitivity()).toBe(before);
  });

  it('labels the change with the setting and lists it as not covered by Revert', async () => {
    const a = await bed();
    a.bed.confirmAnswers.push(true);
    await a.registry.execute('settings_write', { settingId: 'zoom-sensitivity', value: 2 });
    expect(a.registry.nonRevertableEffects()).toEqual(['Changing the "Zoom sensitivity" setting']);
    expect(a.registry.describe('settings_write', { settingId: 'gone' })).toBe('Changing the "application" setting');
  });
});

describe('settings_read', () => {
  it('lists the declared settings with controls, bounds, options and values, never buttons values', async () => {
    const a = await bed();
    const { settings, pages } = (await a.registry.execute('settings_read', { pageId: 'canvas', query: 'ZOOM' })).data as {
      settings: unknown[];
      pages: { id: string }[];
    };
    expect(settings).toEqual([
      {
        id: 'zoom-sensitivity',
        label: 'Zoom sensitivity',
        description: 'How fast the mouse wheel zooms the canvas.',
        page: 'canvas',
        section: 'Navigation',
        control: 'slider',
        min: 0.25,
        max: 3,
        value: a.settings.zoomSensitivity(),
      },
    ]);
    expect(pages.map((p) => p.id)).toContain('api-keys');
    const general = (await a.registry.execute('settings_read', { query: 'wizard' })).data as { settings: Record<string, unknown>[] };
    expect(general.settings).toEqual([expect.not.objectContaining({ value: expect.anything() })]);
    expect(general.settings[0]!['control']).toBe('button');
  });

  it('a section whose condition fails is left out', async () => {
    const a = await bed();
    const ids = async () =>
      ((await a.registry.execute('settings_read', {})).data as { settings: { id: string }[] }).settings.map((s) => s.id);
    expect(await ids()).not.toContain('bedrock-region');
    a.settings.setDefaultProvider('bedrock');
    expect(await ids()).toContain('bedrock-region');
  });
});

describe('navigate_panel', () => {
  it('reveals a hidden tab on its side and expands that side', async () => {
    const a = await bed();
    const layout = TestBed.inject(PanelLayoutService);
    layout.collapseRight();
    expect(await a.registry.execute('navigate_panel', { tabId: 'evals' })).toEqual({
      ok: true,
      data: { tabId: 'evals' },
      revertable: false,
    });
    expect([layout.activeRight(), layout.collapsedRight()]).toEqual(['evals', false]);
    expect(a.registry.describe('navigate_panel', { tabId: 'evals' })).toBe('Opening the evals panel');
  });

  it.each([
    [
      { tabId: 'console' },
      "Invalid parameter 'tabId': expected one of agents, workflows, runs, skills, connections, prompt, properties, usage, evals, assistant, portal.",
    ],
    [{ tabId: 'skills' }, "There is no panel with the tab id 'skills'."],
  ])('%j fails with %s', async (args, message) => {
    const a = await bed({
      providers: [{ provide: PANEL_ACCESS, useValue: { allows: (level?: string | null) => !level || level === 'operator' } }],
    });
    const layout = TestBed.inject(PanelLayoutService);
    const before = layout.activeLeft();
    expect((await a.registry.execute('navigate_panel', args)).message).toBe(message);
    expect(layout.activeLeft()).toBe(before);
  });
});
