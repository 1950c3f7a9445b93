/**
 * Workflow variables: visible configuration values read as "vars.<name>". They are not secrets, so names and
 * values that look like credentials are refused and the user is sent to connections instead.
 */
import { detectSecretKind } from './secret-formats';
import { VARIABLE_TYPES, type VariableType, type WorkflowSettings } from './workflow.model';

/** At most this many variables per workflow. */
export const MAX_VARIABLES = 100;
/** Longest variable name. */
export const MAX_VARIABLE_NAME_LENGTH = 64;
/** Largest single value, in UTF-8 bytes of its JSON text. */
export const MAX_VARIABLE_VALUE_BYTES = 65536;
/** Largest total of all values, in UTF-8 bytes of their JSON texts. */
export const MAX_VARIABLES_TOTAL_BYTES = 262144;

/** A letter or "_" first, then letters, digits or "_"; 64 characters at most. */
export const VARIABLE_NAME_PATTERN = /^[A-Za-z_][A-Za-z0-9_]{0,63}$/;

/** Finding name for problems with the whole list. */
export const VARIABLES_LIST_NAME = '(variables)';
/** Finding name for an entry without a name. */
export const UNNAMED_VARIABLE = '(unnamed)';

const CREDENTIAL_WORDS = [
  'secret',
  'password',
  'passwd',
  'passphrase',
  'apikey',
  'privatekey',
  'accesskey',
  'credential',
  'bearer',
  'authtoken',
  'accesstoken',
  'refreshtoken',
  'apitoken',
  'sessiontoken',
  'clientsecret',
];

/** One problem with the variables: the variable's trimmed name (or a list marker) and a sentence. */
export interface VariableFinding {
  name: string;
  message: string;
}

/** A resolved value as the run engine reads it. */
export type ResolvedVariableValue = string | number | boolean | string[];

/** Whether a variable name reads like a credential ("token", or containing "secret", "apikey", ...). */
export function isCredentialLikeName(name: string): boolean {
  const squashed = name.toLowerCase().replace(/[^a-z0-9]/g, '');
  return squashed === 'token' || CREDENTIAL_WORDS.some((w) => squashed.includes(w));
}

function isVariableType(type: unknown): type is VariableType {
  return typeof type === 'string' && (VARIABLE_TYPES as readonly string[]).includes(type);
}

/** The value a stored value resolves to for its type, or undefined when the type does not accept it. */
export function resolveVariableValue(type: VariableType, value: unknown): ResolvedVariableValue | undefined {
  switch (type) {
    case 'text':
    case 'markdown':
      return typeof value === 'string' ? value : undefined;
    case 'number': {
      if (typeof value === 'number') return Number.isFinite(value) ? value : undefined;
      if (typeof value !== 'string' || value.trim() === '') return undefined;
      const n = Number(value.trim());
      return Number.isFinite(n) ? n : undefined;
    }
    case 'boolean': {
      if (typeof value === 'boolean') return value;
      if (typeof value !== 'string') return undefined;
      const t = value.trim().toLowerCase();
      return t === 'true' ? true : t === 'false' ? false : undefined;
    }
    case 'list': {
      if (Array.isArray(value)) return value.every((v) => typeof v === 'string') ? [...value] : undefined;
      if (typeof value !== 'string') return undefined;
      return value
        .split(/\r?\n|\r/)
        .map((line) => line.trim())
        .filter((line) => line !== '');
    }
    default: {
      const never: never = type;
      return never;
    }
  }
}

const encoder = new TextEncoder();

function jsonBytes(value: ResolvedVariableValue): number {
  return encoder.encode(JSON.stringify(value)).length;
}

function secretIn(value: ResolvedVariableValue): string | undefined {
  if (typeof value === 'string') return detectSecretKind(value);
  if (Array.isArray(value)) {
    for (const item of value) {
      const kind = detectSecretKind(item);
      if (kind) return kind;
    }
  }
  return undefined;
}

