/** Public API of evaluations: suites and runs, the runner, and the evals panel and dialog. */
export * from './logic';
export * from './evals.service';
export * from './eval-cloud';
export * from './eval-runner.service';
export { EvalsPanel } from './evals-panel/evals-panel.component';
export { provideEvalsPanes } from './evals.panes';
