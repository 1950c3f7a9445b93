import { afterEach, describe, expect, it } from 'vitest';
import { node } from '../../canvas/testing/fixtures';
import { USAGE_ANALYTICS_CONTEXT, USAGE_CLOCK, type UsageAnalyticsContext } from '../../models';
import { savedSpec } from '../../workflow/testing/workflow-fakes';
import { setupActionSetsBed } from '../testing/action-sets-bed';
import { teardownAssistantBed } from '../testing/assistant-bed';

afterEach(() => teardownAssistantBed());

const NOW = Date.UTC(2026, 2, 20, 15, 0, 0);
const DAY = 86_400_000;

const breakdown = (costUsd: number, model = 'gpt-x') => ({ provider: 'openai', model, inputTokens: 10, outputTokens: 5, costUsd });

/** A stored usage row: one run of a workflow whose nodes spent what is given. */
function row(runId: string, workflowId: string | null, startedAt: number, byNode: Record<string, number>) {
  const costs = Object.values(byNode);
  return {
    runId,
    workflowId,
    workflowName: workflowId ?? 'Untitled Workflow',
    source: 'studio',
    status: 'completed',
    environment: 'local',
    startedAt,
    usage: {
      inputTokens: 10 * costs.length,
      outputTokens: 5 * costs.length,
      costUsd: costs.reduce((s, c) => s + c, 0),
      byModel: { 'openai/gpt-x': breakdown(costs.reduce((s, c) => s + c, 0)) },
      byNode: Object.fromEntries(Object.entries(byNode).map(([k, c]) => [k, breakdown(c)])),
    },
  };
}

const ROWS = [
  row('r1', 'wf-a', NOW - DAY, { 'wf-a/w': 0.123456789, 'wf-a/node-gone-abcdef': 0.5 }),
  row('r2', 'wf-b', NOW - 2 * DAY, { 'wf-b/x': 0.01 }),
  row('r3', null, NOW - 3 * DAY, { 'draft/y': 0.02 }),
  row('old', 'wf-a', NOW - 60 * DAY, { 'wf-a/w': 9 }),
];

/** "Lead triage" (wf-a) active with its Writer "w" on the canvas, over the stored rows above. */
async function bed(listLocalUsage: UsageAnalyticsContext['listLocalUsage'] = async () => ROWS) {
  const context: UsageAnalyticsContext = {
    listLocalUsage,
    cloudConfigured: () => false,
    library: () => [],
    fetchCloudUsage: async () => [],
    activeNodes: () => [],
    selectNode: () => undefined,
  };
  const a = await setupActionSetsBed({
    providers: [
      { provide: USAGE_ANALYTICS_CONTEXT, useValue: context },
      { provide: USAGE_CLOCK, useValue: () => NOW },
    ],
  });
  await a.library.saveWorkflow(savedSpec('wf-a', 'Lead triage'));
  await a.workflow.reloadLibrary();
  a.workflow.openWorkflow('wf-a');
  a.load({ nodes: [{ ...node('agent-writer'), id: 'w', name: 'Writer' }], connections: [] });
  return a;
}

describe('usage_read_summary', () => {
  it.each([
    ['all workflows over 30 days by default', {}, '30d', 'all workflows', 3, 0.653457],
    ['the active workflow only', { activeWorkflowOnly: true }, '30d', 'wf-a', 1, 0.623457],
    ['a longer period', { period: '90d' }, '90d', 'all workflows', 4, 9.653457],
  ])('%s', async (_label, args, period, scope, runs, usd) => {
    const a = await bed();
    const data = (await a.registry.execute('usage_read_summary', args)).data as Record<string, unknown>;
    expect(data).toMatchObject({ period, scope, runs, usd, estimated: false, inputTokens: expect.any(Number) });
    expect((data['daily'] as { runs: number }[]).reduce((s, d) => s + d.runs, 0)).toBe(runs);
  });

  it('an unsaved document is read as the draft scope', async () => {
    const a = await bed();
    a.workflow.newWorkflow();
    expect((await a.registry.execute('usage_read_summary', { activeWorkflowOnly: true })).data).toMatchObject({
      scope: 'draft',
      runs: 1,
      usd: 0.02,
    });
  });
});

describe('usage_read_hotspots', () => {
  it('names canvas nodes, marks deleted ones by the end of their id, and ranks by spend', async () => {
    const a = await bed();
    const data = (await a.registry.execute('usage_read_hotspots', {})).data as {
      nodes: Record<string, unknown>[];
      workflows: Record<string, unknown>[];
      models: Record<string, unknown>[];
    };
    expect(data.nodes.map((n) => [n['nodeId'], n['name'], n['usd']])).toEqual([
      ['node-gone-abcdef', 'Deleted node - abcdef', 0.5],
      ['w', 'Writer', 0.123457],
      ['y', 'Deleted node - y', 0.02],
      ['x', 'Deleted node - x', 0.01],
    ]);
    expect(data.workflows.map((w) => [w['workflowId'], w['runs'], w['usd']])).toEqual([
      ['wf-a', 1, 0.623457],
      [null, 1, 0.02],
      ['wf-b', 1, 0.01],
    ]);
    expect(data.models).toEqual([{ provider: 'openai', model: 'gpt-x', runs: 3, usd: 0.653457, estimated: false }]);
  });

  it.each([
    [{ limit: 1 }, 1],
    [{ limit: 0 }, 1],
    [{ limit: 500 }, 4],
  ])('%j cuts every list', async (args, count) => {
    const a = await bed();
    const data = (await a.registry.execute('usage_read_hotspots', args)).data as { nodes: unknown[] };
    expect(data.nodes).toHaveLength(count);
  });
});
