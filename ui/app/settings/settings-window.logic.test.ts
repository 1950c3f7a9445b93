import { describe, expect, it } from 'vitest';
import {
  groupedCount,
  integrationGroups,
  keyedProviders,
  minimapAnchorLabel,
  runCountText,
  usdText,
  type IntegrationPreset,
} from './settings-window.logic';

const preset = (id: string, transportClass: IntegrationPreset['transportClass'], fields: number): IntegrationPreset => ({
  id,
  label: id,
  description: '',
  icon: 'ti ti-plug',
  transportClass,
  envSchema: Array.from({ length: fields }, (_, i) => ({ name: `F${i}`, label: `Field ${i}` })),
});

describe('the settings window sections', () => {
  it('groups presets remote, oauth, local; drops those without fields unless they sign in, and empty groups', () => {
    const groups = integrationGroups([
      preset('email', 'local', 2),
      preset('memory', 'local', 0),
      preset('resend', 'remote', 1),
      preset('atlassian', 'oauth', 0),
      preset('fetch-remote', 'remote', 0),
    ]);
    expect(groups.map((g) => [g.id, g.label, g.presets.map((p) => p.id)])).toEqual([
      ['remote', 'Remote MCP servers', ['resend']],
      ['oauth', 'Sign-in (OAuth) MCP servers', ['atlassian']],
      ['local', 'Local MCP servers', ['email']],
    ]);
    expect(integrationGroups([preset('email', 'local', 1)]).map((g) => g.id)).toEqual(['local']);
  });

  it('has a key row for the five keyed providers only', () => {
    expect(keyedProviders().map((p) => p.label)).toEqual(['Anthropic', 'OpenAI', 'Google Gemini', 'OpenRouter', 'Amazon Bedrock']);
  });

  it.each([
    ['top-left', 'Top Left'],
    ['bottom-right', 'Bottom Right'],
  ])('the minimap anchor %s reads %s', (anchor, label) => {
    expect(minimapAnchorLabel(anchor)).toBe(label);
  });

  it.each([
    [() => groupedCount(12345), '12,345'],
    [() => runCountText(1), '1 run'],
    [() => runCountText(0), '0 runs'],
    [() => runCountText(1200), '1,200 runs'],
    [() => usdText(0.42), '$0.42'],
    [() => usdText(0.0035), '$0.0035'],
    [() => usdText(0.123456), '$0.1235'],
    [() => usdText(1234.5), '$1,234.50'],
  ])('usage figure %# reads %s', (figure, text) => {
    expect(figure()).toBe(text);
  });
});
