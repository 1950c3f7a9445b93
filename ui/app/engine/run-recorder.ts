import type { CostEstimator, ModelUsage } from '../models/logic';
import { withEstimatedCost } from '../models/logic';
import type { EmbeddedWorkflow, WorkflowGraph } from '../workflow/logic';
import type { RunEvent, RunEventType, SyncSummary } from './run-events';

export interface UsageTotals {
  provider: string;
  model: string;
  inputTokens: number;
  outputTokens: number;
  costUsd: number;
  estimated: boolean;
}

export interface RunUsage {
  inputTokens: number;
  outputTokens: number;
  costUsd: number;
  zelkorCloudCostUsd?: number;
  estimated?: boolean;
  byNode?: Record<string, UsageTotals>;
  byModel?: Record<string, UsageTotals>;
}

export type RunStatus = 'running' | 'completed' | 'failed' | 'stopped' | 'skipped';

export interface RunSummary {
  id: string;
  workflowId: string | null;
  workflowName: string;
  source: string;
  environment: string;
  status: RunStatus;
  input: string;
  startedAt: number;
  endedAt?: number;
  output?: string;
  error?: string;
  truncated?: true;
  sync?: SyncSummary;
  nodeCount: number;
  usage: RunUsage;
}

/** A stored event: the engine's, or a merged text of streamed pieces. */
export type StoredRunEvent = Omit<RunEvent, 'type'> & { type: RunEventType | 'node-output-text' | 'node-thinking-text' };

export interface RunRecord {
  summary: RunSummary;
  graph: WorkflowGraph;
  subWorkflows: Record<string, EmbeddedWorkflow>;
  events: StoredRunEvent[];
}

/** The row of the usage store written when a run settles. */
export interface UsageEntry {
  runId: string;
  workflowId: string | null;
  workflowName: string;
  source: string;
  status: RunStatus;
  environment: string;
  startedAt: number;
  endedAt: number;
  usage: RunUsage;
}

export const MAX_RECORDED_EVENTS = 2000;
export const MAX_RECORDED_TEXT = 65_536;
export const TRUNCATION_NOTE = '\n… [truncated for run history]';

// Past the event cap these still count, so a long run keeps its outcome.
const KEPT_PAST_CAP: ReadonlySet<string> = new Set([
  'run-completed',
  'run-failed',
  'run-stopped',
  'node-completed',
  'node-failed',
  'subworkflow-completed',
  'subworkflow-failed',
]);

const CUT_FIELDS: Readonly<Record<string, string>> = {
  'node-completed': 'output',
  'subworkflow-completed': 'output',
  'run-completed': 'output',
  handoff: 'payload',
  'tool-call': 'arguments',
  'tool-result': 'result',
  'subworkflow-started': 'input',
};

export interface RunRecorderOptions {
  runId: string;
  workflowId: string | null;
  workflowName: string;
  source: string;
  environment: string;
  graph: WorkflowGraph;
  subWorkflows?: Record<string, EmbeddedWorkflow>;
  estimateCost?: CostEstimator;
  now?: () => number;
}

export interface RunRecorder {
  record(event: RunEvent): void;
  snapshot(): RunRecord;
  summary(): RunSummary;
  settled(): boolean;
}

/** "<innermost frame id>/<node id>" inside a sub-workflow, else the node id. */
export function frameKey(event: { nodeId?: string; scope?: { frameId: string }[] }): string {
  const nodeId = event.nodeId ?? '';
  const frame = event.scope?.at(-1);
  return frame ? `${frame.frameId}/${nodeId}` : nodeId;
}

const finite = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

function copyUsage(usage: RunUsage): RunUsage {
  const out: RunUsage = { ...usage };
  if (usage.byNode) out.byNode = Object.fromEntries(Object.entries(usage.byNode).map(([k, v]) => [k, { ...v }]));
  if (usage.byModel) out.byModel = Object.fromEntries(Object.entries(usage.byModel).map(([k, v]) => [k, { ...v }]));
  return out;
}

