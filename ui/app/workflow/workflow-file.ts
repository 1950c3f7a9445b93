/**
 * The workflow file format: the `WorkflowSpec` alone (no owner stamp, no wrapper) as UTF-8 JSON indented by two
 * spaces, fields in file order, no byte-order mark and no line break after the closing brace.
 */
import { parseWorkflowSpecText, type SpecShapeResult } from './spec-shape';
import { composeWorkflowSpec, type WorkflowSpec } from './workflow.model';

/** The spec as it goes into a file: fields in file order, empty optional parts left out, nothing else. */
export function workflowFileSpec(spec: WorkflowSpec): WorkflowSpec {
  return composeWorkflowSpec({
    id: spec.id,
    name: spec.name,
    description: spec.description,
    graph: spec.graph,
    settings: spec.settings,
    savedAt: spec.savedAt,
    subWorkflows: spec.subWorkflows,
  });
}

/** The exact text of a workflow file. */
export function workflowFileText(spec: WorkflowSpec): string {
  return JSON.stringify(workflowFileSpec(spec), null, 2);
}

/** Reads a workflow file's text: JSON (a leading byte-order mark is tolerated), then the shape check. */
export function readWorkflowFileText(text: string): SpecShapeResult {
  return parseWorkflowSpecText(text);
}
