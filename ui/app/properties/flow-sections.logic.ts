/** Rules of the flow step editors: what approval gate, for-each, wait-event and ask-user show when a field is absent. */

type Data = Record<string, unknown>;

export const FOR_EACH_CONCURRENCY = { min: 1, max: 8 } as const;
export const DEFAULT_RESPONSE_KEY = 'userResponse';

export function textField(data: Data, key: string): string {
  const value = data[key];
  return typeof value === 'string' ? value : '';
}

/** Whole items in flight, 1..8; an emptied field stores 1. */
export function concurrencyEntry(value: unknown): number {
  const n = typeof value === 'number' && Number.isFinite(value) ? Math.round(value) : FOR_EACH_CONCURRENCY.min;
  return Math.min(FOR_EACH_CONCURRENCY.max, Math.max(FOR_EACH_CONCURRENCY.min, n));
}

export function concurrencyShown(data: Data): number {
  return concurrencyEntry(data['concurrency']);
}

/** A loop keeps going past a failed item unless told otherwise. */
export function continueOnErrorShown(data: Data): boolean {
  return data['continueOnError'] !== false;
}

/** Hours to wait, at least 0 (0 waits forever); an emptied field stores 0. */
export function timeoutHoursEntry(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0;
}

export function timeoutHoursShown(data: Data): number {
  return timeoutHoursEntry(data['timeoutHours']);
}

export function responseKeyShown(data: Data): string {
  return typeof data['responseKey'] === 'string' ? data['responseKey'] : DEFAULT_RESPONSE_KEY;
}

// --- Execute workflow -------------------------------------------------------------------------------------

export interface WorkflowTarget {
  id: string;
  name: string;
}

export interface WorkflowOption {
  value: string;
  label: string;
  /** Not in the library: the target opens read-only from its snapshot, if at all. */
  embeddedOnly: boolean;
}

/** The deepest nesting a run allows (the run controller's own limit; no setting changes it). */
export const SUB_WORKFLOW_DEPTH = 2;

/** Saved workflows, then snapshots the library lacks, then the stored target when it is in neither. */
export function workflowOptions(
  library: readonly WorkflowTarget[],
  snapshots: readonly WorkflowTarget[],
  current: { workflowId?: unknown; workflowName?: unknown },
): WorkflowOption[] {
  const saved = new Set(library.map((w) => w.id));
  const list: WorkflowOption[] = library.map((w) => ({ value: w.id, label: w.name, embeddedOnly: false }));
  for (const s of snapshots) {
    if (!saved.has(s.id)) list.push({ value: s.id, label: `${s.name} (embedded snapshot)`, embeddedOnly: true });
  }
  const id = typeof current.workflowId === 'string' ? current.workflowId : '';
  if (id !== '' && !list.some((o) => o.value === id)) {
    const name = typeof current.workflowName === 'string' && current.workflowName !== '' ? current.workflowName : id;
    list.push({ value: id, label: `${name} (unavailable)`, embeddedOnly: true });
  }
  return list;
}

/** What choosing a target stores: its id and name, found in the library first, else among the snapshots. */
export function workflowChoice(
  id: unknown,
  library: readonly WorkflowTarget[],
  snapshots: readonly WorkflowTarget[],
): { workflowId: string | undefined; workflowName: string | undefined } {
  const found = typeof id === 'string' ? (library.find((w) => w.id === id) ?? snapshots.find((s) => s.id === id)) : undefined;
  return found ? { workflowId: found.id, workflowName: found.name } : { workflowId: undefined, workflowName: undefined };
}

export type OpenTarget = 'library' | 'snapshot' | 'unavailable';

export function openTargetOf(id: string, library: readonly WorkflowTarget[], snapshots: readonly WorkflowTarget[]): OpenTarget {
  if (library.some((w) => w.id === id)) return 'library';
  return snapshots.some((s) => s.id === id) ? 'snapshot' : 'unavailable';
}
