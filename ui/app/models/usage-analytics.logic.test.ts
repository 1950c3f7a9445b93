// A zone west of UTC, so a local day and a UTC day differ in the evening; put back afterwards, as the files that
// share this worker format dates in the machine's zone.
const machineZone = process.env.TZ;
process.env.TZ = 'America/New_York';

import { afterAll, describe, expect, it } from 'vitest';

afterAll(() => {
  if (machineZone === undefined) delete process.env.TZ;
  else process.env.TZ = machineZone;
});
import {
  USAGE_CSV_HEADER,
  applyFacets,
  byModelOf,
  byNodeOf,
  byWorkflowOf,
  clampPage,
  cloudWindow,
  csvText,
  dailyByModelOf,
  dailyOf,
  distinctValues,
  durationHistogram,
  durationsOf,
  entriesIn,
  failedSpendOf,
  groupOf,
  pageCount,
  pageOf,
  perRunAverageOf,
  periodNeedsReload,
  periodStart,
  readUsageEntries,
  readUsageEntry,
  shortDuration,
  sortLedger,
  successRateOf,
  totalsOf,
  usageCsv,
  usageCsvFileName,
  usageCsvLine,
  usdFour,
  usdShort,
  type UsageBreakdown,
  type UsageEntry,
  type UsagePeriod,
} from './usage-analytics.logic';

const DAY = 86_400_000;
/** March 15th 2026, noon local time. */
const NOW = new Date(2026, 2, 15, 12, 0, 0).getTime();

function entry(runId: string, over: Partial<UsageEntry> = {}): UsageEntry {
  return {
    runId,
    workflowId: 'wf-a',
    workflowName: 'Alpha',
    source: 'manual',
    status: 'completed',
    environment: 'local',
    startedAt: NOW - DAY,
    endedAt: NOW - DAY + 1000,
    usage: { inputTokens: 10, outputTokens: 5, costUsd: 0.1 },
    ...over,
  };
}

const breakdown = (provider: string, model: string, costUsd: number, over: Partial<UsageBreakdown> = {}): UsageBreakdown => ({
  provider,
  model,
  inputTokens: 100,
  outputTokens: 50,
  costUsd,
  estimated: false,
  ...over,
});

describe('reading usage rows', () => {
  it.each<[string, unknown, UsageEntry | null]>([
    ['a non-object', 'run-1', null],
    ['a row without a run id', { workflowName: 'x', startedAt: 1 }, null],
    [
      'a row without usage still counts as a run',
      { runId: 'r1', workflowId: null, workflowName: 'Draft', source: 'manual', status: 'completed', environment: 'local', startedAt: 5 },
      { runId: 'r1', workflowId: null, workflowName: 'Draft', source: 'manual', status: 'completed', environment: 'local', startedAt: 5 },
    ],
    [
      'numbers that are missing, text or not finite read as 0',
      {
        runId: 'r2',
        workflowId: '',
        startedAt: 'yesterday',
        endedAt: Infinity,
        usage: { inputTokens: NaN, outputTokens: '7', zelkorCloudCostUsd: null },
      },
      {
        runId: 'r2',
        workflowId: null,
        workflowName: '',
        source: 'unknown',
        status: 'unknown',
        environment: 'unknown',
        startedAt: 0,
        usage: { inputTokens: 0, outputTokens: 0, costUsd: 0, zelkorCloudCostUsd: 0 },
      },
    ],
    [
      'breakdowns that are not objects are dropped, the others read field by field',
      {
        runId: 'r3',
        startedAt: 9,
        usage: {
          inputTokens: 1,
          outputTokens: 2,
          costUsd: 0.5,
          estimated: 'yes',
          byModel: { a: 3, b: { provider: 'openai', costUsd: -Infinity, estimated: true } },
        },
      },
      {
        runId: 'r3',
        workflowId: null,
        workflowName: '',
        source: 'unknown',
        status: 'unknown',
        environment: 'unknown',
        startedAt: 9,
        usage: {
          inputTokens: 1,
          outputTokens: 2,
          costUsd: 0.5,
          byModel: { b: { provider: 'openai', model: '', inputTokens: 0, outputTokens: 0, costUsd: 0, estimated: true } },
        },
      },
    ],
  ])('%s', (_label, raw, expected) => {
    expect(readUsageEntry(raw)).toEqual(expected);
  });

  it('keeps every total finite when old and malformed rows sit beside good ones', () => {
    const rows = readUsageEntries([
      {
        runId: 'good',
        startedAt: NOW,
        workflowId: 'wf-a',
        usage: { inputTokens: 10, outputTokens: 5, costUsd: 0.25, byModel: { m: breakdown('openai', 'gpt', 0.25) } },
      },
      { runId: 'old', startedAt: NOW, workflowId: 'wf-a' },
      { runId: 'bad', startedAt: NOW, workflowId: 'wf-a', endedAt: 'soon', usage: { costUsd: 'free', byNode: { n: { costUsd: NaN } } } },
      null,
    ]);
    expect(rows.map((r) => r.runId)).toEqual(['good', 'old', 'bad']);
    const figures = [
      totalsOf(rows).usd,
      totalsOf(rows).inputTokens,
      ...byModelOf(rows).map((r) => r.totalUsd),
      ...byNodeOf(rows).map((r) => r.totalUsd),
    ];
    expect(figures.every(Number.isFinite)).toBe(true);
    expect(totalsOf(rows)).toEqual({ runs: 3, inputTokens: 10, outputTokens: 5, usd: 0.25, estimated: false });
    expect(durationsOf(rows).values).toEqual([]);
    expect(usageCsv(rows)).not.toMatch(/NaN|undefined/);
  });

  it.each([null, {}, 'rows', 3])('reads %j as no rows', (raw) => expect(readUsageEntries(raw)).toEqual([]));
});

