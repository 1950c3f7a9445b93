// Prints the time of the evaluation statistics (model matrix, case figures, trend and case stability) over a suite
// history of 50 runs × 200 cases × 4 models. Target: under 30 ms for all four together.
// Then the runner over 500 cases of a trigger-and-transform workflow whose outputs are 16 KiB each, on the real
// evaluation store (fake-indexeddb): ms per case, and what the saves wrote. Target: under 5 ms per case.
import '@angular/compiler';
import 'fake-indexeddb/auto';
import { EnvironmentInjector, Injector, createEnvironmentInjector, provideZonelessChangeDetection, ɵINJECTOR_SCOPE } from '@angular/core';
import { BROWSER_PROFILE } from '../ui/app/cloud/logic';
import { HOST_PROFILE, WEB_FETCH_CLOUD } from '../ui/app/connections';
import { GraphBuilder } from '../ui/app/engine/testing/graphs';
import { EvalRunner } from '../ui/app/evals/eval-runner.service';
import { caseStability, caseStats, modelStats, runTrend } from '../ui/app/evals/eval-stats.logic';
import type { EvalCase, EvalResult, EvalRun, EvalSuite } from '../ui/app/evals/evals.logic';
import { EvalsService } from '../ui/app/evals/evals.service';
import { RunFacilities } from '../ui/app/runs';
import { storageProviders } from '../ui/app/runs/testing/storage-providers';
import { FakeHostBridge, provideFakeHostBridge } from '../ui/app/shell/testing';
import { OAUTH_PAGE } from '../ui/app/tools';
import { StorageService, WorkflowService, type WorkflowSpec } from '../ui/app/workflow';

const MODELS = ['openai:gpt-5.2', 'anthropic:claude-sonnet-4-5', 'gemini:gemini-3-flash', 'ollama:qwen3'];
const STATUSES: EvalResult['status'][] = ['passed', 'passed', 'failed', 'error'];

const runs: EvalRun[] = Array.from({ length: 50 }, (_, r) => {
  const results: EvalResult[] = [];
  for (const model of MODELS) {
    for (let c = 0; c < 200; c++) {
      results.push({
        caseId: `case-${c}`,
        runId: `run-${r}-${c}`,
        model,
        durationMs: 200 + ((r * 31 + c * 17) % 5000),
        costUsd: (c % 5) * 0.0001,
        status: STATUSES[(r + c) % STATUSES.length],
        output: 'ok',
        score: ((r + c) % 10) / 10,
      });
    }
  }
  return {
    id: `evalrun-${r}`,
    suiteId: 's',
    workflowId: 'w',
    suiteName: 'S',
    environment: 'local',
    status: 'completed',
    models: MODELS,
    results,
    startedAt: r * 1000,
    endedAt: r * 1000 + 900,
  };
});

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;
const times: number[] = [];
for (let round = 0; round < 11; round++) {
  const started = performance.now();
  const latest = runs[runs.length - 1]!;
  const columns = modelStats(latest);
  const cases = caseStats(latest);
  const trend = runTrend(runs);
  const stability = caseStability(runs);
  times.push(performance.now() - started);
  if (columns.length !== 4 || cases.length !== 200 || trend.length !== 50 || stability.length !== 200)
    throw new Error('Unexpected statistics.');
}
console.log(`statistics over 50 runs × 200 cases × 4 models: median ${median(times).toFixed(2)} ms (target 30 ms)`);

await benchRunner();

async function benchRunner(): Promise<void> {
  const CASES = 500;
  const graph = new GraphBuilder()
    .node('t', 'manual-trigger')
    .node('x', 'transform', { data: { fields: [{ target: 'echo', expression: '$text' }] } })
    .wire('t', 'x')
    .build();
  const spec: WorkflowSpec = { version: 1, id: 'wf-bench', name: 'Echo', graph, savedAt: '' };
  const injector = createEnvironmentInjector(
    [
      { provide: ɵINJECTOR_SCOPE, useValue: 'root' },
      provideZonelessChangeDetection(),
      ...storageProviders(),
      provideFakeHostBridge(new FakeHostBridge({ isDesktop: false })),
      { provide: HOST_PROFILE, useValue: BROWSER_PROFILE },
      // The workflow has no tool servers, so no sign-in page is ever opened.
      { provide: OAUTH_PAGE, useValue: { origin: 'http://127.0.0.1' } },
      {
        provide: WEB_FETCH_CLOUD,
        useValue: { signedIn: () => false, token: async () => null, ownerHeader: () => ({}), baseUrl: () => '' },
      },
      { provide: WorkflowService, useValue: { exportActiveSpec: () => spec, activeDoc: () => ({ name: spec.name, settings: {} }) } },
    ],
    Injector.NULL as EnvironmentInjector,
  );
  injector.get(RunFacilities);
  const runner = injector.get(EvalRunner);
  const evals = injector.get(EvalsService);
  let saves = 0;
  let bytes = 0;
  const save = evals.saveRun.bind(evals);
  evals.saveRun = (run: EvalRun) => {
    saves += 1;
    bytes += JSON.stringify(run).length;
    return save(run);
  };
  const storage = injector.get(StorageService);
  let recordBytes = 0;
  const saveRecord = storage.saveRun.bind(storage);
  storage.saveRun = (row) => {
    recordBytes += JSON.stringify(row).length;
    return saveRecord(row);
  };
  const input = 'y'.repeat(16 * 1024 - 12);
  const cases: EvalCase[] = Array.from({ length: CASES }, (_, i) => ({
    id: `c${i}`,
    name: `Case ${i}`,
    input,
    expected: 'yyy',
    matcher: 'contains',
  }));
  const suite: EvalSuite = { id: 'suite-bench', workflowId: 'wf-bench', name: 'Bench', cases, createdAt: 0, updatedAt: 0 };
  const started = performance.now();
  const run = await runner.runSuite(suite, 'local');
  const elapsed = performance.now() - started;
  if (!run || run.results.length !== CASES || run.results.some((r) => r.status !== 'passed')) throw new Error('Unexpected runner results.');
  await evals.refreshRuns(suite.id);
  if (evals.runs()[0]?.results.length !== CASES) throw new Error('The last save does not hold every result.');
  console.log(
    `runner over ${CASES} cases with 16 KiB outputs: ${(elapsed / CASES).toFixed(2)} ms per case (target 5 ms), ` +
      `${saves} saves, ${(bytes / 1024 / 1024).toFixed(1)} MiB written to the evaluation store, ` +
      `${(recordBytes / 1024 / 1024).toFixed(1)} MiB of case run records`,
  );
}
