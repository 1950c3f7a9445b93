import 'fake-indexeddb/auto';
import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { BROWSER_PROFILE } from '../cloud/logic';
import { HOST_PROFILE, WEB_FETCH_CLOUD } from '../connections';
import { startWorkflowRun, type RunEngineOptions, type RunHandle } from '../engine';
import { GraphBuilder } from '../engine/testing/graphs';
import { RunHistoryService } from '../runs';
import { storageProviders } from '../runs/testing/storage-providers';
import { FakeHostBridge, provideFakeHostBridge } from '../shell/testing';
import { WorkflowService, type WorkflowGraph, type WorkflowSpec } from '../workflow';
import { EVAL_CLOUD_RUNS, type EvalCloudRuns } from './eval-cloud';
import type { EvalCloudRun } from './eval-cloud.logic';
import { EVAL_SAVE_INTERVAL_MS, EVAL_START_RUN, EvalRunner } from './eval-runner.service';
import { EvalsService } from './evals.service';
import type { EvalCase, EvalSuite } from './logic';

afterEach(() => {
  TestBed.resetTestingModule();
  vi.useRealTimers();
});

/** Echoes the trigger's input as {"echo": <input>}. */
const echoGraph = (): WorkflowGraph =>
  new GraphBuilder()
    .node('t', 'manual-trigger')
    .node('x', 'transform', { data: { fields: [{ target: 'echo', expression: '$text' }] } })
    .wire('t', 'x')
    .build();

function spec(graph: WorkflowGraph, settings?: WorkflowSpec['settings']): WorkflowSpec {
  return { version: 1, id: 'wf-1', name: 'Echo', graph, savedAt: '', ...(settings ? { settings } : {}) };
}

function setup(workflow: WorkflowSpec, extra: unknown[] = []) {
  TestBed.configureTestingModule({
    providers: [
      ...storageProviders(),
      provideFakeHostBridge(new FakeHostBridge({ isDesktop: false })),
      { provide: HOST_PROFILE, useValue: BROWSER_PROFILE },
      {
        provide: WEB_FETCH_CLOUD,
        useValue: { signedIn: () => false, token: async () => null, ownerHeader: () => ({}), baseUrl: () => '' },
      },
      {
        provide: WorkflowService,
        useValue: { exportActiveSpec: () => workflow, activeDoc: () => ({ name: workflow.name, settings: workflow.settings ?? {} }) },
      },
      ...(extra as never[]),
    ],
  });
  return { runner: TestBed.inject(EvalRunner), evals: TestBed.inject(EvalsService), history: TestBed.inject(RunHistoryService) };
}

const evalCase = (id: string, input: string, expected: string, extra: Partial<EvalCase> = {}): EvalCase => ({
  id,
  name: id,
  input,
  expected,
  matcher: 'contains',
  ...extra,
});

function suite(cases: EvalCase[], extra: Partial<EvalSuite> = {}): EvalSuite {
  return { id: 'suite-1', workflowId: 'wf-1', name: 'Suite', cases, createdAt: 1, updatedAt: 1, ...extra };
}