describe('periods', () => {
  it.each<[UsagePeriod, number]>([
    ['7d', NOW - 7 * DAY],
    ['30d', NOW - 30 * DAY],
    ['90d', NOW - 90 * DAY],
    ['1y', NOW - 365 * DAY],
    ['all', 0],
    ['month', new Date(2026, 2, 1, 0, 0, 0).getTime()],
  ])('%s starts at the right time', (period, start) => expect(periodStart(period, NOW)).toBe(start));

  it('starts "month" at local midnight, which is not UTC midnight here', () => {
    expect(new Date(periodStart('month', NOW)).toISOString()).toBe('2026-03-01T05:00:00.000Z');
  });

  it.each<[UsagePeriod, number]>([
    ['all', 0],
    ['7d', NOW - 90 * DAY],
    ['30d', NOW - 90 * DAY],
    ['90d', NOW - 90 * DAY],
    ['1y', NOW - 365 * DAY],
  ])('asks the cloud for %s from the right time', (period, window) => expect(cloudWindow(periodStart(period, NOW), NOW)).toBe(window));

  it.each<[UsagePeriod, boolean]>([
    ['1y', true],
    ['all', true],
    ['7d', false],
    ['30d', false],
    ['90d', false],
    ['month', false],
  ])('choosing %s reloads: %s', (period, reloads) => expect(periodNeedsReload(period)).toBe(reloads));
});

