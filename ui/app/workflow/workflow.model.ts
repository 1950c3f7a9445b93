/**
 * The workflow document: plain JSON records shared by the editor, the store, the engine, the assistant and the
 * cloud client. Nothing here is a class: a graph is replaced as a whole on every edit, never mutated in place.
 */

/** Format version written into every saved document. */
export const WORKFLOW_SCHEMA_VERSION = 1;

/** Extension of workflow files; a file is named "<workflow name>.zelkor.json". */
export const WORKFLOW_FILE_EXTENSION = 'zelkor.json';

/** Name of a workflow the user has not named. */
export const UNTITLED_WORKFLOW_NAME = 'Untitled Workflow';

/** Name given to an opened file that carries no name. */
export const IMPORTED_WORKFLOW_NAME = 'Imported Workflow';

/** The 28 node kinds, in their canonical order. */
export const NODE_KINDS = [
  'agent',
  'manual-trigger',
  'schedule-trigger',
  'webhook-trigger',
  'portal-trigger',
  'http-tool',
  'web-search-tool',
  'mcp-tool',
  'router',
  'parallel',
  'aggregator',
  'approval-gate',
  'for-each',
  'wait-event',
  'ask-user',
  'execute-workflow',
  'error-handler',
  'http-request',
  'sql-query',
  'transform',
  'aggregate',
  'assert',
  'state-get',
  'state-set',
  'notify',
  'render-document',
  'state-list',
  'decide',
] as const;

/** One of the 28 node kinds. */
export type NodeKind = (typeof NODE_KINDS)[number];

/** The four node categories; each kind belongs to exactly one. */
export const NODE_CATEGORIES = ['agent', 'trigger', 'tool', 'flow'] as const;
export type NodeCategory = (typeof NODE_CATEGORIES)[number];

/** The category each kind is fixed to. */
export const NODE_KIND_CATEGORY: Readonly<Record<NodeKind, NodeCategory>> = {
  agent: 'agent',
  'manual-trigger': 'trigger',
  'schedule-trigger': 'trigger',
  'webhook-trigger': 'trigger',
  'portal-trigger': 'trigger',
  'http-tool': 'tool',
  'web-search-tool': 'tool',
  'mcp-tool': 'tool',
  router: 'flow',
  parallel: 'flow',
  aggregator: 'flow',
  'approval-gate': 'flow',
  'for-each': 'flow',
  'wait-event': 'flow',
  'ask-user': 'flow',
  'execute-workflow': 'flow',
  'error-handler': 'flow',
  'http-request': 'flow',
  'sql-query': 'flow',
  transform: 'flow',
  aggregate: 'flow',
  assert: 'flow',
  'state-get': 'flow',
  'state-set': 'flow',
  notify: 'flow',
  'render-document': 'flow',
  'state-list': 'flow',
  decide: 'flow',
};

/** The deterministic data steps, in this order (note: decide comes before render-document here). */
export const DATA_NODE_KINDS: readonly NodeKind[] = [
  'http-request',
  'sql-query',
  'transform',
  'aggregate',
  'assert',
  'state-get',
  'state-set',
  'notify',
  'decide',
  'render-document',
  'state-list',
];

/** Accent colour per category for the canvas, the palette and the inspector. */
export const CATEGORY_COLORS: Readonly<Record<NodeCategory, string>> = {
  agent: '#818cf8',
  trigger: '#34d399',
  tool: '#fbbf24',
  flow: '#38bdf8',
};

/** Port roles. A "tools" port is on the right of a non-tool node and on the left of a tool node. */
export const PORT_ROLES = ['message-in', 'message-out', 'tools'] as const;
export type PortRole = (typeof PORT_ROLES)[number];

/** Connection kinds: a hand-off carries a message, a tool link lends a tool node to an agent. */
export const CONNECTION_KINDS = ['handoff', 'tool-link'] as const;
export type ConnectionKind = (typeof CONNECTION_KINDS)[number];

/** Which side of a node a port's endpoint sits on. */
export type EndpointSide = 'in' | 'out';

