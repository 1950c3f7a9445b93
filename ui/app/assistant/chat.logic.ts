/**
 * The chat's pure rules: thread titles, stored-turn conversion, history, the turn notes, reference budgets,
 * the labels the views show and the check of an imported plan. No Angular, no DOM.
 */
import type { AssistantPlan, PlanOp } from './graph-actions.logic';
import type { ReferencedPage } from './prompts.logic';

export type ChatMode = 'ask' | 'plan' | 'agent';

/** One tool call as the chat shows it. */
export interface ChatStep {
  id: string;
  action: string;
  label: string;
  status: 'running' | 'done' | 'failed';
  args?: string;
  result?: string;
  error?: string;
  startedAt: number;
  endedAt?: number;
}

export interface ChatUsage {
  costUsd: number;
  zelkorCloud: boolean;
  estimated: boolean;
}

export interface ChatReference {
  url: string;
  title?: string;
  status: 'ready' | 'failed';
  chars?: number;
  truncated?: boolean;
  error?: string;
}

export interface PendingReference {
  url: string;
  status: 'reading' | 'ready' | 'failed';
  title?: string;
  error?: string;
}

export interface PlanAttachment {
  kind: 'plan-proposal';
  plan: AssistantPlan;
  origin: string;
  appliedAt?: number;
}

export interface ChatTurn {
  id: string;
  role: 'user' | 'assistant';
  text: string;
  mode: ChatMode;
  at: number;
  modelRef?: { provider: string; model: string };
  usage?: ChatUsage;
  steps?: ChatStep[];
  thinking?: { text: string; durationMs: number };
  status?: 'ok' | 'error' | 'cancelled';
  error?: string;
  references?: ChatReference[];
  attachment?: PlanAttachment;
}

export interface ChatThread {
  id: string;
  workflowId: string | null;
  title: string;
  turns: ChatTurn[];
  createdAt: number;
  updatedAt: number;
}

export const CHAT_HISTORY_TURNS = 12;
export const MAX_REFERENCES = 5;
export const REFERENCE_READ_CHARS = 12_000;
export const REFERENCE_BUDGET_CHARS = 36_000;
export const TITLE_MAX = 60;
export const NEW_CHAT = 'New chat';
export const STOPPED = 'Stopped.';

export const NOT_AN_ADDRESS = 'That is not a valid web address.';
export const ALREADY_ATTACHED = 'That page is already attached.';
export const TOO_MANY_REFERENCES = `A message can reference at most ${MAX_REFERENCES} pages.`;
export const WEB_UNAVAILABLE = 'Reading web pages needs the desktop app, or a Zelkor Cloud sign-in in the browser.';

/** A thread's title from the user's text: its first line, cut to 57 characters and an ellipsis past 60. */
export function threadTitle(text: string): string {
  const line = (text.trim().split('\n')[0] ?? '').trim();
  if (line === '') return NEW_CHAT;
  return line.length > TITLE_MAX ? `${line.slice(0, TITLE_MAX - 3)}…` : line;
}

const LEGACY_DONE = /^(.*) - done$/s;
const LEGACY_FAILED = /^(.*) - failed: (.*)$/s;

/** Older turns kept their tool steps as lines of text ("<label> - done", "<label> - failed: <error>"). */
export function legacySteps(turnId: string, activity: readonly unknown[], at: number): ChatStep[] {
  const steps: ChatStep[] = [];
  activity.forEach((entry, index) => {
    const text = String(entry);
    const failed = LEGACY_FAILED.exec(text);
    const done = failed ? null : LEGACY_DONE.exec(text);
    const label = failed?.[1] ?? done?.[1];
    const previous = steps.at(-1);
    if (label !== undefined && previous && previous.status === 'running' && previous.label === label) {
      previous.status = failed ? 'failed' : 'done';
      if (failed) previous.error = failed[2];
      return;
    }
    steps.push({
      id: `${turnId}-legacy-${index}`,
      action: '',
      label: label ?? text,
      status: failed ? 'failed' : done ? 'done' : 'running',
      ...(failed ? { error: failed[2] } : {}),
      startedAt: at,
    });
  });
  for (const step of steps) if (step.status === 'running') step.status = 'done';
  return steps;
}

