import { fnv1a32Hex } from './canonical-json';
import { getPath } from './templates';

/** A run file as payloads refer to it. */
export interface RunFileRef {
  id: string;
  name: string;
  mimeType: string;
  sizeBytes: number;
}

/** A run file as the run's file store keeps it. */
export interface StoredRunFile {
  ref: RunFileRef;
  nodeId: string;
  createdAt: number;
  bytes: Uint8Array;
}

/** Where a run's files are kept: the engine's `artifacts` option. */
export interface RunFileFacility {
  put(runId: string, file: StoredRunFile): Promise<void>;
  get(runId: string, id: string): Promise<StoredRunFile | undefined>;
  list(runId: string): Promise<RunFileRef[]>;
}

/** What one run may keep. */
export const RUN_FILE_LIMITS = Object.freeze({
  maxFileBytes: 1_048_576,
  maxFilesPerRun: 200,
  maxRunBytes: 16_777_216,
  maxNameChars: 120,
});

/** "art-" and two FNV-1a hashes: one step execution writing one name replaces its own file. */
export function runFileId(runId: string, executionKey: string, name: string): string {
  return `art-${fnv1a32Hex(`${runId}|${executionKey}`)}-${fnv1a32Hex(name)}`;
}

const UNSAFE_CHARS = /[\\/:*?"<>|]/g;
const CONTROL_CHARS = /[\u0000-\u001f\u007f]/g;

/** A file name that stays one name on every system, with the given extension and within the name limit. */
export function safeFileName(name: string, extension: string): string {
  const ext = extension.replace(/^\.+/, '').toLowerCase();
  const suffix = ext === '' ? '' : `.${ext}`;
  let base = name.replace(CONTROL_CHARS, ' ').replace(UNSAFE_CHARS, '-').replace(/\s+/g, ' ').trim().replace(/^\.+/, '');
  if (suffix !== '' && base.toLowerCase().endsWith(suffix)) base = base.slice(0, -suffix.length);
  if (base === '') base = 'document';
  // Cut by code points, so no half of a surrogate pair is left at the end.
  const room = Math.max(1, RUN_FILE_LIMITS.maxNameChars - suffix.length);
  base = Array.from(base).slice(0, room).join('').trim();
  if (base === '') base = 'document';
  return `${base}${suffix}`;
}

/** Whether a value has the shape of a run-file reference. */
export function isRunFileRef(value: unknown): value is RunFileRef {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return false;
  const ref = value as Record<string, unknown>;
  return (
    typeof ref['id'] === 'string' &&
    /^art-[0-9a-f]{8}-[0-9a-f]{8}$/.test(ref['id']) &&
    typeof ref['name'] === 'string' &&
    typeof ref['mimeType'] === 'string' &&
    typeof ref['sizeBytes'] === 'number' &&
    Number.isInteger(ref['sizeBytes']) &&
    ref['sizeBytes'] >= 0
  );
}

/** The run-file references at the payload paths, in order; blank paths are skipped, nulls in a list too. */
export function readRunFileRefs(payload: string, paths: readonly unknown[]): RunFileRef[] {
  const wanted = paths.filter((path): path is string => typeof path === 'string' && path.trim() !== '').map((path) => path.trim());
  if (wanted.length === 0) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(payload);
  } catch {
    parsed = undefined;
  }
  const refs: RunFileRef[] = [];
  for (const path of wanted) {
    const value = getPath(parsed, path);
    if (value === undefined) throw new Error(`No file reference at payload path "${path}".`);
    const list = Array.isArray(value) ? value.filter((entry) => entry !== null) : [value];
    for (const entry of list) {
      if (!isRunFileRef(entry)) throw new Error(`The value at payload path "${path}" is not a file reference.`);
      refs.push({ id: entry.id, name: entry.name, mimeType: entry.mimeType, sizeBytes: entry.sizeBytes });
    }
  }
  return refs;
}
