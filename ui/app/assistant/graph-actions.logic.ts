/**
 * The pure half of the assistant's canvas edits: where new nodes go, which ports a connection uses, the branch
 * ports a router, parallel or aggregator grows on demand, and how a plan's operations map to studio actions.
 */
import { rolesCompatible, type NodePort, type NodePosition, type PortRole, type WorkflowGraph, type WorkflowNode } from '../workflow/logic';

/** Grid of new nodes: columns of four rows to the right of what is on the canvas. */
export const PLACEMENT_COLUMN_WIDTH = 280;
export const PLACEMENT_ROW_HEIGHT = 180;
export const PLACEMENT_ROWS = 4;
export const PLACEMENT_MARGIN = 80;

/** Where the next added node goes; `begin` resets it from the graph at the start of a turn or playback. */
export class PlacementGrid {
  private baseX = PLACEMENT_MARGIN;
  private baseY = PLACEMENT_MARGIN;
  private counter = 0;

  begin(graph: WorkflowGraph): void {
    this.baseX = graph.nodes.reduce((x, n) => Math.max(x, n.position.x + PLACEMENT_COLUMN_WIDTH), PLACEMENT_MARGIN);
    this.baseY = PLACEMENT_MARGIN;
    this.counter = 0;
  }

  next(): NodePosition {
    const column = Math.floor(this.counter / PLACEMENT_ROWS);
    const row = this.counter % PLACEMENT_ROWS;
    this.counter += 1;
    return { x: this.baseX + column * PLACEMENT_COLUMN_WIDTH, y: this.baseY + row * PLACEMENT_ROW_HEIGHT };
  }
}

export type PortSide = 'source' | 'target';

/** Every endpoint id that a connection already uses. */
export function usedEndpoints(graph: WorkflowGraph): Set<string> {
  const used = new Set<string>();
  for (const c of graph.connections) {
    used.add(c.outputId);
    used.add(c.inputId);
  }
  return used;
}

const endpointOf = (port: NodePort, side: PortSide) => port.id + (side === 'source' ? '-out' : '-in');

/**
 * A port of that role: with a name, the first whose name matches ignoring case; without one, the first whose
 * endpoint is still free, else the first of the role.
 */
export function pickPort(node: WorkflowNode, role: PortRole, side: PortSide, used: ReadonlySet<string>, name?: string): NodePort | null {
  const ofRole = node.ports.filter((p) => p.role === role);
  if (name !== undefined) {
    const wanted = name.toLowerCase();
    return ofRole.find((p) => p.name.toLowerCase() === wanted) ?? null;
  }
  return ofRole.find((p) => !used.has(endpointOf(p, side))) ?? ofRole[0] ?? null;
}

/** The output and input endpoint ids for a connection between two nodes, or null when no pair fits. */
export function resolvePortPair(
  graph: WorkflowGraph,
  source: WorkflowNode,
  target: WorkflowNode,
  sourcePort?: string,
  targetPort?: string,
): { outputId: string; inputId: string } | null {
  const used = usedEndpoints(graph);
  const toolSide = source.category === 'tool' || target.category === 'tool';
  const sourceRole: PortRole = toolSide ? 'tools' : 'message-out';
  const targetRole: PortRole = toolSide ? 'tools' : 'message-in';
  const out = pickPort(source, sourceRole, 'source', used, sourcePort);
  const into = pickPort(target, targetRole, 'target', used, targetPort);
  if (!out || !into || !rolesCompatible(out.role, into.role)) return null;
  return { outputId: endpointOf(out, 'source'), inputId: endpointOf(into, 'target') };
}

/**
 * The named branch port to add to a router or parallel (source side) or an aggregator (target side), or null
 * when the node takes no such port or already has one of that name.
 */
export function branchPortFor(node: WorkflowNode, side: PortSide, name: string | undefined, now: number): NodePort | null {
  if (name === undefined) return null;
  const grows = side === 'source' ? node.kind === 'router' || node.kind === 'parallel' : node.kind === 'aggregator';
  if (!grows) return null;
  const wanted = name.toLowerCase();
  if (node.ports.some((p) => p.name.toLowerCase() === wanted)) return null;
  return { id: `${node.id}-p${now.toString(36)}`, name, role: node.kind === 'aggregator' ? 'message-in' : 'message-out' };
}

