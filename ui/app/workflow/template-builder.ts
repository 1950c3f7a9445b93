/**
 * Helper for the built-in templates: fixed node ids with the template's prefix, port ids of node id + "-" + a
 * short key, and connection ids of source id + "-to-" + target id + "-" + a counter that restarts every build,
 * so ports and connections can be written by hand and building twice gives equal graphs.
 */
import { MCP_PRESETS, type McpPreset } from './mcp-presets';
import { catalogEntryForKind, mcpPresetNodeData } from './node-catalog';
import {
  type GraphConnection,
  type NodeData,
  type NodeKind,
  type PortRole,
  type WorkflowGraph,
  type WorkflowNode,
  type WorkflowSettings,
  type WorkflowSpec,
  NODE_KIND_CATEGORY,
  composeWorkflowSpec,
  connectionKindFor,
  endpointIdOf,
} from './workflow.model';

/** What a template build may be given: the installed preset list (tests drop presets) and the build time. */
export interface TemplateBuildContext {
  presets?: readonly McpPreset[];
  now?: Date;
}

/** A port of a template node: its key (port id = node id + "-" + key), name and role. */
export type TemplatePort = [key: string, name: string, role: PortRole];

/** Ports of template agents: Task, Result and Tools with the keys task, result and tools. */
export const TEMPLATE_AGENT_PORTS: readonly TemplatePort[] = [
  ['task', 'Task', 'message-in'],
  ['result', 'Result', 'message-out'],
  ['tools', 'Tools', 'tools'],
];

/** An out port of a template node. */
export function templateOut(key: string, name: string): TemplatePort {
  return [key, name, 'message-out'];
}

/** Markdown prompt text from (heading, body) sections, ending with a line break. */
export function templateMarkdown(sections: [heading: string, body: string][]): string {
  return sections.map(([h, body]) => `# ${h}\n${body}`).join('\n\n') + '\n';
}

/** The port key of a route name: "r-" + the name lower-cased with every run of other characters made "-". */
export function routePortKey(name: string): string {
  return `r-${name
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '')}`;
}

/** Builds one template graph. */
export class TemplateGraphBuilder {
  readonly nodes: WorkflowNode[] = [];
  readonly connections: GraphConnection[] = [];
  private counter = 0;

  constructor(
    readonly prefix: string,
    private readonly presets: readonly McpPreset[] = MCP_PRESETS,
  ) {}

  /** The node id of a key. */
  id(key: string): string {
    return `${this.prefix}-${key}`;
  }

  /** The port id of a node key and port key. */
  portId(nodeKey: string, portKey: string): string {
    return `${this.id(nodeKey)}-${portKey}`;
  }

  /** Adds a node whose data starts from the catalog's defaults for its kind, with `data` merged over them. */
  add(
    key: string,
    kind: NodeKind,
    name: string,
    at: [number, number],
    ports: readonly TemplatePort[],
    data: NodeData = {},
    icon?: string,
  ): string {
    const entry = catalogEntryForKind(kind);
    const id = this.id(key);
    const base = kind === 'agent' || kind === 'mcp-tool' ? {} : (entry?.defaultData() ?? {});
    const node: WorkflowNode = {
      id,
      name,
      kind,
      category: NODE_KIND_CATEGORY[kind],
      icon: icon ?? entry?.icon ?? 'ti ti-box',
      position: { x: at[0], y: at[1] },
      ports: ports.map(([portKey, portName, role]) => ({ id: `${id}-${portKey}`, name: portName, role })),
      data: { ...base, ...data },
    };
    if (entry && kind !== 'agent') node.description = entry.description;
    this.nodes.push(node);
    return id;
  }

  /** An agent with the agent ports, the robot icon and a Markdown prompt. */
  agent(key: string, name: string, at: [number, number], prompt: string, extra: NodeData = {}): string {
    return this.add(key, 'agent', name, at, TEMPLATE_AGENT_PORTS, { prompt, ...extra }, 'ti ti-robot');
  }

  /** A step with one "In" port and the given out ports. */
  step(key: string, kind: NodeKind, name: string, at: [number, number], outs: readonly TemplatePort[], data: NodeData = {}): string {
    return this.add(key, kind, name, at, [['in', 'In', 'message-in'], ...outs], data);
  }

  /** An HTTP tool an agent may call. */
  httpTool(key: string, name: string, at: [number, number], data: NodeData): string {
    return this.add(key, 'http-tool', name, at, [['tool', 'Tool', 'tools']], data);
  }

  /** A tool-server node with the launch data of a preset; nothing (and no links later) when the preset is missing. */
  toolServer(key: string, presetId: string, at: [number, number], name?: string): boolean {
    const preset = this.presets.find((p) => p.id === presetId);
    if (!preset) return false;
    this.add(key, 'mcp-tool', name ?? preset.label, at, [['tool', 'Tool', 'tools']], mcpPresetNodeData(preset), preset.icon);
    return true;
  }

  /** Joins two ports; skipped when either node was left out. */
  connect(fromKey: string, fromPort: string, toKey: string, toPort: string): void {
    const from = this.nodes.find((n) => n.id === this.id(fromKey));
    const to = this.nodes.find((n) => n.id === this.id(toKey));
    if (!from || !to) return;
    const out = from.ports.find((p) => p.id === this.portId(fromKey, fromPort));
    const inp = to.ports.find((p) => p.id === this.portId(toKey, toPort));
    if (!out || !inp) throw new Error(`Template ${this.prefix}: no port ${fromKey}.${fromPort} or ${toKey}.${toPort}`);
    this.counter += 1;
    this.connections.push({
      id: `${from.id}-to-${to.id}-${this.counter}`,
      outputId: endpointIdOf(from, out),
      inputId: endpointIdOf(to, inp),
      kind: connectionKindFor(out.role, inp.role),
    });
  }

  /** Lends a tool node to an agent. */
  link(agentKey: string, toolKey: string): void {
    this.connect(agentKey, 'tools', toolKey, 'tool');
  }

  /** The finished graph. */
  graph(): WorkflowGraph {
    return { nodes: this.nodes, connections: this.connections };
  }
}

/** The spec of a finished template build. */
export function templateSpec(
  id: string,
  name: string,
  description: string,
  builder: TemplateGraphBuilder,
  context: TemplateBuildContext | undefined,
  settings?: WorkflowSettings,
): WorkflowSpec {
  return composeWorkflowSpec({
    id,
    name,
    description,
    graph: builder.graph(),
    settings,
    savedAt: (context?.now ?? new Date()).toISOString(),
  });
}
