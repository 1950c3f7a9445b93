import { DataTransportError } from '../../connections/logic';
import { isObject, setField } from '../expression-values';

/** A data step's configuration or data did not fit: `target` names the field path, metric or setting. */
export class DataNodeError extends Error {
  override readonly name = 'DataNodeError';
  constructor(
    message: string,
    readonly target: string,
    readonly position?: number,
  ) {
    super(message);
  }
}

/** Where a path points, as messages say it. */
export function locationText(path: string): string {
  return path === '' ? 'the payload root' : `"${path}"`;
}

/** What was found instead, as messages say it. */
export function describeFound(value: unknown): string {
  if (value === undefined) return 'nothing';
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'an array';
  if (typeof value === 'object') return 'an object';
  return `a ${typeof value}`;
}

/** JSON of a configured value for messages; a missing one shows as null. */
export function jsonOf(value: unknown): string {
  return JSON.stringify(value ?? null) ?? 'null';
}

/** The segments of a dotted path, or undefined when it is not a text, is blank or has an empty segment. */
export function pathSegments(value: unknown): string[] | undefined {
  if (typeof value !== 'string') return undefined;
  const trimmed = value.trim();
  if (trimmed === '') return undefined;
  const segments = trimmed.split('.');
  return segments.some((s) => s === '') ? undefined : segments;
}

/** Reads own properties (and integer array indexes) along the segments. */
export function readPath(value: unknown, segments: readonly string[]): unknown {
  let current = value;
  for (const part of segments) {
    if (current === null || current === undefined) return undefined;
    if (Array.isArray(current)) {
      if (!/^(0|[1-9]\d*)$/.test(part)) return undefined;
      current = current[Number(part)];
    } else if (typeof current === 'object') {
      if (!Object.prototype.hasOwnProperty.call(current, part)) return undefined;
      current = (current as Record<string, unknown>)[part];
    } else {
      return undefined;
    }
  }
  return current;
}

/**
 * Writes `value` at the segments of `target` as own properties ("__proto__" is a field, never the prototype),
 * shallow-copying the objects on the way so the input is never changed; a non-object in the way becomes a new object.
 */
export function writePath(target: Record<string, unknown>, segments: readonly string[], value: unknown): void {
  let current = target;
  for (let i = 0; i < segments.length - 1; i++) {
    const part = segments[i]!;
    const existing = Object.prototype.hasOwnProperty.call(current, part) ? current[part] : undefined;
    const next = shallowCopy(existing);
    setField(current, part, next);
    current = next;
  }
  setField(current, segments[segments.length - 1]!, value);
}

/** A shallow copy of a JSON object as own properties, or an empty object for anything else. */
export function shallowCopy(value: unknown): Record<string, unknown> {
  // Spreading defines the fields (never calls the "__proto__" setter) and clones a parsed row's shape in one step.
  return isObject(value) ? { ...value } : {};
}

/** The output of a data step from its result's JSON text: the result, or {resultKey: result} when a result key is set. */
export function withResultKey(json: string, resultKey: unknown): string {
  const key = typeof resultKey === 'string' ? resultKey.trim() : '';
  return key === '' ? json : `{${JSON.stringify(key)}:${json}}`;
}

const JSON_SLICE_ELEMENTS = 1000;

/**
 * The JSON text of a long array, written a slice of elements at a time: only one slice of element objects is
 * alive beside the text, instead of every element and then the whole text as well.
 */
export class JsonArrayWriter {
  private text = '';
  private slice: unknown[] = [];

  push(element: unknown): void {
    this.slice.push(element);
    if (this.slice.length === JSON_SLICE_ELEMENTS) this.flush();
  }

  finish(): string {
    this.flush();
    return `[${this.text}]`;
  }

  private flush(): void {
    if (this.slice.length === 0) return;
    const json = JSON.stringify(this.slice);
    // Appending keeps the slices' texts as they are; nothing is copied until the whole text is read.
    this.text += (this.text === '' ? '' : ',') + json.slice(1, -1);
    this.slice = [];
  }
}

/** Largest array any data step reads. */
export const MAX_DATA_ELEMENTS = 100_000;

/** Races a call against a step's timeout: the timer is always cleared, and a late answer is dropped. */
export function raceTimeout<T>(work: Promise<T>, ms: number, message: string): Promise<T> {
  if (!(ms > 0)) return work;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new DataTransportError('timeout', message)), ms);
  });
  work.catch(() => undefined);
  return Promise.race([work, timeout]).finally(() => clearTimeout(timer));
}
