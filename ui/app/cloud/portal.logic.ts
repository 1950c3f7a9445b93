/**
 * Visitor portals: the public address rules, the checks a workflow passes before it is published as a chat or
 * form page, and the readers of what the worker answers about a published portal.
 */
import { portIdOf, type GraphConnection, type WorkflowGraph, type WorkflowNode } from '../workflow/logic';
import { payloadField, payloadList, payloadNumber, payloadObject, payloadText } from './cloud-endpoints.logic';

/** Paths of the worker that a portal address may never shadow. */
export const RESERVED_PORTAL_SLUGS: readonly string[] = [
  'api',
  'agents',
  'p',
  'releases',
  'update',
  'download',
  'health',
  'favicon.ico',
  'robots.txt',
];

const SLUG_PATTERN = /^[a-z0-9][a-z0-9-]{0,46}[a-z0-9]$/;
const FIELD_KEY_PATTERN = /^[a-zA-Z][a-zA-Z0-9_]*$/;
export const PORTAL_SLUG_MAX = 48;

export function isValidPortalSlug(slug: string): boolean {
  return SLUG_PATTERN.test(slug) && !RESERVED_PORTAL_SLUGS.includes(slug);
}

export function isValidFieldKey(key: string): boolean {
  return FIELD_KEY_PATTERN.test(key);
}

/** A valid slug made from any text, or the empty string. */
export function slugify(text: string): string {
  const dashed = text
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '');
  const cut = dashed.slice(0, PORTAL_SLUG_MAX).replace(/-+$/, '');
  return isValidPortalSlug(cut) ? cut : '';
}

/** One finding of the publishing checks. */
export interface PortalFinding {
  code: string;
  message: string;
  nodeId?: string;
}

export interface PortalValidation {
  errors: PortalFinding[];
  warnings: PortalFinding[];
  responderNodeId: string | null;
}

export function portalTrigger(graph: WorkflowGraph): WorkflowNode | undefined {
  return graph.nodes.find((node) => node.kind === 'portal-trigger');
}

export function hasPortalTrigger(graph: WorkflowGraph | null | undefined): boolean {
  return !!graph && portalTrigger(graph) !== undefined;
}

/** The node whose "message-out" port an endpoint id names, if any. */
function outputOwner(graph: WorkflowGraph, endpointId: string): WorkflowNode | undefined {
  const portId = portIdOf(endpointId);
  return graph.nodes.find((node) => node.ports.some((port) => port.id === portId && port.role === 'message-out'));
}

function inputOwner(graph: WorkflowGraph, endpointId: string): WorkflowNode | undefined {
  const portId = portIdOf(endpointId);
  return graph.nodes.find((node) => node.ports.some((port) => port.id === portId));
}

const handoffs = (graph: WorkflowGraph): GraphConnection[] => graph.connections.filter((c) => c.kind === 'handoff');

/** The last steps of the branches: no Portal trigger, no tool, no hand-off leaving a "message-out" port. */
export function portalTerminalNodes(graph: WorkflowGraph): WorkflowNode[] {
  const starting = new Set<string>();
  for (const connection of handoffs(graph)) {
    const owner = outputOwner(graph, connection.outputId);
    if (owner) starting.add(owner.id);
  }
  return graph.nodes.filter((node) => node.kind !== 'portal-trigger' && node.category !== 'tool' && !starting.has(node.id));
}

/** The node that answers visitors: the chosen one when it is a last step, else the only last step, else none. */
export function resolvePortalResponder(graph: WorkflowGraph, responderNodeId: string | null | undefined): string | null {
  const terminals = portalTerminalNodes(graph);
  if (responderNodeId && terminals.some((node) => node.id === responderNodeId)) return responderNodeId;
  return terminals.length === 1 ? terminals[0].id : null;
}

/** Nodes reached from the trigger along hand-offs, the trigger included, in graph order. */
export function portalReachableNodes(graph: WorkflowGraph, trigger: WorkflowNode): WorkflowNode[] {
  const seen = new Set<string>([trigger.id]);
  const queue = [trigger.id];
  const connections = handoffs(graph);
  for (let at = 0; at < queue.length; at++) {
    for (const connection of connections) {
      if (outputOwner(graph, connection.outputId)?.id !== queue[at]) continue;
      const next = inputOwner(graph, connection.inputId);
      if (next && !seen.has(next.id)) {
        seen.add(next.id);
        queue.push(next.id);
      }
    }
  }
  return graph.nodes.filter((node) => seen.has(node.id));
}

