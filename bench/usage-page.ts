// Runs inside headless chromium: every usage view and the CSV over 5,000 local and 15,000 cloud usage rows.
// Bundled by bench/usage.ts as one script.
import {
  applyFacets,
  byModelOf,
  byNodeOf,
  byWorkflowOf,
  dailyByModelOf,
  dailyOf,
  distinctValues,
  durationsOf,
  entriesIn,
  failedSpendOf,
  groupOf,
  perRunAverageOf,
  periodStart,
  readUsageEntries,
  sortLedger,
  successRateOf,
  totalsOf,
  usageCsv,
  type UsageBreakdown,
} from '../ui/app/models/usage-analytics.logic';

const DAY = 86_400_000;
const MODELS = [
  ['openai', 'gpt-4o-mini'],
  ['anthropic', 'claude-haiku-4-5'],
  ['zelkor-cloud', 'anthropic/claude-sonnet-4-5'],
] as const;
const STATUSES = ['completed', 'completed', 'completed', 'failed', 'stopped'];

function rows(count: number, prefix: string, environment: string, now: number): unknown[] {
  return Array.from({ length: count }, (_, i) => {
    const byModel: Record<string, UsageBreakdown> = {};
    for (const [provider, model] of MODELS) {
      byModel[`${provider}:${model}`] = {
        provider,
        model,
        inputTokens: 300 + (i % 50),
        outputTokens: 80,
        costUsd: 0.001 * ((i % 7) + 1),
        estimated: i % 9 === 0,
      };
    }
    const byNode: Record<string, UsageBreakdown> = {};
    for (let n = 0; n < 10; n++) {
      const [provider, model] = MODELS[n % 3]!;
      byNode[`node-${n}`] = { provider, model, inputTokens: 90, outputTokens: 24, costUsd: 0.0003 * (n + 1), estimated: false };
    }
    const startedAt = now - (i % 365) * DAY - i * 1000;
    return {
      runId: `${prefix}-${i}`,
      workflowId: `wf-${i % 25}`,
      workflowName: i % 25 === 3 ? 'Leads, "EU"' : `Workflow ${i % 25}`,
      source: ['manual', 'schedule', 'webhook', 'eval'][i % 4],
      status: STATUSES[i % STATUSES.length],
      environment,
      startedAt,
      endedAt: startedAt + 500 + (i % 300) * 40,
      usage: { inputTokens: 1200, outputTokens: 300, costUsd: 0.02, zelkorCloudCostUsd: 0.006, byModel, byNode },
    };
  });
}

const median = (values: number[]): number => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

(window as unknown as { zelkorUsageBench: () => unknown }).zelkorUsageBench = () => {
  const now = Date.now();
  const local = readUsageEntries(rows(5000, 'local', 'local', now));
  const cloud = readUsageEntries(rows(15000, 'cloud', 'aws', now));
  const facets = { sources: new Set<string>(), statuses: new Set<string>(), environments: new Set<string>() };
  const viewTimes: number[] = [];
  let entryCount = 0;
  for (let round = 0; round < 11; round++) {
    const started = performance.now();
    const scoped = entriesIn(local, cloud, periodStart('all', now), null);
    const entries = applyFacets(scoped, facets);
    const totals = totalsOf(entries);
    const daily = dailyOf(entries);
    const views = [
      daily,
      byModelOf(entries),
      byWorkflowOf(entries),
      byNodeOf(entries),
      groupOf(entries, 'source'),
      groupOf(entries, 'status'),
      groupOf(entries, 'environment'),
      dailyByModelOf(entries, daily),
      durationsOf(entries),
      failedSpendOf(entries),
      successRateOf(entries),
      perRunAverageOf(totals),
      distinctValues(scoped, 'source'),
      distinctValues(scoped, 'status'),
      distinctValues(scoped, 'environment'),
    ];
    const account = entriesIn(local, cloud, periodStart('30d', now), null);
    views.push(totalsOf(account), byWorkflowOf(account));
    viewTimes.push(performance.now() - started);
    entryCount = entries.length;
    if (views.length !== 17 || totals.runs !== 20000) throw new Error('Unexpected views.');
  }
  const ledger = sortLedger(entriesIn(local, cloud, 0, null), 'started');
  const csvTimes: number[] = [];
  let lines = 0;
  for (let round = 0; round < 11; round++) {
    const started = performance.now();
    const csv = usageCsv(ledger);
    csvTimes.push(performance.now() - started);
    lines = csv.split('\n').length;
  }
  return { entries: entryCount, viewsMs: median(viewTimes), csvMs: median(csvTimes), csvLines: lines };
};
