/** Stable JSON text: sorted keys, no spaces, shortest numbers; the basis of fixture keys and claims. */
export function canonicalJson(value: unknown): string {
  const seen = new Set<object>();
  const write = (input: unknown): string => {
    if (input === null || input === undefined) return 'null';
    let current: unknown = input;
    if (typeof current === 'object' && typeof (current as { toJSON?: unknown }).toJSON === 'function') {
      current = (current as { toJSON: () => unknown }).toJSON();
      if (current === null || current === undefined) return 'null';
    }
    switch (typeof current) {
      case 'boolean':
        return current ? 'true' : 'false';
      case 'number':
        if (!Number.isFinite(current)) return 'null';
        return Object.is(current, -0) ? '0' : JSON.stringify(current);
      case 'string':
        return JSON.stringify(current);
      case 'bigint':
        return JSON.stringify(current.toString());
      case 'function':
      case 'symbol':
        return 'null';
      case 'object': {
        const object = current as object;
        if (seen.has(object)) throw new Error('canonicalJson: circular structure');
        seen.add(object);
        try {
          if (Array.isArray(object)) return `[${object.map((item) => write(item)).join(',')}]`;
          const keys = Object.keys(object).sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
          const parts: string[] = [];
          for (const key of keys) {
            const field = (object as Record<string, unknown>)[key];
            if (field === undefined || typeof field === 'function' || typeof field === 'symbol') continue;
            parts.push(`${JSON.stringify(key)}:${write(field)}`);
          }
          return `{${parts.join(',')}}`;
        } finally {
          seen.delete(object);
        }
      }
      default:
        return 'null';
    }
  };
  return write(value);
}

/** 32-bit FNV-1a over the UTF-8 bytes, as 8 lower-case hex digits. */
export function fnv1a32Hex(text: string): string {
  let hash = 2166136261;
  for (const byte of new TextEncoder().encode(text)) {
    hash ^= byte;
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash.toString(16).padStart(8, '0');
}

export function hashValue(value: unknown): string {
  return fnv1a32Hex(canonicalJson(value));
}

const DECIMAL = /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?$/;

/** Compares as numbers when both texts are decimal numbers, else by code units. */
export function compareNumericAware(a: unknown, b: unknown): -1 | 0 | 1 {
  const left = a === null || a === undefined ? '' : String(a);
  const right = b === null || b === undefined ? '' : String(b);
  if (DECIMAL.test(left.trim()) && DECIMAL.test(right.trim())) {
    const x = Number(left);
    const y = Number(right);
    if (Number.isFinite(x) && Number.isFinite(y)) return x < y ? -1 : x > y ? 1 : 0;
  }
  return left < right ? -1 : left > right ? 1 : 0;
}
