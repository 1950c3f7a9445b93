/**
 * Graph edits as pure functions: each returns a new graph and leaves the given one untouched, keeping the
 * identity of every node and connection it does not change (history and the scene cache rely on that).
 */
import { CONNECTION_RULE_TEXTS, checkConnection, newConnectionId, type GraphConnection, type WorkflowGraph } from '../workflow/logic';

// The store's own edits, under the names the canvas uses.
export {
  addConnectionIn as addConnectionTo,
  insertNodesIn as insertInto,
  moveNodesIn,
  removeNodeIn as removeNodeFrom,
} from '../workflow/logic';

export function removeConnectionsFrom(graph: WorkflowGraph, ids: ReadonlySet<string>): WorkflowGraph {
  const connections = graph.connections.filter((c) => !ids.has(c.id));
  return connections.length === graph.connections.length ? graph : { nodes: graph.nodes, connections };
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
