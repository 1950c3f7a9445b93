import 'fake-indexeddb/auto';
import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it } from 'vitest';
import { createRunRedactor, startWorkflowRun, type RunEvent, type RunRecord } from '../engine';
import { GraphBuilder } from '../engine/testing/graphs';
import { PricingService } from '../models';
import { StorageService, type EmbeddedWorkflow } from '../workflow';
import { storageProviders } from './testing/storage-providers';
import { RunHistoryService } from './run-history.service';

function setup() {
  TestBed.configureTestingModule({
    providers: [...storageProviders(), { provide: PricingService, useValue: { estimator: () => () => 0.01 } }],
  });
  return { history: TestBed.inject(RunHistoryService), storage: TestBed.inject(StorageService) };
}

afterEach(() => TestBed.resetTestingModule());

const graph = new GraphBuilder().node('t', 'manual-trigger').node('a', 'parallel').wire('t', 'a').build();
const ev = (runId: string, type: string, fields: Record<string, unknown> = {}) =>
  ({ type, runId, at: Date.now(), ...fields }) as unknown as RunEvent;

async function runOnce(history: RunHistoryService, runId: string, retention?: unknown, status = 'run-completed') {
  const warnings = history.beginRun({ runId, workflowId: 'wf-1', workflowName: 'Flow', graph, retention });
  await history.record(ev(runId, 'run-started', { input: 'in' }));
  await history.record(ev(runId, 'node-usage', { nodeId: 'a', provider: 'p', model: 'm', usage: { inputTokens: 3 } }));
  await history.record(ev(runId, status, { output: 'out', error: 'bad' }));
  return warnings;
}

/** An evaluation case's run, recorded outside the run controller. */
function externalRecord(i: number): RunRecord {
  return {
    summary: {
      id: `eval-${i}`,
      workflowId: 'wf-1',
      workflowName: 'Flow',
      source: 'eval',
      environment: 'local',
      status: 'completed',
      input: '',
      startedAt: i,
      endedAt: i + 1,
      nodeCount: 1,
      usage: { inputTokens: 0, outputTokens: 0, costUsd: 0 },
    },
    graph,
    subWorkflows: {},
    events: [],
  };
}

describe('run history', () => {
  it('stores a settled run with its summary and usage row, and lists it', async () => {
    const { history, storage } = setup();
    await runOnce(history, 'r1');
    const stored = await history.getRun('r1');
    expect(stored!.summary).toMatchObject({
      id: 'r1',
      status: 'completed',
      input: 'in',
      output: 'out',
      source: 'manual',
      environment: 'local',
    });
    expect(stored!.summary.usage).toMatchObject({ inputTokens: 3, costUsd: 0.01, estimated: true });
    expect(stored!.events.map((e) => e.type)).toEqual(['run-started', 'node-usage', 'run-completed']);
    expect(history.localRuns().map((r) => r.summary.id)).toEqual(['r1']);
    const usage = await storage.listUsage();
    expect(usage).toHaveLength(1);
    expect(usage[0]).toMatchObject({ runId: 'r1', status: 'completed', workflowName: 'Flow' });
  });

  it('ignores events of runs it did not begin', async () => {
    const { history } = setup();
    await history.record(ev('other', 'run-started'));
    await history.record(ev('other', 'run-completed'));
    expect(await history.getRun('other')).toBeUndefined();
  });

  it('prunes to keepRuns, newest kept; an invalid value warns and keeps 50', async () => {
    const { history } = setup();
    for (const id of ['r1', 'r2', 'r3']) {
      await runOnce(history, id, { keepRuns: 2 });
      await new Promise((r) => setTimeout(r, 2));
    }
    expect(history.localRuns().map((r) => r.summary.id)).toEqual(['r3', 'r2']);
    expect(await runOnce(history, 'r4', { keepRuns: 0 }, 'run-failed')).toEqual([
      'Ignoring retention.keepRuns=0: it must be an integer between 1 and 1000. Applying the host default of 50 runs instead.',
    ]);
    expect(history.localRuns().map((r) => [r.summary.id, r.summary.status])).toEqual([
      ['r4', 'failed'],
      ['r3', 'completed'],
      ['r2', 'completed'],
    ]);
  });

  it('keeps recording the events a branch reports after the run ended', async () => {
    const { history } = setup();
    await runOnce(history, 'r1', undefined, 'run-failed');
    await history.record(ev('r1', 'node-completed', { nodeId: 'late', output: 'x' }));
    expect((await history.getRun('r1'))!.events.at(-1)).toMatchObject({ type: 'node-completed', nodeId: 'late' });
  });

  it('deletes a run and saves an external record', async () => {
    const { history } = setup();
    await runOnce(history, 'r1');
    await history.deleteRun('r1');
    expect(history.localRuns()).toEqual([]);
    const revision = history.revision();
    await history.saveExternalRecord(externalRecord(1));
    expect(history.localRuns().map((r) => r.summary.id)).toEqual(['eval-1']);
    expect(history.revision()).toBeGreaterThan(revision);
  });

  it('prunes a batch of external records once, after the last, to the 50 newest', async () => {
    const { history } = setup();
    for (let i = 1; i <= 52; i += 1) await history.saveExternalRecord(externalRecord(i), { batch: true });
    expect(history.localRuns()).toEqual([]);
    expect(await history.getRun('eval-1')).not.toBeNull();
    await history.settleBatch('wf-1');
    const kept = history.localRuns().map((r) => r.summary.id);
    expect(kept).toHaveLength(50);
    expect(kept).not.toContain('eval-1');
    expect(kept).not.toContain('eval-2');
    expect(kept).toContain('eval-52');
  });

  it('a redacted engine run inside a sub-workflow keeps usage by frame key and no secret in the record', async () => {
    const { history } = setup();
    const child: EmbeddedWorkflow = {
      id: 'child',
      name: 'Child',
      graph: new GraphBuilder().node('ct', 'manual-trigger').node('inner', 'usage-probe').wire('ct', 'inner').build(),
    } as EmbeddedWorkflow;
    const parent = new GraphBuilder()
      .node('t', 'manual-trigger')
      .node('call', 'execute-workflow', { data: { workflowId: 'child' } })
      .wire('t', 'call')
      .build();
    const redactor = createRunRedactor({ literals: ['sk-live-123456'] });
    history.beginRun({ runId: 'r9', workflowId: 'wf-1', workflowName: 'Flow', graph: parent, subWorkflows: { child } });
    let saved = Promise.resolve();
    const handle = startWorkflowRun({
      runId: 'r9',
      workflowId: 'wf-1',
      graph: parent,
      input: 'token sk-live-123456',
      subWorkflows: { child },
      redact: redactor,
      bodies: {
        'usage-probe': async (engine, node, payload) => {
          engine.emit({
            type: 'node-usage',
            nodeId: node.id,
            provider: 'p',
            model: 'm',
            usage: { inputTokens: 5, costUsd: 1, costSource: 'reported' },
          });
          return { output: payload };
        },
      },
      emit: (event) => {
        saved = history.record(redactor.event(event));
      },
    });
    await handle.done;
    await saved;
    const stored = (await history.getRun('r9'))!;
    const frameKeys = Object.keys(stored.summary.usage.byNode!);
    expect(frameKeys).toHaveLength(1);
    expect(frameKeys[0]).toMatch(/^call\|[0-9a-z]+\|0\/inner$/);
    expect(stored.summary.status).toBe('completed');
    expect(JSON.stringify(stored)).not.toContain('sk-live-123456');
    expect(stored.summary.input).toBe('token [redacted]');
  });
});
