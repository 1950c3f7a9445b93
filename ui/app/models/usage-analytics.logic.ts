// Usage analytics: reading usage rows defensively and deriving every total, series and breakdown the usage
// views show. All money is US dollars.

export type UsagePeriod = '7d' | '30d' | '90d' | '1y' | 'all' | 'month';
export type UsageFacet = 'sources' | 'statuses' | 'environments';
export type LedgerSortKey = 'started' | 'tokens' | 'cost' | 'duration';

/** The managed cloud's own models: their spend is not paid on the user's keys. */
export const MANAGED_CLOUD_PROVIDER = 'zelkor-cloud';
export const DRAFT_SCOPE = 'draft';
export const LEDGER_PAGE_SIZE = 25;
export const HISTOGRAM_BUCKETS = 12;
const DAY_MS = 86_400_000;

export interface UsageBreakdown {
  provider: string;
  model: string;
  inputTokens: number;
  outputTokens: number;
  costUsd: number;
  estimated: boolean;
}

export interface UsageFigures {
  inputTokens: number;
  outputTokens: number;
  costUsd: number;
  estimated?: boolean;
  zelkorCloudCostUsd?: number;
  byModel?: Record<string, UsageBreakdown>;
  byNode?: Record<string, UsageBreakdown>;
}

/** One run's usage row, local or reported by a cloud target, after `readUsageEntry`. */
export interface UsageEntry {
  runId: string;
  workflowId: string | null;
  workflowName: string;
  source: string;
  status: string;
  environment: string;
  startedAt: number;
  endedAt?: number;
  usage?: UsageFigures;
}

export interface UsageTotals {
  runs: number;
  inputTokens: number;
  outputTokens: number;
  usd: number;
  estimated: boolean;
}

export interface UsageDayRow {
  day: string;
  usd: number;
  runs: number;
  inputTokens: number;
  outputTokens: number;
}

/** Every row carries `totalUsd` (own-key plus managed-cloud spend): rows are ordered by it and charts draw it. */
interface SpendRow {
  runs: number;
  inputTokens: number;
  outputTokens: number;
  usd: number | null;
  totalUsd: number;
}

export interface UsageModelRow extends SpendRow {
  provider: string;
  model: string;
  estimated: boolean;
}

export interface UsageNodeRow extends SpendRow {
  nodeKey: string;
  nodeId: string;
  provider: string;
  model: string;
  estimated: boolean;
}

export interface UsageWorkflowRow extends SpendRow {
  workflowId: string | null;
  workflowName: string;
  estimated: boolean;
}

export interface UsageGroupRow extends SpendRow {
  key: string;
}

export interface UsageDurations {
  values: number[];
  p50: number;
  p95: number;
  mean: number;
}

export interface UsageReport {
  totals: UsageTotals;
  daily: UsageDayRow[];
  byModel: UsageModelRow[];
  byWorkflow: UsageWorkflowRow[];
  byNode: UsageNodeRow[];
}

export interface UsageFacets {
  sources: ReadonlySet<string>;
  statuses: ReadonlySet<string>;
  environments: ReadonlySet<string>;
}

// --- Reading rows ---------------------------------------------------------------------------------

type Data = Record<string, unknown>;
const isObject = (value: unknown): value is Data => typeof value === 'object' && value !== null && !Array.isArray(value);
const finite = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);
const text = (value: unknown, fallback: string): string => (typeof value === 'string' ? value : fallback);

function readBreakdown(raw: unknown): UsageBreakdown | null {
  if (!isObject(raw)) return null;
  return {
    provider: text(raw['provider'], ''),
    model: text(raw['model'], ''),
    inputTokens: finite(raw['inputTokens']),
    outputTokens: finite(raw['outputTokens']),
    costUsd: finite(raw['costUsd']),
    estimated: raw['estimated'] === true,
  };
}

