/** What a deploy sends and shows: the summary of what goes live, the egress hosts, blockers and monitor messages. */
import { RUN_EVENT_TYPES, type RunEvent } from '../engine/logic';
import { PROVIDER_API_HOSTS } from '../models/logic';
import { isLoopbackHost } from '../shell/logic';
import { cronToSchedule, describeSchedule, isAgentNode, localTimeZone, type WorkflowGraph, type WorkflowSpec } from '../workflow/logic';
import { checkPortability, type CapabilityFinding } from './portability.logic';
import { DESKTOP_PROFILE } from './target-profiles.logic';

export interface DeploySchedule {
  nodeId: string;
  nodeName: string;
  description: string;
}

export interface DeploySummary {
  agents: number;
  schedules: DeploySchedule[];
  portalSlugs: string[];
  webhooks: number;
  subWorkflows: number;
}

type Data = Record<string, unknown>;
const isRecord = (value: unknown): value is Data => typeof value === 'object' && value !== null && !Array.isArray(value);
const text = (record: Data, key: string): string =>
  Object.hasOwn(record, key) && typeof record[key] === 'string' ? (record[key] as string) : '';

/** The main graph and every embedded sub-workflow's graph, each a list of nodes read as plain records. */
function graphsOf(spec: unknown): Data[][] {
  if (!isRecord(spec)) return [];
  const graphs: unknown[] = [spec['graph']];
  const subs = spec['subWorkflows'];
  if (isRecord(subs)) for (const key of Object.keys(subs)) if (isRecord(subs[key])) graphs.push(subs[key]['graph']);
  return graphs.map((graph) => (isRecord(graph) && Array.isArray(graph['nodes']) ? graph['nodes'].filter(isRecord) : []));
}

function subWorkflowCount(spec: unknown): number {
  const subs = isRecord(spec) ? spec['subWorkflows'] : undefined;
  return isRecord(subs) ? Object.keys(subs).length : 0;
}

/** A schedule's line: the form's sentence in its zone, or the cron itself when the form cannot show it. */
export function describeCron(cron: string, zone: string): string {
  try {
    const schedule = cronToSchedule(cron, zone);
    if (schedule.frequency !== 'custom') return describeSchedule(schedule, zone);
  } catch {
    // An expression the parser refuses is shown as written.
  }
  return `Cron ${cron} (UTC)`;
}

/** What goes live, counted over the main graph and every embedded sub-workflow. */
export function summarizeDeploy(spec: unknown, zone: string = localTimeZone()): DeploySummary {
  const summary: DeploySummary = { agents: 0, schedules: [], portalSlugs: [], webhooks: 0, subWorkflows: subWorkflowCount(spec) };
  for (const nodes of graphsOf(spec)) {
    for (const node of nodes) {
      const data = isRecord(node['data']) ? node['data'] : {};
      switch (node['kind']) {
        case 'agent':
          summary.agents += 1;
          break;
        case 'schedule-trigger': {
          const cron = text(data, 'cron').trim();
          if (cron === '') break;
          const nodeZone = text(data, 'timezone') || zone;
          summary.schedules.push({ nodeId: text(node, 'id'), nodeName: text(node, 'name'), description: describeCron(cron, nodeZone) });
          break;
        }
        case 'portal-trigger':
          summary.portalSlugs.push(text(data, 'slug'));
          break;
        case 'webhook-trigger':
          summary.webhooks += 1;
          break;
      }
    }
  }
  return summary;
}

export interface EgressUndeterminable {
  nodeId: string;
  nodeName: string;
  message: string;
}

export interface EgressSummary {
  hosts: string[];
  undeterminable: EgressUndeterminable[];
  capped: boolean;
}

export const EGRESS_HOST_LIMIT = 200;

/** The API host of each model provider, from its default base URL; the local and AWS providers add none. */
export function providerApiHost(provider: string): string | null {
  const key = provider === 'zelkor-cloud' ? 'openrouter' : provider;
  if (!Object.hasOwn(PROVIDER_API_HOSTS, key)) return null;
  return new URL(PROVIDER_API_HOSTS[key as keyof typeof PROVIDER_API_HOSTS]).hostname.toLowerCase();
}

/** The outbound hosts a deployment of these workflows contacts, sorted, at most 200. */
export function summarizeEgress(input: {
  specs: readonly unknown[];
  connections: readonly unknown[];
  providers: readonly string[];
}): EgressSummary {
  const hosts = new Set<string>();
  const undeterminable: EgressUndeterminable[] = [];
  for (const spec of input.specs) {
    const report = checkPortability(spec, DESKTOP_PROFILE, input.connections);
    for (const host of report.egressHosts) hosts.add(host.toLowerCase());
    for (const finding of report.findings) {
      if (finding.severity === 'warning' && finding.message.includes('not statically determinable')) {
        undeterminable.push({ nodeId: finding.nodeId ?? '', nodeName: finding.nodeName ?? '', message: finding.message });
      }
    }
  }
  for (const provider of input.providers) {
    const host = providerApiHost(provider);
    if (host) hosts.add(host);
  }
  const sorted = [...hosts].sort();
  const capped = sorted.length > EGRESS_HOST_LIMIT;
  return { hosts: capped ? sorted.slice(0, EGRESS_HOST_LIMIT) : sorted, undeterminable, capped };
}

const plural = (n: number, one: string, many: string): string => `${n} ${n === 1 ? one : many}`;

/** The push's refusal when the target cannot run the workflow. */
export function pushAbortMessage(errors: number, targetLabel: string): string {
  return `${plural(errors, 'problem', 'problems')} would prevent this workflow from running on ${targetLabel}.`;
}

