/**
 * The drawable scene: boxes, ports and wires built from a workflow graph. Pure data; the engine draws it and
 * answers hit tests on it. Colours and icon glyphs come through resolvers so the page's styles decide them.
 */
import {
  CATEGORY_COLORS,
  MCP_TRANSPORT_ICONS,
  mcpTransportClass,
  portSide,
  type NodePort,
  type WorkflowGraph,
  type WorkflowNode,
} from '../workflow/logic';
import { NODE_HEADER_HEIGHT, NODE_PADDING, NODE_WIDTH, PORT_ROW_HEIGHT } from './node-geometry';

export { NODE_HEADER_HEIGHT, NODE_PADDING, NODE_WIDTH, PORT_ROW_HEIGHT } from './node-geometry';

export const PORT_COLOR_ERROR = 'var(--zelkor-port-error, #f87171)';
export const PORT_COLOR_TOOLS = 'var(--zelkor-port-tools, #fbbf24)';
export const PORT_COLOR_MESSAGE = 'var(--zelkor-port-message, #94a3b8)';
export const SKILL_ICON = 'ti ti-books';

const PORT_NAME_LIMIT = 24;
const TYPE_TEXT_LIMIT = 18;

/** A port drawn on a node edge; `id` is the endpoint id (port id + "-in" or "-out"). */
export interface ScenePort {
  id: string;
  side: 'in' | 'out';
  /** Offset of the port's centre from the node's top. */
  y: number;
  color: string;
  label: string;
  portKind: 'tools' | 'message';
}

export interface SceneRow {
  y: number;
  name: string;
  type: string;
  typeColor: string;
}

export interface SceneNode {
  id: string;
  x: number;
  y: number;
  w: number;
  h: number;
  title: string;
  kind: string;
  accent: string;
  ports: ScenePort[];
  rows: SceneRow[];
  iconGlyph: string;
  iconFont: string;
  transportGlyph?: string;
  transportFont?: string;
  skillCount?: number;
  skillGlyph?: string;
  skillFont?: string;
}

export interface SceneEdge {
  id: string;
  fromNode: string;
  fromPort: string;
  toNode: string;
  toPort: string;
  dashed: boolean;
}

export interface CanvasScene {
  nodes: SceneNode[];
  edges: SceneEdge[];
}

/** A CSS colour expression to a colour the canvas accepts. */
export type ColorResolver = (expression: string) => string;
/** An icon class ("ti ti-robot") to its glyph and font family. */
export type IconResolver = (iconClass: string) => { glyph: string; font: string };

/** Height of a node with that many ports: 46 + 24 per port. */
export function nodeHeight(portCount: number): number {
  return NODE_HEADER_HEIGHT + NODE_PADDING * 2 + PORT_ROW_HEIGHT * portCount;
}

/** Centre of row i below the node's top: 50 + 24 i. */
export function rowCentre(index: number): number {
  return NODE_HEADER_HEIGHT + NODE_PADDING + PORT_ROW_HEIGHT / 2 + PORT_ROW_HEIGHT * index;
}

/** Ports in drawing order: message-in, then message-out, then tools, each group in the node's order. */
export function orderedPorts(node: Pick<WorkflowNode, 'ports'>): NodePort[] {
  return [
    ...node.ports.filter((p) => p.role === 'message-in'),
    ...node.ports.filter((p) => p.role === 'message-out'),
    ...node.ports.filter((p) => p.role === 'tools'),
  ];
}

function cut(text: string, limit: number): string {
  return text.length > limit ? text.slice(0, limit) + '…' : text;
}

/** The colour expression of a port: error ports, tools ports, else message ports. */
export function portColorExpression(node: WorkflowNode, port: NodePort): string {
  const isErrorPort =
    (node.kind === 'error-handler' && port.role === 'message-out') ||
    ((node.kind === 'agent' || node.kind === 'execute-workflow') && node.data['errorPortId'] === port.id);
  if (isErrorPort) return PORT_COLOR_ERROR;
  if (port.role === 'tools') return PORT_COLOR_TOOLS;
  return PORT_COLOR_MESSAGE;
}

/** The type text of the first row: the agent's model or the called workflow's name; else empty. */
export function firstRowType(node: WorkflowNode): string {
  if (node.kind === 'agent') {
    const model = node.data['model'];
    return cut(typeof model === 'string' && model !== '' ? model : 'Default', TYPE_TEXT_LIMIT);
  }
  if (node.kind === 'execute-workflow') {
    const name = node.data['workflowName'];
    const trimmed = typeof name === 'string' ? name.trim() : '';
    return cut(trimmed === '' ? 'Choose workflow' : trimmed, TYPE_TEXT_LIMIT);
  }
  return '';
}

