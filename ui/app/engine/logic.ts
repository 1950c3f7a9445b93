// The engine's pure parts for other rows' pure modules (the SQL editor section, the portability check).
export * from './steps/sql-lint';
export { DataNodeError } from './steps/data-node-error';
export type { WorkflowStateStore } from './steps/state.steps';
export { getPath } from './templates';
export * from './steps/email-providers';
export * from './run-files';
export * from './pdf/document-layout';
export { renderMarkdownPdf, PDF_PRODUCER } from './pdf/markdown-pdf';
export { MARKDOWN_MAX_CHARS, readMarkdown } from './markdown/markdown-reader';
export { markdownToEmailHtml } from './markdown/email-html';
export { MAX_ATTACHMENT_TOTAL_BYTES, maskTarget } from './steps/notify.step';
// What the decision steps beside the decision client build on.
export { canonicalJson, fnv1a32Hex } from './canonical-json';
export { compileExpression, validateExpression } from './expression';
export { isRunStopped, RunStoppedError } from './run-gate';
export type { StepBody, StepResult, WorkflowEngine } from './run-engine';
// The agent step, for the decisions row that adds its preselection and output check.
export { createAgentStep, type AgentCheckContext, type AgentDecisionChecks, type AgentToolHost } from './steps/agent.step';
export * from './steps/agent.logic';
export * from './run-events';
export type { RunRecord } from './run-recorder';
