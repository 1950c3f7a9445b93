/** Public API of the runs feature: durable workflow state and the facilities a run gets. */
export * from './workflow-state.service';
export * from './run-facilities.service';
export * from './fixture-store.service';
