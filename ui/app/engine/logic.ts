// The engine's pure parts for other rows' pure modules (the SQL editor section, the portability check).
export * from './steps/sql-lint';
export { DataNodeError } from './steps/data-node-error';
export type { WorkflowStateStore } from './steps/state.steps';
export { getPath } from './templates';