describe('entry selection', () => {
  const local = [
    entry('both', { startedAt: NOW - 2 * DAY, usage: { inputTokens: 1, outputTokens: 1, costUsd: 0.01 } }),
    entry('draft', { workflowId: null, workflowName: 'Untitled', startedAt: NOW - DAY }),
    entry('old', { startedAt: NOW - 40 * DAY }),
  ];
  const cloud = [
    entry('both', { startedAt: NOW - 2 * DAY, environment: 'cloud', usage: { inputTokens: 900, outputTokens: 100, costUsd: 2 } }),
  ];

  it('counts a run that is local and in the cloud once, with the cloud figures', () => {
    const entries = entriesIn(local, cloud, periodStart('30d', NOW), null);
    expect(entries.map((e) => e.runId)).toEqual(['draft', 'both']);
    expect(totalsOf(entries)).toEqual({ runs: 2, inputTokens: 910, outputTokens: 105, usd: 2.1, estimated: false });
  });

  it.each<[string, string | null, number, string[]]>([
    ['all workflows in 90 days, newest first', null, periodStart('90d', NOW), ['draft', 'both', 'old']],
    ['the unsaved runs under "draft"', 'draft', 0, ['draft']],
    ['one workflow', 'wf-a', 0, ['both', 'old']],
    ['a workflow with no runs', 'wf-z', 0, []],
    ['the 7-day filter applied to everything loaded', null, periodStart('7d', NOW), ['draft', 'both']],
  ])('selects %s', (_label, scope, since, ids) => {
    expect(entriesIn(local, cloud, since, scope).map((e) => e.runId)).toEqual(ids);
  });

  it('filters by each non-empty facet and lists the values in locale order', () => {
    const entries = [
      entry('a', { source: 'manual', status: 'failed' }),
      entry('b', { source: 'eval', status: 'completed', environment: 'aws' }),
      entry('c', { source: 'Schedule', status: 'failed' }),
    ];
    const none = new Set<string>();
    expect(applyFacets(entries, { sources: none, statuses: new Set(['failed']), environments: none }).map((e) => e.runId)).toEqual([
      'a',
      'c',
    ]);
    expect(
      applyFacets(entries, { sources: new Set(['eval', 'manual']), statuses: new Set(['failed']), environments: none }).map((e) => e.runId),
    ).toEqual(['a']);
    expect(applyFacets(entries, { sources: none, statuses: none, environments: none })).toHaveLength(3);
    expect(distinctValues(entries, 'source')).toEqual(['eval', 'manual', 'Schedule']);
    expect(distinctValues(entries, 'environment')).toEqual(['aws', 'local']);
  });
});

