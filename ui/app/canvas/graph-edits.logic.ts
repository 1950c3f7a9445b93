/**
 * Graph edits as pure functions: each returns a new graph and leaves the given one untouched, keeping the
 * identity of every node and connection it does not change (history and the scene cache rely on that).
 */
import {
  CONNECTION_RULE_TEXTS,
  checkConnection,
  connectionsWithoutPorts,
  newConnectionId,
  type GraphConnection,
  type NodePosition,
  type WorkflowGraph,
  type WorkflowNode,
} from '../workflow';

/** The graph with the listed nodes moved; the same graph when nothing moves. */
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

/** The graph without the node and every connection touching its ports; the same graph when absent. */
export function removeNodeFrom(graph: WorkflowGraph, nodeId: string): WorkflowGraph {
  const node = graph.nodes.find((n) => n.id === nodeId);
  if (!node) return graph;
  return {
    nodes: graph.nodes.filter((n) => n !== node),
    connections: connectionsWithoutPorts(graph.connections, node.ports.map((p) => p.id)),
  };
}

/** Appends a connection under the store's silent rules; null when a rule refuses it. */
export function addConnectionTo(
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

export function removeConnectionsFrom(graph: WorkflowGraph, ids: ReadonlySet<string>): WorkflowGraph {
  const connections = graph.connections.filter((c) => !ids.has(c.id));
  return connections.length === graph.connections.length ? graph : { nodes: graph.nodes, connections };
}

export function insertInto(graph: WorkflowGraph, nodes: WorkflowNode[], connections: GraphConnection[]): WorkflowGraph {
  if (nodes.length === 0) return graph;
  return { nodes: [...graph.nodes, ...nodes], connections: [...graph.connections, ...connections] };
}

/** Outcome of moving a wire's end: the new graph, or the rule's text (null: nothing to change, no message). */
export type RetargetResult = { ok: true; graph: WorkflowGraph } | { ok: false; message: string | null };

/**
 * Moves connection `connectionId` to run from `outputId` to `inputId`. The new pair is checked first, so a refused
 * target leaves the old wire in place; an accepted one replaces it in a single graph change (one undo step).
 * A target that another connection already joins only removes the moved wire, as a duplicate is dropped.
 */
export function retargetConnection(
  graph: WorkflowGraph,
  connectionId: string,
  outputId: string,
  inputId: string,
  now: number = Date.now(),
): RetargetResult {
  const old = graph.connections.find((c) => c.id === connectionId);
  if (!old) return { ok: false, message: CONNECTION_RULE_TEXTS.missingPort };
  if (old.outputId === outputId && old.inputId === inputId) return { ok: false, message: null };
  const check = checkConnection(graph, outputId, inputId);
  if (!check.ok) return { ok: false, message: check.message };
  const rest = graph.connections.filter((c) => c !== old);
  if (rest.some((c) => c.outputId === outputId && c.inputId === inputId)) {
    return { ok: true, graph: { nodes: graph.nodes, connections: rest } };
  }
  const connection: GraphConnection = { id: newConnectionId(graph.connections, now), outputId, inputId, kind: check.kind };
  return { ok: true, graph: { nodes: graph.nodes, connections: [...rest, connection] } };
}
