import { describe, expect, it } from 'vitest';
import type { RunRecord } from '../../engine';
import { dollars, durationText, historyRows, readCloudRunRecord, readCloudRuns, sourceIcon } from './runs-panel.logic';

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
  it('adds the cloud runs of the workflow with a live mark, a run known to both shown once as local', () => {
    const cloud = readCloudRuns({
      activeRunId: 'r-live',
      runs: [
        { id: 'r-live', workflowId: 'wf-1', status: 'running', startedAt: 400, input: 'now' },
        { id: 'r-old', workflowId: 'wf-1', status: 'completed', startedAt: 50, endedAt: 2050, usage: { costUsd: 0.5 } },
        { id: 'a', workflowId: 'wf-1', status: 'completed', startedAt: 100, input: 'from the cloud' },
        { id: 'r-other', workflowId: 'wf-2', status: 'completed', startedAt: 500 },
      ],
    });
    const rows = historyRows([record('a', 'wf-1', 100, 'first')], 'wf-1', cloud);
    expect(rows.map((r) => [r.id, r.title, r.local, r.live, r.duration, r.cost])).toEqual([
      ['r-live', 'now', false, true, null, null],
      ['a', 'first', true, false, '1.5s', null],
      ['r-old', '', false, false, '2.0s', '$0.5'],
    ]);
  });
});

describe('reading the cloud run history', () => {
  const good = { id: 'r1', status: 'completed', startedAt: 10 };
  it.each([
    ['not an object', 'runs', 0, null],
    ['runs not a list', { runs: {} }, 0, null],
    [
      'entries without an id, with an unknown status or a text start time',
      { runs: [{ ...good, id: '' }, { ...good, status: 'done' }, { ...good, startedAt: '10' }, null] },
      0,
      null,
    ],
    ['a readable entry and an empty active id', { runs: [good], activeRunId: '' }, 1, null],
    ['a readable entry and an active id', { runs: [good], activeRunId: 'r1' }, 1, 'r1'],
  ])('%s', (_name, value, count, active) => {
    const read = readCloudRuns(value);
    expect([read.runs.length, read.activeRunId]).toEqual([count, active]);
  });

  it('fills what a row needs and drops negative or odd usage', () => {
    const [summary] = readCloudRuns({ runs: [{ ...good, usage: { inputTokens: -4, outputTokens: 3, costUsd: 'x' }, endedAt: NaN }] }).runs;
    expect(summary).toEqual({
      id: 'r1',
      workflowId: null,
      workflowName: '',
      source: 'manual',
      environment: 'cloud',
      status: 'completed',
      input: '',
      startedAt: 10,
      nodeCount: 0,
      usage: { inputTokens: 0, outputTokens: 3, costUsd: 0 },
    });
  });

  const graph = { nodes: [], connections: [] };
  it.each([
    ['no summary', { graph, events: [] }, false],
    ['a graph without connections', { summary: good, graph: { nodes: [] }, events: [] }, false],
    ['events not a list', { summary: good, graph, events: 'x' }, false],
    ['no events at all', { summary: good, graph }, true],
    ['a full record', { summary: good, graph, events: [{ type: 'run-started', runId: 'r1' }, 7, { runId: 'r1' }], subWorkflows: {} }, true],
  ])('a run record with %s is read: %s', (_name, value, readable) => {
    expect(readCloudRunRecord(value) !== null).toBe(readable);
  });

  it('keeps only the events that have a type', () => {
    const read = readCloudRunRecord({ summary: good, graph, events: [{ type: 'run-started', runId: 'r1' }, 7, { runId: 'r1' }] });
    expect(read?.events).toEqual([{ type: 'run-started', runId: 'r1' }]);
    expect(read?.subWorkflows).toEqual({});
  });
});
