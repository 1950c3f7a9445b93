// The engine's pure parts for other rows' pure modules (the SQL editor section, the portability check).
export * from './steps/sql-lint';
export { DataNodeError } from './steps/data-node-error';
export type { WorkflowStateStore } from './steps/state.steps';
export { getPath } from './templates';
export * from './steps/email-providers';
// What the decision steps beside the decision client build on.
export { canonicalJson, fnv1a32Hex } from './canonical-json';
export { compileExpression, validateExpression } from './expression';
// The portability check applies the render step's layout rules.
export { validateDocumentLayout } from './pdf/document-layout';
export { RunStoppedError } from './run-gate';
export type { StepBody, StepResult, WorkflowEngine } from './run-engine';
