/** What the full view shows about the selected node: its neighbours by connection, and its data as JSON. */
import type { WorkflowGraph, WorkflowNode } from '../workflow/logic';

export interface Neighbour {
  node: WorkflowNode;
  icon: string;
}

function connectionIcon(kind: string | undefined): string {
  if (kind === 'tool-link') return 'ti ti-tool';
  if (kind === 'handoff') return 'ti ti-arrow-right';
  return 'ti ti-arrow-narrow-right';
}

/**
 * The nodes at the other end of the node's connections: inputs where a connection ends on one of its ports,
 * outputs where one starts there. A connection back to the node itself is left out.
 */
export function wiringOf(graph: WorkflowGraph, node: WorkflowNode): { inputs: Neighbour[]; outputs: Neighbour[] } {
  const own = new Set(node.ports.map((p) => p.id));
  const ownerOfPort = new Map<string, WorkflowNode>();
  for (const n of graph.nodes) for (const p of n.ports) ownerOfPort.set(p.id, n);
  const inputs: Neighbour[] = [];
  const outputs: Neighbour[] = [];
  for (const c of graph.connections) {
    const kind: string | undefined = c.kind;
    if (own.has(c.inputId)) {
      const other = ownerOfPort.get(c.outputId);
      if (other && other.id !== node.id) inputs.push({ node: other, icon: connectionIcon(kind) });
    }
    if (own.has(c.outputId)) {
      const other = ownerOfPort.get(c.inputId);
      if (other && other.id !== node.id) outputs.push({ node: other, icon: connectionIcon(kind) });
    }
  }
  return { inputs, outputs };
}

export const UNSERIALIZABLE_DATA = "/* This node's data could not be serialized. */";

/** The node's data as JSON indented by two spaces (an empty object when absent). */
export function rawNodeData(node: Pick<WorkflowNode, 'data'>): string {
  try {
    return JSON.stringify(node.data ?? {}, null, 2) ?? UNSERIALIZABLE_DATA;
  } catch {
    return UNSERIALIZABLE_DATA;
  }
}

/** The dialog's subtitle. */
export function dialogSubtitle(selectedCount: number, node: WorkflowNode | null, kindLabel: string): string {
  if (selectedCount > 1) return `${selectedCount} nodes selected`;
  if (node) return `${node.name} · ${kindLabel}`;
  return 'Workflow settings';
}