/** Folds a run's events into its record: bounded in events and text, with usage totals per node and model. */
export function createRunRecorder(options: RunRecorderOptions): RunRecorder {
  const now = options.now ?? Date.now;
  const summary: RunSummary = {
    id: options.runId,
    workflowId: options.workflowId,
    workflowName: options.workflowName,
    source: options.source,
    environment: options.environment,
    status: 'running',
    input: '',
    startedAt: now(),
    nodeCount: options.graph.nodes.length,
    usage: { inputTokens: 0, outputTokens: 0, costUsd: 0 },
  };
  const events: StoredRunEvent[] = [];
  const merged = new Map<string, StoredRunEvent & { text: string }>();
  let isSettled = false;

  const truncate = () => (summary.truncated = true);

  const append = (event: StoredRunEvent): void => {
    if (events.length < MAX_RECORDED_EVENTS || KEPT_PAST_CAP.has(event.type)) events.push(event);
    else truncate();
  };

  const cut = (text: string): string => {
    if (text.length <= MAX_RECORDED_TEXT) return text;
    truncate();
    return text.slice(0, MAX_RECORDED_TEXT) + TRUNCATION_NOTE;
  };

  const mergeText = (event: RunEvent, type: 'node-output-text' | 'node-thinking-text'): void => {
    const key = `${type}|${frameKey(event)}`;
    // The engine streams its pieces as `token`.
    const raw = event['token'] ?? event['text'];
    const piece = typeof raw === 'string' ? raw : '';
    const existing = merged.get(key);
    if (existing) {
      if (existing.text.length >= MAX_RECORDED_TEXT) {
        truncate();
        return;
      }
      const text = existing.text + piece;
      if (text.length > MAX_RECORDED_TEXT) truncate();
      existing.text = text.slice(0, MAX_RECORDED_TEXT);
      return;
    }
    if (events.length >= MAX_RECORDED_EVENTS) {
      truncate();
      return;
    }
    if (piece.length > MAX_RECORDED_TEXT) truncate();
    const created = {
      type,
      runId: event.runId,
      nodeId: event.nodeId,
      text: piece.slice(0, MAX_RECORDED_TEXT),
      at: event.at ?? now(),
      ...(event.scope ? { scope: event.scope } : {}),
    } as StoredRunEvent & { text: string };
    merged.set(key, created);
    events.push(created);
  };

  const addUsage = (event: RunEvent): RunEvent => {
    const provider = typeof event['provider'] === 'string' ? event['provider'] : '';
    const model = typeof event['model'] === 'string' ? event['model'] : '';
    const raw = (typeof event['usage'] === 'object' && event['usage'] !== null ? event['usage'] : {}) as ModelUsage;
    const usage = withEstimatedCost(raw, provider, model, options.estimateCost);
    const input = finite(usage.inputTokens);
    const output = finite(usage.outputTokens);
    const cost = finite(usage.costUsd);
    const estimated = usage.costSource !== 'reported';
    const totals = summary.usage;
    totals.inputTokens += input;
    totals.outputTokens += output;
    totals.costUsd += cost;
    if (provider === 'zelkor-cloud') totals.zelkorCloudCostUsd = (totals.zelkorCloudCostUsd ?? 0) + cost;
    if (estimated) totals.estimated = true;
    const add = (map: Record<string, UsageTotals>, key: string) => {
      const entry = (map[key] ??= { provider, model, inputTokens: 0, outputTokens: 0, costUsd: 0, estimated: false });
      entry.inputTokens += input;
      entry.outputTokens += output;
      entry.costUsd += cost;
      if (estimated) entry.estimated = true;
    };
    add((totals.byNode ??= {}), frameKey(event));
    add((totals.byModel ??= {}), `${provider}:${model}`);
    return { ...event, usage };
  };

  const record = (incoming: RunEvent): void => {
    if (incoming.type === 'node-token') return mergeText(incoming, 'node-output-text');
    if (incoming.type === 'node-thinking') return mergeText(incoming, 'node-thinking-text');
    let event: RunEvent = incoming;
    const field = CUT_FIELDS[event.type];
    if (field && typeof event[field] === 'string') event = { ...event, [field]: cut(event[field] as string) };
    switch (event.type) {
      case 'node-started': {
        const key = frameKey(event);
        merged.delete(`node-output-text|${key}`);
        merged.delete(`node-thinking-text|${key}`);
        break;
      }
      case 'run-started':
        summary.input = typeof event['input'] === 'string' ? event['input'] : '';
        summary.startedAt = event.at ?? summary.startedAt;
        break;
      case 'node-usage':
        event = addUsage(event);
        break;
      case 'run-completed':
        summary.status = 'completed';
        summary.output = typeof event['output'] === 'string' ? event['output'] : '';
        summary.endedAt = event.at ?? now();
        isSettled = true;
        break;
      case 'run-failed':
        summary.status = 'failed';
        summary.error = typeof event['error'] === 'string' ? event['error'] : '';
        summary.endedAt = event.at ?? now();
        isSettled = true;
        break;
      case 'run-stopped':
        summary.status = 'stopped';
        summary.endedAt = event.at ?? now();
        isSettled = true;
        break;
      case 'sync-summary':
        summary.sync = structuredClone(event['summary'] as SyncSummary);
        break;
      default:
        break;
    }
    append(event);
  };

  return {
    record,
    summary: () => ({ ...summary, usage: copyUsage(summary.usage) }),
    settled: () => isSettled,
    snapshot: () => ({
      summary: { ...summary, usage: copyUsage(summary.usage) },
      graph: options.graph,
      subWorkflows: options.subWorkflows ?? {},
      events: events.map((e) => ({ ...e })),
    }),
  };
}

export const DEFAULT_KEEP_RUNS = 50;

/** A workflow's retention settings as run history applies them, with a warning per value it ignored. */
export function readRetention(retention: unknown): { keepRuns: number; maxAgeMs: number | null; warnings: string[] } {
  const settings = (typeof retention === 'object' && retention !== null ? retention : {}) as Record<string, unknown>;
  const warnings: string[] = [];
  const read = (field: string, min: number, max: number): number | undefined => {
    const value = settings[field];
    if (value === undefined || value === null) return undefined;
    if (typeof value === 'number' && Number.isInteger(value) && value >= min && value <= max) return value;
    warnings.push(
      `Ignoring retention.${field}=${JSON.stringify(value) ?? String(value)}: it must be an integer between ${min} and ${max}. Applying the host default of ${DEFAULT_KEEP_RUNS} runs instead.`,
    );
    return undefined;
  };
  const keepRuns = read('keepRuns', 1, 1000) ?? DEFAULT_KEEP_RUNS;
  const days = read('maxAgeDays', 1, 3650);
  return { keepRuns, maxAgeMs: days === undefined ? null : days * 86_400_000, warnings };
}