const HOST_LABEL = /^[a-z0-9](?:[a-z0-9-]*[a-z0-9])?$/i;

/** The origin of an allowed site ("https://" assumed), or the empty string. */
export function normalizeEmbedOrigin(text: string): string {
  const trimmed = text.trim();
  if (trimmed === '') return '';
  // Another scheme is refused, not read as a host name under "https://".
  if (/^[a-z][a-z0-9+.-]*:\/\//i.test(trimmed) && !/^https?:\/\//i.test(trimmed)) return '';
  const withScheme = /^https?:\/\//i.test(trimmed) ? trimmed : `https://${trimmed}`;
  let url: URL;
  try {
    url = new URL(withScheme);
  } catch {
    return '';
  }
  if (url.protocol !== 'https:' && url.protocol !== 'http:') return '';
  if (url.username !== '' || url.password !== '') return '';
  const labels = url.hostname.split('.');
  if (!labels.every((label) => HOST_LABEL.test(label))) return '';
  return url.origin;
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '');
const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);

/** The checks a workflow passes before it is published; `takenSlugs` are addresses other workflows hold. */
export function validatePortal(graph: WorkflowGraph, options: { takenSlugs?: readonly string[] } = {}): PortalValidation {
  const trigger = portalTrigger(graph);
  if (!trigger) {
    return {
      errors: [{ code: 'no-portal-trigger', message: 'Add a Portal trigger node to publish this workflow.' }],
      warnings: [],
      responderNodeId: null,
    };
  }
  const errors: PortalFinding[] = [];
  const warnings: PortalFinding[] = [];
  const error = (code: string, message: string, nodeId = trigger.id) => errors.push({ code, message, nodeId });
  const warning = (code: string, message: string, nodeId = trigger.id) => warnings.push({ code, message, nodeId });
  const data = trigger.data;

  const slug = text(data['slug']);
  if (slug !== '') {
    if (!isValidPortalSlug(slug)) {
      error('invalid-slug', 'The portal address may only use lower-case letters, numbers and dashes (2-48 characters).');
    } else if (options.takenSlugs?.includes(slug)) {
      error('slug-taken', `The address "${slug}" is already used by another published workflow.`);
    }
  }

  const triggerPorts = new Set(trigger.ports.map((port) => port.id));
  if (!handoffs(graph).some((c) => triggerPorts.has(portIdOf(c.outputId)))) {
    error('portal-not-connected', 'Connect the Portal trigger to the agent that should answer visitors.');
  }

  if (data['mode'] === 'form') {
    const fields = list(data['fields']);
    if (fields.length === 0) error('form-without-fields', 'A form portal needs at least one field.');
    const keys = new Set<string>();
    for (const field of fields) {
      const key = text(payloadField(field, 'key'));
      if (!isValidFieldKey(key)) {
        error('invalid-field-key', `Field key "${key}" must start with a letter and use only letters, numbers and underscores.`);
      } else if (keys.has(key)) {
        error('duplicate-field-key', `Two fields both use the key "${key}".`);
      }
      keys.add(key);
      if (text(payloadField(field, 'label')).trim() === '') error('field-without-label', `Field "${key}" needs a label.`);
      if (payloadField(field, 'type') === 'select' && list(payloadField(field, 'options')).length === 0) {
        error('select-without-options', `Field "${key}" is a dropdown but has no options.`);
      }
    }
  }

  const configured = text(data['responderNodeId']);
  const terminals = portalTerminalNodes(graph);
  const responder = resolvePortalResponder(graph, configured || null);
  if (configured !== '' && !terminals.some((node) => node.id === configured)) {
    error(
      'responder-not-terminal',
      'The responding node must be the last step of a branch. Pick a node with no outgoing handoff.',
      configured,
    );
  } else if (responder === null && terminals.length > 1) {
    warning(
      'ambiguous-responder',
      `This workflow ends in ${terminals.length} places. Choose which one answers the visitor, or they will only see the combined result at the end.`,
    );
  }

  if (data['embedEnabled'] === true) {
    const entries = list(data['embedOrigins'])
      .map(text)
      .filter((entry) => entry.trim() !== '');
    let valid = 0;
    for (const entry of entries) {
      if (normalizeEmbedOrigin(entry) === '') {
        error('invalid-embed-origin', `"${entry}" is not a valid site address. Use the form https://example.com.`);
      } else {
        valid += 1;
      }
    }
    if (valid === 0) {
      warning('embed-open-to-any-site', 'Any website will be able to embed this portal. Add the sites you trust to lock it down.');
    }
    if (data['access'] === 'token') {
      warning(
        'embed-with-access-key',
        'Embedding a key-protected portal means the key travels in the host page, where visitors can read it. Prefer a public portal for embeds.',
      );
    }
  }

  for (const node of portalReachableNodes(graph, trigger)) {
    if (node.kind === 'approval-gate') {
      warning(
        'approval-gate-reachable',
        `"${node.name}" pauses for your review. Visitors will see "awaiting review" until you approve it from the studio.`,
        node.id,
      );
    } else if (node.kind === 'wait-event') {
      warning(
        'wait-event-reachable',
        `"${node.name}" waits for an external event. Visitors will wait with no feedback until it arrives.`,
        node.id,
      );
    }
  }

  return { errors, warnings, responderNodeId: responder };
}

