/**
 * How a run's events read in the console and the trace: pure text and tone decisions, so the run controller
 * only moves them into signals.
 */
import { decisionPhrase, summarizeDecisionAnswers, type DecisionAnswer, type DecisionEventInfo } from '../decisions/logic';
import type { RunEvent } from '../engine';
import type { TerminalChannel, TerminalLevel } from './terminal.service';
import type { ModelUsage } from '../models';
import type { WorkflowGraph } from '../workflow';

export type TraceTone = 'info' | 'success' | 'warning' | 'error';
export type TraceKind = 'event' | 'tool-call' | 'tool-result';

export interface TraceArtifact {
  runId: string;
  id: string;
  name: string;
  mimeType?: string;
  sizeBytes?: number;
}

export interface TraceEntry {
  id: number;
  at: number;
  icon: string;
  label: string;
  detail?: string;
  tone: TraceTone;
  kind: TraceKind;
  scope?: RunEvent['scope'];
  artifact?: TraceArtifact;
}

export interface ConsoleLine {
  channel: TerminalChannel;
  level: TerminalLevel;
  text: string;
}

export const TRACE_LIMIT = 500;
/** Executions allowed when a for-each may legitimately revisit nodes; other runs keep the engine's default. */
export const FOR_EACH_MAX_EXECUTIONS = 2000;
export const SUB_WORKFLOW_DEPTH = 2;

const str = (value: unknown): string => (typeof value === 'string' ? value : value === undefined || value === null ? '' : String(value));
const num = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);
const grouped = (value: unknown): string => num(value).toLocaleString('en-US');
const plural = (n: number, noun: string): string => `${n} ${noun}${n === 1 ? '' : 's'}`;

/** The display name of an event's node: the name it carries, else the graph's, else the id. */
export type NameOf = (nodeId: string | undefined, carried?: unknown) => string;

export function nameLookup(graphs: readonly WorkflowGraph[]): NameOf & { remember(event: RunEvent): void } {
  const names = new Map<string, string>();
  for (const graph of graphs) for (const node of graph.nodes) if (!names.has(node.id)) names.set(node.id, node.name);
  const nameOf: NameOf = (nodeId, carried) => {
    if (typeof carried === 'string' && carried !== '') return carried;
    return (nodeId && names.get(nodeId)) || nodeId || '';
  };
  // A remote run's graph may be unknown here; the names its events carry name its later tokens and answers.
  const remember = (event: RunEvent): void => {
    if (event.nodeId && typeof event.nodeName === 'string' && event.nodeName !== '' && !event.scope?.length)
      names.set(event.nodeId, event.nodeName);
  };
  return Object.assign(nameOf, { remember });
}

export function cut(text: string, max: number): string {
  return text.length > max ? `${text.slice(0, max)}…` : text;
}

/** "run-" + the time in base 36 + "-" + the session's run counter. */
export function runIdFor(now: number, counter: number): string {
  return `run-${now.toString(36)}-${counter}`;
}

export function containsForEach(graph: WorkflowGraph, subWorkflows: Record<string, { graph?: WorkflowGraph }> | undefined): boolean {
  const graphs = [graph, ...Object.values(subWorkflows ?? {}).map((w) => w.graph)];
  return graphs.some((g) => g?.nodes.some((node) => node.kind === 'for-each'));
}

export function blockedDetail(count: number, profileLabel: string): string {
  return `${count} ${count === 1 ? 'problem' : 'problems'} would prevent this workflow from running on ${profileLabel}. See the Problems console.`;
}

export function waitTimeoutMessage(correlationKey: string): string {
  return `Timed out waiting for external event "${correlationKey}".`;
}

export function costText(usd: number, estimated: boolean): string {
  return `$${usd.toFixed(4)}${estimated ? ' (est.)' : ''}`;
}

function delayText(ms: number): string {
  return ms >= 1000 ? `${Math.round(ms / 1000)}s` : `${ms}ms`;
}

function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

function actorPhrase(actor: unknown, delivered: boolean): string {
  const who = str(actor);
  if (who === '') return '';
  if (who === 'orvalis') return ' automatically by Orvalis';
  return delivered ? ` (delivered by ${who})` : ` by ${who}`;
}

