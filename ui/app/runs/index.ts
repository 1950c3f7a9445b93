/** Public API of the runs feature: durable workflow state, fixtures, run history and the facilities a run gets. */
export * from './workflow-state.service';
export * from './fixture-store.service';
export * from './run-history.service';
export * from './run-facilities.service';
export * from './run-artifact.service';
