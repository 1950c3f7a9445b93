/**
 * The node catalog: the fixed palette entries every node is created from, the entries made from tool-server
 * presets and installed connectors, the model providers with their suggested models, and `createNode`.
 * Static data plus pure lookups; nothing is stored.
 */
import { newNodeId, newPortId } from './ids';
import { findMcpPreset, type McpPreset } from './mcp-presets';
import { defaultSchedule, localTimeZone, scheduleToCron } from './schedules';
import type { NodeCategory, NodeData, NodeKind, NodePosition, PortRole, WorkflowNode } from './workflow.model';

/** A port of an entry; ids are made when the node is created. */
export interface PortTemplate {
  name: string;
  role: PortRole;
}

/** A palette entry that creates a node. */
export interface CatalogEntry {
  id: string;
  label: string;
  description: string;
  icon: string;
  category: NodeCategory;
  kind: NodeKind;
  section?: string;
  keywords: string[];
  defaultName: string;
  ports: PortTemplate[];
  /** A fresh data object per call, never shared between nodes. */
  defaultData: () => NodeData;
}

/** Palette heading of the data steps inside the Flow category. */
export const DATA_SECTION = 'Data';

/** Palette groups in display order. */
export const PALETTE_CATEGORIES: readonly { id: NodeCategory; label: string }[] = [
  { id: 'agent', label: 'Agents' },
  { id: 'trigger', label: 'Triggers' },
  { id: 'flow', label: 'Flow' },
  { id: 'tool', label: 'Tools' },
];

/** Drag-and-drop type under which the palette hands an entry id to the canvas. */
export const NODE_DRAG_MIME = 'application/x-zelkor-node';

/** Agent ports: Task in, Result out, Tools. */
export const AGENT_PORTS: readonly PortTemplate[] = [
  { name: 'Task', role: 'message-in' },
  { name: 'Result', role: 'message-out' },
  { name: 'Tools', role: 'tools' },
];

/** Tool ports: one Tool port. */
export const TOOL_PORTS: readonly PortTemplate[] = [{ name: 'Tool', role: 'tools' }];

/** Name of the out port that failures of a data step leave through. */
export const ERROR_PORT_NAME = 'On error';

const inPort = (name = 'In'): PortTemplate => ({ name, role: 'message-in' });
const outPort = (name = 'Out'): PortTemplate => ({ name, role: 'message-out' });
const STEP_PORTS = (): PortTemplate[] => [inPort(), outPort()];

function prompt(sections: [heading: string, lines: string[]][]): string {
  return sections.map(([heading, lines]) => `# ${heading}\n${lines.join('\n')}`).join('\n\n') + '\n';
}

const bullets = (...items: string[]): string[] => items.map((i) => `- ${i}`);

/** Default prompts of the agent entries, each ending in a "{{input}}" line. */
export const AGENT_DEFAULT_PROMPTS: Readonly<Record<string, string>> = {
  'agent-blank': prompt([
    ['Role', ['You are a helpful agent.']],
    ['Task', ['{{input}}']],
  ]),
  'agent-researcher': prompt([
    ['Role', ['You are a meticulous researcher. Investigate the task below and produce concise, well-organized findings.']],
    [
      'Rules',
      bullets(
        'Cite where each fact came from (tool results, given context).',
        'Distinguish facts from assumptions.',
        'If information is missing, say so explicitly.',
      ),
    ],
    ['Task', ['{{input}}']],
  ]),
  'agent-writer': prompt([
    ['Role', ['You are a skilled writer. Turn the material below into clear, engaging prose.']],
    [
      'Rules',
      bullets(
        'Match the tone requested in the task; default to plain professional English.',
        'Keep structure scannable: headings, short paragraphs.',
      ),
    ],
    ['Material', ['{{input}}']],
  ]),
  'agent-reviewer': prompt([
    ['Role', ['You are an exacting reviewer. Assess the work below against its requirements.']],
    ['Output', bullets('A verdict: APPROVE or REVISE.', 'A numbered list of specific, actionable issues (empty when approving).')],
    ['Work to review', ['{{input}}']],
  ]),
  'agent-classifier': prompt([
    ['Role', ['You are a precise classifier. Assign the input below to exactly one of the allowed categories.']],
    [
      'Rules',
      bullets(
        'Respond with the category name only — no explanation.',
        'When uncertain, pick the closest category rather than inventing one.',
      ),
    ],
    ['Input', ['{{input}}']],
  ]),
  'agent-coordinator': prompt([
    [
      'Role',
      [
        'You are a coordinator. Break the task below into steps, decide what to do yourself versus hand off, and keep the overall goal in sight.',
      ],
    ],
    ['Rules', bullets('Delegate via your handoffs when a specialist exists for a step.', 'Summarize progress when handing work onward.')],
    ['Task', ['{{input}}']],
  ]),
};

