import { describe, expect, it } from 'vitest';
import { evalCloudRunsOf, type CloudRunSource } from './eval-cloud';
import { readCloudRunRecord, readCloudRuns } from './logic';

describe('cloud run history for evaluations', () => {
  it.each([
    [
      'a bare list',
      [{ id: 'r1', status: 'completed', output: 'ok', usage: { costUsd: 0.002 } }],
      [{ id: 'r1', status: 'completed', output: 'ok', usage: { costUsd: 0.002 } }],
    ],
    ['runs with the active run', { runs: [{ id: 'r1', status: 'running' }], activeRunId: 'r1' }, [{ id: 'r1', status: 'running' }]],
    ['items', { items: [{ id: 'r2', status: 'failed', error: 'HTTP 500' }] }, [{ id: 'r2', status: 'failed', error: 'HTTP 500' }]],
    [
      'summaries',
      { runs: [{ summary: { id: 'r3', status: 'completed', output: '42' } }] },
      [{ id: 'r3', status: 'completed', output: '42' }],
    ],
    [
      'entries without a text id or status, and fields of the wrong type',
      {
        runs: [
          null,
          'r0',
          { id: 7, status: 'completed' },
          { id: 'r4' },
          { id: 'r5', status: 'completed', output: 5, usage: { costUsd: 'x' } },
        ],
      },
      [{ id: 'r5', status: 'completed' }],
    ],
    ['no list at all', { error: 'Unauthorized' }, null],
    ['nothing', null, null],
  ])('reads %s', (_, value, runs) => {
    expect(readCloudRuns(value)).toEqual(runs);
  });

  const record = { summary: { id: 'r1' }, graph: { nodes: [], connections: [] }, events: [] };
  it.each([
    ['a full record', record, { ...record, subWorkflows: {} }],
    [
      'one with sub-workflows',
      { ...record, subWorkflows: { s: { graph: record.graph } } },
      { ...record, subWorkflows: { s: { graph: record.graph } } },
    ],
    ['one without a graph', { ...record, graph: undefined }, null],
    ['one whose graph lacks connections', { ...record, graph: { nodes: [] } }, null],
    ['one without events', { ...record, events: 'kept' }, null],
    ['no record', null, null],
  ])('opens %s', (_, value, expected) => {
    expect(readCloudRunRecord(value)).toEqual(expected);
  });

  it('reads the deploy service through the same readers and passes the rest on', async () => {
    const calls: unknown[][] = [];
    const source: CloudRunSource = {
      configured: () => true,
      triggerHttp: (...args) => (calls.push(['trigger', ...args]), Promise.resolve({ runId: 'r1' })),
      listRuns: () => Promise.resolve({ runs: [{ id: 'r1', status: 'completed' }, { id: 'bad' }], activeRunId: null }),
      stopRemote: () => void calls.push(['stop']),
      fetchRunRecord: () => Promise.resolve({ summary: {} }),
    };
    const cloud = evalCloudRunsOf(source);
    expect(await cloud.triggerHttp('wf', 'hi', 'eval')).toEqual({ runId: 'r1' });
    cloud.stopRemote();
    expect(calls).toEqual([['trigger', 'wf', 'hi', 'eval'], ['stop']]);
    expect(await cloud.listRuns('wf')).toEqual([{ id: 'r1', status: 'completed' }]);
    expect(await cloud.fetchRunRecord('wf', 'r1')).toBeNull();
  });
});
