/**
 * The pure part of the workflow store: tab order rules, graph edits, settings merges, the library order, the
 * spec built at save time and the sub-workflow closure. No Angular, no storage: the service calls these.
 */
import { checkConnection, connectionsWithoutPorts } from './connection-rules';
import { newConnectionId } from './ids';
import {
  UNTITLED_WORKFLOW_NAME,
  composeWorkflowSpec,
  type EmbeddedWorkflow,
  type GraphConnection,
  type NodePort,
  type NodePosition,
  type WorkflowGraph,
  type WorkflowNode,
  type WorkflowSettings,
  type WorkflowSpec,
} from './workflow.model';

/** One open document (an editor tab), held in memory only; only its saved spec is ever stored. */
export interface WorkflowDocument {
  docId: string;
  workflowId: string | null;
  name: string;
  description: string;
  graph: WorkflowGraph;
  settings: WorkflowSettings;
  subWorkflows?: Record<string, EmbeddedWorkflow>;
  dirty: boolean;
  readOnly?: boolean;
  proposeOnly?: boolean;
  preferEmbeddedWorkflows?: boolean;
}

/** The layout value "openWorkflows": the saved tabs to reopen at the next start. */
export interface OpenWorkflowsLayout {
  workflowIds: string[];
  activeWorkflowId: string | null;
}

export function isOpenWorkflowsLayout(value: unknown): value is OpenWorkflowsLayout {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return false;
  const v = value as Record<string, unknown>;
  return (
    Array.isArray(v['workflowIds']) &&
    v['workflowIds'].every((id) => typeof id === 'string') &&
    (v['activeWorkflowId'] === null || typeof v['activeWorkflowId'] === 'string')
  );
}

/**
 * Which document is active after `closedId` is closed: unchanged when another one was active; else the one to
 * its left, else the one that took its place; null when none is left (or the id is not open).
 */
export function activeAfterClose(docIds: readonly string[], activeId: string | null, closedId: string): string | null {
  const index = docIds.indexOf(closedId);
  if (index < 0) return activeId;
  const rest = docIds.filter((id) => id !== closedId);
  if (rest.length === 0) return null;
  if (activeId !== closedId) return activeId;
  return rest[index - 1] ?? rest[index];
}

/** The list with one entry moved from `from` to `to`; null when either index is out of range or both are equal. */
export function reorderList<T>(list: readonly T[], from: number, to: number): T[] | null {
  const valid = (i: number) => Number.isInteger(i) && i >= 0 && i < list.length;
  if (!valid(from) || !valid(to) || from === to) return null;
  const next = [...list];
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved);
  return next;
}

/** The settings merged with `partial`, every key whose value is undefined, null or 0 removed. */
export function mergeSettings(settings: WorkflowSettings, partial: Partial<WorkflowSettings>): WorkflowSettings {
  const merged: Record<string, unknown> = { ...settings, ...partial };
  for (const [key, value] of Object.entries(merged)) {
    if (value === undefined || value === null || value === 0) delete merged[key];
  }
  return merged as WorkflowSettings;
}

/** Newest `savedAt` first, by the text order of the timestamps; the sort is stable for equal times. */
export function sortLibrary(specs: readonly WorkflowSpec[]): WorkflowSpec[] {
  return [...specs].sort((a, b) => (a.savedAt < b.savedAt ? 1 : a.savedAt > b.savedAt ? -1 : 0));
}

/** The library with `spec` at the front and any older entry of the same id removed. */
export function putFirst(library: readonly WorkflowSpec[], spec: WorkflowSpec): WorkflowSpec[] {
  return [spec, ...library.filter((s) => s.id !== spec.id)];
}

/** Whether saving asks for a name first: never saved, and the name is blank or the untitled name. */
export function needsName(doc: Pick<WorkflowDocument, 'workflowId' | 'name'>): boolean {
  const name = doc.name.trim();
  return doc.workflowId === null && (name === '' || name === UNTITLED_WORKFLOW_NAME);
}

