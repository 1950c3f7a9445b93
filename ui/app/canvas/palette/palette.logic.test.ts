import { describe, expect, it } from 'vitest';
import { MCP_PRESETS, NODE_CATALOG, mcpPresetEntryId, type NodeCategory } from '../../workflow';
import {
  connectorMissingTooltip,
  connectorStepTooltip,
  entryTooltip,
  listedEntryIds,
  paletteView,
  type PaletteConnector,
} from './palette.logic';

const crm: PaletteConnector = {
  id: 'crm',
  name: 'Acme CRM',
  icon: 'ti ti-building',
  missingSecretKeys: ['API_KEY', 'ORG'],
  steps: [
    {
      entryId: 'connector-step:crm:lookup',
      label: 'Find contact',
      description: 'Looks up a contact by e-mail.',
      kind: 'http-request',
      keywords: ['rolodex'],
    },
    { entryId: 'connector-step:crm:sync', label: 'Sync deals', kind: 'sql-query' },
  ],
};

const view = (query: string, categories: NodeCategory[] = [], connectors: PaletteConnector[] = [crm]) =>
  paletteView(query, new Set(categories), NODE_CATALOG, MCP_PRESETS, connectors);
const ids = (query: string, categories: NodeCategory[] = []) => listedEntryIds(view(query, categories), mcpPresetEntryId);
const groups = (query: string, categories: NodeCategory[] = []) =>
  view(query, categories).categories.flatMap((c) => c.groups.map((g) => `${c.id}/${g.label}`));

describe('palette matching', () => {
  it.each([
    ['cron', ['trigger-schedule']],
    ['  CRON ', ['trigger-schedule']],
    ['slack', [mcpPresetEntryId('slack')]],
    ['rolodex', ['connector-step:crm:lookup']],
    ['acme', ['connector-step:crm:lookup', 'connector-step:crm:sync']],
    ['xyz', []],
  ])('%j lists %j', (query, expected) => {
    expect(ids(query)).toEqual(expected);
  });

  it('"slack" shows the preset under Local MCP and no catalog entry', () => {
    const tools = view('slack').categories;
    expect(tools.map((c) => c.id)).toEqual(['tool']);
    const group = tools[0]!.groups[0]!;
    expect(group.entries).toEqual([]);
    expect(group.presetGroups!.map((g) => [g.label, g.presets.map((p) => p.id)])).toEqual([['Local MCP', ['slack']]]);
  });

  it('an empty query lists everything: the 33 entries, every preset, every connector step', () => {
    expect(ids('')).toHaveLength(NODE_CATALOG.length + MCP_PRESETS.length + 2);
    expect(NODE_CATALOG).toHaveLength(33);
    expect(view('').empty).toBe(false);
  });

  it('"xyz" finds nothing', () => {
    expect(view('xyz')).toEqual({ categories: [], empty: true });
  });
});

describe('palette categories and groups', () => {
  it('groups by section with the category group first, in category order', () => {
    expect(groups('')).toEqual(['agent/Agents', 'trigger/Triggers', 'flow/Flow', 'flow/Data', 'tool/Tools']);
  });

  it('the Flow chip hides presets and shows Flow, Data and connector steps', () => {
    expect(groups('', ['flow'])).toEqual(['flow/Flow', 'flow/Data']);
    const listed = ids('', ['flow']);
    expect(listed.some((id) => id.startsWith('mcp-preset:'))).toBe(false);
    expect(listed).toContain('connector-step:crm:sync');
  });

  it('the Tools chip shows the tool entries and all three preset groups in order', () => {
    const v = view('', ['tool']);
    expect(v.categories.map((c) => c.id)).toEqual(['tool']);
    const tools = v.categories[0]!.groups[0]!;
    expect(tools.entries.map((e) => e.category)).toEqual(tools.entries.map(() => 'tool'));
    expect(tools.presetGroups!.map((g) => g.label)).toEqual(['Remote MCP', 'Sign-in (OAuth) MCP', 'Local MCP']);
    expect(ids('', ['tool']).filter((id) => id.startsWith('connector-step:'))).toEqual([]);
  });

  it('a Data group appears for matching connector steps even when no data entry matches', () => {
    expect(groups('acme')).toEqual(['flow/Data']);
    expect(groups('acme', ['tool'])).toEqual([]);
  });

  it('a connector with missing secrets still lists its steps', () => {
    const data = view('sync').categories[0]!.groups.find((g) => g.label === 'Data')!;
    expect(data.connectors!.map((c) => [c.connector.missingSecretKeys.length, c.steps.map((s) => s.label)])).toEqual([[2, ['Sync deals']]]);
  });
});

describe('palette tooltips', () => {
  it.each([
    [entryTooltip('Starts the workflow.'), 'Starts the workflow. (click or drag to add)'],
    [connectorStepTooltip(crm.steps[0]!, []), 'Looks up a contact by e-mail. (click or drag to add)'],
    [
      connectorStepTooltip(crm.steps[1]!, ['API_KEY', 'ORG']),
      'sql-query step Needs API_KEY, ORG in Connections before it can run. (click or drag to add)',
    ],
    [connectorMissingTooltip(['API_KEY', 'ORG']), 'Needs API_KEY, ORG in Connections'],
  ])('%s', (actual, expected) => {
    expect(actual).toBe(expected);
  });
});
