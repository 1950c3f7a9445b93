import { TestBed } from '@angular/core/testing';
import { describe, expect, it } from 'vitest';
import type { UsagePeriod } from './usage-analytics.logic';
import { USAGE_ANALYTICS_CONTEXT, USAGE_CLOCK, UsageAnalyticsService, type UsageAnalyticsContext } from './usage-analytics.service';

const DAY = 86_400_000;
const NOW = Date.UTC(2026, 2, 15, 12);

const row = (runId: string, over: Record<string, unknown> = {}): Record<string, unknown> => ({
  runId,
  workflowId: 'wf-a',
  workflowName: 'Alpha',
  source: 'manual',
  status: 'completed',
  environment: 'local',
  startedAt: NOW - DAY,
  endedAt: NOW - DAY + 2000,
  usage: { inputTokens: 10, outputTokens: 5, costUsd: 0.1 },
  ...over,
});

interface Fake extends UsageAnalyticsContext {
  cloudCalls: [string, number][];
  localCalls: number;
}

function setup(over: Partial<UsageAnalyticsContext> = {}): { service: UsageAnalyticsService; fake: Fake } {
  const fake: Fake = {
    cloudCalls: [],
    localCalls: 0,
    listLocalUsage: async () => {
      fake.localCalls += 1;
      return [
        row('l1'),
        row('shared', { usage: { inputTokens: 1, outputTokens: 1, costUsd: 0.01 } }),
        row('old', { startedAt: NOW - 200 * DAY }),
      ];
    },
    cloudConfigured: () => true,
    library: () => [
      { id: 'wf-a', name: 'Alpha' },
      { id: null, name: 'Unsaved' },
      { id: 'wf-b', name: 'Beta' },
    ],
    fetchCloudUsage: async (id, since) => {
      fake.cloudCalls.push([id, since]);
      return id === 'wf-a'
        ? [row('shared', { environment: 'cloud', source: 'webhook', usage: { inputTokens: 500, outputTokens: 100, costUsd: 1 } })]
        : { error: 'not a list' };
    },
    activeNodes: () => [],
    selectNode: () => undefined,
    ...over,
  };
  TestBed.configureTestingModule({
    providers: [
      { provide: USAGE_ANALYTICS_CONTEXT, useValue: fake },
      { provide: USAGE_CLOCK, useValue: () => NOW },
    ],
  });
  return { service: TestBed.inject(UsageAnalyticsService), fake };
}

describe('UsageAnalyticsService', () => {
  it.each<[UsagePeriod, number]>([
    ['30d', NOW - 90 * DAY],
    ['7d', NOW - 90 * DAY],
    ['1y', NOW - 365 * DAY],
    ['all', 0],
  ])('with %s asks the cloud for every saved library workflow from the right time', async (period, since) => {
    const { service, fake } = setup();
    service.setPeriod(period);
    await service.refresh();
    expect(fake.cloudCalls).toEqual([
      ['wf-a', since],
      ['wf-b', since],
    ]);
  });

  it('merges local and cloud rows, counting a run in both once with the cloud figures', async () => {
    const { service } = setup();
    await service.refresh();
    expect(service.localEntries()).toHaveLength(3);
    expect(service.cloudEntries()).toHaveLength(1);
    expect(service.entries().map((e) => e.runId)).toEqual(['l1', 'shared']);
    expect(service.totals()).toEqual({ runs: 2, inputTokens: 510, outputTokens: 105, usd: 1.1, estimated: false });
    expect(service.availableEnvironments()).toEqual(['cloud', 'local']);
  });

  it('empties the cloud rows when the cloud client is not configured, and asks it nothing', async () => {
    let configured = true;
    const { service, fake } = setup({ cloudConfigured: () => configured });
    await service.refresh();
    expect(service.cloudEntries()).toHaveLength(1);
    configured = false;
    fake.cloudCalls.length = 0;
    await service.refresh();
    expect(service.cloudEntries()).toEqual([]);
    expect(fake.cloudCalls).toEqual([]);
  });

  it('clears loading and keeps what it could read when the database and one cloud read fail', async () => {
    const { service } = setup({
      listLocalUsage: () => Promise.reject(new Error('database closed')),
      fetchCloudUsage: async (id) => {
        if (id === 'wf-b') throw new Error('offline');
        return [row('c1', { workflowId: 'wf-a' })];
      },
    });
    const pending = service.refresh();
    expect(service.loading()).toBe(true);
    await pending;
    expect(service.loading()).toBe(false);
    expect(service.localEntries()).toEqual([]);
    expect(service.cloudEntries().map((e) => e.runId)).toEqual(['c1']);
  });

  it('recomputes from the loaded rows on a period or scope change without reloading', async () => {
    const { service, fake } = setup();
    await service.refresh();
    service.setPeriod('1y');
    expect(service.entries().map((e) => e.runId)).toEqual(['l1', 'shared', 'old']);
    service.setScope('wf-b');
    expect(service.totals().runs).toBe(0);
    expect([fake.localCalls, fake.cloudCalls.length]).toEqual([1, 2]);
  });

  it('narrows by facets while the available values and the account figures ignore them', async () => {
    const { service } = setup();
    await service.refresh();
    service.toggleFacet('sources', 'webhook');
    expect(service.facetsActive()).toBe(true);
    expect(service.entries().map((e) => e.runId)).toEqual(['shared']);
    expect(service.availableSources()).toEqual(['manual', 'webhook']);
    expect(service.accountTotals().runs).toBe(2);
    expect(service.report('1y', null).totals.runs).toBe(3);
    service.toggleFacet('sources', 'webhook');
    expect(service.facetsActive()).toBe(false);
    service.toggleFacet('statuses', 'failed');
    service.toggleFacet('environments', 'local');
    expect(service.entries()).toEqual([]);
    service.clearFacets();
    expect(service.entries()).toHaveLength(2);
  });

  it('gives a report for any period and scope, whatever the views chose', async () => {
    const { service } = setup();
    await service.refresh();
    service.setScope('draft');
    service.setPeriod('7d');
    const report = service.report('all', 'wf-a');
    expect(report.totals.runs).toBe(3);
    expect(report.byWorkflow.map((r) => r.workflowId)).toEqual(['wf-a']);
    expect(report.daily.map((d) => d.runs)).toEqual([1, 2]);
    expect(service.report('7d', 'draft').totals.runs).toBe(0);
  });

  it('keeps the newer answer when two refreshes overlap', async () => {
    const answers: ((rows: unknown) => void)[] = [];
    const { service } = setup({
      cloudConfigured: () => false,
      listLocalUsage: () => new Promise((resolve) => answers.push(resolve)),
    });
    const first = service.refresh();
    const second = service.refresh();
    answers[1]([row('new')]);
    await second;
    answers[0]([row('stale')]);
    await first;
    expect(service.localEntries().map((e) => e.runId)).toEqual(['new']);
    expect(service.loading()).toBe(false);
  });
});