function readBreakdowns(raw: unknown): Record<string, UsageBreakdown> | undefined {
  if (!isObject(raw)) return undefined;
  const out: Record<string, UsageBreakdown> = {};
  for (const [key, value] of Object.entries(raw)) {
    const breakdown = readBreakdown(value);
    if (breakdown) out[key] = breakdown;
  }
  return out;
}

function readFigures(raw: unknown): UsageFigures | undefined {
  if (!isObject(raw)) return undefined;
  const figures: UsageFigures = {
    inputTokens: finite(raw['inputTokens']),
    outputTokens: finite(raw['outputTokens']),
    costUsd: finite(raw['costUsd']),
  };
  if (raw['estimated'] === true) figures.estimated = true;
  if (raw['zelkorCloudCostUsd'] !== undefined) figures.zelkorCloudCostUsd = finite(raw['zelkorCloudCostUsd']);
  const byModel = readBreakdowns(raw['byModel']);
  if (byModel) figures.byModel = byModel;
  const byNode = readBreakdowns(raw['byNode']);
  if (byNode) figures.byNode = byNode;
  return figures;
}

/**
 * One stored or reported row in the shape the views use, or null when it has no run id to count it by.
 * A number that is missing or not finite reads as 0 and a row without `usage` counts no usage, so one old
 * or malformed row never turns a total into NaN.
 */
export function readUsageEntry(raw: unknown): UsageEntry | null {
  if (!isObject(raw) || typeof raw['runId'] !== 'string' || raw['runId'] === '') return null;
  const workflowId = raw['workflowId'];
  const entry: UsageEntry = {
    runId: raw['runId'],
    workflowId: typeof workflowId === 'string' && workflowId !== '' ? workflowId : null,
    workflowName: text(raw['workflowName'], ''),
    source: text(raw['source'], 'unknown'),
    status: text(raw['status'], 'unknown'),
    environment: text(raw['environment'], 'unknown'),
    startedAt: finite(raw['startedAt']),
  };
  if (typeof raw['endedAt'] === 'number' && Number.isFinite(raw['endedAt'])) entry.endedAt = raw['endedAt'];
  const usage = readFigures(raw['usage']);
  if (usage) entry.usage = usage;
  return entry;
}

/** The readable rows of a list (anything else gives none). */
export function readUsageEntries(raw: unknown): UsageEntry[] {
  if (!Array.isArray(raw)) return [];
  const out: UsageEntry[] = [];
  for (const item of raw) {
    const entry = readUsageEntry(item);
    if (entry) out.push(entry);
  }
  return out;
}

// --- Periods and selection ------------------------------------------------------------------------

/** Where a period begins, in ms; "month" is local midnight of the current month's first day. */
export function periodStart(period: UsagePeriod, now: number): number {
  switch (period) {
    case '7d':
      return now - 7 * DAY_MS;
    case '30d':
      return now - 30 * DAY_MS;
    case '90d':
      return now - 90 * DAY_MS;
    case '1y':
      return now - 365 * DAY_MS;
    case 'all':
      return 0;
    case 'month': {
      const date = new Date(now);
      return new Date(date.getFullYear(), date.getMonth(), 1).getTime();
    }
  }
}

/** The cloud is always asked for at least 90 days, or for everything when the period is "all". */
export function cloudWindow(since: number, now: number): number {
  return since === 0 ? 0 : Math.min(since, periodStart('90d', now));
}

/** The long periods reach past what the panel loaded, so choosing them in the full view reloads. */
export function periodNeedsReload(period: UsagePeriod): boolean {
  return period === '1y' || period === 'all';
}

export function scopeKeyOf(entry: { workflowId: string | null }): string {
  return entry.workflowId ?? DRAFT_SCOPE;
}

/** Local then cloud entries since `since`, one per run id (the cloud's wins), in scope, newest first. */
export function entriesIn(local: readonly UsageEntry[], cloud: readonly UsageEntry[], since: number, scope: string | null): UsageEntry[] {
  const byRun = new Map<string, UsageEntry>();
  for (const entry of [...local, ...cloud]) {
    if (entry.startedAt >= since) byRun.set(entry.runId, entry);
  }
  const out = [...byRun.values()].filter((entry) => scope === null || scopeKeyOf(entry) === scope);
  return out.sort((a, b) => b.startedAt - a.startedAt);
}

