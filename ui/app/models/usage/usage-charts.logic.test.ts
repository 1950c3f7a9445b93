import { describe, expect, it } from 'vitest';
import type { UsageDayRow, UsageModelRow, UsageNodeRow } from '../usage-analytics.logic';
import { USAGE_COLOURS, costByModelChart, costByNodeChart, costOverTimeChart, modelTrendChart, nodeLabel } from './usage-charts.logic';

const model = (provider: string, name: string, totalUsd: number): UsageModelRow => ({
  provider,
  model: name,
  runs: 1,
  inputTokens: 0,
  outputTokens: 0,
  usd: null,
  totalUsd,
  estimated: false,
});

const node = (nodeId: string, totalUsd: number): UsageNodeRow => ({
  nodeKey: nodeId,
  nodeId,
  provider: 'openai',
  model: 'gpt',
  runs: 1,
  inputTokens: 0,
  outputTokens: 0,
  usd: totalUsd,
  totalUsd,
  estimated: false,
});

const day = (d: string, usd: number): UsageDayRow => ({ day: d, usd, runs: 1, inputTokens: 0, outputTokens: 0 });

describe('usage charts', () => {
  it('draws the daily spend by month-day, rounded to four decimals, without animation', () => {
    const chart = costOverTimeChart([day('2026-03-01', 0.123456), day('2026-03-02', 2)]);
    expect(chart.data.labels).toEqual(['03-01', '03-02']);
    expect(chart.data.datasets[0]).toMatchObject({ label: 'USD (BYO)', data: [0.1235, 2] });
    expect(chart.options).toMatchObject({ animation: false, maintainAspectRatio: false });
  });

  it('charts the first eight models by their total spend, coloured in order', () => {
    const rows = Array.from({ length: 10 }, (_, i) => model('openai', `m${i}`, 10 - i + 0.00004));
    const chart = costByModelChart([model('zelkor-cloud', 'claude', 3.33333), ...rows]);
    expect(chart.data.labels).toHaveLength(8);
    expect(chart.data.labels?.[0]).toBe('zelkor-cloud:claude');
    expect(chart.data.datasets[0].data[0]).toBe(3.3333);
    expect(chart.data.datasets[0].backgroundColor).toEqual([...USAGE_COLOURS]);
  });

  it.each<[string, string, string]>([
    ['a node on the canvas', 'node-live', 'Writer'],
    ['a deleted node', 'node-mo1x2y3z', 'Deleted node · 1x2y3z'],
    ['a short id', 'n1', 'Deleted node · n1'],
  ])('labels %s', (_label, id, text) => {
    const names = new Map([['node-live', 'Writer']]);
    expect(nodeLabel({ nodeId: id }, names)).toBe(text);
    expect(costByNodeChart([node(id, 1)], names).data.labels).toEqual([text]);
  });

  it('draws at most twelve node bars, horizontally and without a legend', () => {
    const chart = costByNodeChart(
      Array.from({ length: 15 }, (_, i) => node(`node-${i}`, 15 - i)),
      new Map(),
    );
    expect(chart.data.datasets[0].data).toHaveLength(12);
    expect(chart.options).toMatchObject({ indexAxis: 'y', plugins: { legend: { display: false } } });
  });

  it('draws a trend line for the first five models with daily figures, named without the provider', () => {
    const rows = ['a', 'b', 'c', 'd', 'e', 'f', 'g'].map((m, i) => model('openai', m, 10 - i));
    const daily = [day('2026-03-01', 0)];
    const byModel = new Map(
      ['openai:a', 'openai:c', 'openai:d', 'openai:e', 'openai:f', 'openai:g'].map((key) => [
        key,
        [{ day: '2026-03-01', costUsd: 0.000051 }],
      ]),
    );
    const chart = modelTrendChart(rows, byModel, daily);
    expect(chart.data.datasets.map((d) => d.label)).toEqual(['a', 'c', 'd', 'e', 'f']);
    expect(chart.data.datasets[0].data).toEqual([0.0001]);
  });
});