function decisionInfo(event: RunEvent): DecisionEventInfo {
  return event as unknown as DecisionEventInfo;
}

function firstLine(text: string): string {
  return text.split('\n', 1)[0] ?? '';
}

/** The console line of one event, or null (tokens are streamed separately; scoped events mostly stay quiet). */
export function consoleLine(event: RunEvent, nameOf: NameOf): ConsoleLine | null {
  const name = nameOf(event.nodeId, event.nodeName);
  const top = !event.scope?.length;
  const line = (channel: TerminalChannel, level: TerminalLevel, text: string): ConsoleLine => ({ channel, level, text });
  switch (event.type) {
    case 'run-started': {
      const input = str(event['input']).trim();
      return line('run', 'info', input ? `Run started — "${input}".` : 'Run started.');
    }
    case 'node-started':
      return top ? line('run', 'info', `→ ${name}`) : null;
    case 'node-failed':
      return top ? line('problems', 'error', `${name}: ${str(event['error'])}`) : null;
    case 'node-retrying':
      return line(
        'run',
        'warning',
        `${name}: transient failure — retrying (attempt ${num(event['attempt']) + 1}/${num(event['maxAttempts'])}). ${str(event['error'])}`,
      );
    case 'node-fallback':
      return line(
        'run',
        'warning',
        `${name}: switching from ${str(event['fromModel'])} to fallback ${str(event['toModel'])}. ${str(event['error'])}`,
      );
    case 'node-error-routed':
      return line('run', 'warning', `${name}: failure routed to the error branch.`);
    case 'context-compressed':
      return line(
        'run',
        'info',
        `${name}: context compressed (~${grouped(event['beforeTokens'])} → ~${grouped(event['afterTokens'])} tokens).`,
      );
    case 'decision':
      return top ? line('run', event['fallback'] ? 'warning' : 'info', `${name}: Orvalis ${decisionPhrase(decisionInfo(event))}.`) : null;
    case 'handoff':
      return top ? line('run', 'info', `${nameOf(str(event['fromNodeId']))} ⇢ ${nameOf(str(event['toNodeId']))}`) : null;
    case 'tool-call': {
      if (!top) return null;
      const args = cut(str(event['arguments']).replace(/\s+/g, ' ').trim(), 80);
      return line('tools', 'info', `${name} → ${str(event['name'])}(${args})`);
    }
    case 'tool-result': {
      if (!top) return null;
      const result = cut(firstLine(str(event['result'])), 120);
      return line('tools', event['isError'] ? 'error' : 'info', `${str(event['name'])} → ${result}`);
    }
    case 'approval-required':
      return line('run', 'warning', `Approval required: ${str(event['message'])}`);
    case 'loop-started':
      return line('run', 'info', `${name}: iterating ${plural(num(event['total']), 'item')}.`);
    case 'loop-iteration':
      return line('run', 'info', `${name}: item ${num(event['index']) + 1}/${num(event['total'])}`);
    case 'loop-completed': {
      const failed = num(event['failed']);
      const tail = failed > 0 ? `, ${failed} failed` : '';
      return line(
        'run',
        failed > 0 ? 'warning' : 'success',
        `${name}: loop finished — ${num(event['succeeded'])}/${num(event['total'])} succeeded${tail}.`,
      );
    }
    case 'wait-started':
      return line('run', 'warning', `Waiting for event "${str(event['correlationKey'])}": ${str(event['message'])}`);
    case 'wait-resolved':
      return line('run', 'info', `Event "${str(event['correlationKey'])}" arrived — resuming.`);
    case 'ask-required':
      return line('run', 'warning', `Question: ${str(event['question'])}`);
    case 'subworkflow-started':
      return top ? line('run', 'info', `${name}: running ${str(event['workflowName'])}.`) : null;
    case 'subworkflow-completed':
      return top ? line('run', 'success', `${name}: ${str(event['workflowName'])} completed.`) : null;
    case 'subworkflow-failed':
      return top ? line('problems', 'error', `${name}: ${str(event['workflowName'])} failed. ${str(event['error'])}`) : null;
    case 'run-paused':
      return line('run', 'warning', event.nodeId ? `Paused at breakpoint (${name}).` : 'Paused.');
    case 'run-resumed':
      return line('run', 'info', 'Resumed.');
    case 'run-completed':
      return line('run', 'success', 'Run completed.');
    case 'run-failed':
      return line('problems', 'error', str(event['error']));
    case 'run-stopped':
      return line('run', 'warning', 'Run stopped.');
    default:
      return null;
  }
}

