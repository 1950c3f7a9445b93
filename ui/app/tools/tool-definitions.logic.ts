import { parseToolArguments } from '../models/logic';
import { isRecord } from './json-values';
import type { WorkflowNode } from '../workflow/logic';

/** What the model sees of one tool: its name, what it does and the JSON Schema of its arguments. */
export interface ToolDefinition {
  name: string;
  description: string;
  parameters: Record<string, unknown>;
}

/** One tool of a tool node: the definition the model sees and the name the node itself knows it by. */
export interface ToolListingEntry {
  definition: ToolDefinition;
  nativeName: string;
}

/** A tool of an agent: a listing entry with the id of the tool node that runs it. */
export interface AgentToolEntry extends ToolListingEntry {
  nodeId: string;
}

/** A tool as a tool server lists it. */
export interface ServerTool {
  name: string;
  description?: string;
  inputSchema?: Record<string, unknown>;
}

/** The one request an HTTP tool sends for a tool call. */
export interface HttpToolRequest {
  method: string;
  url: string;
  headers: Record<string, string>;
  body: string | null;
}

interface HttpToolParam {
  name: string;
  description?: string;
  required?: boolean;
}

/** Longest name of a server's tool, and of every name `collectAgentTools` makes unique. */
export const TOOL_NAME_LIMIT = 60;
const NODE_NAME_LIMIT = 48;

/** A node or tool name as the model providers accept it: letters, digits, "_" and "-", at most 48 characters. */
export function sanitizeToolName(name: string): string {
  const cut = name
    .replace(/[^A-Za-z0-9_-]/g, '_')
    .replace(/_+/g, '_')
    .slice(0, NODE_NAME_LIMIT);
  return cut.replace(/^_+|_+$/g, '') || 'tool';
}

/** The definition of an "http-tool" node: one tool, named after the node, with its params as arguments. */
export function httpToolDefinition(node: WorkflowNode): ToolDefinition {
  const method = textOf(node.data['method']) || 'GET';
  const url = textOf(node.data['url']) || '(no URL configured)';
  const description = node.description ? `${method} ${url} \u2014 ${node.description}` : `${method} ${url}`;
  const params = namedParams(node);
  if (params.length === 0) {
    return {
      name: sanitizeToolName(node.name),
      description,
      parameters: {
        type: 'object',
        properties: {
          input: { type: 'string', description: 'Interpolated into the {{input}} placeholder of the URL and body template.' },
        },
        required: ['input'],
      },
    };
  }
  const properties: Record<string, unknown> = {};
  for (const param of params) {
    properties[param.name] = param.description ? { type: 'string', description: param.description } : { type: 'string' };
  }
  const required = params.filter((param) => param.required !== false).map((param) => param.name);
  return { name: sanitizeToolName(node.name), description, parameters: { type: 'object', properties, required } };
}

/** The definition of a "web-search-tool" node. */
export function webSearchToolDefinition(node: WorkflowNode): ToolDefinition {
  return {
    name: sanitizeToolName(node.name),
    description: 'Search the web and return a short summary of top results.',
    parameters: {
      type: 'object',
      properties: { query: { type: 'string', description: 'The search query.' } },
      required: ['query'],
    },
  };
}

/** The listing entries of a tool server's tools, named after the node so two servers' tools do not clash. */
export function mcpToolEntries(node: WorkflowNode, tools: readonly ServerTool[]): ToolListingEntry[] {
  const prefix = sanitizeToolName(node.name);
  return tools.map((tool) => ({
    definition: {
      name: `${prefix}_${sanitizeToolName(tool.name)}`.slice(0, TOOL_NAME_LIMIT),
      description: tool.description || `${tool.name} (via ${node.name})`,
      parameters: tool.inputSchema ?? { type: 'object', properties: {} },
    },
    nativeName: tool.name,
  }));
}

/**
 * The tools of an agent, in node order, each name unique: a taken name gets "_2", "_3", ... The name is cut
 * before the suffix so that a name already at the limit still becomes unique and stays within 60 characters.
 */
export async function collectAgentTools(
  nodes: readonly WorkflowNode[],
  host: { listTools(node: WorkflowNode): Promise<ToolListingEntry[]> },
): Promise<AgentToolEntry[]> {
  const taken = new Set<string>();
  const entries: AgentToolEntry[] = [];
  for (const node of nodes) {
    for (const entry of await host.listTools(node)) {
      const name = uniqueName(entry.definition.name, taken);
      taken.add(name);
      entries.push({ definition: { ...entry.definition, name }, nativeName: entry.nativeName, nodeId: node.id });
    }
  }
  return entries;
}

function uniqueName(name: string, taken: ReadonlySet<string>): string {
  if (!taken.has(name)) return name;
  // At most taken.size candidates can be in use, so one of the first taken.size + 1 is free.
  for (let counter = 2; counter <= taken.size + 2; counter++) {
    const suffix = `_${counter}`;
    const candidate = name.slice(0, TOOL_NAME_LIMIT - suffix.length) + suffix;
    if (!taken.has(candidate)) return candidate;
  }
  throw new Error(`No free tool name for "${name}".`);
}

/** The request of an HTTP tool for the model's argument text: placeholders filled, a body only when not GET. */
export function buildHttpToolRequest(node: WorkflowNode, argumentsJson: string): HttpToolRequest {
  const parsed = parseToolArguments(argumentsJson);
  const args = isRecord(parsed) ? parsed : {};
  const params = namedParams(node);
  const fill = (text: string): string => {
    if (params.length === 0) return text.replaceAll('{{input}}', () => insertion(args['input']));
    let filled = text;
    for (const param of params) filled = filled.replaceAll(`{{${param.name}}}`, () => insertion(args[param.name]));
    return filled;
  };
  const method = (textOf(node.data['method']) || 'GET').toUpperCase();
  const template = textOf(node.data['bodyTemplate']);
  const headers = node.data['headers'];
  return {
    method,
    url: fill(textOf(node.data['url'])),
    headers: isRecord(headers) ? { ...(headers as Record<string, string>) } : {},
    body: method !== 'GET' && template ? fill(template) : null,
  };
}

/** The text of a tools/call result, the same for local and remote servers. */
export function renderToolCallResult(result: unknown): string {
  const record = isRecord(result) ? result : {};
  const content = Array.isArray(record['content']) ? record['content'] : [];
  const text = content
    .map((item: unknown) => {
      const part = isRecord(item) ? item : {};
      return part['type'] === 'text' ? textOf(part['text']) : `[${textOf(part['type'])}]`;
    })
    .join('\n');
  if (record['isError'] === true) return `Tool error: ${text}`;
  return text || '(empty result)';
}

// A string goes in as it stands (no URL encoding); anything else as its JSON text, a missing value as "".
function insertion(value: unknown): string {
  if (typeof value === 'string') return value;
  return JSON.stringify(value === undefined ? '' : value);
}

function namedParams(node: WorkflowNode): HttpToolParam[] {
  const params = node.data['params'];
  if (!Array.isArray(params)) return [];
  return params.filter(
    (param): param is HttpToolParam => isRecord(param) && typeof param['name'] === 'string' && param['name'].trim() !== '',
  );
}

function textOf(value: unknown): string {
  return typeof value === 'string' ? value : '';
}
