import type { RunRecord } from '../engine/logic';

/** A deployed run as the cloud's run history lists it. */
export interface EvalCloudRun {
  id: string;
  status: string;
  output?: string;
  error?: string;
  usage?: { costUsd?: number };
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);

function runItems(value: unknown): unknown[] | null {
  if (Array.isArray(value)) return value;
  if (!isObject(value)) return null;
  for (const key of ['runs', 'items']) {
    const list = value[key];
    if (Array.isArray(list)) return list;
  }
  return null;
}

/**
 * The runs of a cloud run-history answer (a list, or an object holding `runs` or `items`). Each entry is a
 * run summary, flat or under `summary`; entries without a text id and status are skipped. Null when the
 * answer holds no list at all.
 */
export function readCloudRuns(value: unknown): EvalCloudRun[] | null {
  const items = runItems(value);
  if (!items) return null;
  const runs: EvalCloudRun[] = [];
  for (const item of items) {
    if (!isObject(item)) continue;
    const summary = isObject(item['summary']) ? item['summary'] : item;
    const id = text(summary['id']);
    const status = text(summary['status']);
    if (id === undefined || status === undefined) continue;
    const output = text(summary['output']);
    const error = text(summary['error']);
    const usage = isObject(summary['usage']) ? summary['usage'] : undefined;
    const cost = usage?.['costUsd'];
    runs.push({
      id,
      status,
      ...(output !== undefined ? { output } : {}),
      ...(error !== undefined ? { error } : {}),
      ...(typeof cost === 'number' && Number.isFinite(cost) ? { usage: { costUsd: cost } } : {}),
    });
  }
  return runs;
}

/**
 * A cloud run record that can be opened on the canvas: a summary, a graph with node and connection lists, events;
 * as given or under `record`.
 */
export function readCloudRunRecord(answer: unknown): RunRecord | null {
  const value = isObject(answer) && isObject(answer['record']) ? answer['record'] : answer;
  if (!isObject(value) || !isObject(value['summary']) || !isObject(value['graph']) || !Array.isArray(value['events'])) return null;
  const graph = value['graph'];
  if (!Array.isArray(graph['nodes']) || !Array.isArray(graph['connections'])) return null;
  const subWorkflows = isObject(value['subWorkflows']) ? value['subWorkflows'] : {};
  return { ...(value as unknown as RunRecord), subWorkflows: subWorkflows as RunRecord['subWorkflows'] };
}