type TraceFields = Omit<TraceEntry, 'id' | 'at' | 'scope'>;

/** The trace entry of one event without id and time, or null for the types the trace leaves out. */
export function traceFields(event: RunEvent, nameOf: NameOf): TraceFields | null {
  const name = nameOf(event.nodeId, event.nodeName);
  const entry = (label: string, tone: TraceTone, icon: string, detail?: string, kind: TraceKind = 'event'): TraceFields =>
    detail !== undefined && detail !== '' ? { label, detail, tone, icon, kind } : { label, tone, icon, kind };
  switch (event.type) {
    case 'node-usage': {
      const usage = (event['usage'] ?? {}) as ModelUsage;
      if (usage.inputTokens === undefined && usage.outputTokens === undefined) return null;
      const cost = (usage.costUsd ?? 0) > 0 ? ` · ${costText(usage.costUsd!, usage.costSource === 'estimated')}` : '';
      return entry(
        `${name} — ${grouped(usage.inputTokens)} in · ${grouped(usage.outputTokens)} out${cost}`,
        'info',
        'ti ti-coins',
        str(event['model']),
      );
    }
    case 'run-started':
      return entry('Run started', 'info', 'ti ti-player-play', str(event['input']));
    case 'node-started':
      return entry(`${name} started`, 'info', 'ti ti-loader-2');
    case 'node-completed':
      return entry(`${name} completed`, 'success', 'ti ti-circle-check', str(event['output']));
    case 'node-failed':
      return entry(`${name} failed`, 'error', 'ti ti-circle-x', str(event['error']));
    case 'node-retrying':
      return entry(
        `${name} retrying (attempt ${num(event['attempt']) + 1}/${num(event['maxAttempts'])}) in ${delayText(num(event['delayMs']))}`,
        'warning',
        'ti ti-refresh',
        str(event['error']),
      );
    case 'node-fallback':
      return entry(
        `${name} switched to fallback model ${str(event['toModel'])}`,
        'warning',
        'ti ti-arrows-exchange',
        `From ${str(event['fromModel'])}: ${str(event['error'])}`,
      );
    case 'node-error-routed':
      return entry(`${name} routed its failure to the error branch`, 'warning', 'ti ti-route', str(event['error']));
    case 'context-compressed':
      return entry(
        `${name} — context compressed (~${grouped(event['beforeTokens'])} → ~${grouped(event['afterTokens'])} tokens)`,
        'info',
        'ti ti-arrows-minimize',
      );
    case 'handoff':
      return entry(`${nameOf(str(event['fromNodeId']))} → ${nameOf(str(event['toNodeId']))}`, 'info', 'ti ti-arrow-narrow-right');
    case 'tool-call':
      return entry(`Tool call: ${str(event['name'])}`, 'info', 'ti ti-tool', str(event['arguments']), 'tool-call');
    case 'tool-result': {
      const failed = event['isError'] === true;
      return entry(
        `${failed ? 'Tool error' : 'Tool result'}: ${str(event['name'])}`,
        failed ? 'error' : 'success',
        failed ? 'ti ti-alert-triangle' : 'ti ti-tool',
        str(event['result']),
        'tool-result',
      );
    }
    case 'approval-required': {
      const p = event['decisionProbability'];
      const label = typeof p === 'number' ? `Approval required - Orvalis unsure (${Math.round(p * 100)}% safe)` : 'Approval required';
      return entry(label, 'warning', 'ti ti-user-check', str(event['message']));
    }
    case 'decision': {
      const info = decisionInfo(event);
      const timing =
        event['fallback'] === 'no-transport'
          ? ''
          : event['replayed']
            ? ' (fixture)'
            : num(event['durationMs']) > 0
              ? ` in ${num(event['durationMs'])}ms`
              : '';
      const answers = summarizeDecisionAnswers((event['answers'] ?? {}) as Record<string, DecisionAnswer>);
      const model = str(event['model']);
      const detail = [...answers, ...(model ? [`model ${model}`] : [])].join('\n');
      return entry(`${name} - Orvalis ${decisionPhrase(info)}${timing}`, event['fallback'] ? 'warning' : 'info', 'ti ti-scale', detail);
    }
    case 'approval-resolved': {
      const approved = event['approved'] === true;
      const label = `${approved ? 'Approved' : 'Rejected'}${actorPhrase(event['actor'], false)}`;
      return entry(label, approved ? 'success' : 'warning', approved ? 'ti ti-thumb-up' : 'ti ti-thumb-down');
    }
    case 'loop-started':
      return entry(`${name} — ${plural(num(event['total']), 'item')}`, 'info', 'ti ti-repeat');
    case 'loop-iteration':
      return entry(`Item ${num(event['index']) + 1}/${num(event['total'])}`, 'info', 'ti ti-repeat-once', str(event['item']));
    case 'loop-completed': {
      const failed = num(event['failed']);
      return entry(
        `Loop finished — ${num(event['succeeded'])}/${num(event['total'])} succeeded${failed > 0 ? `, ${failed} failed` : ''}`,
        failed > 0 ? 'warning' : 'success',
        'ti ti-repeat',
      );
    }
    case 'wait-started':
      return entry(`Waiting for "${str(event['correlationKey'])}"`, 'warning', 'ti ti-hourglass-high', str(event['message']));
    case 'wait-resolved':
      return entry(
        `Event "${str(event['correlationKey'])}" arrived${actorPhrase(event['actor'], true)}`,
        'success',
        'ti ti-bolt',
        str(event['eventPayload']),
      );
    case 'subworkflow-started':
      return entry(`${name} started ${str(event['workflowName'])}`, 'info', 'ti ti-stack-2', str(event['input']));
    case 'subworkflow-completed':
      return entry(`${str(event['workflowName'])} completed`, 'success', 'ti ti-stack-2', str(event['output']));
    case 'subworkflow-failed':
      return entry(`${str(event['workflowName'])} failed`, 'error', 'ti ti-stack-2', str(event['error']));
    case 'run-completed':
      return entry('Run completed', 'success', 'ti ti-flag-check', str(event['output']));
    case 'run-failed':
      return entry('Run failed', 'error', 'ti ti-flag-x', str(event['error']));
    case 'run-stopped':
      return entry('Run stopped', 'warning', 'ti ti-player-stop');
    case 'artifact-created': {
      const file = (event['artifact'] ?? {}) as { id?: string; name?: string; mimeType?: string; sizeBytes?: number };
      const fields = entry(`${name} produced ${str(file.name)} (${sizeText(num(file.sizeBytes))})`, 'success', 'ti ti-file-download');
      return { ...fields, artifact: { ...file, id: str(file.id), name: str(file.name), runId: event.runId } };
    }
    default:
      return null;
  }
}