/** A port of a node; `id` is unique within the graph. */
export interface NodePort {
  id: string;
  name: string;
  role: PortRole;
}

/** Kind-specific node settings (field lists per kind live with the node catalog). */
export type NodeData = { [key: string]: unknown };

/** A point in canvas world units (1 unit = 1 CSS pixel at zoom 1). */
export interface NodePosition {
  x: number;
  y: number;
}

/** A node of the graph. */
export interface WorkflowNode {
  id: string;
  name: string;
  kind: NodeKind;
  category: NodeCategory;
  icon: string;
  position: NodePosition;
  ports: NodePort[];
  data: NodeData;
  description?: string;
}

/** A connection between two endpoints (port id + "-out" to port id + "-in"). */
export interface GraphConnection {
  id: string;
  outputId: string;
  inputId: string;
  kind: ConnectionKind;
  label?: string;
}

/** Nodes in drawing order and the connections between their ports. */
export interface WorkflowGraph {
  nodes: WorkflowNode[];
  connections: GraphConnection[];
}

/** Types a workflow variable may have. */
export const VARIABLE_TYPES = ['text', 'markdown', 'number', 'boolean', 'list'] as const;
export type VariableType = (typeof VARIABLE_TYPES)[number];

/** A visible configuration value of one workflow, read as "vars.<name>". */
export interface WorkflowVariable {
  name: string;
  type: VariableType;
  value: string | number | boolean | string[];
  description?: string;
}

/** Run-history retention of one workflow. */
export interface WorkflowRetention {
  keepRuns?: number;
  maxAgeDays?: number;
  redact?: unknown[];
  noPersistNodeIds?: string[];
}

/** Events a workflow may notify about. */
export type WorkflowNotificationEvent = 'failure' | 'completion' | 'guard-breach';

/** Run notifications of one workflow; the run controller reads further fields. */
export interface WorkflowNotifications {
  connectionId?: string;
  on?: WorkflowNotificationEvent[];
  [key: string]: unknown;
}

/** Per-workflow settings; every field is optional. */
export interface WorkflowSettings {
  timeoutMinutes?: number;
  variables?: WorkflowVariable[];
  retention?: WorkflowRetention;
  notifications?: WorkflowNotifications;
}

/** A snapshot of a called workflow, kept in the caller's flat `subWorkflows` map. */
export interface EmbeddedWorkflow {
  id: string;
  name: string;
  description?: string;
  graph: WorkflowGraph;
  settings?: WorkflowSettings;
}

/** The saved workflow document: file content, library row and cloud payload. Fields in file order. */
export interface WorkflowSpec {
  version: number;
  id: string;
  name: string;
  description?: string;
  graph: WorkflowGraph;
  settings?: WorkflowSettings;
  savedAt: string;
  subWorkflows?: Record<string, EmbeddedWorkflow>;
}

const ENDPOINT_SUFFIXES = ['-in', '-out'] as const;

/** The port id of an endpoint id: exactly one trailing "-in" or "-out" removed; other strings unchanged. */
export function portIdOf(endpointId: string): string {
  for (const suffix of ENDPOINT_SUFFIXES) {
    if (endpointId.endsWith(suffix)) return endpointId.slice(0, -suffix.length);
  }
  return endpointId;
}

/** The side of an endpoint id from its suffix, or null when it has neither. */
export function endpointSideOf(endpointId: string): EndpointSide | null {
  if (endpointId.endsWith('-out')) return 'out';
  if (endpointId.endsWith('-in')) return 'in';
  return null;
}

/** The side a port sits on: by role, except that a "tools" port is "in" on a tool node and "out" elsewhere. */
export function portSide(node: Pick<WorkflowNode, 'category'>, port: Pick<NodePort, 'role'>): EndpointSide {
  if (port.role === 'message-in') return 'in';
  if (port.role === 'message-out') return 'out';
  return node.category === 'tool' ? 'in' : 'out';
}

