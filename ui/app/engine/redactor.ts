import { RE2JS } from 're2js';
import { canonicalJson, fnv1a32Hex } from './canonical-json';
import type { RunEvent } from './run-events';

export interface RedactionRule {
  kind: 'path' | 'key' | 'pattern';
  value: string;
  replace?: 'mask' | 'hash' | 'drop';
}

export const REDACTED = '[redacted]';
export const NOT_PERSISTED = '[not persisted]';
export const MAX_REDACTION_RULES = 64;
export const MAX_PATTERN_CHARS = 256;
export const MIN_LITERAL_CHARS = 8;
export const MAX_REDACTION_DEPTH = 32;
export const PATTERN_BUDGET_MS = 100;

type Replace = 'mask' | 'hash' | 'drop';
type Compiled =
  | { kind: 'path'; index: number; segments: string[]; replace: Replace }
  | { kind: 'key'; index: number; name: string; replace: Replace }
  | { kind: 'pattern'; index: number; re: RE2JS; replace: Replace };

export interface RunRedactor {
  (text: string): string;
  addLiterals(values: readonly unknown[]): void;
  scrub(value: unknown): string;
  event(event: RunEvent): RunEvent;
  /** Problems with the rules, and patterns that ran out of time, for the Problems console. */
  readonly ruleErrors: string[];
}

export interface RunRedactorOptions {
  rules?: readonly unknown[];
  noPersistNodeIds?: readonly string[];
  literals?: readonly unknown[];
  /** The clock of the pattern time budget. */
  now?: () => number;
}

const isMarker = (value: unknown): boolean =>
  value === REDACTED || value === NOT_PERSISTED || (typeof value === 'string' && /^fnv1a:[0-9a-f]{8}$/.test(value));

/** "$.items[0].token" as ["items", "0", "token"]. */
export function pathRuleSegments(value: string): string[] {
  const segments = value
    .replace(/\[(\d+)\]/g, '.$1')
    .split('.')
    .filter((s) => s !== '');
  if (segments[0] === '$') segments.shift();
  return segments;
}

function hashed(value: unknown): string {
  return `fnv1a:${fnv1a32Hex(canonicalJson(value))}`;
}

function parseJsonText(text: string): { value: unknown } | undefined {
  const trimmed = text.trim();
  if (!trimmed.startsWith('{') && !trimmed.startsWith('[')) return undefined;
  try {
    return { value: JSON.parse(trimmed) };
  } catch {
    return undefined;
  }
}

const DROP = Symbol('drop');