/** Builds trace entries from a list of events, as a past run's detail view shows them. */
export function traceOf(events: readonly RunEvent[], nameOf: NameOf, idOf: (index: number) => number): TraceEntry[] {
  const out: TraceEntry[] = [];
  for (const event of events) {
    const fields = traceFields(event, nameOf);
    if (!fields) continue;
    out.push({ ...fields, id: idOf(out.length), at: event.at ?? 0, ...(event.scope?.length ? { scope: event.scope } : {}) });
  }
  return out;
}

export interface TraceGroup {
  key: string;
  title: string | null;
  icon: string | null;
  noun: 'event' | 'call' | null;
  entries: TraceEntry[];
  /** Drawn as a collapsible block: a sub-workflow's events, or more than one tool step. */
  collapsible: boolean;
  countLabel: string;
}

function groupOf(entry: TraceEntry): { id: string; noun: 'event' | 'call'; title: string } | null {
  const frame = entry.scope?.[0];
  if (frame) return { id: `${frame.nodeId}\u0000${frame.workflowId}`, noun: 'event', title: frame.workflowName };
  if (entry.kind !== 'event') return { id: 'tools', noun: 'call', title: 'Tool activity' };
  return null;
}

/**
 * Consecutive entries of one sub-workflow frame, or of top-level tool activity, form one group.
 *
 * Given the groups built from the previous trace, a group whose entries did not change is handed back as the same
 * object, and the first group keeps its key while its oldest entries drop out of a capped trace, so a view keyed by
 * group re-renders only the groups that changed.
 */
