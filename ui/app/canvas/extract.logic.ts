/**
 * Extract to sub-workflow: the selected steps (with the tools their agents use) move into a new workflow that
 * starts with a manual trigger; in the parent one Execute Workflow node takes their place on the same hand-offs.
 */
import {
  createNode,
  findCatalogEntry,
  portIdOf,
  type EmbeddedWorkflow,
  type GraphConnection,
  type NodePort,
  type WorkflowGraph,
  type WorkflowNode,
  type WorkflowSpec,
} from '../workflow/logic';
import { nodeHeight, NODE_WIDTH } from './scene';

export const EXTRACT_TEXTS = {
  empty: 'Select at least one node to extract.',
  trigger: 'Triggers cannot be extracted. Select the workflow steps after the trigger.',
  errorHandler: 'Error Handler nodes cannot be extracted. They belong to the parent workflow.',
  onlyTools: 'The selection needs at least one executable node, not only tools.',
  multipleIncoming: 'The selection has multiple incoming handoffs. Extract a flow with at most one input boundary.',
  multipleOutgoing: 'The selection has multiple outgoing handoffs. Extract a flow with at most one output boundary.',
  entry: 'The selection needs one unambiguous entry port for the child trigger.',
  terminal: 'The selection needs one unambiguous terminal node.',
  unreachable: 'Every extracted step must be reachable from the child entry.',
  noTerminalPath: 'Every extracted step must lead to the child terminal.',
  executePorts: 'The Execute Workflow catalog entry is missing its Task or Result port.',
  triggerPort: 'The Manual Trigger catalog entry is missing its Start port.',
} as const;

const TRIGGER_KINDS = new Set(['manual-trigger', 'schedule-trigger', 'webhook-trigger', 'portal-trigger']);

export interface ExtractOptions {
  workflowId: string;
  workflowName: string;
  savedAt: string;
  subWorkflows?: Record<string, EmbeddedWorkflow>;
}

export interface ExtractValue {
  childSpec: WorkflowSpec;
  parentGraph: WorkflowGraph;
  replacementNode: WorkflowNode;
  movedNodeIds: string[];
  clonedToolIds: string[];
}

export type ExtractResult = { ok: true; value: ExtractValue } | { ok: false; error: string };

const fail = (error: string): ExtractResult => ({ ok: false, error });