describe('totals and rows', () => {
  it('subtracts the managed-cloud part of a run from its own-key spend', () => {
    const run = entry('r', { usage: { inputTokens: 0, outputTokens: 0, costUsd: 0.5, zelkorCloudCostUsd: 0.2 } });
    expect(totalsOf([run]).usd).toBeCloseTo(0.3, 10);
    expect(byWorkflowOf([run])[0]).toMatchObject({ usd: expect.closeTo(0.3, 10) as number, totalUsd: 0.5 });
  });

  it('adds a run with two models to each model row and once to the totals', () => {
    const run = entry('r', {
      usage: {
        inputTokens: 200,
        outputTokens: 100,
        costUsd: 0.3,
        zelkorCloudCostUsd: 0.2,
        byModel: { a: breakdown('openai', 'gpt-4o', 0.1, { estimated: true }), b: breakdown('zelkor-cloud', 'claude', 0.2) },
      },
    });
    expect(totalsOf([run]).runs).toBe(1);
    expect(
      byModelOf([
        run,
        entry('s', { usage: { inputTokens: 1, outputTokens: 1, costUsd: 0, byModel: { a: breakdown('openai', 'gpt-4o', 0.05) } } }),
      ]),
    ).toEqual([
      {
        provider: 'zelkor-cloud',
        model: 'claude',
        runs: 1,
        inputTokens: 100,
        outputTokens: 50,
        usd: null,
        totalUsd: 0.2,
        estimated: false,
      },
      {
        provider: 'openai',
        model: 'gpt-4o',
        runs: 2,
        inputTokens: 200,
        outputTokens: 100,
        usd: expect.closeTo(0.15, 10) as number,
        totalUsd: expect.closeTo(0.15, 10) as number,
        estimated: true,
      },
    ]);
  });

  it.each<[string, UsageEntry, string, number | null]>([
    [
      'a managed-cloud run without breakdowns',
      entry('r', { usage: { inputTokens: 1, outputTokens: 1, costUsd: 0.2, zelkorCloudCostUsd: 0.2 } }),
      'zelkor-cloud:unknown',
      null,
    ],
    ['an own-key run without breakdowns', entry('r', { usage: { inputTokens: 1, outputTokens: 1, costUsd: 0.2 } }), 'unknown:unknown', 0.2],
    ['a run without usage', entry('r', { usage: undefined }), 'unknown:unknown', null],
    [
      'a breakdown without a model',
      entry('r', { usage: { inputTokens: 0, outputTokens: 0, costUsd: 0, byModel: { x: breakdown('ollama', '', 0) } } }),
      'ollama:unknown',
      null,
    ],
  ])('files %s under %s', (_label, run, key, usd) => {
    const [row] = byModelOf([run]);
    expect(`${row.provider}:${row.model}`).toBe(key);
    expect(row.usd).toBe(usd);
    expect(row.runs).toBe(1);
  });

  it('names a node row by the id after the last slash and keeps the last known model', () => {
    const older = entry('r1', {
      usage: { inputTokens: 0, outputTokens: 0, costUsd: 0, byNode: { 'frame-1/node-abc': breakdown('openai', 'gpt-4o', 0.01) } },
    });
    const newer = entry('r2', {
      usage: {
        inputTokens: 0,
        outputTokens: 0,
        costUsd: 0,
        byNode: { 'frame-1/node-abc': breakdown('anthropic', '', 0.02), 'node-x': breakdown('ollama', '', 0.5) },
      },
    });
    expect(byNodeOf([older, newer])).toEqual([
      {
        nodeKey: 'node-x',
        nodeId: 'node-x',
        provider: 'ollama',
        model: 'unknown',
        runs: 1,
        inputTokens: 100,
        outputTokens: 50,
        usd: 0.5,
        totalUsd: 0.5,
        estimated: false,
      },
      {
        nodeKey: 'frame-1/node-abc',
        nodeId: 'node-abc',
        provider: 'anthropic',
        model: 'gpt-4o',
        runs: 2,
        inputTokens: 200,
        outputTokens: 100,
        usd: 0.03,
        totalUsd: 0.03,
        estimated: false,
      },
    ]);
    expect(byNodeOf([entry('plain')])).toEqual([]);
  });

  it('shows a workflow row with the name of its oldest run in range, draft runs apart', () => {
    const entries = entriesIn(
      [
        entry('new', { workflowName: 'Renamed', startedAt: NOW - DAY }),
        entry('old', { workflowName: 'Original', startedAt: NOW - 3 * DAY }),
        entry('d', { workflowId: null, workflowName: 'Untitled', usage: { inputTokens: 1, outputTokens: 1, costUsd: 1 } }),
      ],
      [],
      0,
      null,
    );
    expect(byWorkflowOf(entries).map((r) => [r.workflowId, r.workflowName, r.runs])).toEqual([
      [null, 'Untitled', 1],
      ['wf-a', 'Original', 2],
    ]);
  });

  it('orders source, status and environment groups by spend, then by runs', () => {
    const free = { inputTokens: 0, outputTokens: 0, costUsd: 0 };
    const entries = [
      entry('1', { source: 'eval', usage: free }),
      entry('2', { source: 'schedule', usage: free }),
      entry('3', { source: 'schedule', usage: free }),
      entry('4', { source: 'manual', usage: { ...free, costUsd: 0.01 } }),
    ];
    expect(groupOf(entries, 'source').map((r) => [r.key, r.runs, r.usd])).toEqual([
      ['manual', 1, 0.01],
      ['schedule', 2, null],
      ['eval', 1, null],
    ]);
  });

  it('counts days by local calendar day, ascending, and fills model trends with zeros', () => {
    const lateEvening = new Date(2026, 2, 3, 23, 30).getTime();
    const entries = [
      entry('a', {
        startedAt: lateEvening,
        usage: { inputTokens: 1, outputTokens: 2, costUsd: 0.4, byModel: { m: breakdown('openai', 'gpt', 0.4) } },
      }),
      entry('b', {
        startedAt: new Date(2026, 2, 1, 8).getTime(),
        usage: { inputTokens: 3, outputTokens: 4, costUsd: 0.2, zelkorCloudCostUsd: 0.2 },
      }),
    ];
    const daily = dailyOf(entries);
    expect(daily).toEqual([
      { day: '2026-03-01', usd: 0, runs: 1, inputTokens: 3, outputTokens: 4 },
      { day: '2026-03-03', usd: 0.4, runs: 1, inputTokens: 1, outputTokens: 2 },
    ]);
    expect(Object.fromEntries(dailyByModelOf(entries, daily))).toEqual({
      'openai:gpt': [
        { day: '2026-03-01', costUsd: 0 },
        { day: '2026-03-03', costUsd: 0.4 },
      ],
      'zelkor-cloud:unknown': [
        { day: '2026-03-01', costUsd: 0.2 },
        { day: '2026-03-03', costUsd: 0 },
      ],
    });
  });

  it('derives durations, failures, success rate and averages', () => {
    const runs = [1000, 2000, 3000, 4000].map((ms, i) =>
      entry(`r${i}`, { startedAt: NOW, endedAt: NOW + ms, status: i === 0 ? 'failed' : i === 1 ? 'stopped' : 'completed' }),
    );
    runs.push(entry('open', { startedAt: NOW, endedAt: undefined, status: 'running' }), entry('zero', { startedAt: NOW, endedAt: NOW }));
    expect(durationsOf(runs)).toEqual({ values: [1000, 2000, 3000, 4000], p50: 2500, p95: expect.closeTo(3850, 6) as number, mean: 2500 });
    expect(failedSpendOf(runs)).toMatchObject({ runs: 2, usd: 0.2 });
    expect(successRateOf(runs)).toBeCloseTo(3 / 6, 10);
    expect(perRunAverageOf(totalsOf(runs)).usd).toBeCloseTo(0.1, 10);
    expect(durationsOf([entry('one', { startedAt: 0, endedAt: 1234 })])).toMatchObject({ p50: 1234, p95: 1234, mean: 1234 });
  });

  it('gives zeros and no days for no entries', () => {
    const totals = totalsOf([]);
    expect(totals).toEqual({ runs: 0, inputTokens: 0, outputTokens: 0, usd: 0, estimated: false });
    expect(successRateOf([])).toBe(0);
    expect(perRunAverageOf(totals)).toEqual({ usd: 0 });
    expect(dailyOf([])).toEqual([]);
    expect(durationsOf([])).toEqual({ values: [], p50: 0, p95: 0, mean: 0 });
  });
});