describe('local evaluation runs', () => {
  it('runs each case through the engine, scores it, records its run and saves the finished run', async () => {
    const { runner, evals, history } = setup(spec(echoGraph()));
    const run = await runner.runSuite(suite([evalCase('a', 'hello world', 'HELLO'), evalCase('b', 'goodbye', 'hello')]), 'local');
    expect(run?.status).toBe('completed');
    expect(run?.models).toEqual([]);
    const byCase = Object.fromEntries(run!.results.map((r) => [r.caseId, r]));
    expect(byCase['a']).toMatchObject({ status: 'passed', score: 1, output: '{"echo":"hello world"}' });
    expect(byCase['b']).toMatchObject({ status: 'failed', score: 0, judgeReasoning: 'Output does not contain the expected text.' });
    expect(byCase['a'].runId).toMatch(/^run-[0-9a-z]+-eval\d+$/);
    const record = await history.getRun(byCase['a'].runId);
    expect(record?.summary).toMatchObject({ source: 'eval', environment: 'local', status: 'completed', input: 'hello world' });
    await evals.refreshRuns('suite-1');
    expect(evals.runs()).toHaveLength(1);
    expect(evals.runs()[0].results).toHaveLength(2);
    expect(evals.runs()[0].endedAt).toBeGreaterThanOrEqual(run!.startedAt);
    expect(runner.running()).toBe(false);
    expect(runner.progress()).toEqual({ done: 2, total: 2 });
    expect(runner.lastRun()).toEqual(run);
  });

  it('writes a run in progress at most once a second, the last write holding every result', async () => {
    const { runner, evals } = setup(spec(echoGraph()));
    const writes: { at: number; status: string; results: number }[] = [];
    const save = evals.saveRun.bind(evals);
    vi.spyOn(evals, 'saveRun').mockImplementation((run) => {
      writes.push({ at: Date.now(), status: run.status, results: run.results.length });
      return save(run);
    });
    const cases = Array.from({ length: 12 }, (_, i) => evalCase(`c${i}`, `in ${i}`, 'echo'));
    await runner.runSuite(suite(cases), 'local');
    expect(writes[0]).toMatchObject({ status: 'running', results: 0 });
    expect(writes.at(-1)).toMatchObject({ status: 'completed', results: 12 });
    for (let i = 1; i < writes.length - 1; i += 1) {
      expect(writes[i].at - writes[i - 1].at).toBeGreaterThanOrEqual(EVAL_SAVE_INTERVAL_MS);
    }
    await evals.refreshRuns('suite-1');
    expect(evals.runs()[0].results).toHaveLength(12);
  });

  it('fails a question with its sentence and approves a gate on its own', async () => {
    const graph = new GraphBuilder()
      .node('t', 'manual-trigger')
      .node('gate', 'approval-gate', { outs: ['approved', 'rejected'], data: { message: 'Ok?' } })
      .node('yes', 'transform', { data: { fields: [{ target: 'went', expression: '"approved"' }] } })
      .node('no', 'transform', { data: { fields: [{ target: 'went', expression: '"rejected"' }] } })
      .wire('t', 'gate')
      .wire('gate:approved', 'yes')
      .wire('gate:rejected', 'no')
      .build();
    const asks = new GraphBuilder()
      .node('t', 'manual-trigger')
      .node('q', 'ask-user', { data: { question: 'Name?' } })
      .wire('t', 'q')
      .build();
    const gated = await setup(spec(graph)).runner.runSuite(suite([evalCase('g', 'in', 'approved')]), 'local');
    expect(gated!.results[0]).toMatchObject({ status: 'passed', output: '{"went":"approved"}' });
    TestBed.resetTestingModule();
    const asked = await setup(spec(asks)).runner.runSuite(suite([evalCase('q', 'in', 'x')]), 'local');
    expect(asked!.results[0].status).toBe('error');
    expect(asked!.results[0].error).toContain('Eval runs cannot ask the user for input.');
  });

  it('keeps 16,384 characters of a long output', async () => {
    const { runner } = setup(spec(echoGraph()));
    const run = await runner.runSuite(suite([evalCase('long', 'y'.repeat(20_000), 'yyy', { matcher: 'exact' })]), 'local');
    const [result] = run!.results;
    expect(result.status).toBe('failed');
    expect(result.output).toHaveLength(16_385);
    expect(result.output.endsWith('…')).toBe(true);
  });

  it('reports a decision judge without a decision backend as a judge failure', async () => {
    const { runner } = setup(spec(echoGraph()));
    const run = await runner.runSuite(suite([evalCase('d', 'in', 'x', { matcher: 'decision-judge' })]), 'local');
    expect(run!.results[0]).toMatchObject({
      status: 'error',
      error: 'Judge failed: decision-judge matcher requires Orvalis. Add a Kestrova key in Settings or sign in to Zelkor Cloud.',
    });
  });

  it('runs five cases for each of two models, at most three at a time, with the pass model as default', async () => {
    let inFlight = 0;
    let peak = 0;
    const seen: RunEngineOptions[] = [];
    const fakeStart = (options: RunEngineOptions): RunHandle => {
      seen.push(options);
      inFlight++;
      peak = Math.max(peak, inFlight);
      const handle = startWorkflowRun(options);
      // Each run settles a few turns later, so the workers overlap.
      const done = handle.done.then(() => new Promise<void>((resolve) => setTimeout(resolve, 5))).then(() => void inFlight--);
      return { ...handle, done };
    };
    const { runner } = setup(spec(echoGraph()), [{ provide: EVAL_START_RUN, useValue: fakeStart }]);
    const cases = ['1', '2', '3', '4', '5'].map((n) => evalCase(`c${n}`, `in ${n}`, n));
    const models = [
      { provider: 'openai', model: 'gpt-4o' },
      { provider: 'anthropic', model: 'claude-haiku-4-5' },
    ];
    const started = runner.runSuite(suite(cases, { models }), 'local');
    expect(runner.progress()).toEqual({ done: 0, total: 10 });
    const run = await started;
    expect(run!.results).toHaveLength(10);
    expect(peak).toBe(3);
    expect(run!.models).toEqual(['openai:gpt-4o', 'anthropic:claude-haiku-4-5']);
    expect(run!.results.slice(0, 5).every((r) => r.model === 'openai:gpt-4o')).toBe(true);
    expect(run!.results.slice(5).every((r) => r.model === 'anthropic:claude-haiku-4-5')).toBe(true);
    expect(seen.map((o) => o.defaultModel?.model)).toEqual([...Array(5).fill('gpt-4o'), ...Array(5).fill('claude-haiku-4-5')]);
    expect(seen.every((o) => o.source === 'eval')).toBe(true);
  });

  it('stops the cases in flight when cancelled and ends the run cancelled', async () => {
    let started = 0;
    // A run that only ends when it is stopped.
    const fakeStart = (options: RunEngineOptions): RunHandle => {
      started++;
      let finish = () => undefined as void;
      const done = new Promise<void>((resolve) => (finish = resolve));
      const idle = () => undefined;
      return { runId: options.runId, gate: undefined as never, done, pause: idle, resume: idle, step: idle, stop: () => finish() };
    };
    const { runner } = setup(spec(echoGraph()), [{ provide: EVAL_START_RUN, useValue: fakeStart }]);
    const cases = ['1', '2', '3', '4', '5'].map((n) => evalCase(`c${n}`, 'in', 'x'));
    const running = runner.runSuite(suite(cases), 'local');
    await vi.waitFor(() => expect(started).toBe(3));
    runner.cancel();
    const run = await running;
    expect(run!.status).toBe('cancelled');
    expect(started).toBe(3);
    expect(run!.results.map((r) => [r.status, r.error])).toEqual(Array(3).fill(['error', 'Run running.']));
  });

  it('starts nothing without cases, without an active workflow, or while a run is active', async () => {
    const { runner } = setup(spec(echoGraph()));
    expect(await runner.runSuite(suite([]), 'local')).toBeNull();
    const first = runner.runSuite(suite([evalCase('a', 'x', 'x')]), 'local');
    expect(await runner.runSuite(suite([evalCase('a', 'x', 'x')]), 'local')).toBeNull();
    await first;
    TestBed.resetTestingModule();
    TestBed.configureTestingModule({
      providers: [
        ...storageProviders(),
        { provide: HOST_PROFILE, useValue: BROWSER_PROFILE },
        { provide: WorkflowService, useValue: { exportActiveSpec: () => null, activeDoc: () => null } },
      ],
    });
    expect(await TestBed.inject(EvalRunner).runSuite(suite([evalCase('a', 'x', 'x')]), 'local')).toBeNull();
  });
});