/** The endpoint id of a port on its node's side. */
export function endpointIdOf(node: Pick<WorkflowNode, 'category'>, port: NodePort): string {
  return `${port.id}-${portSide(node, port)}`;
}

/** A port found in a graph together with its node. */
export interface FoundPort {
  node: WorkflowNode;
  port: NodePort;
}

/**
 * The first node (in list order) with a port of that id, given an endpoint id or a port id. The suffix-stripped
 * id is tried first, then the text as given, so a port id that itself ends in "-in" is still found.
 */
export function findPort(graph: WorkflowGraph, endpointOrPortId: string): FoundPort | undefined {
  const stripped = portIdOf(endpointOrPortId);
  const candidates = stripped === endpointOrPortId ? [stripped] : [stripped, endpointOrPortId];
  for (const wanted of candidates) {
    for (const node of graph.nodes) {
      const port = node.ports.find((p) => p.id === wanted);
      if (port) return { node, port };
    }
  }
  return undefined;
}

/** True for two "tools" roles, or for "message-out" followed by "message-in"; false for every other pair. */
export function rolesCompatible(first: PortRole, second: PortRole): boolean {
  if (first === 'tools' || second === 'tools') return first === 'tools' && second === 'tools';
  return first === 'message-out' && second === 'message-in';
}

/** "tool-link" when either role is "tools", else "handoff". */
export function connectionKindFor(first: PortRole, second: PortRole): ConnectionKind {
  return first === 'tools' || second === 'tools' ? 'tool-link' : 'handoff';
}

/** Text shown when a data step is wired to an agent's Tools port. */
export const DATA_NODE_TOOL_LINK_ERROR = 'Data nodes cannot be attached to an agent as a tool.';

/** An endpoint as the connection rules see it. */
export interface EndpointRef {
  node: WorkflowNode;
  role: PortRole;
}

/** The refusal text when the pair would make a tool link and either node is a data step; else undefined. */
export function toolLinkError(first: EndpointRef, second: EndpointRef): string | undefined {
  if (connectionKindFor(first.role, second.role) !== 'tool-link') return undefined;
  return isDataNode(first.node) || isDataNode(second.node) ? DATA_NODE_TOOL_LINK_ERROR : undefined;
}

/** Whether the node calls a language model. */
export function isAgentNode(node: Pick<WorkflowNode, 'kind'>): boolean {
  return node.kind === 'agent';
}

/** Whether the node is one of the deterministic data steps. */
export function isDataNode(node: Pick<WorkflowNode, 'kind'>): boolean {
  return DATA_NODE_KINDS.includes(node.kind);
}

/** Whether a text names one of the 28 node kinds. */
export function isNodeKind(value: unknown): value is NodeKind {
  return typeof value === 'string' && (NODE_KINDS as readonly string[]).includes(value);
}

/** A new empty graph (two new lists). */
export function emptyGraph(): WorkflowGraph {
  return { nodes: [], connections: [] };
}

/** What `composeWorkflowSpec` needs; empty optional parts are left out of the result. */
export interface WorkflowSpecParts {
  id: string;
  name: string;
  description?: string;
  graph: WorkflowGraph;
  settings?: WorkflowSettings;
  savedAt: string;
  subWorkflows?: Record<string, EmbeddedWorkflow>;
}

/**
 * A `WorkflowSpec` with its fields in file order: a blank description, a settings object without keys and an
 * empty sub-workflow map are left out rather than written empty.
 */
export function composeWorkflowSpec(parts: WorkflowSpecParts): WorkflowSpec {
  const spec: WorkflowSpec = { version: WORKFLOW_SCHEMA_VERSION, id: parts.id, name: parts.name } as WorkflowSpec;
  if (parts.description !== undefined && parts.description.trim() !== '') spec.description = parts.description;
  spec.graph = parts.graph;
  if (parts.settings && Object.keys(parts.settings).length > 0) spec.settings = parts.settings;
  spec.savedAt = parts.savedAt;
  if (parts.subWorkflows && Object.keys(parts.subWorkflows).length > 0) spec.subWorkflows = parts.subWorkflows;
  return spec;
}
