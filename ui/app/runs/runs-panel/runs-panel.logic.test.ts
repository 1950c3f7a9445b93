import { describe, expect, it } from 'vitest';
import type { RunRecord } from '../../engine';
import { dollars, durationText, historyRows, sourceIcon } from './runs-panel.logic';

describe('runs panel texts', () => {
  it.each([
    [0, '0.0s'],
    [9_949, '9.9s'],
    [10_000, '10s'],
    [59_999, '59s'],
    [60_000, '1m 0s'],
    [125_400, '2m 5s'],
  ])('a run of %i ms lasts %s', (ms, text) => {
    expect(durationText(ms)).toBe(text);
  });

  it.each([
    [0.5, false, '$0.5'],
    [0.01234, true, '$0.0123 (est.)'],
    [12, false, '$12.0'],
  ])('%f dollars read %s', (usd, estimated, text) => {
    expect(dollars(usd, estimated)).toBe(text);
  });

  it.each([
    ['schedule', 'ti ti-clock'],
    ['manual', 'ti ti-hand-click'],
    ['toString', 'ti ti-hand-click'],
  ])('the source %s shows %s', (source, icon) => {
    expect(sourceIcon(source)).toBe(icon);
  });
});

describe('history rows', () => {
  const record = (
    id: string,
    workflowId: string | null,
    startedAt: number,
    input: string,
    extra: Partial<RunRecord['summary']> = {},
  ): RunRecord =>
    ({
      summary: {
        id,
        workflowId,
        workflowName: 'Orders',
        source: 'manual',
        environment: 'local',
        status: 'completed',
        input,
        startedAt,
        endedAt: startedAt + 1500,
        nodeCount: 1,
        usage: { inputTokens: 0, outputTokens: 0, costUsd: 0 },
        ...extra,
      },
      graph: { nodes: [], connections: [] },
      subWorkflows: {},
      events: [],
    }) as RunRecord;

  it("lists only the workflow's runs, newest first, titled by input or else the workflow name", () => {
    const rows = historyRows(
      [
        record('a', 'wf-1', 100, 'first'),
        record('b', 'wf-2', 300, 'other'),
        record('c', 'wf-1', 200, '  ', { status: 'failed', usage: { inputTokens: 5, outputTokens: 1, costUsd: 0.002, estimated: true } }),
      ],
      'wf-1',
    );
    expect(rows.map((r) => [r.id, r.title, r.statusIcon, r.duration, r.cost, r.local])).toEqual([
      ['c', 'Orders', 'ti ti-circle-x', '1.5s', '$0.002 (est.)', true],
      ['a', 'first', 'ti ti-circle-check', '1.5s', null, true],
    ]);
  });
});