describe('cloud evaluation runs', () => {
  function cloud(listed: (runId: string, polls: number) => EvalCloudRun[] | null, trigger?: () => Promise<{ runId: string }>) {
    const calls = { triggered: [] as unknown[][], polls: 0, stops: 0 };
    const fake: EvalCloudRuns = {
      configured: () => true,
      triggerHttp: (...args) => {
        calls.triggered.push(args);
        return trigger ? trigger() : Promise.resolve({ runId: `remote-${calls.triggered.length}` });
      },
      listRuns: () => Promise.resolve(listed(`remote-${calls.triggered.length}`, ++calls.polls)),
      stopRemote: () => void calls.stops++,
      fetchRunRecord: () => Promise.resolve(null),
    };
    return { calls, provider: { provide: EVAL_CLOUD_RUNS, useValue: fake } };
  }

  it('triggers one case after another with source "eval", polls until settled and scores the output', async () => {
    const { calls, provider } = cloud((runId, polls) =>
      polls % 2 === 1
        ? [{ id: runId, status: 'running' }]
        : [
            { id: 'other', status: 'completed' },
            { id: runId, status: 'completed', output: `out of ${runId}`, usage: { costUsd: 0.002 } },
          ],
    );
    vi.useFakeTimers();
    const { runner } = setup(spec(echoGraph()), [provider]);
    const running = runner.runSuite(
      suite([evalCase('a', 'first', 'remote-1'), evalCase('b', 'second', 'nope')], { models: [{ provider: 'x', model: 'y' }] }),
      'cloud',
    );
    await vi.advanceTimersByTimeAsync(10_000);
    const run = await running;
    expect(calls.triggered).toEqual([
      ['wf-1', 'first', 'eval'],
      ['wf-1', 'second', 'eval'],
    ]);
    expect(run!.environment).toBe('cloud');
    expect(run!.results.map((r) => [r.caseId, r.runId, r.status, r.costUsd, r.model])).toEqual([
      ['a', 'remote-1', 'passed', 0.002, undefined],
      ['b', 'remote-2', 'failed', 0.002, undefined],
    ]);
    expect(calls.polls).toBe(4);
  });

  it.each([
    ['a failed remote run', () => [{ id: 'remote-1', status: 'failed', error: 'Boom' }], 'Boom'],
    ['a stopped remote run without error', () => [{ id: 'remote-1', status: 'stopped' }], 'Run stopped.'],
  ])('records %s as an error', async (_name, listed, error) => {
    const { provider } = cloud(listed);
    const { runner } = setup(spec(echoGraph()), [provider]);
    const run = await runner.runSuite(suite([evalCase('a', 'x', 'x')]), 'cloud');
    expect(run!.results[0]).toMatchObject({ status: 'error', error, runId: 'remote-1' });
  });

  it('records a trigger failure with an empty run id', async () => {
    const { provider } = cloud(
      () => [],
      () => Promise.reject(new Error('Trigger failed (HTTP 502).')),
    );
    const { runner } = setup(spec(echoGraph()), [provider]);
    const run = await runner.runSuite(suite([evalCase('a', 'x', 'x')]), 'cloud');
    expect(run!.results[0]).toMatchObject({ status: 'error', runId: '', output: '', error: 'Trigger failed (HTTP 502).' });
    expect(run!.status).toBe('completed');
  });

  it('gives up on a run still running past the workflow timeout plus two minutes', async () => {
    const { calls, provider } = cloud((runId) => [{ id: runId, status: 'running' }]);
    vi.useFakeTimers();
    const { runner } = setup(spec(echoGraph(), { timeoutMinutes: 1 }), [provider]);
    const running = runner.runSuite(suite([evalCase('a', 'x', 'x')]), 'cloud');
    await vi.advanceTimersByTimeAsync(179_000);
    expect(runner.running()).toBe(true);
    await vi.advanceTimersByTimeAsync(4_000);
    const run = await running;
    expect(run!.results[0]).toMatchObject({ status: 'error', error: 'Timed out waiting for the cloud run to settle.' });
    expect(calls.polls).toBeGreaterThan(80);
  });

  it('stops the remote run when cancelled', async () => {
    const { calls, provider } = cloud((runId) => [{ id: runId, status: 'running' }]);
    vi.useFakeTimers();
    const { runner } = setup(spec(echoGraph()), [provider]);
    const running = runner.runSuite(suite([evalCase('a', 'x', 'x'), evalCase('b', 'y', 'y')]), 'cloud');
    await vi.advanceTimersByTimeAsync(5_000);
    runner.cancel();
    await vi.advanceTimersByTimeAsync(3_000);
    const run = await running;
    expect(calls.stops).toBe(1);
    expect(run!.status).toBe('cancelled');
    expect(run!.results).toEqual([expect.objectContaining({ caseId: 'a', status: 'error', error: 'Cancelled.' })]);
  });

  it('fails the run for a workflow that was never saved', async () => {
    const { calls, provider } = cloud(() => []);
    const { runner } = setup(spec(echoGraph()), [provider]);
    const run = await runner.runSuite(suite([evalCase('a', 'x', 'x')], { workflowId: null }), 'cloud');
    expect(run!.status).toBe('failed');
    expect(calls.triggered).toEqual([]);
  });
});
