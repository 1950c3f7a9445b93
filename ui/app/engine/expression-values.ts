import { canonicalJson } from './canonical-json';

/** A JSON value as expressions see it: never undefined. */
export type Value = null | boolean | number | string | Value[] | { [key: string]: Value };

export function isObject(value: unknown): value is Record<string, Value> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function hasOwn(object: object, key: string): boolean {
  return Object.prototype.hasOwnProperty.call(object, key);
}

/** Normalises a computed number: non-finite becomes null, negative zero 0. */
export function num(value: number): number | null {
  if (!Number.isFinite(value)) return null;
  return Object.is(value, -0) ? 0 : value;
}

export function truthy(value: unknown): boolean {
  if (value === null || value === undefined) return false;
  if (typeof value === 'boolean') return value;
  if (typeof value === 'number') return Number.isFinite(value) && value !== 0;
  if (typeof value === 'string' || Array.isArray(value)) return value.length > 0;
  if (typeof value === 'object') return Object.keys(value).length > 0;
  return false;
}

export function deepEqual(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a) && Array.isArray(b)) {
    return a.length === b.length && a.every((item, i) => deepEqual(item, b[i]));
  }
  const ak = Object.keys(a);
  const bk = Object.keys(b);
  if (ak.length !== bk.length) return false;
  return ak.every((key) => hasOwn(b, key) && deepEqual((a as Record<string, unknown>)[key], (b as Record<string, unknown>)[key]));
}

/** One step of a path: own properties and integer array keys only, anything else null. */
export function step(base: unknown, key: unknown): Value {
  if (base === null || base === undefined) return null;
  let name: string;
  if (typeof key === 'string') name = key;
  else if (typeof key === 'number' && Number.isFinite(key)) name = String(key);
  else return null;
  if (Array.isArray(base)) {
    if (!/^(0|[1-9]\d*)$/.test(name)) return null;
    const item = base[Number(name)];
    return item === undefined ? null : (item as Value);
  }
  if (isObject(base)) return hasOwn(base, name) ? ((base[name] ?? null) as Value) : null;
  return null;
}

/** Text of a value for join: strings as is, numbers in decimal, booleans, null as empty, others canonical. */
export function joinText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'number') return Number.isFinite(value) ? String(num(value)) : '';
  if (value === null || value === undefined) return '';
  if (typeof value === 'boolean') return value ? 'true' : 'false';
  return canonicalJson(value);
}

/** Ordering for sort: null < boolean < number < string < array < object. */
export function compareValues(a: unknown, b: unknown): number {
  const rank = (v: unknown): number =>
    v === null || v === undefined
      ? 0
      : typeof v === 'boolean'
        ? 1
        : typeof v === 'number'
          ? 2
          : typeof v === 'string'
            ? 3
            : Array.isArray(v)
              ? 4
              : 5;
  const ra = rank(a);
  const rb = rank(b);
  if (ra !== rb) return ra - rb;
  switch (ra) {
    case 0:
      return 0;
    case 1:
      return Number(a) - Number(b);
    case 2:
      return (a as number) < (b as number) ? -1 : (a as number) > (b as number) ? 1 : 0;
    case 3:
      return (a as string) < (b as string) ? -1 : (a as string) > (b as string) ? 1 : 0;
    default: {
      const x = canonicalJson(a);
      const y = canonicalJson(b);
      return x < y ? -1 : x > y ? 1 : 0;
    }
  }
}

/** Turns parsed JSON into expression values: non-finite numbers become null. */
export function fromJson(value: unknown): Value {
  if (value === null || value === undefined) return null;
  if (typeof value === 'number') return num(value);
  if (typeof value === 'string' || typeof value === 'boolean') return value;
  if (Array.isArray(value)) return value.map(fromJson);
  if (typeof value === 'object') {
    const out: Record<string, Value> = {};
    for (const [key, field] of Object.entries(value)) setField(out, key, fromJson(field));
    return out;
  }
  return null;
}

/** Sets an own field, also for names like "__proto__" that plain assignment would treat specially. */
export function setField(target: Record<string, unknown>, key: string, value: unknown): void {
  // "__proto__" is the only inherited setter of a plain object, so every other name is an own data field when
  // assigned; assignment is far cheaper than defining, and data steps write millions of fields.
  if (key === '__proto__') Object.defineProperty(target, key, { value, enumerable: true, writable: true, configurable: true });
  else target[key] = value;
}