export function traceGroups(entries: readonly TraceEntry[], previous: readonly TraceGroup[] = []): TraceGroup[] {
  const groups: TraceGroup[] = [];
  let open: { id: string; group: TraceGroup } | null = null;
  for (const entry of entries) {
    const kind = groupOf(entry);
    if (kind && open?.id === kind.id) {
      open.group.entries.push(entry);
      continue;
    }
    if (kind) {
      const group: TraceGroup = {
        key: `${kind.noun === 'event' ? 's' : 'g'}${entry.id}`,
        title: kind.title,
        icon: kind.noun === 'event' ? 'ti ti-stack-2' : 'ti ti-tool',
        noun: kind.noun,
        entries: [entry],
        collapsible: false,
        countLabel: '',
      };
      groups.push(group);
      open = { id: kind.id, group };
    } else {
      groups.push({ key: `e${entry.id}`, title: null, icon: null, noun: null, entries: [entry], collapsible: false, countLabel: '' });
      open = null;
    }
  }
  for (const group of groups) {
    if (group.noun === 'call') {
      const calls = group.entries.filter((e) => e.kind === 'tool-call').length;
      group.countLabel = plural(calls, 'call');
      group.collapsible = group.entries.length > 1;
    } else if (group.noun === 'event') {
      group.countLabel = plural(group.entries.length, 'event');
      group.collapsible = true;
    }
  }
  return previous.length === 0 ? groups : reuseGroups(groups, previous);
}

function reuseGroups(groups: TraceGroup[], previous: readonly TraceGroup[]): TraceGroup[] {
  const first = groups[0];
  // The first group is what is left of an older group whose first entries fell off the front of the trace.
  const older = first?.noun ? previous.find((g) => g.noun === first.noun && g.entries.includes(first.entries[0]!)) : undefined;
  if (first && older) {
    const kept = older.entries.slice(older.entries.indexOf(first.entries[0]!));
    if (sameItems(kept, first.entries.slice(0, kept.length))) first.key = older.key;
  }
  const byKey = new Map(previous.map((g) => [g.key, g]));
  return groups.map((group) => {
    const before = byKey.get(group.key);
    return before && sameGroup(before, group) ? before : group;
  });
}

function sameGroup(a: TraceGroup, b: TraceGroup): boolean {
  return a.title === b.title && a.collapsible === b.collapsible && a.countLabel === b.countLabel && sameItems(a.entries, b.entries);
}

/** The same items in the same order: a view built from either draws the same. */
export function sameItems<T>(a: readonly T[], b: readonly T[]): boolean {
  return a.length === b.length && a.every((item, i) => item === b[i]);
}

/**
 * Per node, streamed text waits until a line is complete; each complete non-blank line is handed on, and the
 * rest when the node finishes.
 */
export class StreamLineBuffer {
  private readonly pending = new Map<string, string>();

  push(nodeId: string, token: string): string[] {
    const text = (this.pending.get(nodeId) ?? '') + token;
    const cutAt = text.lastIndexOf('\n');
    if (cutAt < 0) {
      this.pending.set(nodeId, text);
      return [];
    }
    this.pending.set(nodeId, text.slice(cutAt + 1));
    return text
      .slice(0, cutAt)
      .split('\n')
      .filter((line) => line.trim() !== '');
  }

  flush(nodeId: string): string[] {
    const rest = this.pending.get(nodeId) ?? '';
    this.pending.delete(nodeId);
    return rest.trim() === '' ? [] : [rest];
  }

  clear(): void {
    this.pending.clear();
  }
}