export function extractSubWorkflow(
  graph: WorkflowGraph,
  selectedIds: Iterable<string>,
  options: ExtractOptions,
  now: number = Date.now(),
): ExtractResult {
  const wanted = new Set(selectedIds);
  const selected = graph.nodes.filter((n) => wanted.has(n.id));
  if (selected.length === 0) return fail(EXTRACT_TEXTS.empty);
  if (selected.some((n) => TRIGGER_KINDS.has(n.kind))) return fail(EXTRACT_TEXTS.trigger);
  if (selected.some((n) => n.kind === 'error-handler')) return fail(EXTRACT_TEXTS.errorHandler);

  const owner = new Map<string, { node: WorkflowNode; port: NodePort }>();
  for (const node of graph.nodes) for (const port of node.ports) if (!owner.has(port.id)) owner.set(port.id, { node, port });
  const ends = (c: GraphConnection) => ({ from: owner.get(portIdOf(c.outputId)), to: owner.get(portIdOf(c.inputId)) });

  const set = new Set(selected.map((n) => n.id));
  for (const c of graph.connections) {
    if (c.kind !== 'tool-link') continue;
    const { from, to } = ends(c);
    if (!from || !to) continue;
    if (from.node.category === 'tool' && selected.includes(to.node) && to.node.category === 'agent') set.add(from.node.id);
    if (to.node.category === 'tool' && selected.includes(from.node) && from.node.category === 'agent') set.add(to.node.id);
  }
  const members = graph.nodes.filter((n) => set.has(n.id));
  const executable = members.filter((n) => n.category !== 'tool');
  if (executable.length === 0) return fail(EXTRACT_TEXTS.onlyTools);

  const internal: GraphConnection[] = [];
  const incoming: GraphConnection[] = [];
  const outgoing: GraphConnection[] = [];
  for (const c of graph.connections) {
    if (c.kind !== 'handoff') continue;
    const { from, to } = ends(c);
    if (!from || !to) continue;
    const fromIn = set.has(from.node.id);
    const toIn = set.has(to.node.id);
    if (fromIn && toIn) internal.push(c);
    else if (toIn) incoming.push(c);
    else if (fromIn) outgoing.push(c);
  }
  if (incoming.length > 1) return fail(EXTRACT_TEXTS.multipleIncoming);
  if (outgoing.length > 1) return fail(EXTRACT_TEXTS.multipleOutgoing);

  const receivesInternal = new Set(internal.map((c) => ends(c).to!.node.id));
  const sendsInternal = new Set(internal.map((c) => ends(c).from!.node.id));
  const portsFedInternally = new Set(internal.map((c) => portIdOf(c.inputId)));

  let entry: { node: WorkflowNode; port: NodePort } | undefined;
  if (incoming.length === 1) {
    const target = ends(incoming[0]!).to!;
    if (target.port.role === 'message-in' && !receivesInternal.has(target.node.id)) entry = target;
  } else {
    const open = executable.flatMap((node) =>
      node.ports.filter((p) => p.role === 'message-in' && !portsFedInternally.has(p.id)).map((port) => ({ node, port })),
    );
    if (open.length === 1) entry = open[0];
  }
  if (!entry) return fail(EXTRACT_TEXTS.entry);

  let terminal: WorkflowNode | undefined;
  if (outgoing.length === 1) {
    const source = ends(outgoing[0]!).from!;
    if (source.port.role === 'message-out' && !sendsInternal.has(source.node.id)) terminal = source.node;
  } else {
    const open = executable.filter((n) => !sendsInternal.has(n.id));
    if (open.length === 1) terminal = open[0];
  }
  if (!terminal) return fail(EXTRACT_TEXTS.terminal);

  const walk = (start: string, forward: boolean): Set<string> => {
    const seen = new Set([start]);
    const queue = [start];
    while (queue.length > 0) {
      const at = queue.shift()!;
      for (const c of internal) {
        const { from, to } = ends(c);
        const [a, b] = forward ? [from!.node.id, to!.node.id] : [to!.node.id, from!.node.id];
        if (a === at && !seen.has(b)) {
          seen.add(b);
          queue.push(b);
        }
      }
    }
    return seen;
  };
  const forward = walk(entry.node.id, true);
  if (executable.some((n) => !forward.has(n.id))) return fail(EXTRACT_TEXTS.unreachable);
  const backward = walk(terminal.id, false);
  if (executable.some((n) => !backward.has(n.id))) return fail(EXTRACT_TEXTS.noTerminalPath);

  // A tool also lent to an agent outside the set stays in the parent and is copied into the child.
  const cloned = new Set<string>();
  for (const c of graph.connections) {
    if (c.kind !== 'tool-link') continue;
    const { from, to } = ends(c);
    if (!from || !to) continue;
    for (const [tool, other] of [
      [from.node, to.node],
      [to.node, from.node],
    ] as const) {
      if (tool.category === 'tool' && set.has(tool.id) && !set.has(other.id)) cloned.add(tool.id);
    }
  }
  const movedNodeIds = members.filter((n) => !cloned.has(n.id)).map((n) => n.id);
  const moved = new Set(movedNodeIds);

  const executeEntry = findCatalogEntry('flow-execute-workflow');
  const triggerEntry = findCatalogEntry('trigger-manual');
  if (!executeEntry) return fail(EXTRACT_TEXTS.executePorts);
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const n of selected) {
    minX = Math.min(minX, n.position.x);
    minY = Math.min(minY, n.position.y);
    maxX = Math.max(maxX, n.position.x + NODE_WIDTH);
    maxY = Math.max(maxY, n.position.y + nodeHeight(n.ports.length));
  }
  const replacement = createNode(executeEntry, { x: (minX + maxX) / 2 - 110, y: (minY + maxY) / 2 - 47 }, now);
  replacement.name = options.workflowName;
  replacement.data = { ...replacement.data, workflowId: options.workflowId, workflowName: options.workflowName };
  const task = replacement.ports.find((p) => p.role === 'message-in' && p.name === 'Task');
  const result = replacement.ports.find((p) => p.role === 'message-out' && p.name === 'Result');
  if (!task || !result) return fail(EXTRACT_TEXTS.executePorts);

  if (!triggerEntry) return fail(EXTRACT_TEXTS.triggerPort);
  const trigger = createNode(triggerEntry, { x: entry.node.position.x - 300, y: entry.node.position.y }, now);
  const start = trigger.ports.find((p) => p.role === 'message-out' && p.name === 'Start');
  if (!start) return fail(EXTRACT_TEXTS.triggerPort);

  const childConnections = graph.connections
    .filter((c) => {
      const { from, to } = ends(c);
      return !!from && !!to && set.has(from.node.id) && set.has(to.node.id);
    })
    .map((c) => structuredClone(c));
  const takenConnIds = new Set(childConnections.map((c) => c.id));
  let n = childConnections.length;
  while (takenConnIds.has(`conn-child-entry-${n}`)) n += 1;
  childConnections.push({ id: `conn-child-entry-${n}`, outputId: `${start.id}-out`, inputId: `${entry.port.id}-in`, kind: 'handoff' });
  const childGraph: WorkflowGraph = { nodes: [trigger, ...structuredClone(members)], connections: childConnections };

  const parentConnections: GraphConnection[] = [];
  for (const c of graph.connections) {
    const { from, to } = ends(c);
    const touchesMoved = (!!from && moved.has(from.node.id)) || (!!to && moved.has(to.node.id));
    if (!touchesMoved) parentConnections.push(c);
  }
  if (incoming[0]) parentConnections.push({ ...incoming[0], inputId: `${task.id}-in` });
  if (outgoing[0]) parentConnections.push({ ...outgoing[0], outputId: `${result.id}-out` });
  // Nodes that stay are kept as they are: graphs are never mutated, so sharing them with the old graph is safe.
  const parentGraph: WorkflowGraph = {
    nodes: [...graph.nodes.filter((nd) => !moved.has(nd.id)), replacement],
    connections: parentConnections,
  };

  const childSpec: WorkflowSpec = {
    version: 1,
    id: options.workflowId,
    name: options.workflowName,
    graph: childGraph,
    subWorkflows: structuredClone(options.subWorkflows ?? {}),
    savedAt: options.savedAt,
  };
  return { ok: true, value: { childSpec, parentGraph, replacementNode: replacement, movedNodeIds, clonedToolIds: [...cloned] } };
}