export function facetsActive(facets: UsageFacets): boolean {
  return facets.sources.size > 0 || facets.statuses.size > 0 || facets.environments.size > 0;
}

export function applyFacets(entries: readonly UsageEntry[], facets: UsageFacets): UsageEntry[] {
  const passes = (set: ReadonlySet<string>, value: string): boolean => set.size === 0 || set.has(value);
  return entries.filter(
    (e) => passes(facets.sources, e.source) && passes(facets.statuses, e.status) && passes(facets.environments, e.environment),
  );
}

export function distinctValues(entries: readonly UsageEntry[], field: 'source' | 'status' | 'environment'): string[] {
  return [...new Set(entries.map((entry) => entry[field]))].sort((a, b) => a.localeCompare(b));
}

// --- Spend ----------------------------------------------------------------------------------------

const costOf = (entry: UsageEntry): number => entry.usage?.costUsd ?? 0;
const managedOf = (entry: UsageEntry): number => entry.usage?.zelkorCloudCostUsd ?? 0;
const tokensOf = (entry: UsageEntry): number => (entry.usage?.inputTokens ?? 0) + (entry.usage?.outputTokens ?? 0);

/** What a run cost on the user's own provider keys. */
export function ownSpendOf(entry: UsageEntry): number {
  return costOf(entry) - managedOf(entry);
}
/** Own-key plus managed-cloud spend. */
export function totalSpendOf(entry: UsageEntry): number {
  return ownSpendOf(entry) + managedOf(entry);
}
const breakdownOwnSpend = (b: UsageBreakdown): number => (b.provider === MANAGED_CLOUD_PROVIDER ? 0 : b.costUsd);

export function totalsOf(entries: readonly UsageEntry[]): UsageTotals {
  const totals: UsageTotals = { runs: entries.length, inputTokens: 0, outputTokens: 0, usd: 0, estimated: false };
  for (const entry of entries) {
    totals.inputTokens += entry.usage?.inputTokens ?? 0;
    totals.outputTokens += entry.usage?.outputTokens ?? 0;
    totals.usd += ownSpendOf(entry);
    totals.estimated ||= entry.usage?.estimated === true;
  }
  return totals;
}

