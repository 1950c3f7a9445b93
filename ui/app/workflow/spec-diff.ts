/**
 * The structural difference between two workflow specs, as lines a person reads: whether a save is worth a
 * version, what a version differs from the current workflow, what a proposed change does.
 */
import { findPort, type GraphConnection, type WorkflowGraph, type WorkflowNode, type WorkflowSpec } from './workflow.model';

export type SpecChangeKind = 'added' | 'removed' | 'changed' | 'moved';

/** One line of a diff. */
export interface SpecChange {
  kind: SpecChangeKind;
  icon: string;
  text: string;
}

export const SPEC_CHANGE_ICONS: Readonly<Record<SpecChangeKind, string>> = {
  added: 'ti ti-plus',
  removed: 'ti ti-minus',
  changed: 'ti ti-pencil',
  moved: 'ti ti-arrows-move',
};

/** Labels of the node data keys that people know by another name. */
export const DATA_KEY_LABELS: Readonly<Record<string, string>> = {
  prompt: 'prompt',
  provider: 'model provider',
  model: 'model',
  region: 'model region',
  temperature: 'temperature',
  maxTokens: 'token limit',
  retry: 'retry policy',
  fallback: 'fallback model',
  timeoutSec: 'timeout',
  errorPortId: 'error branch',
  compressionDisabled: 'context compression',
  skills: 'attached skills',
};

/** The label of a data key: a known label, else the key split before each capital after a lower-case letter. */
export function dataKeyLabel(key: string): string {
  if (Object.prototype.hasOwnProperty.call(DATA_KEY_LABELS, key)) return DATA_KEY_LABELS[key];
  return key.replace(/([a-z])([A-Z])/g, '$1 $2').toLowerCase();
}

/** Values are compared as their JSON text, so key order counts. */
function jsonText(value: unknown): string {
  try {
    return JSON.stringify(value) ?? 'undefined';
  } catch {
    return String(value);
  }
}

function same(a: unknown, b: unknown): boolean {
  return jsonText(a) === jsonText(b);
}

function change(kind: SpecChangeKind, text: string): SpecChange {
  return { kind, icon: SPEC_CHANGE_ICONS[kind], text };
}

function graphOf(spec: Partial<WorkflowSpec> | undefined): WorkflowGraph {
  const graph = spec?.graph;
  return {
    nodes: Array.isArray(graph?.nodes) ? graph.nodes : [],
    connections: Array.isArray(graph?.connections) ? graph.connections : [],
  };
}

function connectionIdentity(c: GraphConnection): string {
  return jsonText([c.outputId, c.inputId, c.kind, c.label ?? null]);
}

function endpointName(graph: WorkflowGraph, endpointId: string): string {
  return findPort(graph, endpointId)?.node.name ?? endpointId;
}

function describeConnection(graph: WorkflowGraph, c: GraphConnection): string {
  const what = c.kind === 'tool-link' ? 'tool link' : 'handoff';
  return `${what} from "${endpointName(graph, c.outputId)}" to "${endpointName(graph, c.inputId)}"`;
}

function nodeChanges(before: WorkflowNode, after: WorkflowNode): SpecChange[] {
  const out: SpecChange[] = [];
  if (before.name !== after.name) out.push(change('changed', `Renamed node "${before.name}" to "${after.name}"`));
  if ((before.description ?? '') !== (after.description ?? '')) out.push(change('changed', `Changed description on "${after.name}"`));
  if (!same(before.ports, after.ports)) out.push(change('changed', `Changed ports on "${after.name}"`));
  const oldData = before.data ?? {};
  const newData = after.data ?? {};
  const keys = [...new Set([...Object.keys(oldData), ...Object.keys(newData)])];
  for (const key of keys) {
    if (!same(oldData[key], newData[key])) out.push(change('changed', `Changed ${dataKeyLabel(key)} on "${after.name}"`));
  }
  return out;
}

/**
 * The changes from `oldSpec` to `newSpec`, in this order: workflow-level changes, removed nodes, added and changed
 * nodes (in the new graph's order), removed and added connections, and one line for repositioned nodes. The
 * specs' `id`, `version` and `savedAt` are not compared.
 */
export function diffSpecs(oldSpec: Partial<WorkflowSpec>, newSpec: Partial<WorkflowSpec>): SpecChange[] {
  const out: SpecChange[] = [];
  if (oldSpec.name !== newSpec.name) {
    out.push(change('changed', `Renamed workflow from "${oldSpec.name ?? ''}" to "${newSpec.name ?? ''}"`));
  }
  if ((oldSpec.description ?? '') !== (newSpec.description ?? '')) out.push(change('changed', 'Changed workflow description'));
  if (!same(oldSpec.settings ?? {}, newSpec.settings ?? {})) out.push(change('changed', 'Changed workflow settings'));
  if (!same(oldSpec.subWorkflows ?? {}, newSpec.subWorkflows ?? {})) out.push(change('changed', 'Changed embedded workflow registry'));

  const oldGraph = graphOf(oldSpec);
  const newGraph = graphOf(newSpec);
  const oldNodes = new Map(oldGraph.nodes.map((n) => [n.id, n]));
  const newIds = new Set(newGraph.nodes.map((n) => n.id));
  for (const node of oldGraph.nodes) {
    if (!newIds.has(node.id)) out.push(change('removed', `Removed ${node.kind} "${node.name}"`));
  }
  let moved = 0;
  for (const node of newGraph.nodes) {
    const before = oldNodes.get(node.id);
    if (!before) {
      out.push(change('added', `Added ${node.kind} "${node.name}"`));
      continue;
    }
    out.push(...nodeChanges(before, node));
    if (!same(before.position, node.position)) moved += 1;
  }

  const oldConnections = new Set(oldGraph.connections.map(connectionIdentity));
  const newConnections = new Set(newGraph.connections.map(connectionIdentity));
  for (const c of oldGraph.connections) {
    if (!newConnections.has(connectionIdentity(c))) out.push(change('removed', `Removed ${describeConnection(oldGraph, c)}`));
  }
  for (const c of newGraph.connections) {
    if (!oldConnections.has(connectionIdentity(c))) out.push(change('added', `Added ${describeConnection(newGraph, c)}`));
  }
  if (moved > 0) out.push(change('moved', `Repositioned ${moved} node${moved === 1 ? '' : 's'}`));
  return out;
}

/** Whether two specs have no structural difference. */
export function specsEqual(a: Partial<WorkflowSpec>, b: Partial<WorkflowSpec>): boolean {
  return diffSpecs(a, b).length === 0;
}
