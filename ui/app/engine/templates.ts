import { hasOwn, isObject } from './expression-values';

/**
 * Follows a dotted path. Objects give their own properties only, so "__proto__" or "constructor"
 * never reach into the prototype; arrays take integer keys.
 */
export function getPath(value: unknown, path: string): unknown {
  let current: unknown = value;
  for (const part of path.split('.')) {
    if (current === null || current === undefined) return undefined;
    if (Array.isArray(current)) {
      if (!/^(0|[1-9]\d*)$/.test(part)) return undefined;
      current = current[Number(part)];
    } else if (typeof current === 'object') {
      if (!hasOwn(current, part)) return undefined;
      current = (current as Record<string, unknown>)[part];
    } else {
      return undefined;
    }
  }
  return current;
}

const TOKEN = /\{\{\s*([\w$][\w$.-]*)\s*\}\}/g;

/** Fills "{{ name }}" tokens from the payload, its JSON fields and the workflow variables. */
export function renderTemplate(template: string, payloadText: string, options: { vars?: Record<string, unknown> } = {}): string {
  let parsed: { value: unknown } | null | undefined;
  const payloadJson = (): { value: unknown } | null => {
    if (parsed === undefined) {
      try {
        parsed = { value: JSON.parse(payloadText) };
      } catch {
        parsed = null;
      }
    }
    return parsed;
  };
  return template.replace(TOKEN, (token: string, name: string) => {
    let value: unknown;
    if (name === 'input') {
      value = payloadText === '' ? '(no input provided)' : payloadText;
    } else if (name.startsWith('vars.')) {
      value = getPath(options.vars ?? {}, name.slice(5));
    } else {
      const json = payloadJson();
      value = json ? getPath(json.value, name) : undefined;
    }
    if (value === undefined) return token;
    return typeof value === 'string' ? value : JSON.stringify(value);
  });
}

/** b's fields over a's when both are JSON objects; otherwise b (a when b is blank). */
export function mergeJson(a: string, b: string): string {
  if (b.trim() === '') return a;
  try {
    const left = JSON.parse(a);
    const right = JSON.parse(b);
    if (isObject(left) && isObject(right)) {
      const merged: Record<string, unknown> = {};
      for (const source of [left, right]) {
        for (const [key, value] of Object.entries(source)) {
          Object.defineProperty(merged, key, { value, enumerable: true, writable: true, configurable: true });
        }
      }
      return JSON.stringify(merged);
    }
  } catch {
    // not both JSON: b stands
  }
  return b;
}

/** The array a step should iterate, found in a model's or a service's answer text. */
export function extractArray(text: string, itemsPath?: string): unknown[] | null {
  let parsed: unknown;
  let parsedOk = false;
  try {
    parsed = JSON.parse(text);
    parsedOk = true;
  } catch {
    parsedOk = false;
  }
  if (parsedOk) {
    if (itemsPath !== undefined && itemsPath.trim() !== '') {
      const found = getPath(parsed, itemsPath.trim());
      if (Array.isArray(found)) return found;
    }
    if (Array.isArray(parsed)) return parsed;
    if (isObject(parsed)) {
      const arrays = Object.values(parsed).filter(Array.isArray);
      if (arrays.length === 1) return arrays[0] as unknown[];
    }
  }
  const start = text.indexOf('[');
  if (start < 0) return null;
  for (let end = text.lastIndexOf(']'); end > start; end = text.lastIndexOf(']', end - 1)) {
    try {
      const slice = JSON.parse(text.slice(start, end + 1));
      if (Array.isArray(slice)) return slice;
    } catch {
      // try a shorter slice
    }
  }
  return null;
}
