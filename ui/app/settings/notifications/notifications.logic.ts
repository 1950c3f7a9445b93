/**
 * The notification feed's pure side: feed items built from run outcomes, cloud answers and proposals, the feed
 * merge, the inbox rows of gates waiting for the user, the poll's back-off and the bell's texts.
 */

export type NotificationKind =
  | 'deployed-run-failed'
  | 'deployed-run-completed'
  | 'deployed-run-stopped'
  | 'deployment-issue'
  | 'local-run-failed'
  | 'local-run-completed'
  | 'local-run-stopped'
  | 'orphan-deployment'
  | 'proposal-published'
  | 'proposal-rejected';

export type NotificationTone = 'error' | 'warning' | 'success';
export type NotificationOrigin = 'local' | 'deployed';

/** One item of the feed. */
export interface AppNotification {
  id: string;
  kind: NotificationKind;
  origin: NotificationOrigin;
  tone: NotificationTone;
  icon: string;
  title: string;
  detail?: string;
  at: number;
  workflowId: string | null;
  workflowName: string;
  runId?: string;
}

/** The ten kinds with their fixed icon and tone. */
export const NOTIFICATION_KINDS: Readonly<Record<NotificationKind, { icon: string; tone: NotificationTone }>> = {
  'deployed-run-failed': { icon: 'ti-alert-triangle', tone: 'error' },
  'deployed-run-completed': { icon: 'ti-clock-check', tone: 'success' },
  'deployed-run-stopped': { icon: 'ti-player-stop', tone: 'warning' },
  'deployment-issue': { icon: 'ti-alert-hexagon', tone: 'warning' },
  'local-run-failed': { icon: 'ti-alert-triangle', tone: 'error' },
  'local-run-completed': { icon: 'ti-circle-check', tone: 'success' },
  'local-run-stopped': { icon: 'ti-player-stop', tone: 'warning' },
  'orphan-deployment': { icon: 'ti-cloud-question', tone: 'warning' },
  'proposal-published': { icon: 'ti-git-merge', tone: 'success' },
  'proposal-rejected': { icon: 'ti-git-pull-request-closed', tone: 'warning' },
};

/** The kinds the user may switch off, in the order the notification settings list them. */
export const MUTABLE_NOTIFICATION_KINDS: readonly { kind: NotificationKind; label: string }[] = [
  { kind: 'deployed-run-completed', label: 'Scheduled cloud runs that finished' },
  { kind: 'deployed-run-stopped', label: 'Cloud runs that were stopped' },
  { kind: 'local-run-completed', label: 'Local runs that finished' },
  { kind: 'local-run-stopped', label: 'Local runs that were stopped' },
  { kind: 'orphan-deployment', label: 'Deployments with no local workflow' },
];

/** The feed keeps this many items, newest first. */
export const NOTIFICATION_FEED_LIMIT = 200;
/** Longest detail text before it is cut with an ellipsis. */
export const NOTIFICATION_DETAIL_LIMIT = 160;

export const READ_AT_KEY = 'notificationsReadAt';
export const MUTED_KINDS_KEY = 'notificationsMutedKinds';

/** The layout name of an owner's read marker: personal, or the key, a point and the organisation id. */
export function readAtKey(orgId: string | null): string {
  return orgId === null ? READ_AT_KEY : `${READ_AT_KEY}.${orgId}`;
}

export function isMutableKind(kind: string): boolean {
  return MUTABLE_NOTIFICATION_KINDS.some((entry) => entry.kind === kind);
}

