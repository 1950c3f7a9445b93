/** File extension of workflow files (without the leading dot). */
export const WORKFLOW_FILE_EXTENSION = 'zelkor.json';
/** Name of the file-type filter in the native dialogs. */
export const WORKFLOW_FILE_TYPE_NAME = 'Zelkor Workflow';

/**
 * Suggested export file name: ASCII letters, digits, "-", "_" and blanks of the workflow name, trimmed,
 * "workflow" when nothing is left, plus ".zelkor.json".
 */
export function exportFileName(name: unknown): string {
  const text = typeof name === 'string' ? name : '';
  const kept = text.replace(/[^A-Za-z0-9_\- ]/g, '').trim();
  return `${kept || 'workflow'}.${WORKFLOW_FILE_EXTENSION}`;
}

/** The least a file must hold to be opened as a workflow document. */
export interface WorkflowFileShape {
  version: number;
  name?: string;
  graph: { nodes: unknown[]; connections: unknown[] };
  [key: string]: unknown;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/**
 * Parses an opened file and checks that it is a workflow document, so a stray JSON file never becomes
 * an open document. Throws an error whose message is a sentence naming the file.
 */
export function parseWorkflowFile(path: string, text: string): WorkflowFileShape {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw new Error(`The file "${path}" is not valid JSON, so it cannot be opened as a workflow.`);
  }
  const refuse = (why: string) => new Error(`The file "${path}" is not a Zelkor workflow: ${why}.`);
  if (!isRecord(value)) throw refuse('it does not hold a workflow object');
  if (value['version'] !== 1) throw refuse(`its version is ${JSON.stringify(value['version'] ?? null)}, not 1`);
  if (value['name'] !== undefined && typeof value['name'] !== 'string') throw refuse('its name is not text');
  const graph = value['graph'];
  if (!isRecord(graph)) throw refuse('it has no graph');
  if (!Array.isArray(graph['nodes'])) throw refuse('its graph has no list of nodes');
  if (!Array.isArray(graph['connections'])) throw refuse('its graph has no list of connections');
  return value as WorkflowFileShape;
}