/** The layout to store for these documents: the plain saved tabs, and the active one when it is one of them. */
export function openWorkflowsLayout(docs: readonly WorkflowDocument[], activeDocId: string | null): OpenWorkflowsLayout {
  const plain = docs.filter((d) => d.workflowId !== null && !d.readOnly && !d.proposeOnly);
  const active = plain.find((d) => d.docId === activeDocId);
  return { workflowIds: plain.map((d) => d.workflowId as string), activeWorkflowId: active?.workflowId ?? null };
}

/** The document's content as a spec (before the closure): name trimmed or kept as typed. */
export function specOfDocument(
  doc: Pick<WorkflowDocument, 'name' | 'description' | 'graph' | 'settings'>,
  id: string,
  savedAt: string,
  options: { trimName: boolean },
): WorkflowSpec {
  const name = options.trimName ? doc.name.trim() || UNTITLED_WORKFLOW_NAME : doc.name;
  const description = doc.description.trim();
  return composeWorkflowSpec({
    id,
    name,
    description: description === '' ? undefined : description,
    graph: structuredClone(doc.graph),
    settings: Object.keys(doc.settings).length > 0 ? structuredClone(doc.settings) : undefined,
    savedAt,
  });
}

function calledWorkflowIds(graph: WorkflowGraph): string[] {
  const ids: string[] = [];
  for (const node of graph.nodes) {
    if (node.kind !== 'execute-workflow') continue;
    const id = node.data['workflowId'];
    if (typeof id === 'string' && id.trim() !== '') ids.push(id.trim());
  }
  return ids;
}

/**
 * The spec with `subWorkflows` set to the flat closure of every workflow it calls (through "execute-workflow"
 * nodes, transitively, each id once). `preferEmbedded` takes the known snapshots before the library (restores
 * and run snapshots); otherwise the newest saved library version wins. An id found nowhere is skipped.
 */
export function withEmbeddedClosure(
  spec: WorkflowSpec,
  library: readonly WorkflowSpec[],
  known: Readonly<Record<string, EmbeddedWorkflow>> | undefined,
  preferEmbedded: boolean,
): WorkflowSpec {
  const result: Record<string, EmbeddedWorkflow> = {};
  const visited = new Set<string>();
  const knownMap = known ?? {};
  const byId = new Map(library.map((s) => [s.id, s] as const));

  const visit = (id: string, scope: Readonly<Record<string, EmbeddedWorkflow>>): void => {
    if (visited.has(id)) return;
    visited.add(id);
    const fromLibrary = byId.get(id);
    const snapshot = scope[id] ?? knownMap[id];
    let chosen: EmbeddedWorkflow | WorkflowSpec | undefined;
    if (id === spec.id) chosen = spec;
    else if (preferEmbedded) chosen = snapshot ?? fromLibrary;
    else chosen = fromLibrary ?? snapshot;
    if (!chosen) return;
    result[id] = {
      id,
      name: chosen.name,
      ...(chosen.description !== undefined ? { description: chosen.description } : {}),
      graph: structuredClone(chosen.graph),
      ...(chosen.settings !== undefined ? { settings: structuredClone(chosen.settings) } : {}),
    };
    const ownSubs = (chosen as WorkflowSpec).subWorkflows;
    const nextScope = ownSubs !== undefined ? ownSubs : scope;
    for (const next of calledWorkflowIds(chosen.graph)) visit(next, nextScope);
  };

  for (const id of calledWorkflowIds(spec.graph)) visit(id, knownMap);
  const out: WorkflowSpec = { ...spec };
  delete out.subWorkflows;
  if (Object.keys(result).length > 0) out.subWorkflows = result;
  return out;
}

// Graph edits. Each returns the same graph object when nothing changes, so the store can tell a no-op apart.

