import { describe, expect, it } from 'vitest';
import { trendSeries, type TrendPoint } from './logic';

const point = (startedAt: number, extra: Partial<TrendPoint> = {}): TrendPoint => ({
  runId: `r${startedAt}`,
  startedAt,
  durationMs: 10,
  passed: 1,
  total: 2,
  passRate: 0.5,
  meanScore: null,
  costUsd: null,
  status: 'completed',
  ...extra,
});

describe('trendSeries', () => {
  it('labels by day, adding the time only for runs that share a day', () => {
    const may1 = new Date(2026, 4, 1, 9, 5).getTime();
    const may1Later = new Date(2026, 4, 1, 14, 30).getTime();
    const may2 = new Date(2026, 4, 2, 8, 0).getTime();
    expect(trendSeries([point(may1), point(may1Later), point(may2)]).labels).toEqual(['May 1 09:05', 'May 1 14:30', 'May 2']);
  });

  it('gives whole percents, gaps for missing scores, and a cost axis four times the highest cost', () => {
    const series = trendSeries([
      point(1, { passRate: 2 / 3, meanScore: 0.456, costUsd: 0.00123 }),
      point(2, { passRate: 1, costUsd: 0.002 }),
    ]);
    expect(series.passRate).toEqual([67, 100]);
    expect(series.meanScore).toEqual([46, null]);
    expect(series.cost).toEqual([0.0012, 0.002]);
    expect(series.costCeiling).toBeCloseTo(0.008, 10);
    expect(trendSeries([point(1), point(2, { costUsd: 0 })]).costCeiling).toBeUndefined();
  });
});
