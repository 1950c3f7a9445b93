/**
 * Copy and paste of nodes with the connections among them. Pasted ids come from the shared id counter and are
 * checked against the target document, so repeated pastes (even within one millisecond) never repeat an id.
 */
import {
  PORT_REFERENCE_FIELDS,
  newConnectionId,
  newNodeId,
  newPortId,
  portIdOf,
  type GraphConnection,
  type WorkflowGraph,
  type WorkflowNode,
} from '../workflow/logic';

export const PASTE_OFFSET = 24;

export interface ClipboardBuffer {
  nodes: WorkflowNode[];
  connections: GraphConnection[];
}

/** Deep copies of the selected nodes and of the connections whose both ends belong to them; null for none. */
export function copySelection(graph: WorkflowGraph, selected: ReadonlySet<string>): ClipboardBuffer | null {
  const nodes = graph.nodes.filter((n) => selected.has(n.id));
  if (nodes.length === 0) return null;
  const ports = new Set(nodes.flatMap((n) => n.ports.map((p) => p.id)));
  const connections = graph.connections.filter((c) => ports.has(portIdOf(c.outputId)) && ports.has(portIdOf(c.inputId)));
  return structuredClone({ nodes, connections });
}

function takenIds(graph: WorkflowGraph): Set<string> {
  const ids = new Set<string>();
  for (const n of graph.nodes) {
    ids.add(n.id);
    for (const p of n.ports) ids.add(p.id);
  }
  return ids;
}

/**
 * Copies of the buffer for the `pasteCount`-th paste into `target`: shifted by 24 × pasteCount, with new node,
 * port and connection ids unique in the target, port references in node data rewritten to the new ports, and
 * connections whose ports are not both in the buffer dropped.
 */
export function pasteBuffer(buffer: ClipboardBuffer, target: WorkflowGraph, pasteCount: number, now: number = Date.now()): ClipboardBuffer {
  const taken = takenIds(target);
  const fresh = (make: () => string): string => {
    let id = make();
    for (let guard = 0; taken.has(id) && guard < 1000; guard++) id = make();
    taken.add(id);
    return id;
  };
  const offset = PASTE_OFFSET * pasteCount;
  const portMap = new Map<string, string>();
  const nodes = buffer.nodes.map((source) => {
    const node = structuredClone(source);
    const id = fresh(() => newNodeId(now));
    const renamed = new Map<string, string>();
    node.ports = source.ports.map((p, j) => {
      const preferred = `${id}-p${j}`;
      const portId = taken.has(preferred) ? fresh(() => newPortId(id, j, now)) : fresh(() => preferred);
      renamed.set(p.id, portId);
      portMap.set(p.id, portId);
      return { id: portId, name: p.name, role: p.role };
    });
    node.id = id;
    node.position = { x: source.position.x + offset, y: source.position.y + offset };
    for (const field of PORT_REFERENCE_FIELDS) {
      const ref = node.data[field];
      if (typeof ref === 'string' && renamed.has(ref)) node.data[field] = renamed.get(ref);
    }
    const criteria = node.data['routeCriteria'];
    if (criteria && typeof criteria === 'object' && !Array.isArray(criteria)) {
      node.data['routeCriteria'] = Object.fromEntries(
        Object.entries(criteria as Record<string, unknown>).map(([key, value]) => [renamed.get(key) ?? key, value]),
      );
    }
    return node;
  });
  const existing: Pick<GraphConnection, 'id'>[] = [...target.connections];
  const connections: GraphConnection[] = [];
  for (const c of buffer.connections) {
    const out = portMap.get(portIdOf(c.outputId));
    const inp = portMap.get(portIdOf(c.inputId));
    if (!out || !inp) continue;
    const copy: GraphConnection = {
      ...structuredClone(c),
      id: newConnectionId(existing, now),
      outputId: `${out}-out`,
      inputId: `${inp}-in`,
    };
    existing.push(copy);
    connections.push(copy);
  }
  return { nodes, connections };
}