/** Checks a `variables` value of any shape; an empty list of findings means it is valid. */
export function validateVariables(variables: unknown): VariableFinding[] {
  if (variables === undefined || variables === null) return [];
  if (!Array.isArray(variables)) return [{ name: VARIABLES_LIST_NAME, message: 'Workflow variables must be a list.' }];
  const findings: VariableFinding[] = [];
  if (variables.length > MAX_VARIABLES) {
    findings.push({
      name: VARIABLES_LIST_NAME,
      message: `A workflow declares at most ${MAX_VARIABLES} variables; this one declares ${variables.length}.`,
    });
  }
  const seen = new Set<string>();
  let total = 0;
  for (const entry of variables as unknown[]) {
    const problem = checkEntry(entry, seen);
    if ('message' in problem) findings.push(problem);
    else total += problem.bytes;
  }
  if (total > MAX_VARIABLES_TOTAL_BYTES) {
    findings.push({
      name: VARIABLES_LIST_NAME,
      message: `Workflow variables total ${total} bytes, above the ${MAX_VARIABLES_TOTAL_BYTES}-byte limit.`,
    });
  }
  return findings;
}

function checkEntry(entry: unknown, seen: Set<string>): VariableFinding | { bytes: number } {
  if (typeof entry !== 'object' || entry === null || Array.isArray(entry)) {
    return { name: UNNAMED_VARIABLE, message: 'A workflow variable must be an object.' };
  }
  const record = entry as Record<string, unknown>;
  const name = typeof record['name'] === 'string' ? record['name'].trim() : '';
  const label = name === '' ? UNNAMED_VARIABLE : name;
  const fail = (message: string): VariableFinding => ({ name: label, message });
  if (!VARIABLE_NAME_PATTERN.test(name)) {
    return fail(
      `Variable name "${name}" is invalid: use letters, digits and underscores, starting with a letter or underscore (at most ${MAX_VARIABLE_NAME_LENGTH} characters).`,
    );
  }
  if (seen.has(name)) return fail(`Variable "${name}" is declared more than once.`);
  seen.add(name);
  if (isCredentialLikeName(name)) {
    return fail(
      `Variable "${name}" is named like a credential. Variables are visible configuration; store secrets in a Connection instead.`,
    );
  }
  const type = record['type'];
  if (!isVariableType(type)) {
    return fail(`Variable "${name}" has no usable type; use one of ${VARIABLE_TYPES.join(', ')}.`);
  }
  const resolved = resolveVariableValue(type, record['value']);
  if (resolved === undefined) return fail(`Variable "${name}" does not hold a valid ${type} value.`);
  const secret = secretIn(resolved);
  if (secret) {
    return fail(`Variable "${name}" appears to hold ${secret}. Store secrets in a Connection, never in a workflow variable.`);
  }
  const bytes = jsonBytes(resolved);
  if (bytes > MAX_VARIABLE_VALUE_BYTES) {
    return fail(`Variable "${name}" is ${bytes} bytes, above the ${MAX_VARIABLE_VALUE_BYTES}-byte limit.`);
  }
  return { bytes };
}

/**
 * The name-to-value map the run engine uses. A variable with any finding under its own name is left out;
 * findings about the whole list (count, total size) drop nothing.
 */
export function resolveVariables(settings: WorkflowSettings | null | undefined): Record<string, ResolvedVariableValue> {
  const out: Record<string, ResolvedVariableValue> = {};
  const list: unknown = settings?.variables;
  if (!Array.isArray(list)) return out;
  const flagged = new Set(validateVariables(list).map((f) => f.name));
  for (const entry of list as unknown[]) {
    if (typeof entry !== 'object' || entry === null) continue;
    const record = entry as Record<string, unknown>;
    const name = typeof record['name'] === 'string' ? record['name'].trim() : '';
    if (!VARIABLE_NAME_PATTERN.test(name) || flagged.has(name) || !isVariableType(record['type'])) continue;
    const value = resolveVariableValue(record['type'], record['value']);
    // Defined, not assigned: a name such as "__proto__" is a valid variable and must not reach the prototype.
    if (value !== undefined) Object.defineProperty(out, name, { value, enumerable: true, writable: true, configurable: true });
  }
  return out;
}

function distinctMatches(text: string, pattern: RegExp): string[] {
  if (typeof text !== 'string') return [];
  const names: string[] = [];
  for (const match of text.matchAll(pattern)) {
    if (!names.includes(match[1])) names.push(match[1]);
  }
  return names;
}

/** Names referenced in a template as "{{ vars.<name>", distinct, in order of first use. */
export function templateVarRefs(text: string): string[] {
  return distinctMatches(text, /\{\{\s*vars\.([A-Za-z_][A-Za-z0-9_]*)/g);
}

/** Names referenced in an expression as "vars.<name>" not preceded by a letter, digit, "_", "$" or ".". */
export function expressionVarRefs(expression: string): string[] {
  return distinctMatches(expression, /(?<![A-Za-z0-9_$.])vars\.([A-Za-z_][A-Za-z0-9_]*)/g);
}