/** Data of a new schedule trigger: the local zone and Monday to Friday 09:00 there, as a UTC cron. */
export function defaultScheduleTriggerData(now: Date = new Date()): NodeData {
  const timezone = localTimeZone();
  return { timezone, cron: scheduleToCron(defaultSchedule('weekly'), timezone, now) };
}

function agentEntry(id: string, label: string, icon: string, defaultName: string, keywords: string[], description: string): CatalogEntry {
  return {
    id,
    label,
    description,
    icon,
    category: 'agent',
    kind: 'agent',
    keywords,
    defaultName,
    ports: [...AGENT_PORTS],
    defaultData: () => ({ prompt: AGENT_DEFAULT_PROMPTS[id] }),
  };
}

type EntryFields = Omit<CatalogEntry, 'defaultName'> & { defaultName?: string };

function entry(fields: EntryFields): CatalogEntry {
  return { ...fields, defaultName: fields.defaultName ?? fields.label };
}

function dataEntry(fields: Omit<EntryFields, 'category' | 'section'>): CatalogEntry {
  return entry({ ...fields, category: 'flow', section: DATA_SECTION });
}

/** The 33 static entries in catalog (and palette) order. */
export const NODE_CATALOG: readonly CatalogEntry[] = [
  agentEntry('agent-blank', 'Agent', 'ti ti-robot', 'New Agent', ['llm', 'assistant', 'worker'], 'A blank agent — bring your own prompt.'),
  agentEntry(
    'agent-researcher',
    'Researcher',
    'ti ti-zoom-question',
    'Researcher',
    ['research', 'facts', 'investigate'],
    'Gathers facts and sources before anyone else acts.',
  ),
  agentEntry(
    'agent-writer',
    'Writer',
    'ti ti-pencil',
    'Writer',
    ['write', 'draft', 'compose', 'copy'],
    'Turns findings and briefs into polished prose.',
  ),
  agentEntry(
    'agent-reviewer',
    'Reviewer',
    'ti ti-eye-check',
    'Reviewer',
    ['review', 'critique', 'qa', 'check'],
    'Critiques work against requirements before it ships.',
  ),
  agentEntry(
    'agent-classifier',
    'Classifier',
    'ti ti-category',
    'Classifier',
    ['classify', 'triage', 'label', 'sort'],
    'Sorts incoming work into exactly one category. For routing, a Router in Orvalis mode is cheaper and calibrated.',
  ),
  agentEntry(
    'agent-coordinator',
    'Coordinator',
    'ti ti-sitemap',
    'Coordinator',
    ['orchestrate', 'delegate', 'manager', 'plan'],
    'Breaks work down and delegates to other agents.',
  ),
  entry({
    id: 'trigger-manual',
    label: 'Manual',
    description: 'Starts the workflow from the Run button.',
    icon: 'ti ti-player-play',
    category: 'trigger',
    kind: 'manual-trigger',
    keywords: ['start', 'run', 'begin'],
    defaultName: 'Manual Trigger',
    ports: [outPort('Start')],
    defaultData: () => ({}),
  }),
  entry({
    id: 'trigger-schedule',
    label: 'Schedule',
    description: 'Starts the workflow on a cron schedule (cloud).',
    icon: 'ti ti-clock-play',
    category: 'trigger',
    kind: 'schedule-trigger',
    keywords: ['cron', 'timer', 'recurring'],
    ports: [outPort('Tick')],
    defaultData: () => defaultScheduleTriggerData(),
  }),
  entry({
    id: 'trigger-webhook',
    label: 'Webhook',
    description: 'Starts the workflow from an HTTP request (cloud).',
    icon: 'ti ti-webhook',
    category: 'trigger',
    kind: 'webhook-trigger',
    keywords: ['http', 'endpoint', 'api', 'incoming'],
    ports: [outPort('Request')],
    defaultData: () => ({ path: '' }),
  }),
  entry({
    id: 'trigger-portal',
    label: 'Portal',
    description: 'Publishes the workflow as a shareable chat or form page.',
    icon: 'ti ti-world-share',
    category: 'trigger',
    kind: 'portal-trigger',
    keywords: ['publish', 'public', 'share', 'chat', 'form', 'endpoint', 'link'],
    ports: [outPort('Message')],
    defaultData: () => ({ mode: 'chat', access: 'public', theme: 'auto', showBranding: true }),
  }),
  entry({
    id: 'tool-http',
    label: 'HTTP Request',
    description: 'Lets an agent call any HTTP API.',
    icon: 'ti ti-world',
    category: 'tool',
    kind: 'http-tool',
    keywords: ['api', 'rest', 'fetch', 'request'],
    ports: [...TOOL_PORTS],
    defaultData: () => ({ method: 'GET', url: '' }),
  }),
  entry({
    id: 'tool-web-search',
    label: 'Web Search',
    description: 'Lets an agent search the web.',
    icon: 'ti ti-world-search',
    category: 'tool',
    kind: 'web-search-tool',
    keywords: ['search', 'google', 'lookup'],
    ports: [...TOOL_PORTS],
    defaultData: () => ({ maxResults: 5 }),
  }),
  entry({
    id: 'tool-mcp',
    label: 'MCP Server',
    description: 'Exposes every tool from a Model Context Protocol server.',
    icon: 'ti ti-plug-connected',
    category: 'tool',
    kind: 'mcp-tool',
    keywords: ['mcp', 'extension', 'integration', 'plugin'],
    ports: [...TOOL_PORTS],
    defaultData: () => ({ transport: 'stdio', command: '', args: [] }),
  }),
  entry({
    id: 'flow-router',
    label: 'Router',
    description: 'Branches the flow — each out port is a route.',
    icon: 'ti ti-arrows-split-2',
    category: 'flow',
    kind: 'router',
    keywords: ['branch', 'decision', 'switch', 'if'],
    ports: [inPort(), outPort('Route A'), outPort('Route B')],
    defaultData: () => ({ instructions: '' }),
  }),
  entry({
    id: 'flow-parallel',
    label: 'Parallel',
    description: 'Fans the task out to several agents at once.',
    icon: 'ti ti-arrows-shuffle',
    category: 'flow',
    kind: 'parallel',
    keywords: ['fan-out', 'concurrent', 'split'],
    ports: [inPort(), outPort('Branch A'), outPort('Branch B')],
    defaultData: () => ({}),
  }),
  entry({
    id: 'flow-aggregator',
    label: 'Aggregator',
    description: 'Waits for parallel branches and merges their results.',
    icon: 'ti ti-arrows-join-2',
    category: 'flow',
    kind: 'aggregator',
    keywords: ['fan-in', 'merge', 'join', 'combine'],
    ports: [inPort('Input A'), inPort('Input B'), outPort('Merged')],
    defaultData: () => ({}),
  }),
  entry({
    id: 'flow-approval',
    label: 'Approval Gate',
    description: 'Pauses the run until a human approves.',
    icon: 'ti ti-user-check',
    category: 'flow',
    kind: 'approval-gate',
    keywords: ['human', 'review', 'pause', 'confirm', 'hitl'],
    ports: [inPort(), outPort('Approved'), outPort('Rejected')],
    defaultData: () => ({ message: '' }),
  }),
  entry({
    id: 'flow-for-each',
    label: 'ForEach',
    description: 'Runs the loop body once per item of a JSON array.',
    icon: 'ti ti-repeat',
    category: 'flow',
    kind: 'for-each',
    keywords: ['loop', 'iterate', 'batch', 'each', 'map', 'items'],
    ports: [inPort(), outPort('Each item'), outPort('Done')],
    defaultData: () => ({ itemsPath: '', concurrency: 1, continueOnError: true }),
  }),
  entry({
    id: 'flow-wait-event',
    label: 'Wait for Event',
    description: 'Suspends the run until an external event arrives.',
    icon: 'ti ti-hourglass-high',
    category: 'flow',
    kind: 'wait-event',
    keywords: ['wait', 'webhook', 'event', 'suspend', 'resume', 'callback', 'sign'],
    ports: [inPort(), outPort('Resumed')],
    defaultData: () => ({ correlationKey: '', message: '' }),
  }),
  entry({
    id: 'flow-ask-user',
    label: 'Ask User',
    description: 'Pauses the run and asks the user a free-text question.',
    icon: 'ti ti-message-question',
    category: 'flow',
    kind: 'ask-user',
    keywords: ['ask', 'question', 'input', 'human', 'prompt', 'clarify', 'response', 'hitl'],
    ports: [inPort(), outPort('Answered')],
    defaultData: () => ({ question: '', responseKey: 'userResponse' }),
  }),
  entry({
    id: 'flow-execute-workflow',
    label: 'Execute Workflow',
    description: 'Runs another saved workflow and returns its result.',
    icon: 'ti ti-stack-2',
    category: 'flow',
    kind: 'execute-workflow',
    keywords: ['workflow', 'sub-workflow', 'nested', 'call', 'reuse'],
    ports: [inPort('Task'), outPort('Result')],
    defaultData: () => ({}),
  }),
  entry({
    id: 'flow-error-handler',
    label: 'Error Handler',
    description: 'Runs its subtree when the workflow fails — notify, clean up, escalate.',
    icon: 'ti ti-lifebuoy',
    category: 'flow',
    kind: 'error-handler',
    keywords: ['error', 'failure', 'catch', 'recover', 'notify', 'fallback'],
    ports: [outPort('Error')],
    defaultData: () => ({}),
  }),
  dataEntry({
    id: 'data-http-request',
    label: 'HTTP Request (step)',
    defaultName: 'HTTP Request',
    description: 'Calls an HTTP API as a deterministic step — no agent involved.',
    icon: 'ti ti-api',
    kind: 'http-request',
    keywords: ['api', 'rest', 'fetch', 'sync', 'integration', 'request'],
    ports: [inPort(), outPort('Response'), outPort(ERROR_PORT_NAME)],
    defaultData: () => ({
      method: 'GET',
      url: '',
      responseMode: 'json',
      bodyMode: 'none',
      pagination: { mode: 'none' },
      retry: { maxAttempts: 3, backoffMs: 1000, idempotent: true, honorRetryAfter: true },
      fixtures: 'off',
    }),
  }),
  dataEntry({
    id: 'data-sql-query',
    label: 'SQL Query',
    description: 'Runs a parameterised SQL statement against a connection and returns its rows.',
    icon: 'ti ti-database-search',
    kind: 'sql-query',
    keywords: ['sql', 'database', 'query', 'rows', 'postgres', 'mysql', 'select'],
    ports: [inPort(), outPort('Rows'), outPort(ERROR_PORT_NAME)],
    defaultData: () => ({ statement: '', params: [], maxRows: 10000, resultKey: 'rows', fixtures: 'off' }),
  }),
  dataEntry({
    id: 'data-transform',
    label: 'Transform',
    description: 'Maps, casts and renames payload fields with expressions.',
    icon: 'ti ti-transform',
    kind: 'transform',
    keywords: ['map', 'shape', 'field', 'rename', 'cast', 'project'],
    ports: STEP_PORTS(),
    defaultData: () => ({ fields: [], mode: 'record' }),
  }),
  dataEntry({
    id: 'data-aggregate',
    label: 'Aggregate',
    description: 'Groups, joins or pivots rows into summary records.',
    icon: 'ti ti-chart-bar',
    kind: 'aggregate',
    keywords: ['group', 'join', 'pivot', 'sum', 'count', 'summarise'],
    ports: STEP_PORTS(),
    defaultData: () => ({ op: 'group', group: { by: [], metrics: [] } }),
  }),
  dataEntry({
    id: 'data-assert',
    label: 'Assert',
    description: 'Guards the run — checks conditions before anything is written.',
    icon: 'ti ti-shield-check',
    kind: 'assert',
    keywords: ['guard', 'check', 'validate', 'expect', 'threshold'],
    ports: [inPort(), outPort('Passed'), outPort('Failed')],
    defaultData: () => ({ assertions: [], onBreach: 'fail' }),
  }),
  dataEntry({
    id: 'data-state-get',
    label: 'State Get',
    description: 'Reads a durable per-workflow state value, such as a sync watermark.',
    icon: 'ti ti-bookmark',
    kind: 'state-get',
    keywords: ['state', 'read', 'watermark', 'cursor', 'memory', 'durable'],
    ports: STEP_PORTS(),
    defaultData: () => ({ key: '', resultKey: 'state' }),
  }),
  dataEntry({
    id: 'data-state-set',
    label: 'State Set',
    description: 'Writes a durable per-workflow value, delta hash or watermark.',
    icon: 'ti ti-bookmark-plus',
    kind: 'state-set',
    keywords: ['state', 'write', 'watermark', 'delta', 'checkpoint', 'durable'],
    ports: STEP_PORTS(),
    defaultData: () => ({ key: '', valueExpression: '', semantics: 'value' }),
  }),
  dataEntry({
    id: 'data-notify',
    label: 'Notify',
    description: 'Sends an email, webhook or chat message about the run.',
    icon: 'ti ti-bell',
    kind: 'notify',
    keywords: ['notify', 'alert', 'email', 'webhook', 'chat', 'message'],
    ports: [inPort(), outPort('Sent'), outPort(ERROR_PORT_NAME)],
    defaultData: () => ({ channel: 'webhook' }),
  }),
  dataEntry({
    id: 'data-render-document',
    label: 'Render Document',
    description: 'Turns markdown into a PDF file that later steps can attach or upload.',
    icon: 'ti ti-file-type-pdf',
    kind: 'render-document',
    keywords: ['pdf', 'document', 'render', 'file', 'report', 'invoice', 'markdown', 'export'],
    ports: [inPort(), outPort('Rendered'), outPort(ERROR_PORT_NAME)],
    defaultData: () => ({ markdown: '{{input}}', fileName: 'document', format: 'pdf', resultKey: 'document' }),
  }),
  dataEntry({
    id: 'data-state-list',
    label: 'State List',
    description: 'Lists every durable state entry under a key prefix, such as a ledger.',
    icon: 'ti ti-list-details',
    kind: 'state-list',
    keywords: ['state', 'list', 'ledger', 'prefix', 'entries', 'durable'],
    ports: STEP_PORTS(),
    defaultData: () => ({ prefix: '', limit: 100, resultKey: 'entries' }),
  }),
  dataEntry({
    id: 'data-decide',
    label: 'Decide',
    description: 'Asks Orvalis typed yes/no, choice and score questions about the input in one fast call.',
    icon: 'ti ti-scale',
    kind: 'decide',
    keywords: ['decide', 'classify', 'judge', 'score', 'orvalis', 'tovik', 'kestrova', 'probability', 'triage'],
    ports: [inPort(), outPort('Decided'), outPort(ERROR_PORT_NAME)],
    defaultData: () => ({
      questions: [{ id: 'urgent', type: 'noul', instructions: 'Does the input convey urgency or time pressure?' }],
      resultKey: 'decisions',
    }),
  }),
];