/** One scene node for a graph node. */
export function buildSceneNode(node: WorkflowNode, color: ColorResolver, icon: IconResolver): SceneNode {
  const ports = orderedPorts(node);
  const scenePorts: ScenePort[] = [];
  const rows: SceneRow[] = [];
  ports.forEach((port, i) => {
    const side = portSide(node, port);
    const portColor = color(portColorExpression(node, port));
    const y = rowCentre(i);
    scenePorts.push({
      id: `${port.id}-${side}`,
      side,
      y,
      color: portColor,
      label: port.name,
      portKind: port.role === 'tools' ? 'tools' : 'message',
    });
    rows.push({ y, name: cut(port.name, PORT_NAME_LIMIT), type: i === 0 ? firstRowType(node) : '', typeColor: portColor });
  });
  const accentKey = node.category in CATEGORY_COLORS ? node.category : 'flow';
  const nodeIcon = icon(node.icon);
  const scene: SceneNode = {
    id: node.id,
    x: node.position.x,
    y: node.position.y,
    w: NODE_WIDTH,
    h: nodeHeight(ports.length),
    title: node.name,
    kind: node.kind,
    accent: CATEGORY_COLORS[accentKey],
    ports: scenePorts,
    rows,
    iconGlyph: nodeIcon.glyph,
    iconFont: nodeIcon.font,
  };
  if (node.kind === 'mcp-tool') {
    const transport = icon(MCP_TRANSPORT_ICONS[mcpTransportClass(node.data['transport'], node.data['authMode'])]);
    scene.transportGlyph = transport.glyph;
    scene.transportFont = transport.font;
  }
  const skills = node.data['skills'];
  if (node.kind === 'agent' && Array.isArray(skills) && skills.length > 0) {
    const books = icon(SKILL_ICON);
    scene.skillCount = skills.length;
    scene.skillGlyph = books.glyph;
    scene.skillFont = books.font;
  }
  return scene;
}

/**
 * The scene of a graph. `previous` lets unchanged node objects keep their scene node, so an edit of one node
 * rebuilds one box rather than all of them.
 */
export function buildCanvasScene(
  graph: WorkflowGraph,
  color: ColorResolver,
  icon: IconResolver,
  previous?: WeakMap<WorkflowNode, SceneNode>,
): CanvasScene {
  const nodes: SceneNode[] = [];
  const byEndpoint = new Map<string, { node: SceneNode; port: ScenePort }>();
  for (const node of graph.nodes) {
    let scene = previous?.get(node);
    if (!scene) {
      scene = buildSceneNode(node, color, icon);
      previous?.set(node, scene);
    } else {
      // The engine moves scene nodes while dragging; a reused one starts from the graph's position again.
      scene.x = node.position.x;
      scene.y = node.position.y;
    }
    nodes.push(scene);
    for (const port of scene.ports) if (!byEndpoint.has(port.id)) byEndpoint.set(port.id, { node: scene, port });
  }
  const edges: SceneEdge[] = [];
  for (const c of graph.connections) {
    const from = byEndpoint.get(c.outputId);
    const to = byEndpoint.get(c.inputId);
    if (!from || !to || from.port.side !== 'out' || to.port.side !== 'in') continue;
    edges.push({
      id: c.id,
      fromNode: from.node.id,
      fromPort: c.outputId,
      toNode: to.node.id,
      toPort: c.inputId,
      dashed: c.kind === 'tool-link',
    });
  }
  return { nodes, edges };
}

/**
 * Whether a rebuilt scene draws exactly as the one before: the same nodes in the same order, each the same object
 * or one of equal content, and the same connections. A node the engine moved (dragged) since the scene was set
 * never counts as equal: the engine must take the rebuilt scene to index it where it now is.
 */
export function sameScene(before: CanvasScene, after: CanvasScene, moved: ReadonlySet<string>): boolean {
  if (before.nodes.length !== after.nodes.length || before.edges.length !== after.edges.length) return false;
  for (let i = 0; i < after.nodes.length; i++) {
    const a = before.nodes[i]!;
    const b = after.nodes[i]!;
    if (moved.has(a.id) || moved.has(b.id)) return false;
    if (a !== b && JSON.stringify(a) !== JSON.stringify(b)) return false;
  }
  for (let i = 0; i < after.edges.length; i++) {
    const a = before.edges[i]!;
    const b = after.edges[i]!;
    if (
      a.id !== b.id ||
      a.fromNode !== b.fromNode ||
      a.fromPort !== b.fromPort ||
      a.toNode !== b.toNode ||
      a.toPort !== b.toPort ||
      a.dashed !== b.dashed
    )
      return false;
  }
  return true;
}