/** A thread as read from the store, with older turns' step texts turned into steps. */
export function normalizeThread(row: Record<string, unknown>): ChatThread {
  const turns = Array.isArray(row['turns']) ? (row['turns'] as Record<string, unknown>[]) : [];
  return {
    id: String(row['id']),
    workflowId: typeof row['workflowId'] === 'string' ? row['workflowId'] : null,
    title: typeof row['title'] === 'string' ? row['title'] : NEW_CHAT,
    createdAt: Number(row['createdAt']) || 0,
    updatedAt: Number(row['updatedAt']) || 0,
    turns: turns.map((raw) => {
      const { activity, ...turn } = raw as unknown as ChatTurn & { activity?: unknown };
      if (Array.isArray(activity) && !turn.steps) {
        const steps = legacySteps(turn.id, activity, turn.at);
        return steps.length > 0 ? { ...turn, steps } : turn;
      }
      return turn;
    }),
  };
}

/** The earlier turns the model sees: non-blank texts only (error turns are blank), the last twelve. */
export function chatHistory(turns: readonly ChatTurn[]): { role: 'user' | 'assistant'; content: string }[] {
  return turns
    .filter((t) => t.text.trim() !== '')
    .slice(-CHAT_HISTORY_TURNS)
    .map((t) => ({ role: t.role, content: t.text }));
}

/** The answer, then what Revert will not undo, then what did not work. */
export function turnNotes(text: string, notRevertable: readonly string[], failures: readonly string[]): string {
  const parts = [text.trim()];
  if (notRevertable.length > 0) parts.push(['**Not covered by Revert:**', ...notRevertable.map((e) => `- ${e}`)].join('\n'));
  if (failures.length > 0) parts.push(['**Did not work:**', ...failures.map((f) => `- ${f}`)].join('\n'));
  return parts.filter((p) => p !== '').join('\n\n');
}

/** A finished read of a referenced page. */
export type ReferenceRead =
  | { url: string; ok: true; page: { url: string; title: string; text: string; truncated: boolean } }
  | { url: string; ok: false; error: string };

/** Fits the pages into the message's budget, in order, and gives the prompt section's inputs and the turn's records. */
export function budgetReferences(reads: readonly ReferenceRead[], budget = REFERENCE_BUDGET_CHARS) {
  let remaining = budget;
  const pages: ReferencedPage[] = [];
  const failures: { url: string; error: string }[] = [];
  const records: ChatReference[] = [];
  for (const read of reads) {
    if (!read.ok) {
      failures.push({ url: read.url, error: read.error });
      records.push({ url: read.url, status: 'failed', error: read.error });
      continue;
    }
    const kept = read.page.text.slice(0, Math.max(0, remaining));
    const truncated = read.page.truncated || kept.length < read.page.text.length;
    remaining -= kept.length;
    pages.push({ url: read.page.url, title: read.page.title, text: kept, truncated });
    records.push({
      url: read.url,
      ...(read.page.title ? { title: read.page.title } : {}),
      status: 'ready',
      chars: kept.length,
      ...(truncated ? { truncated: true } : {}),
    });
  }
  return { pages, failures, records };
}

/** A finished turn's steps: one still running was stopped. */
export function settleSteps(steps: readonly ChatStep[], now: number): ChatStep[] {
  return steps.map((s) => (s.status === 'running' ? { ...s, status: 'failed', error: STOPPED, endedAt: now } : s));
}

/** Replaces the step with the same id, or appends it. */
export function upsertStep(steps: readonly ChatStep[], step: ChatStep): ChatStep[] {
  const i = steps.findIndex((s) => s.id === step.id);
  if (i < 0) return [...steps, step];
  const next = [...steps];
  next[i] = step;
  return next;
}

// Labels

/** 30ms, 4.2s, 42s, 2m 05s. */
export function formatDuration(ms: number): string {
  if (ms < 1000) return `${Math.round(ms / 10) * 10}ms`;
  if (ms < 10_000) return `${(ms / 1000).toFixed(1)}s`;
  if (ms < 60_000) return `${Math.floor(ms / 1000)}s`;
  const seconds = Math.floor(ms / 1000);
  return `${Math.floor(seconds / 60)}m ${String(seconds % 60).padStart(2, '0')}s`;
}