/** The local calendar day of a time, "YYYY-MM-DD". */
export function localDay(ms: number): string {
  const date = new Date(ms);
  const pad = (n: number): string => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

export function dailyOf(entries: readonly UsageEntry[]): UsageDayRow[] {
  const days = new Map<string, UsageDayRow>();
  for (const entry of entries) {
    const day = localDay(entry.startedAt);
    const row = days.get(day) ?? { day, usd: 0, runs: 0, inputTokens: 0, outputTokens: 0 };
    row.usd += ownSpendOf(entry);
    row.runs += 1;
    row.inputTokens += entry.usage?.inputTokens ?? 0;
    row.outputTokens += entry.usage?.outputTokens ?? 0;
    days.set(day, row);
  }
  return [...days.values()].sort((a, b) => (a.day < b.day ? -1 : a.day > b.day ? 1 : 0));
}

/** The model breakdowns of a run; a run recorded without them counts as one call of an unknown model. */
function modelBreakdownsOf(entry: UsageEntry): UsageBreakdown[] {
  const byModel = entry.usage?.byModel;
  if (byModel) return Object.values(byModel);
  return [
    {
      provider: managedOf(entry) > 0 ? MANAGED_CLOUD_PROVIDER : 'unknown',
      model: 'unknown',
      inputTokens: entry.usage?.inputTokens ?? 0,
      outputTokens: entry.usage?.outputTokens ?? 0,
      costUsd: costOf(entry),
      estimated: entry.usage?.estimated === true,
    },
  ];
}

const modelKeyOf = (b: UsageBreakdown): string => `${b.provider}:${b.model || 'unknown'}`;

function addSpend(row: SpendRow, own: number, total: number): void {
  if (own > 0) row.usd = (row.usd ?? 0) + own;
  row.totalUsd += total;
}

const bySpend = (a: SpendRow, b: SpendRow): number => b.totalUsd - a.totalUsd;

const EMPTY_SPEND: SpendRow = { runs: 0, inputTokens: 0, outputTokens: 0, usd: null, totalUsd: 0 };

/** Counts one model or node breakdown into a row. */
function foldBreakdown(row: SpendRow & { estimated: boolean }, b: UsageBreakdown): void {
  row.runs += 1;
  row.inputTokens += b.inputTokens;
  row.outputTokens += b.outputTokens;
  addSpend(row, breakdownOwnSpend(b), b.costUsd);
  row.estimated ||= b.estimated;
}

/** Counts one run into a row. */
function foldEntry(row: SpendRow, entry: UsageEntry): void {
  row.runs += 1;
  row.inputTokens += entry.usage?.inputTokens ?? 0;
  row.outputTokens += entry.usage?.outputTokens ?? 0;
  addSpend(row, ownSpendOf(entry), totalSpendOf(entry));
}

export function byModelOf(entries: readonly UsageEntry[]): UsageModelRow[] {
  const rows = new Map<string, UsageModelRow>();
  for (const entry of entries) {
    for (const b of modelBreakdownsOf(entry)) {
      const key = modelKeyOf(b);
      const model = b.model || 'unknown';
      const row = rows.get(key) ?? {
        provider: b.provider,
        model,
        runs: 0,
        inputTokens: 0,
        outputTokens: 0,
        usd: null,
        totalUsd: 0,
        estimated: false,
      };
      foldBreakdown(row, b);
      rows.set(key, row);
    }
  }
  return [...rows.values()].sort(bySpend);
}

export function byNodeOf(entries: readonly UsageEntry[]): UsageNodeRow[] {
  const rows = new Map<string, UsageNodeRow>();
  for (const entry of entries) {
    for (const [nodeKey, b] of Object.entries(entry.usage?.byNode ?? {})) {
      const row = rows.get(nodeKey) ?? {
        nodeKey,
        nodeId: nodeKey.slice(nodeKey.lastIndexOf('/') + 1),
        provider: b.provider,
        model: 'unknown',
        ...EMPTY_SPEND,
        estimated: false,
      };
      row.provider = b.provider;
      if (b.model) row.model = b.model;
      foldBreakdown(row, b);
      rows.set(nodeKey, row);
    }
  }
  return [...rows.values()].sort(bySpend);
}

/** Rows by workflow; entries come newest first and each overwrites the name, so a row keeps its oldest run's name. */
export function byWorkflowOf(entries: readonly UsageEntry[]): UsageWorkflowRow[] {
  const rows = new Map<string, UsageWorkflowRow>();
  for (const entry of entries) {
    const key = scopeKeyOf(entry);
    const row = rows.get(key) ?? {
      workflowId: entry.workflowId,
      workflowName: entry.workflowName,
      ...EMPTY_SPEND,
      estimated: false,
    };
    row.workflowName = entry.workflowName;
    foldEntry(row, entry);
    row.estimated ||= entry.usage?.estimated === true;
    rows.set(key, row);
  }
  return [...rows.values()].sort(bySpend);
}

/** Rows keyed by the run's source, status or environment; by spend, then by runs. */
export function groupOf(entries: readonly UsageEntry[], field: 'source' | 'status' | 'environment'): UsageGroupRow[] {
  const rows = new Map<string, UsageGroupRow>();
  for (const entry of entries) {
    const key = entry[field];
    const row = rows.get(key) ?? { key, ...EMPTY_SPEND };
    foldEntry(row, entry);
    rows.set(key, row);
  }
  return [...rows.values()].sort((a, b) => bySpend(a, b) || b.runs - a.runs);
}

/** Per model key, the full daily cost (managed-cloud calls included) for every day of `daily`, 0 where none. */
export function dailyByModelOf(
  entries: readonly UsageEntry[],
  daily: readonly UsageDayRow[],
): Map<string, { day: string; costUsd: number }[]> {
  const perKey = new Map<string, Map<string, number>>();
  for (const entry of entries) {
    const day = localDay(entry.startedAt);
    for (const b of modelBreakdownsOf(entry)) {
      const key = modelKeyOf(b);
      const days = perKey.get(key) ?? new Map<string, number>();
      days.set(day, (days.get(day) ?? 0) + b.costUsd);
      perKey.set(key, days);
    }
  }
  const out = new Map<string, { day: string; costUsd: number }[]>();
  for (const [key, days] of perKey)
    out.set(
      key,
      daily.map((row) => ({ day: row.day, costUsd: days.get(row.day) ?? 0 })),
    );
  return out;
}

/** The linear-interpolation percentile of ascending values (0 for none). */
export function percentile(sorted: readonly number[], q: number): number {
  if (sorted.length === 0) return 0;
  const position = q * (sorted.length - 1);
  const low = Math.floor(position);
  const high = Math.ceil(position);
  return sorted[low] + (sorted[high] - sorted[low]) * (position - low);
}

export function durationOf(entry: UsageEntry): number {
  return entry.endedAt === undefined ? 0 : Math.max(0, entry.endedAt - entry.startedAt);
}

export function durationsOf(entries: readonly UsageEntry[]): UsageDurations {
  const values = entries
    .filter((e) => e.endedAt !== undefined && e.endedAt - e.startedAt > 0)
    .map((e) => (e.endedAt as number) - e.startedAt)
    .sort((a, b) => a - b);
  const mean = values.length === 0 ? 0 : values.reduce((sum, v) => sum + v, 0) / values.length;
  return { values, p50: percentile(values, 0.5), p95: percentile(values, 0.95), mean };
}

export function failedSpendOf(entries: readonly UsageEntry[]): UsageTotals {
  return totalsOf(entries.filter((e) => e.status === 'failed' || e.status === 'stopped'));
}

export function successRateOf(entries: readonly UsageEntry[]): number {
  return entries.length === 0 ? 0 : entries.filter((e) => e.status === 'completed').length / entries.length;
}

export function perRunAverageOf(totals: UsageTotals): { usd: number } {
  return { usd: totals.runs === 0 ? 0 : totals.usd / totals.runs };
}

export function reportOf(entries: readonly UsageEntry[]): UsageReport {
  return {
    totals: totalsOf(entries),
    daily: dailyOf(entries),
    byModel: byModelOf(entries),
    byWorkflow: byWorkflowOf(entries),
    byNode: byNodeOf(entries),
  };
}

// --- Forms for the views --------------------------------------------------------------------------

export function round4(value: number): number {
  return Math.round(value * 10_000) / 10_000;
}

// Made on first use: a currency format costs milliseconds to build, and the app's start draws no cost.
let usd2To4: Intl.NumberFormat | undefined;
let usd4: Intl.NumberFormat | undefined;

/** "$1.25", "$0.0031": two to four decimals. */
export function usdShort(value: number): string {
  usd2To4 ??= new Intl.NumberFormat('en-US', { style: 'currency', currency: 'USD', minimumFractionDigits: 2, maximumFractionDigits: 4 });
  return usd2To4.format(value);
}
/** "$0.3000": four decimals. */
export function usdFour(value: number): string {
  usd4 ??= new Intl.NumberFormat('en-US', { style: 'currency', currency: 'USD', minimumFractionDigits: 4, maximumFractionDigits: 4 });
  return usd4.format(value);
}

/** "420ms", "2.5s", "42s", "3m 5s". */
export function shortDuration(ms: number): string {
  if (ms < 1000) return `${Math.round(ms)}ms`;
  if (ms < 60_000) {
    const seconds = ms / 1000;
    return seconds < 10 ? `${seconds.toFixed(1)}s` : `${Math.round(seconds)}s`;
  }
  // Rounded as a whole first, so 1m 59.6s reads "2m 0s", never "1m 60s".
  const seconds = Math.round(ms / 1000);
  return `${Math.floor(seconds / 60)}m ${seconds % 60}s`;
}

/** Run counts in 12 buckets of width max(longest / 12, 1) ms, labelled by each bucket's start. */
export function durationHistogram(values: readonly number[]): { labels: string[]; counts: number[] } {
  if (values.length === 0) return { labels: [], counts: [] };
  const longest = Math.max(...values);
  const width = Math.max(longest / HISTOGRAM_BUCKETS, 1);
  const counts = new Array<number>(HISTOGRAM_BUCKETS).fill(0);
  for (const value of values) counts[Math.min(Math.floor(value / width), HISTOGRAM_BUCKETS - 1)] += 1;
  return { labels: counts.map((_, i) => shortDuration(i * width)), counts };
}

export function pageCount(entries: number, size = LEDGER_PAGE_SIZE): number {
  return Math.max(1, Math.ceil(entries / size));
}

/** A 1-based page kept inside 1..pages, so a shrinking ledger never leaves the pager past its end. */
export function clampPage(page: number, pages: number): number {
  return Math.min(Math.max(1, page), pages);
}

export function pageOf<T>(rows: readonly T[], page: number, size = LEDGER_PAGE_SIZE): T[] {
  const current = clampPage(page, pageCount(rows.length, size));
  return rows.slice((current - 1) * size, current * size);
}

const LEDGER_SORT_VALUE: Record<LedgerSortKey, (entry: UsageEntry) => number> = {
  started: (e) => e.startedAt,
  tokens: tokensOf,
  cost: costOf,
  duration: durationOf,
};

/** Descending by the key; a stable sort, so ties keep the newest-first order. */
export function sortLedger(entries: readonly UsageEntry[], key: LedgerSortKey): UsageEntry[] {
  const value = LEDGER_SORT_VALUE[key];
  return [...entries].sort((a, b) => value(b) - value(a));
}

// --- CSV ------------------------------------------------------------------------------------------

export const USAGE_CSV_HEADER =
  'runId,startedAt,workflow,source,status,environment,inputTokens,outputTokens,costUsd,zelkorCloudCostUsd,estimated,durationMs';

const FORMULA_LEAD = /^[=+\-@\t\r]/;
const NEEDS_QUOTES = /[",\n\r]/;

/**
 * A text cell: quoted when it holds a quote, comma, line feed or carriage return; a cell a spreadsheet would
 * run as a formula gets a leading apostrophe inside quotes.
 */
export function csvText(value: string): string {
  if (FORMULA_LEAD.test(value)) return `"'${value.replace(/"/g, '""')}"`;
  return NEEDS_QUOTES.test(value) ? `"${value.replace(/"/g, '""')}"` : value;
}

function isoTime(ms: number): string {
  const date = new Date(ms);
  return Number.isNaN(date.getTime()) ? '' : date.toISOString();
}

export function usageCsvLine(entry: UsageEntry): string {
  return [
    csvText(entry.runId),
    isoTime(entry.startedAt),
    csvText(entry.workflowName),
    csvText(entry.source),
    csvText(entry.status),
    csvText(entry.environment),
    String(entry.usage?.inputTokens ?? 0),
    String(entry.usage?.outputTokens ?? 0),
    String(costOf(entry)),
    String(managedOf(entry)),
    String(entry.usage?.estimated === true),
    String(durationOf(entry)),
  ].join(',');
}

export function usageCsv(entries: readonly UsageEntry[]): string {
  return [USAGE_CSV_HEADER, ...entries.map(usageCsvLine)].join('\n');
}

/** "zelkor-usage-YYYY-MM-DD.csv" with today's UTC date. */
export function usageCsvFileName(now: number): string {
  return `zelkor-usage-${new Date(now).toISOString().slice(0, 10)}.csv`;
}
