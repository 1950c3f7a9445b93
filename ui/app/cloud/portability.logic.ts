/**
 * The portability check: walks a workflow and its embedded sub-workflows against one target profile and a
 * connection inventory, and says in one sentence per problem what will not run there, and which hosts the
 * workflow will contact. The spec is read defensively: any part may be missing or of the wrong type.
 */
import { connectionEnvVar } from '../connections/logic';
import { DECISION_API_BASE, usesDecisions } from '../decisions/logic';
import { findEmailProvider, unknownEmailProviderMessage, validateDocumentLayout, validateExpression } from '../engine/logic';
import {
  expressionVarRefs,
  isDataNode,
  NODE_KINDS,
  portIdOf,
  reservedNamespaceOf,
  resolveVariables,
  templateVarRefs,
  validateVariables,
  type NodeKind,
  type WorkflowNode,
  type WorkflowSettings,
} from '../workflow/logic';
import type { TargetProfile } from './target-profiles.logic';

/** One problem a workflow has on a target. */
export interface CapabilityFinding {
  severity: 'error' | 'warning';
  message: string;
  nodeId?: string;
  nodeName?: string;
  subWorkflowId?: string;
  subWorkflowName?: string;
}

/** A connection as the check reads it: from the local store or from a worker's "read-connections". */
export interface PortabilityConnection {
  id: string;
  name?: string;
  type?: string;
  config?: Record<string, unknown>;
  secretKeys?: string[];
  /** How many secret values the target holds. */
  secretsPresent?: number;
  missingSecretKeys?: string[];
}

export interface PortabilityReport {
  findings: CapabilityFinding[];
  /** Lower-cased, in the order first seen. */
  egressHosts: string[];
}

type Data = Record<string, unknown>;

