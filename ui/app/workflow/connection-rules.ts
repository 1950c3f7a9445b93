/**
 * The rules every new connection passes, in the order they are tested. The canvas shows the first failing rule's
 * text under the title "Connection rejected"; the store applies the same rules silently.
 */
import {
  type ConnectionKind,
  type GraphConnection,
  type WorkflowGraph,
  connectionKindFor,
  endpointSideOf,
  findPort,
  portIdOf,
  portSide,
  rolesCompatible,
  toolLinkError,
} from './workflow.model';

/** Title of the warning toast that shows a refused connection. */
export const CONNECTION_REJECTED_TITLE = 'Connection rejected';

/** The rejection texts of the connection rules. */
export const CONNECTION_RULE_TEXTS = {
  missingPort: 'One of the ports no longer exists.',
  selfConnection: 'A node cannot connect to itself.',
  toolsOnly: 'Tools ports only connect to other tools ports.',
  handoffDirection: 'Handoffs flow from a Result port into a Task port.',
  dataToolLink: 'Data nodes cannot be attached to an agent as a tool.',
} as const;

/** Result of `checkConnection`: the kind of an accepted connection, or the reason (null for a silent drop). */
export type ConnectionCheck = { ok: true; kind: ConnectionKind } | { ok: false; message: string | null };

/** Options of `checkConnection`. */
export interface ConnectionCheckOptions {
  /** Rule 5: drop a connection whose endpoints an existing one already joins (the store does, the canvas not). */
  rejectDuplicates?: boolean;
}

/**
 * Tests the connection rules for output endpoint → input endpoint:
 * 1. both resolve to a port; 2. different nodes; 3. compatible roles; 4. no data step as a tool;
 * 5. (store only) no duplicate, dropped without a message.
 */
export function checkConnection(
  graph: WorkflowGraph,
  outputId: string,
  inputId: string,
  options: ConnectionCheckOptions = {},
): ConnectionCheck {
  const from = findPort(graph, outputId);
  const to = findPort(graph, inputId);
  if (!from || !to) return { ok: false, message: CONNECTION_RULE_TEXTS.missingPort };
  if (from.node.id === to.node.id) return { ok: false, message: CONNECTION_RULE_TEXTS.selfConnection };
  if (!rolesCompatible(from.port.role, to.port.role)) {
    const toolsInvolved = from.port.role === 'tools' || to.port.role === 'tools';
    return {
      ok: false,
      message: toolsInvolved ? CONNECTION_RULE_TEXTS.toolsOnly : CONNECTION_RULE_TEXTS.handoffDirection,
    };
  }
  const toolError = toolLinkError({ node: from.node, role: from.port.role }, { node: to.node, role: to.port.role });
  if (toolError) return { ok: false, message: toolError };
  if (options.rejectDuplicates && graph.connections.some((c) => c.outputId === outputId && c.inputId === inputId)) {
    return { ok: false, message: null };
  }
  return { ok: true, kind: connectionKindFor(from.port.role, to.port.role) };
}

/**
 * Orders the two endpoints of a drag: the one ending "-out" sends, the one ending "-in" receives. Two endpoints
 * of the same side (or without a suffix) make no connection: null.
 */
export function orderEndpoints(first: string, second: string): { outputId: string; inputId: string } | null {
  const a = endpointSideOf(first);
  const b = endpointSideOf(second);
  if (a === 'out' && b === 'in') return { outputId: first, inputId: second };
  if (a === 'in' && b === 'out') return { outputId: second, inputId: first };
  return null;
}

/** The connections that name none of the given port ids on either end (after removing the endpoint suffix). */
export function connectionsWithoutPorts(connections: readonly GraphConnection[], removedPortIds: Iterable<string>): GraphConnection[] {
  const removed = new Set(removedPortIds);
  return connections.filter((c) => !removed.has(portIdOf(c.outputId)) && !removed.has(portIdOf(c.inputId)));
}

/** Data fields that name one of the node's own "message-out" ports. */
export const PORT_REFERENCE_FIELDS = ['errorPortId', 'failedPortId', 'unsurePortId'] as const;

/**
 * Every way a graph breaks the graph rules, as sentences: repeated node, port or connection ids; connections
 * whose endpoints do not resolve, sit on the wrong side, break a connection rule, carry the wrong kind or repeat
 * another; and port references in node data that do not name one of the node's own "message-out" ports.
 * An empty list means the graph is sound.
 */
export function graphProblems(graph: WorkflowGraph): string[] {
  const problems: string[] = [];
  const seen = (kind: string, ids: string[]): void => {
    const set = new Set<string>();
    for (const id of ids) {
      if (set.has(id)) problems.push(`The ${kind} id "${id}" is used more than once.`);
      set.add(id);
    }
  };
  seen(
    'node',
    graph.nodes.map((n) => n.id),
  );
  seen(
    'port',
    graph.nodes.flatMap((n) => n.ports.map((p) => p.id)),
  );
  seen(
    'connection',
    graph.connections.map((c) => c.id),
  );
  const pairs = new Set<string>();
  for (const c of graph.connections) {
    const pair = `${c.outputId}\u0000${c.inputId}`;
    if (pairs.has(pair)) problems.push(`Connection "${c.id}" repeats another connection.`);
    pairs.add(pair);
    const from = findPort(graph, c.outputId);
    const to = findPort(graph, c.inputId);
    if (from && portSide(from.node, from.port) !== 'out') problems.push(`Connection "${c.id}" leaves from a receiving port.`);
    if (to && portSide(to.node, to.port) !== 'in') problems.push(`Connection "${c.id}" arrives at a sending port.`);
    if (endpointSideOf(c.outputId) !== 'out' || endpointSideOf(c.inputId) !== 'in') {
      problems.push(`Connection "${c.id}" does not run from an "-out" endpoint to an "-in" endpoint.`);
    }
    const check = checkConnection(graph, c.outputId, c.inputId);
    if (!check.ok) problems.push(`Connection "${c.id}": ${check.message}`);
    else if (check.kind !== c.kind) problems.push(`Connection "${c.id}" should be a ${check.kind}, not a ${c.kind}.`);
  }
  for (const node of graph.nodes) {
    for (const field of PORT_REFERENCE_FIELDS) {
      const ref = node.data[field];
      if (ref === undefined) continue;
      const own = node.ports.find((p) => p.id === ref);
      if (!own || own.role !== 'message-out') {
        problems.push(`Node "${node.id}" names ${JSON.stringify(ref)} as its ${field}, which is not one of its own out ports.`);
      }
    }
  }
  return problems;
}
