import type { TrendPoint } from './eval-stats.logic';

export const TREND_COLOURS = {
  passRate: '#34d399',
  passRateFill: 'rgba(52, 211, 153, 0.15)',
  meanScore: '#818cf8',
  cost: 'rgba(251, 191, 36, 0.5)',
} as const;

export interface TrendSeries {
  labels: string[];
  passRate: number[];
  meanScore: (number | null)[];
  cost: number[];
  /** The top of the cost axis: four times the highest cost, or automatic when every cost is 0. */
  costCeiling: number | undefined;
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const two = (n: number) => String(n).padStart(2, '0');
const dayOf = (ms: number) => {
  const d = new Date(ms);
  return `${MONTHS[d.getMonth()]} ${d.getDate()}`;
};

/** The chart's series of a suite's trend, oldest run first. */
export function trendSeries(points: readonly TrendPoint[]): TrendSeries {
  const days = points.map((p) => dayOf(p.startedAt));
  const shared = new Set(days.filter((d, i) => days.indexOf(d) !== i));
  const labels = points.map((p, i) => {
    if (!shared.has(days[i])) return days[i];
    const d = new Date(p.startedAt);
    return `${days[i]} ${two(d.getHours())}:${two(d.getMinutes())}`;
  });
  const cost = points.map((p) => Number((p.costUsd ?? 0).toFixed(4)));
  const highest = Math.max(0, ...cost);
  return {
    labels,
    passRate: points.map((p) => Math.round(p.passRate * 100)),
    meanScore: points.map((p) => (p.meanScore === null ? null : Math.round(p.meanScore * 100))),
    cost,
    costCeiling: highest > 0 ? highest * 4 : undefined,
  };
}