function isRecord(value: unknown): value is Data {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function own(record: Data, key: string): unknown {
  return Object.hasOwn(record, key) ? record[key] : undefined;
}

function text(record: Data, key: string): string | undefined {
  const value = own(record, key);
  return typeof value === 'string' ? value : undefined;
}

function isBlank(value: unknown): boolean {
  return typeof value !== 'string' || value.trim() === '';
}

function isSet(value: unknown): boolean {
  return value !== undefined && value !== null && value !== '';
}

function list(record: Data, key: string): unknown[] | undefined {
  const value = own(record, key);
  return Array.isArray(value) ? value : undefined;
}

/** How a node is named in messages. */
export function nodeLabel(node: unknown): string {
  const record = isRecord(node) ? node : {};
  const name = own(record, 'name');
  if (typeof name === 'string' && name !== '') return `"${name}"`;
  const id = own(record, 'id');
  if ((typeof id === 'string' && id !== '') || typeof id === 'number') return `Node ${String(id)}`;
  return 'An unnamed node';
}

/** The node that owns the port an endpoint id ("<port>-in" / "<port>-out") names, or undefined. */
export function nodeForPortRef(graph: unknown, endpointId: string): WorkflowNode | undefined {
  if (!isRecord(graph) || typeof endpointId !== 'string') return undefined;
  const nodes = list(graph, 'nodes') ?? [];
  const portId = portIdOf(endpointId);
  for (const node of nodes) {
    if (!isRecord(node)) continue;
    const ports = list(node, 'ports') ?? [];
    if (ports.some((port) => isRecord(port) && own(port, 'id') === portId)) return node as unknown as WorkflowNode;
  }
  return undefined;
}

const SCHEME = /^[A-Za-z][A-Za-z0-9+.-]*:\/\//;

/** The lower-cased host name of a URL or a bare host, or null when none can be read (a template, a path). */
export function egressHostOf(value: string): string | null {
  if (typeof value !== 'string') return null;
  const trimmed = value.trim();
  let host: string;
  const scheme = SCHEME.exec(trimmed);
  if (scheme) {
    const rest = trimmed.slice(scheme[0].length);
    const end = rest.search(/[/?#]/);
    host = end < 0 ? rest : rest.slice(0, end);
  } else {
    if (/[/?#\s]/.test(trimmed)) return null;
    host = trimmed;
  }
  if (host.includes('{{')) return null;
  host = host.slice(host.lastIndexOf('@') + 1);
  if (host.startsWith('[')) {
    const close = host.indexOf(']');
    host = close < 0 ? host : host.slice(0, close + 1);
  } else {
    const colon = host.indexOf(':');
    if (colon >= 0) host = host.slice(0, colon);
  }
  host = host.toLowerCase();
  return host === '' ? null : host;
}

function namesShown(names: string[]): string {
  return names.length > 2 ? `${names.slice(0, 2).join(', ')}, ...` : names.join(', ');
}

/** What to do about missing secret values on a target: a sentence with a leading blank, or empty. */
export function secretRemedy(scheme: string, connectionId: unknown, missingKeys: readonly string[]): string {
  if (typeof connectionId !== 'string' || missingKeys.length === 0) return '';
  const it = missingKeys.length === 1 ? 'it' : 'them';
  switch (scheme) {
    case 'cloudflare-worker-env': {
      const names = missingKeys.map((key) => connectionEnvVar(connectionId, key));
      return ` Store ${it} on the deployed worker as ${namesShown(names)} - use the cloud button beside the secret in Connections, or \`npx wrangler secret put ${names[0]}\` - then push again.`;
    }
    case 'aws-secrets-manager': {
      const names = missingKeys.map((key) => `zelkor/conn/${connectionId}/${key}`);
      return ` Create ${it} in AWS Secrets Manager as ${namesShown(names)} - use the cloud button beside the secret in Connections, or the AWS CLI: \`aws secretsmanager create-secret --name ${names[0]} --secret-string <value>\` - then push again.`;
    }
    case 'os-keychain':
      return ` Enter ${it} in Connections to store ${it} in this machine's keychain.`;
    default:
      return '';
  }
}

/** One graph to examine, with where it sits. */
interface GraphScope {
  graph: Data;
  settings: WorkflowSettings | undefined;
  subWorkflowId?: string;
  subWorkflowName?: string;
  /** "Sub-workflow "<name>": " inside an embedded workflow, else empty. */
  prefix: string;
}

/** Collects findings and hosts in the order they are made. */
class Report {
  readonly findings: CapabilityFinding[] = [];
  private readonly hosts = new Set<string>();

  add(
    scope: Pick<GraphScope, 'prefix' | 'subWorkflowId' | 'subWorkflowName'>,
    message: string,
    node?: unknown,
    severity: CapabilityFinding['severity'] = 'error',
  ): void {
    const finding: CapabilityFinding = { severity, message: scope.prefix + message };
    if (isRecord(node)) {
      const id = own(node, 'id');
      const name = own(node, 'name');
      if (typeof id === 'string') finding.nodeId = id;
      if (typeof name === 'string') finding.nodeName = name;
    }
    if (scope.subWorkflowId !== undefined) finding.subWorkflowId = scope.subWorkflowId;
    if (scope.subWorkflowName !== undefined) finding.subWorkflowName = scope.subWorkflowName;
    this.findings.push(finding);
  }

  host(host: string | null): void {
    if (host !== null) this.hosts.add(host.toLowerCase());
  }

  done(): PortabilityReport {
    return { findings: this.findings, egressHosts: [...this.hosts] };
  }
}

const MAIN_SCOPE = { prefix: '' };
const DECISION_HOST = egressHostOf(DECISION_API_BASE);
const VAR_TEMPLATE = /\{\{\s*vars\.([A-Za-z_][A-Za-z0-9_]*)\s*\}\}/g;
const MAX_DATA_DEPTH = 32;

/**
 * Parse results by expression text. The editor checks the whole workflow on every keystroke and parsing is most
 * of that work, while only the expression being typed changes; bounded so a long session cannot grow it.
 */
const parsedExpressions = new Map<string, ReturnType<typeof validateExpression>>();
const MAX_PARSED_EXPRESSIONS = 4096;

function parseOnce(source: string): ReturnType<typeof validateExpression> {
  let parsed = parsedExpressions.get(source);
  if (parsed === undefined) {
    if (parsedExpressions.size >= MAX_PARSED_EXPRESSIONS) parsedExpressions.clear();
    parsed = validateExpression(source);
    parsedExpressions.set(source, parsed);
  }
  return parsed;
}

function collectGraphs(spec: unknown, report: Report): GraphScope[] {
  const record = isRecord(spec) ? spec : {};
  const scopes: GraphScope[] = [];
  const graph = own(record, 'graph');
  const settings = own(record, 'settings');
  if (isRecord(graph) && Array.isArray(own(graph, 'nodes'))) {
    scopes.push({ graph, settings: isRecord(settings) ? (settings as WorkflowSettings) : undefined, prefix: '' });
  } else {
    report.add(MAIN_SCOPE, 'The workflow graph could not be read.');
  }
  const subs = own(record, 'subWorkflows');
  if (!isRecord(subs)) return scopes;
  for (const key of Object.keys(subs).sort()) {
    const entry = subs[key];
    const sub = isRecord(entry) ? entry : {};
    const name = text(sub, 'name');
    const scope = {
      subWorkflowId: key,
      ...(name !== undefined && name !== '' ? { subWorkflowName: name } : {}),
      prefix: `Sub-workflow "${name !== undefined && name !== '' ? name : key}": `,
    };
    const subGraph = own(sub, 'graph');
    const subSettings = own(sub, 'settings');
    if (isRecord(subGraph) && Array.isArray(own(subGraph, 'nodes'))) {
      scopes.push({ ...scope, graph: subGraph, settings: isRecord(subSettings) ? (subSettings as WorkflowSettings) : undefined });
    } else {
      report.add(scope, 'the workflow graph could not be read.');
    }
  }
  return scopes;
}

function toolLinkedNodes(graph: Data): Set<unknown> {
  const linked = new Set<unknown>();
  for (const connection of list(graph, 'connections') ?? []) {
    if (!isRecord(connection) || own(connection, 'kind') !== 'tool-link') continue;
    for (const end of [own(connection, 'outputId'), own(connection, 'inputId')]) {
      if (typeof end !== 'string') continue;
      const node = nodeForPortRef(graph, end);
      if (node) linked.add(node);
    }
  }
  return linked;
}

function definedNames(settings: WorkflowSettings | undefined): Set<string> {
  const names = new Set<string>();
  const variables: unknown = settings ? own(settings as unknown as Data, 'variables') : undefined;
  if (!Array.isArray(variables)) return names;
  for (const entry of variables) {
    if (isRecord(entry) && typeof own(entry, 'name') === 'string') names.add((entry['name'] as string).trim());
  }
  return names;
}

function indexConnections(connections: unknown): Map<string, Data> {
  const byId = new Map<string, Data>();
  if (!Array.isArray(connections)) return byId;
  for (const entry of connections) {
    if (!isRecord(entry)) continue;
    const id = own(entry, 'id');
    if (typeof id === 'string' && !byId.has(id)) byId.set(id, entry);
  }
  return byId;
}

/** The strings inside a value, depth-first, up to 32 levels down. */
function stringsIn(value: unknown, out: string[], depth = 0): string[] {
  if (typeof value === 'string') out.push(value);
  else if (depth < MAX_DATA_DEPTH && Array.isArray(value)) for (const item of value) stringsIn(item, out, depth + 1);
  else if (depth < MAX_DATA_DEPTH && isRecord(value)) for (const key of Object.keys(value)) stringsIn(value[key], out, depth + 1);
  return out;
}

/** The expressions of a node, each with how messages name it. */
function expressionsOf(kind: NodeKind, data: Data): { what: string; source: string }[] {
  const source = (value: unknown): string => (typeof value === 'string' ? value : '');
  const items = (values: unknown[] | undefined): [Data, number][] => {
    const out: [Data, number][] = [];
    (values ?? []).forEach((item, i) => {
      if (isRecord(item)) out.push([item, i + 1]);
    });
    return out;
  };
  const named = (item: Data, key: string, i: number): string => {
    const value = text(item, key);
    return value !== undefined && value !== '' ? value : `#${i}`;
  };
  switch (kind) {
    case 'transform':
      return items(list(data, 'fields')).map(([field, i]) => ({
        what: `field "${named(field, 'target', i)}"`,
        source: source(own(field, 'expression')),
      }));
    case 'aggregate': {
      const group = own(data, 'group');
      const metrics = isRecord(group) ? list(group, 'metrics') : undefined;
      return items(metrics)
        .filter(([metric]) => !isBlank(own(metric, 'where')))
        .map(([metric, i]) => ({ what: `metric "${named(metric, 'name', i)}" predicate`, source: source(own(metric, 'where')) }));
    }
    case 'assert':
      return items(list(data, 'assertions')).map(([assertion, i]) => ({
        what: `assertion "${named(assertion, 'name', i)}"`,
        source: source(own(assertion, 'expression')),
      }));
    case 'state-set':
      return [{ what: 'the value expression', source: source(own(data, 'valueExpression')) }];
    case 'router':
      return own(data, 'mode') === 'expression' ? [{ what: 'the route expression', source: source(own(data, 'expression')) }] : [];
    case 'sql-query':
      return items(list(data, 'params')).map(([param, i]) => ({
        what: `parameter ":${named(param, 'name', i)}"`,
        source: source(own(param, 'expression')),
      }));
    default:
      return [];
  }
}

/** Everything one node's checks need. */
interface NodeContext {
  report: Report;
  scope: GraphScope;
  profile: TargetProfile;
  node: Data;
  kind: NodeKind;
  data: Data;
  /** "<label> (<kind>)". */
  subject: string;
  connection: Data | undefined;
  variables: Record<string, unknown>;
}

function fail(ctx: NodeContext, message: string, severity: CapabilityFinding['severity'] = 'error'): void {
  ctx.report.add(ctx.scope, message, ctx.node, severity);
}

function needsArtifacts(ctx: NodeContext, what: string): void {
  if (!ctx.profile.features.artifacts) {
    fail(ctx, `${ctx.subject} ${what}, which needs run artifact storage that ${ctx.profile.label} does not provide.`);
  }
}

function checkConnection(ctx: NodeContext, inventory: Map<string, Data>): Data | undefined {
  const { profile } = ctx;
  const id = own(ctx.data, 'connectionId');
  if (id === undefined || id === null || id === '') return undefined;
  const report = (message: string): void => ctx.report.add(ctx.scope, message, ctx.node);
  if (typeof id !== 'string') {
    report(`${nodeLabel(ctx.node)} declares a connection reference that is not a connection id.`);
    return undefined;
  }
  const record = inventory.get(id);
  if (!record) {
    report(`Connection "${id}" is not configured on ${profile.label}.`);
    return undefined;
  }
  const name = text(record, 'name') || id;
  const type = own(record, 'type');
  if (!(profile.connectionTypes as readonly unknown[]).includes(type)) {
    report(`Connection "${name}" is of type ${String(type)}, which is not available on ${profile.label}.`);
  }
  const secretKeys = (list(record, 'secretKeys') ?? []).filter((key): key is string => typeof key === 'string');
  const present = own(record, 'secretsPresent');
  const p = typeof present === 'number' && Number.isFinite(present) ? present : 0;
  const k = secretKeys.length;
  if (p < k) {
    const listed = list(record, 'missingSecretKeys');
    const missing = listed ? secretKeys.filter((key) => listed.includes(key)) : secretKeys;
    report(
      `Connection "${name}" is missing ${k - p} of ${k} secret values on ${profile.label} (secret keys: ${missing.join(', ')}).` +
        secretRemedy(profile.connectionSecretScheme, id, missing),
    );
  }
  return record;
}

function connectionConfig(ctx: NodeContext): Data {
  const config = ctx.connection ? own(ctx.connection, 'config') : undefined;
  return isRecord(config) ? config : {};
}

function checkDriver(ctx: NodeContext): void {
  const { profile } = ctx;
  const given = [text(ctx.data, 'driver'), text(connectionConfig(ctx), 'driver')].find(
    (value) => value !== undefined && value.trim() !== '',
  );
  const supported = profile.sqlDrivers.length > 0 ? profile.sqlDrivers.join(', ') : 'none';
  if (given === undefined) {
    fail(
      ctx,
      `${nodeLabel(ctx.node)} (sql-query) declares no SQL driver, so it cannot run on ${profile.label} (supported drivers: ${supported}).`,
    );
    return;
  }
  const driver = given.trim();
  if (!(profile.sqlDrivers as readonly string[]).includes(driver.toLowerCase())) {
    fail(
      ctx,
      `SQL driver ${driver} is not available on ${profile.label} (supported drivers: ${supported}). Run this workflow on the desktop host.`,
    );
  }
}

function checkRenderDocument(ctx: NodeContext): void {
  const { data, subject } = ctx;
  needsArtifacts(ctx, 'produces a file');
  if (isBlank(own(data, 'markdown'))) fail(ctx, `${subject} has no markdown to render.`);
  if (isBlank(own(data, 'fileName'))) fail(ctx, `${subject} has no file name.`);
  const format = own(data, 'format');
  if (isSet(format) && format !== 'pdf') fail(ctx, `${subject} declares format "${String(format)}"; only pdf is supported.`);
  for (const problem of validateDocumentLayout(own(data, 'layout')).problems) fail(ctx, `${subject}: ${problem}`);
}

function checkNotify(ctx: NodeContext): void {
  const { data, subject } = ctx;
  const attachments = own(data, 'attachments');
  const channel = own(data, 'channel');
  if (isSet(attachments) && !Array.isArray(attachments)) {
    fail(ctx, `${subject} declares attachments that are not a list of payload paths.`);
  } else if (Array.isArray(attachments) && attachments.some((entry) => !isBlank(entry))) {
    if (channel !== 'email') fail(ctx, `${subject} declares attachments, which only the email channel can deliver.`);
    needsArtifacts(ctx, 'attaches files');
  }
  const bodyFormat = own(data, 'bodyFormat');
  if (isSet(bodyFormat) && !['markdown', 'html', 'text'].includes(bodyFormat as string)) {
    fail(ctx, `${subject} declares body format "${String(bodyFormat)}"; use markdown, html or text.`);
  }
  const limit = own(data, 'attachmentLimit');
  if (isSet(limit) && limit !== 'fail' && limit !== 'truncate') {
    fail(ctx, `${subject} declares attachment limit "${String(limit)}"; use fail or truncate.`);
  }
  const provider = own(connectionConfig(ctx), 'emailProvider');
  if (channel === 'email' && ctx.connection && !isBlank(provider) && findEmailProvider(provider) === undefined) {
    fail(ctx, unknownEmailProviderMessage(text(ctx.connection, 'name') || String(own(ctx.connection, 'id')), String(provider)));
  }
}

function checkMultipart(ctx: NodeContext): void {
  const { data, subject } = ctx;
  if (own(data, 'bodyMode') !== 'multipart') return;
  const multipart = own(data, 'multipart');
  const parts = isRecord(multipart) ? multipart : {};
  const files = list(parts, 'files') ?? [];
  const fields = list(parts, 'fields') ?? [];
  if (files.length === 0 && fields.length === 0) fail(ctx, `${subject} sends a multipart body with no parts.`);
  const method = (text(data, 'method') || 'GET').toUpperCase();
  if (method === 'GET' || method === 'HEAD') fail(ctx, `${subject} cannot send a multipart body with ${method}; use POST or PUT.`);
  files.forEach((part, i) => {
    const file = isRecord(part) ? part : {};
    if (isBlank(own(file, 'name')) || isBlank(own(file, 'artifact'))) {
      fail(ctx, `${subject} file part #${i + 1} needs a part name and an artifact payload path.`);
    }
  });
  fields.forEach((part, i) => {
    const field = isRecord(part) ? part : {};
    if (isBlank(own(field, 'name'))) fail(ctx, `${subject} field part #${i + 1} has no name.`);
  });
  if (files.length > 0) needsArtifacts(ctx, 'uploads files');
}

function checkStateList(ctx: NodeContext): void {
  const { data, subject } = ctx;
  const prefix = own(data, 'prefix');
  if (isBlank(prefix)) {
    fail(ctx, `${subject} has no key prefix. Set one such as "open:".`);
  } else {
    const namespace = reservedNamespaceOf(prefix as string);
    if (namespace !== undefined) fail(ctx, `${subject} lists the reserved "${namespace}" namespace, which is never returned.`);
  }
  const limit = own(data, 'limit');
  if (limit !== undefined && limit !== null && !(Number.isInteger(limit) && (limit as number) >= 1 && (limit as number) <= 1000)) {
    fail(ctx, `${subject} limit must be a whole number from 1 to 1000.`);
  }
}

function checkEgress(ctx: NodeContext): void {
  const config = connectionConfig(ctx);
  if (ctx.kind === 'sql-query') {
    const host = ['host', 'hostname', 'server'].map((key) => own(config, key)).find((value) => !isBlank(value));
    if (typeof host === 'string') ctx.report.host(egressHostOf(host));
    return;
  }
  if (ctx.kind !== 'http-request') return;
  let url = (text(ctx.data, 'url') ?? '').trim();
  if (url.includes('{{')) {
    url = url.replace(VAR_TEMPLATE, (whole, name: string) => {
      const value = Object.hasOwn(ctx.variables, name) ? ctx.variables[name] : undefined;
      return typeof value === 'string' || typeof value === 'number' || typeof value === 'boolean' ? String(value) : whole;
    });
  }
  const base = SCHEME.test(url) ? url : (text(config, 'baseUrl') ?? '').trim();
  const host = egressHostOf(base);
  if (host === null) {
    fail(
      ctx,
      `The url of ${nodeLabel(ctx.node)} (http-request) is not statically determinable, so its outbound host is omitted from the declared egress list.`,
      'warning',
    );
  } else {
    ctx.report.host(host);
  }
}

function checkNode(
  report: Report,
  scope: GraphScope,
  profile: TargetProfile,
  inventory: Map<string, Data>,
  node: unknown,
  extra: GraphExtras,
): void {
  const target = profile.label;
  if (!isRecord(node)) {
    report.add(scope, 'A node in this workflow could not be read.');
    return;
  }
  const label = nodeLabel(node);
  const kind = own(node, 'kind');
  if (typeof kind !== 'string' || kind === '') {
    report.add(scope, `${label} declares no node kind, so it cannot run on ${target}.`, node);
    return;
  }
  if (!(NODE_KINDS as readonly string[]).includes(kind)) {
    report.add(scope, `${label} has an unrecognised node kind "${kind}", so it cannot run on ${target}.`, node);
    return;
  }
  const nodeKind = kind as NodeKind;
  if (!profile.nodeKinds.includes(nodeKind)) {
    report.add(scope, `${label} (${kind}) cannot run on ${target}.`, node);
    return;
  }
  const rawData = own(node, 'data');
  const readable = isRecord(rawData);
  if (!readable) {
    report.add(scope, `${label} (${kind}) has node data that could not be read, so it cannot be validated against ${target}.`, node);
  }
  const data = readable ? rawData : {};
  // One context object per node, built once: the check runs on every keystroke.
  const ctx: NodeContext = {
    report,
    scope,
    profile,
    node,
    kind: nodeKind,
    data,
    subject: `${label} (${kind})`,
    connection: undefined,
    variables: extra.variables,
  };
  if (readable) ctx.connection = checkConnection(ctx, inventory);
  if (readable) {
    if (nodeKind === 'sql-query') checkDriver(ctx);
    if (nodeKind === 'mcp-tool' && own(data, 'transport') === 'stdio' && !profile.features.stdioMcp) {
      fail(ctx, `${label} (mcp-tool) uses a local (stdio) server, which cannot run on ${target}. Use a remote MCP server URL instead.`);
    }
    if (nodeKind === 'mcp-tool' && own(data, 'authMode') === 'oauth' && !profile.features.mcpOAuth) {
      fail(
        ctx,
        `${label} (mcp-tool) uses interactive OAuth sign-in, which cannot run on ${target} - the signed-in session never reaches the deployed worker.`,
      );
    }
  }
  const decisions = usesDecisions({ kind: nodeKind, data });
  if (decisions && !profile.features.decisions) {
    if (nodeKind === 'router')
      fail(ctx, `${label} (router) uses Orvalis, which is not available on ${target}; it will fall back to keyword routing.`, 'warning');
    else fail(ctx, `${label} (${kind}) uses Orvalis, which is not available on ${target}.`);
  }
  if (readable) {
    const expressions = expressionsOf(nodeKind, data);
    for (const { what, source } of expressions) {
      const parsed = parseOnce(source);
      if (!parsed.ok) {
        const at = parsed.position !== undefined ? ` (position ${parsed.position})` : '';
        fail(ctx, `Expression error in ${what} of ${label}: ${parsed.error}${at}`);
      }
    }
    const referenced = new Set<string>();
    // Only strings that name a variable at all are scanned: the check runs on every keystroke.
    for (const value of stringsIn(data, [])) {
      if (value.includes('vars.')) for (const name of templateVarRefs(value)) referenced.add(name);
    }
    for (const { source } of expressions) for (const name of expressionVarRefs(source)) referenced.add(name);
    for (const name of referenced) {
      if (!extra.defined.has(name)) fail(ctx, `${label} references workflow variable "${name}", which is not defined.`);
    }
    if (nodeKind === 'render-document') checkRenderDocument(ctx);
    else if (nodeKind === 'notify') checkNotify(ctx);
    else if (nodeKind === 'http-request') checkMultipart(ctx);
    else if (nodeKind === 'state-list') checkStateList(ctx);
    checkEgress(ctx);
  }
  if (decisions) report.host(DECISION_HOST);
  if (isDataNode({ kind: nodeKind }) && extra.toolLinked.has(node)) {
    fail(ctx, `${label} (${kind}): Data nodes cannot be attached to an agent as a tool.`);
  }
}

interface GraphExtras {
  toolLinked: Set<unknown>;
  variables: Record<string, unknown>;
  defined: Set<string>;
}

/** Every finding of the workflow on the target, and the hosts it will contact. */
export function checkPortability(spec: unknown, profile: TargetProfile, connections: readonly unknown[] | unknown): PortabilityReport {
  const report = new Report();
  const inventory = indexConnections(connections);
  for (const scope of collectGraphs(spec, report)) {
    const toolLinked = toolLinkedNodes(scope.graph);
    const variables: unknown = scope.settings ? own(scope.settings as unknown as Data, 'variables') : undefined;
    for (const problem of validateVariables(variables)) report.add(scope, problem.message);
    const extra: GraphExtras = { toolLinked, variables: resolveVariables(scope.settings), defined: definedNames(scope.settings) };
    for (const node of own(scope.graph, 'nodes') as unknown[]) checkNode(report, scope, profile, inventory, node, extra);
  }
  return report.done();
}

/** The findings alone. */
export function portabilityFindings(spec: unknown, profile: TargetProfile, connections: readonly unknown[] | unknown): CapabilityFinding[] {
  return checkPortability(spec, profile, connections).findings;
}