const MCP_PRESET_PREFIX = 'mcp-preset:';
const CONNECTOR_STEP_PREFIX = 'connector-step:';
const BUILTIN_CONNECTOR_PREFIX = 'builtin:';

/** "mcp-preset:" + preset id. */
export function mcpPresetEntryId(presetId: string): string {
  return MCP_PRESET_PREFIX + presetId;
}

/** The launch data a node of the preset starts with (a fresh object per call). */
export function mcpPresetNodeData(preset: McpPreset): NodeData {
  const envKeys = preset.envSchema.map((f) => f.name);
  if (preset.transport === 'sse') {
    const data: NodeData = { transport: 'sse', url: preset.url ?? '', envKeys };
    if (preset.authKey !== undefined) data['authKey'] = preset.authKey;
    const authMode = preset.authMode ?? (preset.authKey !== undefined ? 'bearer' : undefined);
    if (authMode !== undefined) data['authMode'] = authMode;
    data['presetId'] = preset.id;
    return data;
  }
  return {
    transport: 'stdio',
    command: preset.command ?? '',
    args: [...(preset.args ?? []), ...(preset.argFields ?? []).map((f) => f.default ?? '')],
    envKeys,
    presetId: preset.id,
  };
}

/** The palette entry of a tool-server preset, or undefined for an unknown preset. */
export function mcpPresetEntry(presetId: string): CatalogEntry | undefined {
  const preset = findMcpPreset(presetId);
  if (!preset) return undefined;
  return {
    id: mcpPresetEntryId(preset.id),
    label: preset.label,
    description: preset.description,
    icon: preset.icon,
    category: 'tool',
    kind: 'mcp-tool',
    keywords: [...preset.keywords],
    defaultName: preset.label,
    ports: [...TOOL_PORTS],
    defaultData: () => mcpPresetNodeData(preset),
  };
}