/** "Name (role), …" for the no-connectable-ports message. */
export function portList(node: WorkflowNode): string {
  return node.ports.map((p) => `${p.name} (${p.role})`).join(', ');
}

/** True for a node whose data carries a text prompt. */
export function carriesPrompt(node: WorkflowNode): boolean {
  return typeof node.data['prompt'] === 'string';
}

/** One step of an edit plan, as the model wrote it. */
export interface PlanOp {
  op?: unknown;
  detail?: unknown;
  ref?: unknown;
  [field: string]: unknown;
}

export interface AssistantPlan {
  summary?: string;
  ops: PlanOp[];
}

/** A plan step as a studio action call. */
export interface PlanStepAction {
  id: string | null;
  args: Record<string, unknown>;
  ref?: string;
}

const isPlainObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v);

/** Leaves out undefined fields, so an absent op field stays absent in the action's arguments. */
function defined(args: Record<string, unknown>): Record<string, unknown> {
  return Object.fromEntries(Object.entries(args).filter(([, v]) => v !== undefined));
}

/** Maps a plan op to its action; refs name nodes that earlier "add" ops of the same plan created. */
export function opToAction(op: unknown, refs: ReadonlyMap<string, string>): PlanStepAction {
  if (!isPlainObject(op)) return { id: null, args: {} };
  const resolve = (value: unknown) => (typeof value === 'string' ? (refs.get(value) ?? value) : value);
  switch (op['op']) {
    case 'add': {
      const step: PlanStepAction = { id: 'graph_add_node', args: defined({ type: op['type'], name: op['name'], prompt: op['prompt'] }) };
      if (typeof op['ref'] === 'string') step.ref = op['ref'];
      return step;
    }
    case 'connect':
      return {
        id: 'graph_connect_nodes',
        args: defined({
          sourceNodeId: resolve(op['from']),
          targetNodeId: resolve(op['to']),
          sourcePort: op['fromPort'],
          targetPort: op['toPort'],
        }),
      };
    case 'update':
      return { id: 'graph_update_node', args: defined({ nodeId: resolve(op['node']), name: op['name'], prompt: op['prompt'] }) };
    case 'remove':
      return { id: 'graph_remove_node', args: defined({ nodeId: resolve(op['node']) }) };
    case 'disconnect':
      return { id: 'graph_remove_connection', args: defined({ connectionId: op['connection'] }) };
    case 'action': {
      const given = isPlainObject(op['args']) ? op['args'] : {};
      const args = Object.fromEntries(Object.entries(given).map(([k, v]) => [k, typeof v === 'string' && refs.has(v) ? refs.get(v) : v]));
      return { id: typeof op['action'] === 'string' ? op['action'] : null, args };
    }
    default:
      return { id: null, args: {} };
  }
}

/** The op's `op` value for the unknown-op message ("?" when missing). */
export function opName(op: unknown): string {
  return isPlainObject(op) && typeof op['op'] === 'string' ? op['op'] : '?';
}

export const PLAN_NO_BRACES = 'The model did not return a valid edit plan. Try rephrasing.';
export const PLAN_BAD_JSON = 'The model returned malformed JSON. Try again.';
export const PLAN_NO_OPS = 'The model returned a plan without ops. Try rephrasing.';

/** The plan in a model's answer: a fenced block when there is one, else the outermost braces. */
export function parsePlan(text: string): AssistantPlan {
  let body = text.trim();
  const fence = /```(?:json)?([\s\S]*?)```/.exec(body);
  if (fence) body = fence[1]!.trim();
  if (!body.startsWith('{')) {
    const first = body.indexOf('{');
    const last = body.lastIndexOf('}');
    if (first < 0 || last < first) throw new Error(PLAN_NO_BRACES);
    body = body.slice(first, last + 1);
  }
  let parsed: unknown;
  try {
    parsed = JSON.parse(body);
  } catch {
    throw new Error(PLAN_BAD_JSON);
  }
  if (!isPlainObject(parsed) || !Array.isArray(parsed['ops'])) throw new Error(PLAN_NO_OPS);
  return parsed as unknown as AssistantPlan;
}