/** 32-bit FNV-1a over the UTF-8 bytes, as 8 lower-case hex digits (the same hash the run fixtures key by). */
export function fnv1a32Hex(text: string): string {
  let hash = 2166136261;
  const step = (byte: number) => {
    hash ^= byte;
    hash = Math.imul(hash, 16777619) >>> 0;
  };
  // Encoded by hand: a poll may hash thousands of issue texts, and an encoder's buffer per text costs more.
  for (let i = 0; i < text.length; i++) {
    let code = text.charCodeAt(i);
    if (code >= 0xd800 && code <= 0xdfff) {
      const low = code <= 0xdbff && i + 1 < text.length ? text.charCodeAt(i + 1) : 0;
      if (low >= 0xdc00 && low <= 0xdfff) {
        code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
        i++;
      } else {
        // A lone half of a pair is encoded as the replacement character, as an encoder does.
        code = 0xfffd;
      }
    }
    if (code < 0x80) step(code);
    else if (code < 0x800) {
      step(0xc0 | (code >> 6));
      step(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
      step(0xe0 | (code >> 12));
      step(0x80 | ((code >> 6) & 0x3f));
      step(0x80 | (code & 0x3f));
    } else {
      step(0xf0 | (code >> 18));
      step(0x80 | ((code >> 12) & 0x3f));
      step(0x80 | ((code >> 6) & 0x3f));
      step(0x80 | (code & 0x3f));
    }
  }
  return hash.toString(16).padStart(8, '0');
}

export function notificationId(workflowId: string | null, key: string, kind: NotificationKind): string {
  return `${workflowId ?? 'draft'}:${key}:${kind}`;
}

/** A run of white space other than one plain blank: only then does a text need folding. */
const NEEDS_FOLDING = /\s{2}|[^\S ]/;

/** White space folded, ends trimmed, cut at 160 characters plus "…"; none for an empty text. */
export function clipNotificationDetail(text: string | null | undefined): string | undefined {
  if (typeof text !== 'string') return undefined;
  const folded = (NEEDS_FOLDING.test(text) ? text.replace(/\s+/g, ' ') : text).trim();
  if (folded === '') return undefined;
  if (folded.length <= NOTIFICATION_DETAIL_LIMIT) return folded;
  // Counted in characters, so a cut never splits a surrogate pair.
  let end = 0;
  for (let n = 0; n < NOTIFICATION_DETAIL_LIMIT && end < folded.length; n++) {
    const code = folded.charCodeAt(end);
    end += code >= 0xd800 && code <= 0xdbff && end + 1 < folded.length ? 2 : 1;
  }
  return end < folded.length ? `${folded.slice(0, end)}…` : folded;
}

function notificationTitle(kind: NotificationKind, name: string, scheduled: boolean): string {
  const quoted = `"${name}"`;
  switch (kind) {
    case 'deployed-run-failed':
      return scheduled ? `Scheduled run of ${quoted} failed` : `${quoted} failed in the cloud`;
    case 'deployed-run-completed':
      return scheduled ? `Scheduled run of ${quoted} finished` : `${quoted} finished in the cloud`;
    case 'deployed-run-stopped':
      return `${quoted} was stopped in the cloud`;
    case 'deployment-issue':
      return `${quoted} needs attention`;
    case 'local-run-failed':
      return `${quoted} failed`;
    case 'local-run-completed':
      return `${quoted} finished`;
    case 'local-run-stopped':
      return `${quoted} was stopped`;
    case 'orphan-deployment':
      return `${quoted} is deployed but not in your library`;
    case 'proposal-published':
      return `Your change to ${quoted} was published`;
    case 'proposal-rejected':
      return `Your change to ${quoted} was not accepted`;
    default: {
      const unknownKind: never = kind;
      return String(unknownKind);
    }
  }
}

function item(
  kind: NotificationKind,
  origin: NotificationOrigin,
  key: string,
  fields: { workflowId: string | null; workflowName: string; at: number; detail?: string; runId?: string; scheduled?: boolean },
): AppNotification {
  const { icon, tone } = NOTIFICATION_KINDS[kind];
  const built: AppNotification = {
    id: notificationId(fields.workflowId, key, kind),
    kind,
    origin,
    tone,
    icon,
    title: notificationTitle(kind, fields.workflowName, fields.scheduled === true),
    at: fields.at,
    workflowId: fields.workflowId,
    workflowName: fields.workflowName,
  };
  if (fields.detail !== undefined) built.detail = fields.detail;
  if (fields.runId !== undefined) built.runId = fields.runId;
  return built;
}

export interface LocalRunOutcomeInput {
  runId: string;
  status: string;
  source: string;
  workflowId: string | null;
  workflowName: string;
  endedAt: number;
  error?: string | null;
}

/** The item of a finished run, local or deployed; the kind follows the status. */
function runNotification(
  origin: NotificationOrigin,
  run: { runId: string; status: string; source: string; error?: string | null; endedAt: number },
  workflow: { workflowId: string | null; workflowName: string },
): AppNotification {
  const outcome = run.status === 'failed' ? 'failed' : run.status === 'stopped' ? 'stopped' : 'completed';
  const kind: NotificationKind = `${origin}-run-${outcome}`;
  const detail = outcome === 'failed' ? clipNotificationDetail(run.error) : undefined;
  return item(kind, origin, run.runId, {
    workflowId: workflow.workflowId,
    workflowName: workflow.workflowName,
    at: run.endedAt,
    runId: run.runId,
    scheduled: run.source === 'schedule',
    ...(detail !== undefined ? { detail } : {}),
  });
}

/** The feed item of a finished local run; evaluation runs give none. */
export function localRunNotification(run: LocalRunOutcomeInput): AppNotification | null {
  return run.source === 'eval' ? null : runNotification('local', run, run);
}

/** One run of a deployment in the cloud's notification answer. */
export interface DeployedRunEntry {
  runId: string;
  status: string;
  source: string;
  error?: string | null;
  endedAt: number;
}

/** A gate of a deployed run, as the cloud lists it. */
export interface PendingEntry {
  kind: PendingActionKind;
  id: string;
  nodeId: string;
  nodeName: string;
  message: string;
  hasPayload?: boolean;
  runId: string;
  since: number;
}

/** One deployment of the cloud's notification answer. */
export interface NotificationDeployment {
  workflowId: string;
  workflowName: string;
  runs: DeployedRunEntry[];
  issues: string[];
  pending: PendingEntry[];
}

export interface NotificationProposal {
  proposalId?: string;
  workflowId?: string;
  status?: string;
  reason?: string | null;
  at?: number;
}

/** The cloud's notification answer, checked. */
export interface NotificationAnswer {
  unreachable: string[];
  truncated: boolean;
  deployments: NotificationDeployment[];
  proposals: NotificationProposal[];
}

function deployedRunNotification(deployment: NotificationDeployment, run: DeployedRunEntry): AppNotification | null {
  if (run.status === 'failed' && run.source === 'eval') return null;
  if ((run.status === 'completed' || run.status === 'stopped') && run.source !== 'schedule' && run.source !== 'webhook') return null;
  return runNotification('deployed', run, deployment);
}

/** The items of one deployment: its reportable runs in order, then one per issue. */
export function deploymentNotifications(deployment: NotificationDeployment, now: number): AppNotification[] {
  const out: AppNotification[] = [];
  for (const run of deployment.runs) {
    const built = deployedRunNotification(deployment, run);
    if (built) out.push(built);
  }
  for (const issue of deployment.issues) {
    const detail = clipNotificationDetail(issue);
    out.push(
      item('deployment-issue', 'deployed', `issue-${fnv1a32Hex(issue)}`, {
        workflowId: deployment.workflowId,
        workflowName: deployment.workflowName,
        at: now,
        ...(detail !== undefined ? { detail } : {}),
      }),
    );
  }
  return out;
}

export interface ProposalOutcomeInput {
  proposalId: string;
  workflowId: string;
  status: string;
  reason?: string | null;
  at: number;
  workflowName: string;
  now: number;
}

export function proposalNotification(input: ProposalOutcomeInput): AppNotification {
  const kind: NotificationKind = input.status === 'published' ? 'proposal-published' : 'proposal-rejected';
  const detail =
    clipNotificationDetail(input.reason) ??
    (kind === 'proposal-published' ? 'It is now the deployed workflow.' : 'No reason was given. Ask a builder what to change.');
  return item(kind, 'deployed', input.proposalId, {
    workflowId: input.workflowId,
    workflowName: input.workflowName,
    at: input.at > 0 ? input.at : input.now,
    detail,
  });
}

export function orphanNotification(input: { workflowId: string; workflowName: string; now: number }): AppNotification {
  return item('orphan-deployment', 'deployed', 'orphan', {
    workflowId: input.workflowId,
    workflowName: input.workflowName,
    at: input.now,
    detail: 'It is still running and still spending credits. Restore it or remove it.',
  });
}

/**
 * The feed after adding a batch: muted kinds dropped, merged by id in place (a known id keeps its first time),
 * newest first with ties in merged order, the first 200 kept. Null when nothing is left to add.
 */
export function mergeFeed(
  feed: readonly AppNotification[],
  incoming: readonly AppNotification[],
  muted: readonly string[],
): AppNotification[] | null {
  const mutedSet = new Set(muted);
  const kept = incoming.filter((n) => !mutedSet.has(n.kind));
  if (kept.length === 0) return null;
  const merged = [...feed];
  const index = new Map<string, number>();
  merged.forEach((n, i) => index.set(n.id, i));
  for (const next of kept) {
    const at = index.get(next.id);
    if (at === undefined) {
      index.set(next.id, merged.length);
      merged.push(next);
    } else {
      merged[at] = { ...next, at: merged[at].at };
    }
  }
  return newestFirst(merged, NOTIFICATION_FEED_LIMIT);
}

/**
 * The first `limit` items of a stable sort by time, newest first. A large batch (a poll of many deployments)
 * is cut to the items at or above the limit-th newest time before the sort, which keeps the same result.
 */
function newestFirst(items: AppNotification[], limit: number): AppNotification[] {
  let candidates = items;
  if (items.length > limit) {
    const times = Float64Array.from(items, (n) => n.at).sort();
    const threshold = times[times.length - limit];
    candidates = items.filter((n) => n.at >= threshold);
  }
  // Array sort is stable, so equal times keep their merged order.
  candidates.sort((a, b) => b.at - a.at);
  return candidates.length > limit ? candidates.slice(0, limit) : candidates;
}

/** The muted list after a switch: a kind that cannot be muted is never added; unmuting works for any kind. */
export function nextMuted(muted: readonly string[], kind: string, on: boolean): string[] | null {
  if (on && !isMutableKind(kind)) return null;
  const rest = muted.filter((k) => k !== kind);
  return on ? [...rest, kind] : rest;
}

export type PendingActionKind = 'approval' | 'question' | 'wait';

/** One row of "Needs your attention". */
export interface PendingAction {
  kind: PendingActionKind;
  id: string;
  nodeId: string;
  nodeName: string;
  message: string;
  hasPayload: boolean;
  runId: string;
  since: number;
  origin: NotificationOrigin;
  workflowId: string | null;
  workflowName: string;
  resolvableInline: boolean;
}

/** The inbox rows of a deployment's gates. */
export function deploymentPendingActions(deployment: NotificationDeployment): PendingAction[] {
  return deployment.pending.map((entry) => {
    const hasPayload = entry.hasPayload === true;
    return {
      kind: entry.kind,
      id: entry.id,
      nodeId: entry.nodeId,
      nodeName: entry.nodeName,
      message: entry.message,
      hasPayload,
      runId: entry.runId,
      since: entry.since,
      origin: 'deployed',
      workflowId: deployment.workflowId,
      workflowName: deployment.workflowName,
      resolvableInline: entry.kind === 'approval' && !hasPayload,
    };
  });
}

/** The poll's `pending`: every deployment's gates, oldest first. */
export function pendingOfAnswer(answer: NotificationAnswer): PendingAction[] {
  return sortBySince(answer.deployments.flatMap(deploymentPendingActions));
}

function sortBySince(rows: PendingAction[]): PendingAction[] {
  return rows.sort((a, b) => a.since - b.since);
}

/** Every feed item of one poll answer: the deployments' runs and issues, then the decided proposals. */
export function answerNotifications(answer: NotificationAnswer, now: number): AppNotification[] {
  const items = answer.deployments.flatMap((d) => deploymentNotifications(d, now));
  const names = new Map(answer.deployments.map((d) => [d.workflowId, d.workflowName]));
  for (const p of answer.proposals) {
    if (!p.proposalId || !p.workflowId) continue;
    items.push(
      proposalNotification({
        proposalId: p.proposalId,
        workflowId: p.workflowId,
        status: p.status === 'published' ? 'published' : 'rejected',
        reason: typeof p.reason === 'string' ? p.reason : null,
        at: typeof p.at === 'number' && Number.isFinite(p.at) ? p.at : 0,
        workflowName: names.get(p.workflowId) ?? p.workflowId,
        now,
      }),
    );
  }
  return items;
}

/** Said when a poll answer is not of the expected shape; the poll then changes nothing. */
export const UNREADABLE_ANSWER = 'Zelkor Cloud sent an answer that could not be read.';

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function own(record: Record<string, unknown>, key: string): unknown {
  return Object.hasOwn(record, key) ? record[key] : undefined;
}

function text(record: Record<string, unknown>, key: string): string {
  const value = own(record, key);
  return typeof value === 'string' ? value : '';
}

function num(record: Record<string, unknown>, key: string): number {
  const value = own(record, key);
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

const PENDING_KINDS: ReadonlySet<string> = new Set(['approval', 'question', 'wait']);

function readDeployment(value: unknown): NotificationDeployment | null {
  if (!isObject(value)) return null;
  const runs = own(value, 'runs');
  const issues = own(value, 'issues');
  const pending = own(value, 'pending');
  if (!Array.isArray(runs) || !Array.isArray(issues) || !Array.isArray(pending)) return null;
  const readRuns: DeployedRunEntry[] = [];
  for (const run of runs) {
    if (!isObject(run) || text(run, 'runId') === '') continue;
    const error = own(run, 'error');
    readRuns.push({
      runId: text(run, 'runId'),
      status: text(run, 'status'),
      source: text(run, 'source'),
      error: typeof error === 'string' ? error : null,
      endedAt: num(run, 'endedAt'),
    });
  }
  const readPending: PendingEntry[] = [];
  for (const entry of pending) {
    if (!isObject(entry) || !PENDING_KINDS.has(text(entry, 'kind')) || text(entry, 'id') === '') continue;
    readPending.push({
      kind: text(entry, 'kind') as PendingActionKind,
      id: text(entry, 'id'),
      nodeId: text(entry, 'nodeId'),
      nodeName: text(entry, 'nodeName'),
      message: text(entry, 'message'),
      hasPayload: own(entry, 'hasPayload') === true,
      runId: text(entry, 'runId'),
      since: num(entry, 'since'),
    });
  }
  return {
    workflowId: text(value, 'workflowId'),
    workflowName: text(value, 'workflowName'),
    runs: readRuns,
    issues: issues.filter((issue): issue is string => typeof issue === 'string'),
    pending: readPending,
  };
}

/**
 * The cloud's notification answer (after the client's unwrapping), checked for shape: a deployment without its
 * `runs`, `issues` and `pending` lists makes the whole answer unreadable (null).
 */
export function readNotificationAnswer(value: unknown): NotificationAnswer | null {
  if (!isObject(value)) return null;
  const list = (key: string): unknown[] => {
    const v = own(value, key);
    return Array.isArray(v) ? v : [];
  };
  const deployments: NotificationDeployment[] = [];
  for (const entry of list('deployments')) {
    const read = readDeployment(entry);
    if (!read) return null;
    deployments.push(read);
  }
  const proposals: NotificationProposal[] = list('proposals')
    .filter(isObject)
    .map((p) => {
      const reason = own(p, 'reason');
      const at = own(p, 'at');
      return {
        proposalId: text(p, 'proposalId'),
        workflowId: text(p, 'workflowId'),
        status: text(p, 'status'),
        reason: typeof reason === 'string' ? reason : null,
        at: typeof at === 'number' && Number.isFinite(at) ? at : 0,
      };
    });
  return {
    unreachable: list('unreachable').filter((u): u is string => typeof u === 'string'),
    truncated: own(value, 'truncated') === true,
    deployments,
    proposals,
  };
}

export interface PollTiming {
  intervalMs: number;
  backoffMs: number;
  maxBackoffMs: number;
}

export const DEFAULT_POLL_TIMING: PollTiming = { intervalMs: 20_000, backoffMs: 30_000, maxBackoffMs: 300_000 };

/** The wait after `failures` failed polls in a row (at least 1): 30, 60, 120, 240 s, then the cap. */
export function backoffDelay(timing: PollTiming, failures: number): number {
  const n = Math.max(1, failures);
  return Math.min(timing.backoffMs * 2 ** Math.min(n - 1, 10), timing.maxBackoffMs);
}

/** A gate payload counts when it is a text that, trimmed, is not empty, "{}", "null" or a pair of quotes. */
export function hasGatePayload(payload: unknown): boolean {
  if (typeof payload !== 'string') return false;
  const trimmed = payload.trim();
  return trimmed !== '' && trimmed !== '{}' && trimmed !== 'null' && trimmed !== '""';
}

/** What the run controller has waiting for the user, as the inbox reads it. */
export interface LocalGates {
  approvals: readonly {
    requestId: string;
    nodeId: string;
    nodeName: string;
    message: string;
    payload: string;
    runId: string;
    since: number;
  }[];
  questions: readonly {
    requestId: string;
    nodeId: string;
    nodeName: string;
    question: string;
    payload: string;
    runId: string;
    since: number;
  }[];
  waits: readonly {
    correlationKey: string;
    nodeId: string;
    nodeName: string;
    message: string;
    payload: string;
    runId: string;
    since: number;
  }[];
}

/**
 * The rows of "Needs your attention": the controller's approvals, questions and waits (of the active document,
 * deployed while it follows a deployed run), then the poll's rows whose id is not listed locally; oldest first.
 */
export function joinPendingActions(
  local: LocalGates,
  document: { workflowId: string | null; workflowName: string },
  remoteFollowed: boolean,
  deployed: readonly PendingAction[],
): PendingAction[] {
  const origin: NotificationOrigin = remoteFollowed ? 'deployed' : 'local';
  const base = { origin, workflowId: document.workflowId, workflowName: document.workflowName };
  const rows: PendingAction[] = [
    ...local.approvals.map((a): PendingAction => {
      const hasPayload = hasGatePayload(a.payload);
      const row = { kind: 'approval' as const, id: a.requestId, nodeId: a.nodeId, nodeName: a.nodeName, message: a.message };
      return { ...row, hasPayload, runId: a.runId, since: a.since, ...base, resolvableInline: !hasPayload };
    }),
    ...local.questions.map((q): PendingAction => ({
      kind: 'question',
      id: q.requestId,
      nodeId: q.nodeId,
      nodeName: q.nodeName,
      message: q.question,
      hasPayload: hasGatePayload(q.payload),
      runId: q.runId,
      since: q.since,
      ...base,
      resolvableInline: false,
    })),
    ...local.waits.map((w): PendingAction => ({
      kind: 'wait',
      id: w.correlationKey,
      nodeId: w.nodeId,
      nodeName: w.nodeName,
      message: w.message,
      hasPayload: hasGatePayload(w.payload),
      runId: w.runId,
      since: w.since,
      ...base,
      resolvableInline: false,
    })),
  ];
  const localIds = new Set(rows.map((r) => r.id));
  for (const row of deployed) if (!localIds.has(row.id)) rows.push(row);
  return sortBySince(rows);
}

/** `recent`: the feed, and an orphan item per orphan deployment whose id the feed lacks, newest first. */
export function recentNotifications(
  feed: readonly AppNotification[],
  orphans: readonly { workflowId: string; workflowName: string }[],
  orphansMuted: boolean,
  now: number,
): AppNotification[] {
  if (orphansMuted || orphans.length === 0) return [...feed];
  const ids = new Set(feed.map((n) => n.id));
  const out = [...feed];
  for (const o of orphans) {
    const derived = orphanNotification({ workflowId: o.workflowId, workflowName: o.workflowName, now });
    if (!ids.has(derived.id)) {
      ids.add(derived.id);
      out.push(derived);
    }
  }
  return out.sort((a, b) => b.at - a.at);
}

/** The badge text: the count, "9+" above nine. */
export function badgeLabel(count: number): string {
  return count > 9 ? '9+' : String(count);
}

/** The bell's tooltip: what waits first, then what is new. */
export function bellTooltip(waiting: number, unread: number): string {
  if (waiting > 0) return `${waiting} thing${waiting === 1 ? '' : 's'} waiting on you`;
  if (unread > 0) return `${unread} new notification${unread === 1 ? '' : 's'}`;
  return 'Notifications';
}

/** The hint under a waiting row's title. */
export function actionHint(action: Pick<PendingAction, 'kind' | 'hasPayload' | 'message' | 'id'>): string {
  switch (action.kind) {
    case 'approval':
      return action.hasPayload ? 'Review the details before approving' : action.message;
    case 'question':
      return action.message;
    case 'wait':
      return `Waiting for "${action.id}"`;
    default: {
      const unknownKind: never = action.kind;
      return String(unknownKind);
    }
  }
}

export function actionIcon(kind: PendingActionKind): string {
  switch (kind) {
    case 'approval':
      return 'ti-shield-question';
    case 'question':
      return 'ti-message-question';
    case 'wait':
      return 'ti-clock-hour-4';
    default: {
      const unknownKind: never = kind;
      return String(unknownKind);
    }
  }
}

export function unreachableNote(count: number): string {
  return `${count} deployment${count === 1 ? '' : 's'} could not be checked.`;
}

/** The warning of an approval the cloud no longer waits for. */
export function nothingToApproveDetail(nodeName: string): string {
  return `"${nodeName}" is no longer waiting - it may have been answered somewhere else, or the run has moved on.`;
}