/** "connector-step:" + installed connector id + ":" + step id. */
export function connectorStepEntryId(connectorId: string, stepId: string): string {
  return `${CONNECTOR_STEP_PREFIX}${connectorId}:${stepId}`;
}

/** The connector and step of a connector-step entry id, split at the last colon; undefined when malformed. */
export function parseConnectorStepEntryId(entryId: string): { connectorId: string; stepId: string } | undefined {
  if (!entryId.startsWith(CONNECTOR_STEP_PREFIX)) return undefined;
  const rest = entryId.slice(CONNECTOR_STEP_PREFIX.length);
  const colon = rest.lastIndexOf(':');
  if (colon < 0) return undefined;
  const connectorId = rest.slice(0, colon);
  const stepId = rest.slice(colon + 1);
  return connectorId !== '' && stepId !== '' ? { connectorId, stepId } : undefined;
}

/** "builtin:" + bundle id for a connector that ships with the app, else the bundle id. */
export function installedConnectorId(bundleId: string, source: string): string {
  return source === 'builtin' ? BUILTIN_CONNECTOR_PREFIX + bundleId : bundleId;
}

/** Whether an installed connector id names one that ships with the app. */
export function isBuiltinConnectorId(id: string): boolean {
  return id.startsWith(BUILTIN_CONNECTOR_PREFIX);
}

