import 'fake-indexeddb/auto';
import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it } from 'vitest';
import type { RunRecord, RunSummary } from '../../engine';
import { StorageService, type RunRecordRow } from '../../workflow';
import { oneNodeGraph, savedSpec } from '../../workflow/testing/workflow-fakes';
import { setupActionSetsBed } from '../testing/action-sets-bed';
import { teardownAssistantBed } from '../testing/assistant-bed';

afterEach(() => teardownAssistantBed());

const T0 = Date.UTC(2026, 2, 1, 9, 0, 0);

function run(
  id: string,
  workflowId: string | null,
  startedAt: number,
  over: Partial<RunSummary> = {},
  events: RunRecord['events'] = [],
): RunRecord {
  return {
    summary: {
      id,
      workflowId,
      workflowName: workflowId ?? 'Untitled Workflow',
      source: 'studio',
      environment: 'local',
      status: 'completed',
      input: 'hello',
      startedAt,
      nodeCount: 2,
      usage: { inputTokens: 10, outputTokens: 5, costUsd: 0.002 },
      ...over,
    },
    graph: { nodes: [{ ...oneNodeGraph('n1').nodes[0]!, name: 'Start' }], connections: [] },
    subWorkflows: {},
    events,
  };
}

/** "wf-a" saved and active, with runs of it and of another workflow in local history. */
async function bed(runs: RunRecord[]) {
  const a = await setupActionSetsBed({ database: true });
  const storage = TestBed.inject(StorageService);
  await storage.saveWorkflow(savedSpec('wf-a', 'Lead triage'));
  await a.workflow.reloadLibrary();
  a.workflow.openWorkflow('wf-a');
  for (const r of runs) await storage.saveRun(r as unknown as RunRecordRow);
  return a;
}

const many = Array.from({ length: 55 }, (_, i) => run(`r${i}`, 'wf-a', T0 + i * 1000, { endedAt: T0 + i * 1000 + 250 }));

describe('run_list', () => {
  it.each([
    ['the default of 20', {}, 20],
    ['at most 50', { limit: 500 }, 50],
    ['at least 1', { limit: 0 }, 1],
    ['a numeric text', { limit: '7' }, 7],
  ])('%s', async (_label, args, count) => {
    const a = await bed(many);
    const data = (await a.registry.execute('run_list', args)).data as { runs: { id: string }[]; returned: number };
    expect(data.returned).toBe(count);
    expect(data.runs[0]!.id).toBe('r54');
  });

  it("keeps to the active workflow's runs unless told otherwise, newest first", async () => {
    const a = await bed([
      run('old', 'wf-a', T0),
      run('other', 'wf-b', T0 + 5),
      run('new', 'wf-a', T0 + 10, { status: 'failed', error: 'Boom' }),
    ]);
    const ids = async (args: object) =>
      ((await a.registry.execute('run_list', args)).data as { runs: { id: string }[] }).runs.map((r) => r.id);
    expect(await ids({})).toEqual(['new', 'old']);
    expect(await ids({ activeWorkflowOnly: 'false' })).toEqual(['new', 'other', 'old']);
    const first = ((await a.registry.execute('run_list', {})).data as { runs: unknown[] }).runs[0];
    expect(first).toEqual({
      id: 'new',
      workflowName: 'wf-a',
      status: 'failed',
      source: 'studio',
      environment: 'local',
      startedAt: new Date(T0 + 10).toISOString(),
      costUsd: 0.002,
      zelkorCloudCostUsd: 0,
      error: 'Boom',
    });
  });
});

describe('run_read', () => {
  const events: RunRecord['events'] = [
    { type: 'run-started', runId: 'r' },
    { type: 'node-started', runId: 'r', nodeId: 'n1' },
    { type: 'node-started', runId: 'r', nodeId: 'gone' },
    { type: 'node-completed', runId: 'r', nodeId: 'n1' },
    { type: 'node-failed', runId: 'r', nodeId: 'gone', error: 'HTTP 500' },
  ];

  it('gives the outcome, the nodes in order of first appearance and the failures', async () => {
    const a = await bed([run('r', 'wf-a', T0, { status: 'failed', endedAt: T0 + 1500, error: 'HTTP 500' }, events)]);
    expect((await a.registry.execute('run_read', { runId: 'r' })).data).toEqual({
      id: 'r',
      workflowName: 'wf-a',
      status: 'failed',
      input: 'hello',
      output: null,
      error: 'HTTP 500',
      startedAt: new Date(T0).toISOString(),
      durationMs: 1500,
      usage: { inputTokens: 10, outputTokens: 5, costUsd: 0.002 },
      nodes: [
        { nodeId: 'n1', name: 'Start' },
        { nodeId: 'gone', name: 'gone' },
      ],
      failures: [{ nodeId: 'gone', name: 'gone', error: 'HTTP 500' }],
    });
  });

  it.each([
    [{ runId: '' }, 'Missing the run id.'],
    [{ runId: 'nope' }, "Run 'nope' was not found in local history."],
  ])('%j fails with %s', async (args, message) => {
    const a = await bed([]);
    expect((await a.registry.execute('run_read', args)).message).toBe(message);
  });
});