describe('view forms', () => {
  it.each<[number, string]>([
    [0, '0ms'],
    [999.4, '999ms'],
    [1000, '1.0s'],
    [2540, '2.5s'],
    [42_400, '42s'],
    [60_000, '1m 0s'],
    [185_000, '3m 5s'],
    [119_600, '2m 0s'],
  ])('%d ms reads %s', (ms, textForm) => expect(shortDuration(ms)).toBe(textForm));

  it.each<[string, number[], number[], string[]]>([
    [
      'below 12 ms, 1 ms buckets and the longest in its own',
      [1, 7, 7.5],
      [0, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0],
      ['0ms', '1ms', '2ms', '3ms', '4ms', '5ms', '6ms', '7ms', '8ms', '9ms', '10ms', '11ms'],
    ],
    [
      'the longest in the last bucket',
      [0, 1200, 12_000],
      [1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1],
      ['0ms', '1.0s', '2.0s', '3.0s', '4.0s', '5.0s', '6.0s', '7.0s', '8.0s', '9.0s', '10s', '11s'],
    ],
    ['no durations', [], [], []],
  ])('histogram: %s', (_label, values, counts, labels) => {
    expect(durationHistogram(values)).toEqual({ counts, labels });
  });

  it.each<[number, string, string]>([
    [1.5, '$1.50', '$1.5000'],
    [0.00314, '$0.0031', '$0.0031'],
    [1234.5, '$1,234.50', '$1,234.5000'],
  ])('%d dollars read %s and %s', (value, short, four) => {
    expect(usdShort(value)).toBe(short);
    expect(usdFour(value)).toBe(four);
  });

  it('pages 25 rows at a time and clamps a page past the end', () => {
    const rows = Array.from({ length: 26 }, (_, i) => i);
    expect([pageCount(26), pageCount(25), pageCount(0)]).toEqual([2, 1, 1]);
    expect(pageOf(rows, 2)).toEqual([25]);
    expect(pageOf(rows.slice(0, 3), 2)).toEqual([0, 1, 2]);
    expect([clampPage(2, 1), clampPage(0, 3), clampPage(2, 3)]).toEqual([1, 1, 2]);
  });

  it.each<['started' | 'tokens' | 'cost' | 'duration', string[]]>([
    ['started', ['c', 'b', 'a']],
    ['tokens', ['a', 'c', 'b']],
    ['cost', ['b', 'a', 'c']],
    ['duration', ['c', 'a', 'b']],
  ])('sorts the ledger by %s, descending', (key, order) => {
    const rows = [
      entry('c', { startedAt: 3, endedAt: 9003, usage: { inputTokens: 5, outputTokens: 5, costUsd: 0.01 } }),
      entry('b', { startedAt: 2, endedAt: undefined, usage: { inputTokens: 1, outputTokens: 1, costUsd: 0.5 } }),
      entry('a', { startedAt: 1, endedAt: 101, usage: { inputTokens: 50, outputTokens: 0, costUsd: 0.1 } }),
    ];
    expect(sortLedger(rows, key).map((e) => e.runId)).toEqual(order);
  });
});