export function moveNodesIn(graph: WorkflowGraph, positions: ReadonlyMap<string, NodePosition>): WorkflowGraph {
  if (positions.size === 0) return graph;
  let changed = false;
  const nodes = graph.nodes.map((n) => {
    const p = positions.get(n.id);
    if (!p || (p.x === n.position.x && p.y === n.position.y)) return n;
    changed = true;
    return { ...n, position: { x: p.x, y: p.y } };
  });
  return changed ? { nodes, connections: graph.connections } : graph;
}

export function removeNodeIn(graph: WorkflowGraph, nodeId: string): WorkflowGraph {
  const node = graph.nodes.find((n) => n.id === nodeId);
  if (!node) return graph;
  return {
    nodes: graph.nodes.filter((n) => n !== node),
    connections: connectionsWithoutPorts(
      graph.connections,
      node.ports.map((p) => p.id),
    ),
  };
}

/** Replaces one node through `change`; the same graph when the node is not there. */
function mapNode(graph: WorkflowGraph, nodeId: string, change: (node: WorkflowNode) => WorkflowNode): WorkflowGraph {
  const index = graph.nodes.findIndex((n) => n.id === nodeId);
  if (index < 0) return graph;
  const nodes = [...graph.nodes];
  nodes[index] = change(nodes[index]);
  return { nodes, connections: graph.connections };
}

export function updateNodeIn(graph: WorkflowGraph, nodeId: string, partial: Partial<WorkflowNode>): WorkflowGraph {
  return mapNode(graph, nodeId, (n) => ({ ...n, ...partial, id: n.id }));
}

/** Shallow merge into the node's data; a key patched with `undefined` is removed, so no empty key is saved. */
export function updateNodeDataIn(graph: WorkflowGraph, nodeId: string, partial: Record<string, unknown>): WorkflowGraph {
  return mapNode(graph, nodeId, (n) => {
    const data: Record<string, unknown> = { ...n.data, ...partial };
    for (const [key, value] of Object.entries(partial)) if (value === undefined) delete data[key];
    return { ...n, data };
  });
}

/** Replaces a node's ports and drops every connection of a port that is gone. */
export function updateNodePortsIn(graph: WorkflowGraph, nodeId: string, ports: NodePort[]): WorkflowGraph {
  const node = graph.nodes.find((n) => n.id === nodeId);
  if (!node) return graph;
  const kept = new Set(ports.map((p) => p.id));
  const removed = node.ports.filter((p) => !kept.has(p.id)).map((p) => p.id);
  const next = mapNode(graph, nodeId, (n) => ({ ...n, ports: [...ports] }));
  return { nodes: next.nodes, connections: connectionsWithoutPorts(graph.connections, removed) };
}

/** Appends a connection under the store's silent rules (duplicates dropped); null when a rule refuses it. */
export function addConnectionIn(
  graph: WorkflowGraph,
  outputId: string,
  inputId: string,
  now: number = Date.now(),
): { graph: WorkflowGraph; connection: GraphConnection } | null {
  const check = checkConnection(graph, outputId, inputId, { rejectDuplicates: true });
  if (!check.ok) return null;
  const connection: GraphConnection = { id: newConnectionId(graph.connections, now), outputId, inputId, kind: check.kind };
  return { graph: { nodes: graph.nodes, connections: [...graph.connections, connection] }, connection };
}

export function removeConnectionIn(graph: WorkflowGraph, connectionId: string): WorkflowGraph {
  const connections = graph.connections.filter((c) => c.id !== connectionId);
  return connections.length === graph.connections.length ? graph : { nodes: graph.nodes, connections };
}

export function insertNodesIn(graph: WorkflowGraph, nodes: WorkflowNode[], connections: GraphConnection[]): WorkflowGraph {
  if (nodes.length === 0) return graph;
  return { nodes: [...graph.nodes, ...nodes], connections: [...graph.connections, ...connections] };
}

/** Accepts the position map as a Map or a plain record. */
export function positionMap(
  positions: ReadonlyMap<string, NodePosition> | Readonly<Record<string, NodePosition>>,
): ReadonlyMap<string, NodePosition> {
  return positions instanceof Map ? positions : new Map(Object.entries(positions));
}