/** Turns a connector-step entry id into an entry; registered by the connector service when it starts. */
export type ConnectorStepResolver = (entryId: string) => CatalogEntry | undefined;

let connectorStepResolver: ConnectorStepResolver | null = null;

/** Replaces the one connector-step resolver (null removes it). */
export function registerConnectorStepResolver(resolver: ConnectorStepResolver | null): void {
  connectorStepResolver = resolver;
}

/** The static entry of that id; else a preset's entry; else the connector-step resolver's; else undefined. */
export function findCatalogEntry(entryId: string): CatalogEntry | undefined {
  const fixed = NODE_CATALOG.find((e) => e.id === entryId);
  if (fixed) return fixed;
  if (entryId.startsWith(MCP_PRESET_PREFIX)) return mcpPresetEntry(entryId.slice(MCP_PRESET_PREFIX.length));
  if (entryId.startsWith(CONNECTOR_STEP_PREFIX)) return connectorStepResolver?.(entryId) ?? undefined;
  return undefined;
}

/** The first static entry of a kind (agent-blank for "agent", tool-mcp for "mcp-tool"). */
export function catalogEntryForKind(kind: NodeKind): CatalogEntry | undefined {
  return NODE_CATALOG.find((e) => e.kind === kind);
}

/**
 * A new node from an entry at the position; ids come from the shared counter. An "On error" out port is named in
 * `errorPortId`: only a named port is kept out of a success's way, so an unnamed one would pass results on too.
 */
export function createNode(entry: CatalogEntry, position: NodePosition, now: number = Date.now()): WorkflowNode {
  const id = newNodeId(now);
  const ports = entry.ports.map((p, i) => ({ id: newPortId(id, i, now), name: p.name, role: p.role }));
  const data = entry.defaultData();
  const errorPort = ports.find((p) => p.name === ERROR_PORT_NAME && p.role === 'message-out');
  if (errorPort && data['errorPortId'] === undefined) data['errorPortId'] = errorPort.id;
  return {
    id,
    name: entry.defaultName,
    kind: entry.kind,
    category: entry.category,
    icon: entry.icon,
    position: { x: position.x, y: position.y },
    ports,
    data,
    description: entry.description,
  };
}