export function costLabel(usage: ChatUsage | undefined): string {
  if (!usage || !(usage.costUsd > 0)) return '';
  const amount = usage.costUsd < 0.01 ? usage.costUsd.toFixed(4) : usage.costUsd.toFixed(2);
  return `$${amount}${usage.estimated ? ' (est.)' : ''}`;
}

export function modelLabel(modelRef: { provider: string; model: string } | undefined): string {
  if (!modelRef) return '';
  return modelRef.provider === 'zelkor-cloud' ? 'Zelkor Cloud' : modelRef.model;
}

export const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

/** The steps' summary: the total time from the earliest start to the latest end; empty when zero. */
export function stepsTotal(steps: readonly ChatStep[]): string {
  if (steps.length === 0) return '';
  const start = Math.min(...steps.map((s) => s.startedAt));
  const end = Math.max(...steps.map((s) => s.endedAt ?? s.startedAt));
  return end - start > 0 ? formatDuration(end - start) : '';
}

/** A finished step's time; hidden below 50 ms. */
export function stepDuration(step: ChatStep): string {
  if (step.endedAt === undefined) return '';
  const ms = step.endedAt - step.startedAt;
  return ms < 50 ? '' : formatDuration(ms);
}

export function thoughtLabel(durationMs: number | undefined): string {
  return durationMs !== undefined && durationMs >= 1000 ? `Thought for ${formatDuration(durationMs)}` : 'Thought briefly';
}

const text = (v: unknown) => (typeof v === 'string' && v.trim() !== '' ? v : null);

/** A plan step's title in the proposal card. */
export function planStepTitle(op: PlanOp, describe: (id: string, args: unknown) => string | null): string {
  switch (op.op) {
    case 'add':
      return `Add ${text(op['name']) ?? text(op['type']) ?? 'node'}`;
    case 'connect':
      return `Connect ${text(op['from']) ?? '?'} → ${text(op['to']) ?? '?'}`;
    case 'update':
      return `Update ${text(op['name']) ?? text(op['node']) ?? 'node'}`;
    case 'remove':
      return `Remove ${text(op['node']) ?? 'node'}`;
    case 'disconnect':
      return `Disconnect ${text(op['connection']) ?? 'connection'}`;
    case 'action': {
      const id = text(op['action']);
      return (id && describe(id, op['args'])) || 'Studio action';
    }
    default:
      return String(op.op ?? '?');
  }
}

/** The host of a reference chip: its title, else the host without "www.". */
export function referenceName(ref: { url: string; title?: string }): string {
  if (ref.title) return ref.title;
  try {
    return new URL(ref.url).host.replace(/^www\./, '');
  } catch {
    return ref.url;
  }
}

/** Pasted text that is exactly one http or https address (a sentence with an address is not). */
export function pastedAddress(pasted: string): string | null {
  const trimmed = pasted.trim();
  if (!/^https?:\/\/\S+$/i.test(trimmed)) return null;
  try {
    const url = new URL(trimmed);
    return url.hostname ? url.href : null;
  } catch {
    return null;
  }
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

/** "MMM d, HH:mm" in local time. */
export function shortDate(ms: number): string {
  const d = new Date(ms);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${MONTHS[d.getMonth()]} ${d.getDate()}, ${two(d.getHours())}:${two(d.getMinutes())}`;
}

/** The only ops a plan made from someone else's export may hold. */
const IMPORTED_PLAN_OPS = new Set(['add', 'connect']);

/** An imported plan may only add and connect: the refusal of the first other step, else null. */
export function importedPlanRefusal(plan: AssistantPlan): string | null {
  for (const [i, op] of plan.ops.entries()) {
    const name = op && typeof op === 'object' && typeof op.op === 'string' ? op.op : '?';
    if (!IMPORTED_PLAN_OPS.has(name)) return `An imported plan may only add and connect nodes; step ${i + 1} is "${name}".`;
  }
  return null;
}
