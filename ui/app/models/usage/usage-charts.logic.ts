// Chart configurations of the usage views, built from the computed views only.
import type { ChartConfiguration } from 'chart.js';
import {
  durationHistogram,
  round4,
  usdShort,
  type UsageDayRow,
  type UsageGroupRow,
  type UsageModelRow,
  type UsageNodeRow,
} from '../usage-analytics.logic';

export const USAGE_COLOURS = ['#818cf8', '#34d399', '#fbbf24', '#38bdf8', '#f472b6', '#a78bfa', '#fb923c', '#4ade80'] as const;
export function colourAt(i: number): string {
  return USAGE_COLOURS[i % USAGE_COLOURS.length];
}

export const MODEL_CHART_ROWS = 8;
export const NODE_CHART_ROWS = 12;
export const TREND_MODELS = 5;

export type UsageChartConfig = ChartConfiguration<'bar' | 'line' | 'doughnut'>;

const usdTick = (value: string | number): string => usdShort(Number(value));

// Charts redraw from fresh views; an animation would only replay on every refresh.
const BASE = { animation: false, maintainAspectRatio: false, responsive: true } as const;

/** The month-day of a "YYYY-MM-DD" day. */
export function dayLabel(day: string): string {
  return day.slice(5);
}

/** A node row's label: the node's name on the active canvas, else a short mark of its id. */
export function nodeLabel(row: Pick<UsageNodeRow, 'nodeId'>, names: ReadonlyMap<string, string>): string {
  return names.get(row.nodeId) ?? `Deleted node · ${row.nodeId.slice(-6)}`;
}

export function costOverTimeChart(daily: readonly UsageDayRow[]): UsageChartConfig {
  return {
    type: 'bar',
    data: {
      labels: daily.map((d) => dayLabel(d.day)),
      datasets: [{ label: 'USD (BYO)', data: daily.map((d) => round4(d.usd)), backgroundColor: colourAt(0) }],
    },
    options: {
      ...BASE,
      plugins: { legend: { display: false } },
      scales: { y: { position: 'right', beginAtZero: true, ticks: { callback: usdTick } } },
    },
  };
}

export function spendAndRunsChart(daily: readonly UsageDayRow[]): UsageChartConfig {
  return {
    type: 'bar',
    data: {
      labels: daily.map((d) => d.day),
      datasets: [
        { type: 'bar', label: 'USD (BYO)', data: daily.map((d) => round4(d.usd)), backgroundColor: colourAt(0), yAxisID: 'y' },
        {
          type: 'line',
          label: 'Runs',
          data: daily.map((d) => d.runs),
          borderColor: colourAt(1),
          backgroundColor: colourAt(1),
          yAxisID: 'runs',
        },
      ],
    },
    options: {
      ...BASE,
      scales: {
        y: { position: 'right', beginAtZero: true, ticks: { callback: usdTick } },
        runs: { display: false, beginAtZero: true },
      },
    },
  };
}

function doughnut(labels: string[], values: number[], legendRight: boolean): UsageChartConfig {
  return {
    type: 'doughnut',
    data: { labels, datasets: [{ data: values.map(round4), backgroundColor: labels.map((_, i) => colourAt(i)) }] },
    options: { ...BASE, plugins: { legend: { position: legendRight ? 'right' : 'bottom' } } },
  };
}

export function costByModelChart(rows: readonly UsageModelRow[]): UsageChartConfig {
  const shown = rows.slice(0, MODEL_CHART_ROWS);
  return doughnut(
    shown.map((r) => `${r.provider}:${r.model}`),
    shown.map((r) => r.totalUsd),
    true,
  );
}

export function groupChart(rows: readonly UsageGroupRow[]): UsageChartConfig {
  return doughnut(
    rows.map((r) => r.key),
    rows.map((r) => r.totalUsd),
    false,
  );
}

/** The node rows that get a bar, in bar order. */
export function chartedNodeRows<T>(rows: readonly T[]): T[] {
  return rows.slice(0, NODE_CHART_ROWS);
}

export function costByNodeChart(rows: readonly UsageNodeRow[], names: ReadonlyMap<string, string>): UsageChartConfig {
  const shown = chartedNodeRows(rows);
  return {
    type: 'bar',
    data: {
      labels: shown.map((r) => nodeLabel(r, names)),
      datasets: [
        { label: 'Cost (USD equivalent)', data: shown.map((r) => round4(r.totalUsd)), backgroundColor: shown.map((_, i) => colourAt(i)) },
      ],
    },
    options: {
      ...BASE,
      indexAxis: 'y',
      plugins: { legend: { display: false } },
      scales: { x: { beginAtZero: true, ticks: { callback: usdTick } } },
    },
  };
}

/** One line per model, for the first models by spend that have daily figures; labelled without the provider. */
export function modelTrendChart(
  rows: readonly UsageModelRow[],
  dailyByModel: ReadonlyMap<string, readonly { day: string; costUsd: number }[]>,
  daily: readonly UsageDayRow[],
): UsageChartConfig {
  const keys = rows
    .map((r) => `${r.provider}:${r.model}`)
    .filter((key) => dailyByModel.has(key))
    .slice(0, TREND_MODELS);
  return {
    type: 'line',
    data: {
      labels: daily.map((d) => d.day),
      datasets: keys.map((key, i) => ({
        label: key.includes(':') ? key.slice(key.indexOf(':') + 1) : key,
        data: (dailyByModel.get(key) ?? []).map((p) => round4(p.costUsd)),
        borderColor: colourAt(i),
        backgroundColor: colourAt(i),
      })),
    },
    options: { ...BASE, scales: { y: { beginAtZero: true, ticks: { callback: usdTick } } } },
  };
}

export function durationChart(values: readonly number[]): UsageChartConfig {
  const { labels, counts } = durationHistogram(values);
  return {
    type: 'bar',
    data: { labels, datasets: [{ label: 'Runs', data: counts, backgroundColor: colourAt(3) }] },
    options: { ...BASE, plugins: { legend: { display: false } }, scales: { y: { beginAtZero: true, ticks: { precision: 0 } } } },
  };
}

export function tokenMixChart(daily: readonly UsageDayRow[]): UsageChartConfig {
  return {
    type: 'bar',
    data: {
      labels: daily.map((d) => d.day),
      datasets: [
        { label: 'Input tokens', data: daily.map((d) => d.inputTokens), backgroundColor: colourAt(0) },
        { label: 'Output tokens', data: daily.map((d) => d.outputTokens), backgroundColor: colourAt(1) },
      ],
    },
    options: { ...BASE, scales: { x: { stacked: true }, y: { stacked: true, beginAtZero: true, ticks: { precision: 0 } } } },
  };
}
