/**
 * Cloud backup's pure parts: what an upload carries, how the cloud's answers are read, and the texts of the
 * backup section.
 */
import { canonicalJson, fnv1a32Hex } from '../engine/logic';
import type { WorkflowGraph, WorkflowSpec } from '../workflow/logic';
import { payloadField, payloadList, payloadNumber, payloadText } from './cloud-endpoints.logic';

/** One backed-up workflow, as the cloud lists it. */
export interface BackupRow {
  workflowId: string;
  name: string;
  revision: number;
  sizeBytes: number;
  savedAt: string;
  deletedAt: string | null;
  daysRemaining: number;
}

export interface BackupConnection {
  id: string;
  name: string;
}

/** What one upload sends: the workflow and the names of its connections, never prompts, skills or secrets. */
export interface BackupBody {
  spec: WorkflowSpec;
  connections: BackupConnection[];
}

export type UploadOutcome = 'skipped' | 'unchanged' | 'failed' | 'conflict' | 'too-large' | 'cap-reached' | 'uploaded';

/**
 * The hash that tells an unchanged workflow from a changed one. Every save stamps a new `savedAt`, so it is left
 * out: saving without a change must not upload the same workflow again.
 */
export function backupHash(spec: WorkflowSpec): string {
  const { savedAt: _savedAt, ...content } = spec;
  return fnv1a32Hex(canonicalJson(content));
}

function graphConnectionIds(graph: WorkflowGraph | undefined, into: Set<string>): void {
  for (const node of graph?.nodes ?? []) {
    const id = payloadField(node.data, 'connectionId');
    if (typeof id === 'string' && id !== '') into.add(id);
  }
}

/** The connection ids the workflow's nodes and embedded sub-workflows name, first use first. */
export function backupConnectionIds(spec: WorkflowSpec): string[] {
  const ids = new Set<string>();
  graphConnectionIds(spec.graph, ids);
  for (const sub of Object.values(spec.subWorkflows ?? {})) graphConnectionIds(sub.graph, ids);
  return [...ids];
}

/** The upload body; a connection the store does not know goes by its id. */
export function buildBackupBody(spec: WorkflowSpec, names: ReadonlyMap<string, string>): BackupBody {
  return { spec, connections: backupConnectionIds(spec).map((id) => ({ id, name: names.get(id) || id })) };
}

export function readBackupRows(value: unknown): BackupRow[] {
  const rows: BackupRow[] = [];
  for (const item of Array.isArray(value) ? value : []) {
    const workflowId = payloadText(item, 'workflowId');
    if (!workflowId) continue;
    rows.push({
      workflowId,
      name: payloadText(item, 'name') || workflowId,
      revision: payloadNumber(item, 'revision') ?? 1,
      sizeBytes: payloadNumber(item, 'sizeBytes') ?? 0,
      savedAt: payloadText(item, 'savedAt') ?? '',
      deletedAt: payloadText(item, 'deletedAt') || null,
      daysRemaining: payloadNumber(item, 'daysRemaining') ?? 0,
    });
  }
  return rows;
}

/** The refusal code of a failed upload, when it is one the service handles. */
export function uploadRefusal(detail: unknown): 'backup_conflict' | 'backup_too_large' | 'backup_cap' | null {
  const code = payloadText(detail, 'code');
  return code === 'backup_conflict' || code === 'backup_too_large' || code === 'backup_cap' ? code : null;
}

/** The connections a download names, read leniently. */
export function readBackupConnections(value: unknown): BackupConnection[] {
  const connections: BackupConnection[] = [];
  for (const item of payloadList(value, 'connections') ?? []) {
    const id = payloadText(item, 'id');
    if (id) connections.push({ id, name: payloadText(item, 'name') || id });
  }
  return connections;
}

const KIB = 1024;
const MIB = KIB * KIB;

/** "1.5 MB" from a mebibyte up, else whole kilobytes, at least 1. */
export function formatBackupSize(bytes: number): string {
  if (bytes >= MIB) return `${(bytes / MIB).toFixed(1)} MB`;
  return `${Math.max(1, Math.round(bytes / KIB))} kB`;
}

const totalBytes = (rows: readonly BackupRow[]): number => rows.reduce((sum, row) => sum + row.sizeBytes, 0);

/** The summary beside the section's title. */
export function backupSummary(state: {
  disabled: boolean;
  loaded: boolean;
  used: number;
  cap: number;
  rows: readonly BackupRow[];
}): string {
  if (state.disabled) return 'Off';
  const parts = ['On'];
  if (state.loaded) {
    parts.push(`${state.used} of ${state.cap}`);
    const total = totalBytes(state.rows);
    if (total > 0) parts.push(formatBackupSize(total));
  }
  return parts.join(' · ');
}

/** The line under the switch: how much is used, how many versions are kept, how many wait for a save. */
export function backupUsageLine(state: {
  used: number;
  cap: number;
  revisionsKept: number;
  rows: readonly BackupRow[];
  waiting: number;
}): string {
  let line = `${state.used} of ${state.cap} ${state.cap === 1 ? 'workflow' : 'workflows'} backed up`;
  const total = totalBytes(state.rows);
  if (total > 0) line += ` · ${formatBackupSize(total)}`;
  line += ` · up to ${state.revisionsKept} versions kept for each`;
  if (state.waiting > 0) line += ` · ${state.waiting} waiting for the next save`;
  return line;
}

export function daysLeftText(days: number): string {
  return `${days} ${days === 1 ? 'day' : 'days'} left`;
}

/** The question before turning backup off; `stored` counts live and deleted backups. */
export function turnOffMessage(stored: number): string {
  const start =
    stored > 0
      ? `All ${stored} ${stored === 1 ? 'backup' : 'backups'} stored for your account are destroyed immediately, earlier revisions included. `
      : 'Nothing is stored right now, so there is nothing to destroy. ';
  return `${start}This cannot be undone. Your local workflow library is not touched, and you can turn backup on again at any time.`;
}

export function restoredDetail(name: string, missing: readonly string[]): string {
  return missing.length > 0 ? `Reconnect ${missing.join(', ')} before running it.` : `"${name}" is back in your workflow library.`;
}
