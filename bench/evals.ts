// Prints the time of the evaluation statistics (model matrix, case figures, trend and case stability) over a suite
// history of 50 runs × 200 cases × 4 models. Target: under 30 ms for all four together.
import { caseStability, caseStats, modelStats, runTrend } from '../ui/app/evals/eval-stats.logic';
import type { EvalResult, EvalRun } from '../ui/app/evals/evals.logic';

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
