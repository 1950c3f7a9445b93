/** Public API of the runs feature: durable workflow state, fixtures, run history, the facilities a run gets and the run controller. */
export * from './workflow-state.service';
export * from './fixture-store.service';
export * from './run-history.service';
export * from './run-facilities.service';
export * from './run-artifact.service';
export * from './run-view.logic';
export * from './terminal.service';
export * from './run.service';
export { provideRunActions } from './runs.actions';
export { provideRunsPanes } from './runs.panes';
export { RunsPanel } from './runs-panel/runs-panel.component';
export { BottomTerminal } from './bottom-terminal/bottom-terminal.component';