export type DeployBlockedReason =
  'pushing' | 'read-only' | 'unsaved-draft' | 'no-provider' | 'not-configured' | 'signed-out' | 'validation-errors';
export type DeployBlockedAction = 'save' | 'settings' | null;

export interface DeployBlockerState {
  pushing: boolean;
  readOnly: boolean;
  hasWorkflowId: boolean;
  providerChosen: boolean;
  configured: boolean;
  provider: string;
  signedIn: boolean;
  preflightErrors: number;
}

/** The first thing that stops the dialog's deploy, or null. */
export function deployBlockedReason(state: DeployBlockerState): DeployBlockedReason | null {
  if (state.pushing) return 'pushing';
  if (state.readOnly) return 'read-only';
  if (!state.hasWorkflowId) return 'unsaved-draft';
  if (!state.providerChosen) return 'no-provider';
  if (!state.configured) return 'not-configured';
  if (state.provider === 'zelkor' && !state.signedIn) return 'signed-out';
  if (state.preflightErrors > 0) return 'validation-errors';
  return null;
}

export function deployBlockedMessage(reason: DeployBlockedReason, providerLabel: string, preflightErrors: number): string {
  switch (reason) {
    case 'pushing':
      return 'A deploy is already in flight.';
    case 'read-only':
      return 'This is a read-only version preview. Restore it before deploying.';
    case 'unsaved-draft':
      return 'Save this workflow to the library before deploying it.';
    case 'no-provider':
      return 'No cloud provider is chosen yet.';
    case 'not-configured':
      return `${providerLabel} is not configured yet.`;
    case 'signed-out':
      return 'Sign in to your Zelkor account to publish.';
    case 'validation-errors':
      return `${plural(preflightErrors, 'problem', 'problems')} would stop this running on ${providerLabel}.`;
    default: {
      const never: never = reason;
      return never;
    }
  }
}

export function deployBlockedAction(reason: DeployBlockedReason): DeployBlockedAction {
  if (reason === 'unsaved-draft') return 'save';
  if (reason === 'no-provider' || reason === 'not-configured' || reason === 'signed-out') return 'settings';
  return null;
}

const RUN_EVENT_TYPE_SET: ReadonlySet<string> = new Set(RUN_EVENT_TYPES);

/**
 * A monitor message as a run event, or null. Only objects whose type is a known run event type reach the run
 * controller; "monitor-synced", unknown types and anything that is not JSON are dropped.
 */
export function readMonitorMessage(data: unknown): RunEvent | null {
  if (typeof data !== 'string') return null;
  let value: unknown;
  try {
    value = JSON.parse(data);
  } catch {
    return null;
  }
  if (!isRecord(value) || typeof value['type'] !== 'string' || !RUN_EVENT_TYPE_SET.has(value['type'])) return null;
  return value as unknown as RunEvent;
}

/** The findings a refused push names: only entries with a severity and a text message. */
export function readPushFindings(detail: unknown): CapabilityFinding[] | null {
  const list = isRecord(detail) ? detail['findings'] : undefined;
  if (!Array.isArray(list)) return null;
  return list
    .filter(
      (item): item is Data =>
        isRecord(item) && (item['severity'] === 'error' || item['severity'] === 'warning') && typeof item['message'] === 'string',
    )
    .map((item) => {
      const finding: CapabilityFinding = { severity: item['severity'] as 'error' | 'warning', message: item['message'] as string };
      for (const key of ['nodeId', 'nodeName', 'subWorkflowId', 'subWorkflowName'] as const) {
        if (typeof item[key] === 'string') finding[key] = item[key] as string;
      }
      return finding;
    });
}

/** The "since" of a usage read: none for 0, negative or non-finite; an ISO time on AWS; milliseconds elsewhere. */
export function usageSince(ms: number, provider: string | null): string | number | undefined {
  if (!Number.isFinite(ms) || ms <= 0) return undefined;
  return provider === 'aws' ? new Date(ms).toISOString() : ms;
}

/** Fills the agents' missing provider, model and temperature from the defaults, in every graph of a copy. */
export function materializeDefaults(
  spec: WorkflowSpec,
  defaults: { provider: string; model: string; temperature: number },
  syncSkills: (graph: WorkflowGraph) => void,
): WorkflowSpec {
  const copy = structuredClone(spec);
  const graphs: WorkflowGraph[] = [copy.graph, ...Object.values(copy.subWorkflows ?? {}).map((sub) => sub.graph)];
  for (const graph of graphs) {
    for (const node of graph.nodes) {
      if (!isAgentNode(node)) continue;
      const data = node.data as Data;
      if (!data['provider'] || !data['model']) {
        data['provider'] = defaults.provider;
        data['model'] = defaults.model;
      }
      if (data['temperature'] === undefined) data['temperature'] = defaults.temperature;
    }
    syncSkills(graph);
  }
  return copy;
}

/** A monitor socket carries the token in its address, so it opens only as wss, or as ws to this machine. */
export function monitorSocketAllowed(url: string): boolean {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  return parsed.protocol === 'wss:' || (parsed.protocol === 'ws:' && isLoopbackHost(parsed.hostname));
}

/** Where Tab (or Shift+Tab) moves in a card of `count` focusable elements, wrapping at both ends. */
export function cycleFocusIndex(count: number, current: number, backwards: boolean): number {
  if (count <= 0) return -1;
  if (current < 0) return backwards ? count - 1 : 0;
  return backwards ? (current - 1 + count) % count : (current + 1) % count;
}