/** Masks secret values and the user's chosen fields in every text and stored event of one run. */
export function createRunRedactor(options: RunRedactorOptions = {}): RunRedactor {
  const now = options.now ?? (() => performance.now());
  const ruleErrors: string[] = [];
  const rules: Compiled[] = [];
  (options.rules ?? []).forEach((raw, i) => {
    const index = i + 1;
    if (i >= MAX_REDACTION_RULES) {
      ruleErrors.push(`redaction rule ${index}: ignored, more than ${MAX_REDACTION_RULES} rules supplied`);
      return;
    }
    const rule = (typeof raw === 'object' && raw !== null ? raw : {}) as Record<string, unknown>;
    const value = rule['value'];
    if (typeof value !== 'string' || value === '') {
      ruleErrors.push(`redaction rule ${index}: ignored, missing value`);
      return;
    }
    const replace: Replace = rule['replace'] === 'hash' || rule['replace'] === 'drop' ? rule['replace'] : 'mask';
    switch (rule['kind']) {
      case 'path':
        rules.push({ kind: 'path', index, segments: pathRuleSegments(value), replace });
        return;
      case 'key':
        rules.push({ kind: 'key', index, name: value.toLowerCase(), replace });
        return;
      case 'pattern':
        if (value.length > MAX_PATTERN_CHARS) {
          ruleErrors.push(
            `redaction rule ${index} (pattern): rejected, source is ${value.length} characters, limit is ${MAX_PATTERN_CHARS}`,
          );
          return;
        }
        try {
          rules.push({ kind: 'pattern', index, re: RE2JS.compile(value), replace });
        } catch (error) {
          ruleErrors.push(`redaction rule ${index} (pattern): rejected, ${error instanceof Error ? error.message : String(error)}`);
        }
        return;
      default:
        ruleErrors.push(`redaction rule ${index}: ignored, unknown kind '${String(rule['kind'])}'`);
    }
  });
  const patterns = rules.filter((r): r is Extract<Compiled, { kind: 'pattern' }> => r.kind === 'pattern');
  const noPersist = new Set(options.noPersistNodeIds ?? []);
  let literals: string[] = [];
  const overrun = new Set<number>();

  const addLiterals = (values: readonly unknown[]): void => {
    const next = new Set(literals);
    for (const v of values) if (typeof v === 'string' && v.length >= MIN_LITERAL_CHARS) next.add(v);
    if (next.size === literals.length) return;
    literals = [...next].sort((a, b) => b.length - a.length || (a < b ? -1 : a > b ? 1 : 0));
  };
  addLiterals(options.literals ?? []);

  const replaceLiterals = (text: string): string => {
    let out = text;
    for (const literal of literals) if (out.includes(literal)) out = out.split(literal).join(REDACTED);
    return out;
  };

  const patternMatches = (re: RE2JS, text: string): boolean => re.matcher(text).find();

  const ruleFor = (segments: readonly string[], field: string | undefined, value: unknown): Compiled | undefined =>
    rules.find((rule) => {
      if (rule.kind === 'path') {
        return rule.segments.length === segments.length && rule.segments.every((s, i) => s === '*' || s === segments[i]);
      }
      if (rule.kind === 'key') return field !== undefined && field.toLowerCase() === rule.name;
      return typeof value === 'string' && patternMatches(rule.re, value);
    });

  const structural = (value: unknown, segments: string[], field: string | undefined, depth: number): unknown => {
    if (isMarker(value)) return value;
    const rule = ruleFor(segments, field, value);
    if (rule) {
      if (rule.replace === 'drop') return DROP;
      return rule.replace === 'hash' ? hashed(value) : REDACTED;
    }
    if (typeof value === 'string') return replaceLiterals(value);
    if (value === null || typeof value !== 'object' || depth >= MAX_REDACTION_DEPTH) return value;
    if (Array.isArray(value)) {
      return value.map((item, i) => {
        const out = structural(item, [...segments, String(i)], undefined, depth + 1);
        return out === DROP ? null : out;
      });
    }
    const out: Record<string, unknown> = {};
    for (const [key, item] of Object.entries(value)) {
      const next = structural(item, [...segments, key], key, depth + 1);
      if (next !== DROP) Object.defineProperty(out, key, { value: next, enumerable: true, writable: true, configurable: true });
    }
    return out;
  };

  const structuralText = (value: unknown): string => {
    const out = structural(value, [], undefined, 0);
    return JSON.stringify(out === DROP ? null : out);
  };

  /**
   * One pattern rule over a text. A pass that runs past its time budget masks the whole text it was scanning:
   * leaving it as it was would store what the user asked to hide while the run looks normal.
   */
  const patternPass = (rule: Extract<Compiled, { kind: 'pattern' }>, text: string): string => {
    const started = now();
    const matcher = rule.re.matcher(text);
    let out = '';
    let last = 0;
    let count = 0;
    while (matcher.find()) {
      const start = matcher.start();
      const end = matcher.end();
      const matched = text.slice(start, end);
      out += text.slice(last, start);
      if (isMarker(matched) || start === end) out += matched;
      else if (rule.replace === 'hash') out += hashed(matched);
      else if (rule.replace === 'mask') out += REDACTED;
      last = end;
      count += 1;
      if (count % 64 === 0 && now() - started > PATTERN_BUDGET_MS) {
        if (!overrun.has(rule.index)) {
          overrun.add(rule.index);
          ruleErrors.push(`redaction rule ${rule.index} (pattern): gave up after ${PATTERN_BUDGET_MS} ms; the text was masked`);
        }
        return REDACTED;
      }
    }
    return out + text.slice(last);
  };

  const scrub = (input: unknown): string => {
    const text =
      typeof input === 'string' ? input : input === undefined ? '' : typeof input === 'object' ? JSON.stringify(input) : String(input);
    if (text === '') return text;
    const replaced = replaceLiterals(text);
    // Without rules the structural pass could only replace literals again, which the line above has done.
    if (rules.length === 0) return replaced;
    const json = parseJsonText(replaced) ?? parseJsonText(text);
    if (json) return structuralText(json.value);
    let patterned = replaced;
    for (const rule of patterns) patterned = patternPass(rule, patterned);
    const after = parseJsonText(patterned);
    return after ? structuralText(after.value) : patterned;
  };

  const scrubField = (value: unknown, depth: number): unknown => {
    if (typeof value === 'string') return scrub(value);
    if (value === null || typeof value !== 'object' || depth >= MAX_REDACTION_DEPTH) return value;
    if (Array.isArray(value)) return value.map((item) => scrubField(item, depth + 1));
    const out: Record<string, unknown> = {};
    for (const [key, item] of Object.entries(value)) {
      Object.defineProperty(out, key, { value: scrubField(item, depth + 1), enumerable: true, writable: true, configurable: true });
    }
    return out;
  };

  const event = (input: RunEvent): RunEvent => {
    const hidden = input.nodeId !== undefined && noPersist.has(input.nodeId);
    const out: Record<string, unknown> = {};
    for (const [key, value] of Object.entries(input)) {
      let next: unknown;
      if (key === 'type' || key === 'nodeId') next = value;
      else if (hidden && (key === 'output' || key === 'body') && typeof value === 'string') next = NOT_PERSISTED;
      else next = scrubField(value, 1);
      Object.defineProperty(out, key, { value: next, enumerable: true, writable: true, configurable: true });
    }
    return out as unknown as RunEvent;
  };

  const redactor = ((text: string) => scrub(text)) as RunRedactor;
  return Object.assign(redactor, { addLiterals, scrub, event, ruleErrors });
}