describe('CSV export', () => {
  it.each<[string, string, string]>([
    ['plain text', 'Sales report', 'Sales report'],
    ['a comma', 'Leads, EU', '"Leads, EU"'],
    ['a double quote', 'The "big" one', '"The ""big"" one"'],
    ['a line feed', 'two\nlines', '"two\nlines"'],
    ['a carriage return', 'two\rlines', '"two\rlines"'],
    ['a formula', '=HYPERLINK("x")', '"\'=HYPERLINK(""x"")"'],
    ['a plus lead', '+1 555', '"\'+1 555"'],
    ['a minus lead', '-2+3', '"\'-2+3"'],
    ['an at lead', '@SUM(A1)', '"\'@SUM(A1)"'],
    ['a tab lead', '\tcmd', '"\'\tcmd"'],
    ['a carriage-return lead', '\rcmd', '"\'\rcmd"'],
    ['a formula sign inside', 'a=b', 'a=b'],
    ['empty text', '', ''],
  ])('writes %s as a safe cell', (_label, value, cell) => expect(csvText(value)).toBe(cell));

  it('writes the header, then one line per entry in the given order', () => {
    const rows = [
      entry('run-1', {
        workflowName: 'Leads, EU',
        source: 'cloud, webhook',
        environment: 'aws',
        startedAt: Date.UTC(2026, 2, 1, 10, 0, 0),
        endedAt: Date.UTC(2026, 2, 1, 10, 0, 2, 500),
        usage: { inputTokens: 120, outputTokens: 30, costUsd: 0.5, zelkorCloudCostUsd: 0.2, estimated: true },
      }),
      entry('run-2', {
        status: 'running',
        startedAt: Date.UTC(2026, 2, 1, 9),
        endedAt: undefined,
        usage: { inputTokens: 1, outputTokens: 2, costUsd: 0.003 },
      }),
      entry('run-3', { startedAt: 5000, endedAt: 4000, usage: undefined }),
    ];
    const lines = usageCsv(rows).split('\n');
    expect(lines).toEqual([
      USAGE_CSV_HEADER,
      'run-1,2026-03-01T10:00:00.000Z,"Leads, EU","cloud, webhook",completed,aws,120,30,0.5,0.2,true,2500',
      'run-2,2026-03-01T09:00:00.000Z,Alpha,manual,running,local,1,2,0.003,0,false,0',
      'run-3,1970-01-01T00:00:05.000Z,Alpha,manual,completed,local,0,0,0,0,false,0',
    ]);
    expect(lines[1].split(/,(?=(?:[^"]*"[^"]*")*[^"]*$)/)).toHaveLength(12);
    expect(usageCsvLine(entry('=cmd', { workflowName: '=HYPERLINK("x")' }))).toMatch(/^"'=cmd",[^,]+,"'=HYPERLINK\(""x""\)",/);
  });

  it('names the file by the UTC date, which is already tomorrow on a local evening here', () => {
    expect(usageCsvFileName(new Date(2026, 2, 31, 22, 0).getTime())).toBe('zelkor-usage-2026-04-01.csv');
    expect(usageCsvFileName(Date.UTC(2026, 0, 5, 12))).toBe('zelkor-usage-2026-01-05.csv');
  });
});