const VERSION = /^(\d+)\.(\d+)\.(\d+)(?:-[A-Za-z.]*(\d+))?$/;

function versionParts(version: string): number[] | null {
  const match = VERSION.exec(version.trim());
  if (!match) return null;
  const parts = [match[1], match[2], match[3]].map(Number);
  // A release ranks above every pre-release of the same three numbers.
  parts.push(match[4] === undefined ? Number.MAX_SAFE_INTEGER : Number(match[4]));
  return parts.every(Number.isSafeInteger) ? parts : null;
}

/** Whether build `a` is older than build `b`; false when either cannot be read. */
export function isOlderBuild(a: string, b: string): boolean {
  const left = versionParts(a);
  const right = versionParts(b);
  if (!left || !right) return false;
  for (let i = 0; i < 4; i++) {
    if (left[i] !== right[i]) return left[i] < right[i];
  }
  return false;
}

/** Why the portal cannot be published now, first match wins. */
export type PortalBlocker = 'no-provider' | 'no-worker-url' | 'read-only' | 'unsaved' | 'invalid';

export interface PortalBlockerState {
  provider: string | null;
  configured: boolean;
  readOnly: boolean;
  workflowId: string | null | undefined;
  errors: number;
}

export function portalBlocker(state: PortalBlockerState): PortalBlocker | null {
  if (!state.provider) return 'no-provider';
  if (!state.configured) return 'no-worker-url';
  if (state.readOnly) return 'read-only';
  if (!state.workflowId) return 'unsaved';
  if (state.errors > 0) return 'invalid';
  return null;
}

export const PORTAL_BLOCKER_MESSAGES: Readonly<Record<PortalBlocker, string>> = {
  'no-provider': 'Choose where to deploy in Settings → Cloud first.',
  'no-worker-url': 'Add your worker URL in Settings → Cloud first.',
  'read-only': 'This is a historical preview. Restore it before publishing.',
  unsaved: 'Save this workflow before publishing it.',
  invalid: 'Fix the problems below, then publish.',
};

/** One access key of a published portal; its value is never part of the record. */
export interface PortalToken {
  id: string;
  label: string;
  createdAt: string;
  lastUsedAt?: string;
}

export interface PortalRecord {
  slug: string;
  access: 'public' | 'token';
  tokens: PortalToken[];
  embedEnabled: boolean;
  embedOrigins: string[];
  embedLabel: string;
  hits: number;
  lastHitAt: string | null;
}

export type PortalRunStatus = 'completed' | 'failed' | 'stopped' | 'skipped' | 'running';

export interface PortalRun {
  id: string;
  status: PortalRunStatus;
  input: string;
  startedAt: string;
}

function readToken(value: unknown): PortalToken | null {
  const id = payloadText(value, 'id');
  if (!id) return null;
  const lastUsedAt = payloadText(value, 'lastUsedAt');
  return {
    id,
    label: payloadText(value, 'label') ?? '',
    createdAt: payloadText(value, 'createdAt') ?? '',
    ...(lastUsedAt ? { lastUsedAt } : {}),
  };
}

/** The worker's record of a published portal, or null when it has none or it cannot be read. */
export function readPortalRecord(value: unknown): PortalRecord | null {
  const slug = payloadText(value, 'slug');
  if (payloadObject(value) === null || !slug) return null;
  return {
    slug,
    access: payloadField(value, 'access') === 'token' ? 'token' : 'public',
    tokens: (payloadList(value, 'tokens') ?? []).map(readToken).filter((token): token is PortalToken => token !== null),
    embedEnabled: payloadField(value, 'embedEnabled') === true,
    embedOrigins: (payloadList(value, 'embedOrigins') ?? []).filter((o): o is string => typeof o === 'string'),
    embedLabel: payloadText(value, 'embedLabel') ?? '',
    hits: payloadNumber(value, 'hits') ?? 0,
    lastHitAt: payloadText(value, 'lastHitAt') || null,
  };
}

function readFindings(value: unknown): PortalFinding[] {
  const findings: PortalFinding[] = [];
  for (const item of Array.isArray(value) ? value : []) {
    const code = payloadText(item, 'code');
    const message = payloadText(item, 'message');
    if (!code || !message) continue;
    const nodeId = payloadText(item, 'nodeId');
    findings.push({ code, message, ...(nodeId ? { nodeId } : {}) });
  }
  return findings;
}

/** The worker's own checks: only findings with a text code and message are kept, nothing else it sends. */
export function readPortalValidation(value: unknown): PortalValidation | null {
  if (payloadObject(value) === null) return null;
  return {
    errors: readFindings(payloadField(value, 'errors')),
    warnings: readFindings(payloadField(value, 'warnings')),
    responderNodeId: payloadText(value, 'responderNodeId') || null,
  };
}

/** The local checks with the worker's "slug-taken" errors merged in: only the worker knows the slugs in use. */
export function mergePortalValidation(local: PortalValidation | null, remote: PortalValidation | null): PortalValidation | null {
  if (!local) return null;
  const taken = (remote?.errors ?? []).filter((finding) => finding.code === 'slug-taken');
  const fresh = taken.filter((finding) => !local.errors.some((e) => e.code === finding.code && e.message === finding.message));
  return fresh.length > 0 ? { ...local, errors: [...local.errors, ...fresh] } : local;
}

const RUN_STATUSES: readonly PortalRunStatus[] = ['completed', 'failed', 'stopped', 'skipped', 'running'];

export function readPortalRuns(value: unknown): PortalRun[] {
  const runs: PortalRun[] = [];
  for (const item of Array.isArray(value) ? value : []) {
    const id = payloadText(item, 'id');
    const status = payloadField(item, 'status');
    if (!id || !RUN_STATUSES.includes(status as PortalRunStatus)) continue;
    runs.push({
      id,
      status: status as PortalRunStatus,
      input: payloadText(item, 'input') ?? '',
      startedAt: payloadText(item, 'startedAt') ?? '',
    });
  }
  return runs;
}

export const PORTAL_RUN_ICONS: Readonly<Record<PortalRunStatus, string>> = {
  completed: 'ti ti-circle-check',
  failed: 'ti ti-circle-x',
  stopped: 'ti ti-player-stop',
  skipped: 'ti ti-circle-minus',
  running: 'ti ti-loader-2',
};

/** What a visitor wrote: the JSON input's message, else the input itself, else a placeholder. */
export function portalRunPreview(input: string): string {
  try {
    const message = payloadText(JSON.parse(input), 'message')?.trim();
    if (message) return message;
  } catch {
    // Plain text input.
  }
  return input.trim() || '(no message)';
}

export function portalHitsText(hits: number, lastHit: string | null): string {
  return `${hits} ${hits === 1 ? 'message' : 'messages'} since publishing${lastHit ? ` · last ${lastHit}` : ''}`;
}

/** An attribute value that cannot end its quotes or open a tag in the page it is pasted into. */
export function escapeAttribute(value: string): string {
  return value.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/'/g, '&#39;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

/** The script tag that adds the portal's chat button to another site. */
export function portalEmbedSnippet(portalUrl: string, slug: string, label: string): string {
  let origin = portalUrl;
  try {
    origin = new URL(portalUrl).origin;
  } catch {
    // Kept as given; the snippet still names the slug.
  }
  const attributes = [`src="${escapeAttribute(`${origin}/portal-embed.js`)}"`, `data-slug="${escapeAttribute(slug)}"`];
  const trimmed = label.trim();
  if (trimmed !== '') attributes.push(`data-label="${escapeAttribute(trimmed)}"`);
  attributes.push('defer');
  return `<script ${attributes.join(' ')}></script>`;
}

/** The visitor page address: the portal domain of a worker of one's own, else under the base URL. */
export function portalAddress(options: {
  provider: string | null;
  portalDomain: string;
  baseUrl: string;
  slug: string | null | undefined;
}): string | null {
  // An AWS deployment serves no visitor pages yet, so it has no address.
  if (!options.slug || options.provider === 'aws') return null;
  if (options.provider !== 'zelkor' && options.portalDomain) return `https://${options.portalDomain}/p/${options.slug}`;
  return options.baseUrl ? `${options.baseUrl.replace(/\/+$/, '')}/p/${options.slug}` : null;
}
