import { htmlToMarkdownText } from '../shell/logic';
import { canonicalJson, hashValue } from './canonical-json';
import { DAY_MS, formatDate, parseDate } from './expression-dates';
import { EXPRESSION_LIMITS, ExpressionError } from './expression-errors';
import { collectReferences, parse, type ArityTable, type Node } from './expression-parser';
import {
  compareValues,
  deepEqual,
  fromJson,
  hasOwn,
  isObject,
  joinText,
  num,
  setField,
  step,
  truthy,
  type Value,
} from './expression-values';

export { ExpressionError } from './expression-errors';
export type { Value } from './expression-values';

/** What an expression can read. */
export interface EvaluationContext {
  $?: unknown;
  $text?: string;
  vars?: Record<string, unknown>;
  nowMs?: number;
  item?: unknown;
  index?: number;
  lookups?: Record<string, Record<string, unknown>>;
}

export interface CompiledExpression {
  readonly source: string;
  readonly references: readonly string[];
  readonly ast: Node;
  evaluate(context: EvaluationContext): Value;
}

interface Run {
  context: EvaluationContext;
  source: string;
  steps: number;
  depth: number;
}

type Fn = (args: Value[], run: Run, nodes: Node[]) => Value;
interface FunctionSpec {
  min: number;
  max: number;
  fn: Fn;
}

const isString = (v: unknown): v is string => typeof v === 'string';
const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const trunc = (n: number) => Math.trunc(n);

const NUMBER_TEXT = /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?$/;

function toNumber(value: Value): number | null {
  if (typeof value === 'number') return num(value);
  if (value === true) return 1;
  if (value === false) return 0;
  if (typeof value === 'string') {
    const text = value.trim();
    return NUMBER_TEXT.test(text) ? num(Number(text)) : null;
  }
  return null;
}

function numbersOf(args: Value[]): number[] | null {
  const out: number[] = [];
  for (const arg of args) {
    if (Array.isArray(arg)) {
      for (const item of arg) {
        if (!isNumber(item)) return null;
        out.push(item);
      }
    } else if (isNumber(arg)) {
      out.push(arg);
    } else {
      return null;
    }
  }
  return out.length > 0 ? out : null;
}

function roundHalfAway(value: number, digits: number): number | null {
  const factor = 10 ** digits;
  const scaled = Math.abs(value) * factor;
  // From 2^52 on a double has no fraction left to round, and 15 significant digits would cut real ones.
  if (!Number.isFinite(scaled) || scaled >= 2 ** 52) return num(value);
  // Correct for binary representation so 1.005 rounds like the decimal it was written as.
  const rounded = Math.round(Number(scaled.toPrecision(15)));
  return num((Math.sign(value) * rounded) / factor);
}

const hoCache = new Map<string, CompiledExpression | null>();

function compiledFor(source: Value): CompiledExpression | null {
  if (!isString(source)) return null;
  if (hoCache.has(source)) return hoCache.get(source)!;
  if (hoCache.size >= EXPRESSION_LIMITS.maxHigherOrderCache) hoCache.clear();
  let compiled: CompiledExpression | null;
  try {
    compiled = compileExpression(source);
  } catch {
    compiled = null;
  }
  hoCache.set(source, compiled);
  return compiled;
}

/** Evaluates `expression` once per element in the caller's context and limits. */
function perElement(array: Value, source: Value, run: Run): { item: Value; value: Value }[] | null {
  if (!Array.isArray(array)) return null;
  const compiled = compiledFor(source);
  if (!compiled) return null;
  return array.map((item, index) => {
    const inner: Run = { ...run, context: { ...run.context, item, index } };
    const value = evaluateNode(compiled.ast, inner);
    run.steps = inner.steps;
    return { item, value };
  });
}

/** The rows whose value was not seen before (compared by canonical JSON), in first-seen order. */
function firstOfEachValue(rows: { item: Value; value: Value }[] | null): { item: Value; value: Value }[] | null {
  if (!rows) return null;
  const seen = new Set<string>();
  return rows.filter(({ value }) => {
    const key = canonicalJson(value);
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

const FUNCTIONS: Record<string, FunctionSpec> = {
  upper: { min: 1, max: 1, fn: ([s]) => (isString(s) ? s.toUpperCase() : null) },
  lower: { min: 1, max: 1, fn: ([s]) => (isString(s) ? s.toLowerCase() : null) },
  trim: { min: 1, max: 1, fn: ([s]) => (isString(s) ? s.trim() : null) },
  concat: { min: 1, max: Infinity, fn: (args) => (args.every(isString) ? (args as string[]).join('') : null) },
  substr: {
    min: 3,
    max: 3,
    fn: ([s, start, length]) => {
      if (!isString(s) || !isNumber(start) || !isNumber(length)) return null;
      let from = trunc(start);
      if (from < 0) from = Math.max(0, s.length + from);
      const count = trunc(length);
      return count <= 0 ? '' : s.substr(from, count);
    },
  },
  replace: {
    min: 3,
    max: 3,
    fn: ([s, find, withText]) => {
      if (!isString(s) || !isString(find) || !isString(withText)) return null;
      return find === '' ? s : s.split(find).join(withText);
    },
  },
  split: { min: 2, max: 2, fn: ([s, sep]) => (isString(s) && isString(sep) ? s.split(sep) : null) },
  join: { min: 2, max: 2, fn: ([a, sep]) => (Array.isArray(a) && isString(sep) ? a.map(joinText).join(sep) : null) },
  startsWith: { min: 2, max: 2, fn: ([s, p]) => (isString(s) && isString(p) ? s.startsWith(p) : null) },
  endsWith: { min: 2, max: 2, fn: ([s, p]) => (isString(s) && isString(p) ? s.endsWith(p) : null) },
  contains: { min: 2, max: 2, fn: ([s, p]) => (isString(s) && isString(p) ? s.includes(p) : null) },
  padStart: {
    min: 3,
    max: 3,
    fn: ([s, width, padText]) => {
      if (!isString(s) || !isNumber(width) || !isString(padText)) return null;
      const w = trunc(width);
      if (w > EXPRESSION_LIMITS.maxPadWidth) return null;
      if (padText === '' || w <= s.length) return s;
      return s.padStart(w, padText);
    },
  },
  length: { min: 1, max: 1, fn: ([s]) => (isString(s) ? s.length : null) },
  abs: { min: 1, max: 1, fn: ([n]) => (isNumber(n) ? num(Math.abs(n)) : null) },
  floor: { min: 1, max: 1, fn: ([n]) => (isNumber(n) ? num(Math.floor(n)) : null) },
  ceil: { min: 1, max: 1, fn: ([n]) => (isNumber(n) ? num(Math.ceil(n)) : null) },
  round: {
    min: 2,
    max: 2,
    fn: ([n, digits]) => {
      if (!isNumber(n) || !isNumber(digits)) return null;
      return roundHalfAway(n, Math.min(15, Math.max(0, trunc(digits))));
    },
  },
  // A loop rather than Math.min(...ns): spreading a long array overflows the call stack.
  min: {
    min: 1,
    max: Infinity,
    fn: (args) => {
      const ns = numbersOf(args);
      return ns ? num(ns.reduce((a, b) => (b < a ? b : a))) : null;
    },
  },
  max: {
    min: 1,
    max: Infinity,
    fn: (args) => {
      const ns = numbersOf(args);
      return ns ? num(ns.reduce((a, b) => (b > a ? b : a))) : null;
    },
  },
  toNumber: { min: 1, max: 1, fn: ([v]) => toNumber(v!) },
  toInt: {
    min: 1,
    max: 1,
    fn: ([v]) => {
      const n = toNumber(v!);
      return n === null ? null : num(Math.trunc(n));
    },
  },
  coalesce: { min: 1, max: Infinity, fn: (args) => args.find((v) => v !== null) ?? null },
  ifNull: { min: 2, max: 2, fn: ([a, b]) => (a === null ? b! : a!) },
  isNull: { min: 1, max: 1, fn: ([v]) => v === null },
  isEmpty: {
    min: 1,
    max: 1,
    fn: ([v]) =>
      v === null ||
      (isString(v) && v.trim() === '') ||
      (Array.isArray(v) && v.length === 0) ||
      (isObject(v) && Object.keys(v).length === 0),
  },
  toBool: {
    min: 1,
    max: 1,
    fn: ([v]) => {
      if (isString(v)) {
        const t = v.trim().toLowerCase();
        return !(t === '' || ['false', '0', 'no', 'off', 'n'].includes(t));
      }
      return truthy(v);
    },
  },
  toString: {
    min: 1,
    max: 1,
    fn: ([v]: Value[]) => {
      if (isString(v)) return v;
      if (typeof v === 'number') return Number.isFinite(v) ? String(num(v)) : null;
      if (v === null || v === undefined) return null;
      return canonicalJson(v);
    },
  },
  len: {
    min: 1,
    max: 1,
    fn: ([v]) => (isString(v) || Array.isArray(v) ? v.length : isObject(v) ? Object.keys(v).length : null),
  },
  count: { min: 1, max: 1, fn: ([a]) => (Array.isArray(a) ? a.length : null) },
  first: { min: 1, max: 1, fn: ([a]) => (Array.isArray(a) ? (a[0] ?? null) : null) },
  last: { min: 1, max: 1, fn: ([a]) => (Array.isArray(a) ? (a[a.length - 1] ?? null) : null) },
  slice: {
    min: 3,
    max: 3,
    fn: ([a, start, end]) => (Array.isArray(a) && isNumber(start) && isNumber(end) ? a.slice(trunc(start), trunc(end)) : null),
  },
  flatten: { min: 1, max: 1, fn: ([a]) => (Array.isArray(a) ? a.flatMap((x) => (Array.isArray(x) ? x : [x])) : null) },
  keys: { min: 1, max: 1, fn: ([o]) => (isObject(o) ? Object.keys(o) : null) },
  values: { min: 1, max: 1, fn: ([o]) => (isObject(o) ? Object.values(o) : null) },
  now: { min: 0, max: 0, fn: (_, run) => (isNumber(run.context.nowMs) ? run.context.nowMs : null) },
  parseDate: { min: 1, max: 1, fn: ([v]) => parseDate(v) },
  formatDate: { min: 2, max: 2, fn: ([d, f]) => formatDate(d, f) },
  addDays: {
    min: 2,
    max: 2,
    fn: ([d, n]) => {
      const ms = parseDate(d);
      return ms === null || !isNumber(n) ? null : num(ms + n * DAY_MS);
    },
  },
  dateDiffDays: {
    min: 2,
    max: 2,
    fn: ([a, b]) => {
      const x = parseDate(a);
      const y = parseDate(b);
      return x === null || y === null ? null : num((x - y) / DAY_MS);
    },
  },
  lookup: {
    min: 2,
    max: 2,
    fn: ([table, key], run) => {
      if (!isString(table)) return null;
      const lookups = run.context.lookups;
      if (!lookups || !hasOwn(lookups, table)) return null;
      const rows = lookups[table]!;
      const name = isString(key) ? key : key === null ? 'null' : joinText(key);
      return hasOwn(rows, name) ? fromJson(rows[name]) : null;
    },
  },
  hash: {
    min: 1,
    max: 1,
    fn: ([v]) => {
      try {
        return hashValue(v);
      } catch {
        return null;
      }
    },
  },
  jsonPath: {
    min: 2,
    max: 2,
    fn: ([v, path]) => {
      if (!isString(path)) return null;
      let current: Value = v ?? null;
      for (const part of path.split('.')) {
        if (part === '') continue;
        current = step(current, part);
        if (current === null) return null;
      }
      return current;
    },
  },
  parseJson: {
    min: 1,
    max: 1,
    fn: ([s]) => {
      if (!isString(s) || s.length > EXPRESSION_LIMITS.maxTextInput) return null;
      try {
        return fromJson(JSON.parse(s));
      } catch {
        return null;
      }
    },
  },
  containsAny: {
    min: 2,
    max: 2,
    fn: ([s, a]) => (isString(s) && Array.isArray(a) ? a.some((x) => isString(x) && x !== '' && s.includes(x)) : null),
  },
  extractNumbers: {
    min: 1,
    max: 1,
    fn: ([s]) => {
      if (!isString(s) || s.length > EXPRESSION_LIMITS.maxTextInput) return null;
      const out: string[] = [];
      for (const match of s.matchAll(/\d+(?:[.,]\d+)*/g)) {
        out.push(match[0]);
        if (out.length >= EXPRESSION_LIMITS.maxExtractedNumbers) break;
      }
      return out;
    },
  },
  htmlToText: {
    min: 1,
    max: 1,
    fn: ([s]) => (isString(s) ? htmlToMarkdownText(s.slice(0, EXPRESSION_LIMITS.maxTextInput)) : null),
  },
  map: { min: 2, max: 2, fn: ([a, e], run) => perElement(a!, e!, run)?.map((r) => r.value) ?? null },
  filter: {
    min: 2,
    max: 2,
    fn: ([a, e], run) =>
      perElement(a!, e!, run)
        ?.filter((r) => truthy(r.value))
        .map((r) => r.item) ?? null,
  },
  countIf: { min: 2, max: 2, fn: ([a, e], run) => perElement(a!, e!, run)?.filter((r) => truthy(r.value)).length ?? null },
  sum: {
    min: 2,
    max: 2,
    fn: ([a, e], run) => {
      const rows = perElement(a!, e!, run);
      return rows ? num(rows.reduce((total, r) => (isNumber(r.value) ? total + r.value : total), 0)) : null;
    },
  },
  avg: {
    min: 2,
    max: 2,
    fn: ([a, e], run) => {
      const rows = perElement(a!, e!, run);
      if (!rows) return null;
      const numbers = rows.map((r) => r.value).filter(isNumber);
      return numbers.length === 0 ? null : num(numbers.reduce((x, y) => x + y, 0) / numbers.length);
    },
  },
  distinct: {
    min: 2,
    max: 2,
    fn: ([a, e], run) => firstOfEachValue(perElement(a!, e!, run))?.map((r) => r.value) ?? null,
  },
  distinctBy: {
    min: 2,
    max: 2,
    fn: ([a, e], run) => firstOfEachValue(perElement(a!, e!, run))?.map((r) => r.item) ?? null,
  },
  sort: {
    min: 2,
    max: 2,
    fn: ([a, e], run) => {
      const rows = perElement(a!, e!, run);
      if (!rows) return null;
      return rows
        .map((row, i) => ({ ...row, i }))
        .sort((x, y) => compareValues(x.value, y.value) || x.i - y.i)
        .map((r) => r.item);
    },
  },
};

const ARITY: ArityTable = {
  arity: (name) => (hasOwn(FUNCTIONS, name) ? { min: FUNCTIONS[name]!.min, max: FUNCTIONS[name]!.max } : undefined),
};

function evaluateNode(node: Node, run: Run): Value {
  run.steps += 1;
  if (run.steps >= EXPRESSION_LIMITS.maxSteps) {
    throw new ExpressionError(`Expression evaluation exceeded the maximum of ${EXPRESSION_LIMITS.maxSteps} evaluated nodes`, run.source);
  }
  run.depth += 1;
  if (run.depth > EXPRESSION_LIMITS.maxEvalDepth) {
    throw new ExpressionError(`Expression evaluation exceeded the maximum depth of ${EXPRESSION_LIMITS.maxEvalDepth}`, run.source);
  }
  try {
    return evaluateInner(node, run);
  } finally {
    run.depth -= 1;
  }
}

function evaluateInner(node: Node, run: Run): Value {
  const ctx = run.context;
  switch (node.kind) {
    case 'literal':
      return node.value as Value;
    case 'root':
      return ctx.$ === undefined ? null : (ctx.$ as Value);
    case 'text':
      return ctx.$text ?? '';
    case 'vars':
      return (ctx.vars ?? {}) as Value;
    case 'item':
      return ctx.item === undefined ? null : (ctx.item as Value);
    case 'index':
      return ctx.index === undefined ? null : ctx.index;
    case 'field':
      return step(evaluateNode(node.object, run), node.name);
    case 'indexed': {
      const base = evaluateNode(node.object, run);
      const key = evaluateNode(node.index, run);
      // An array is indexed by number only: items['0'] is null, while items[0] is the first item.
      if (base === null || (Array.isArray(base) && typeof key !== 'number')) return null;
      return step(base, key);
    }
    case 'unary': {
      const value = evaluateNode(node.operand, run);
      if (node.op === '!') return !truthy(value);
      return isNumber(value) ? num(-value) : null;
    }
    case 'logical': {
      const left = truthy(evaluateNode(node.left, run));
      if (node.op === '&&') return left ? truthy(evaluateNode(node.right, run)) : false;
      return left ? true : truthy(evaluateNode(node.right, run));
    }
    case 'conditional':
      return truthy(evaluateNode(node.test, run)) ? evaluateNode(node.then, run) : evaluateNode(node.otherwise, run);
    case 'array':
      return node.items.map((item) => evaluateNode(item, run));
    case 'object': {
      const out: Record<string, Value> = {};
      for (const [key, value] of node.entries) setField(out, key, evaluateNode(value, run));
      return out;
    }
    case 'call': {
      const args = node.args.map((arg) => evaluateNode(arg, run));
      const value = FUNCTIONS[node.name]!.fn(args, run, node.args);
      return value === undefined ? null : value;
    }
    case 'binary':
      return binary(node.op, evaluateNode(node.left, run), evaluateNode(node.right, run));
  }
}

function binary(op: string, a: Value, b: Value): Value {
  switch (op) {
    case '==':
      return deepEqual(a, b);
    case '!=':
      return !deepEqual(a, b);
    case '<':
    case '<=':
    case '>':
    case '>=': {
      const comparable = (isNumber(a) && isNumber(b)) || (isString(a) && isString(b));
      if (!comparable) return false;
      const x = a as number | string;
      const y = b as number | string;
      return op === '<' ? x < y : op === '<=' ? x <= y : op === '>' ? x > y : x >= y;
    }
    case 'in':
      if (Array.isArray(b)) return b.some((item) => deepEqual(a, item));
      if (isObject(b)) {
        const key = isString(a) ? a : isNumber(a) ? String(a) : typeof a === 'boolean' ? String(a) : a === null ? 'null' : undefined;
        return key !== undefined && hasOwn(b, key);
      }
      if (isString(b) && isString(a)) return b.includes(a);
      return false;
    case '+':
      if (isString(a) && isString(b)) return a + b;
      if (isString(a) || isString(b)) return null;
      return isNumber(a) && isNumber(b) ? num(a + b) : null;
    case '-':
      return isNumber(a) && isNumber(b) ? num(a - b) : null;
    case '*':
      return isNumber(a) && isNumber(b) ? num(a * b) : null;
    case '/':
      return isNumber(a) && isNumber(b) && b !== 0 ? num(a / b) : null;
    case '%':
      return isNumber(a) && isNumber(b) && b !== 0 ? num(a % b) : null;
    default:
      return null;
  }
}

function checkSource(source: unknown): string {
  if (typeof source !== 'string') throw new ExpressionError('Expression source must be a string', String(source));
  if (source === '') throw new ExpressionError('Expression source is empty', source);
  if (source.length > EXPRESSION_LIMITS.maxSourceLength) {
    throw new ExpressionError(
      `Expression source is ${source.length} characters, above the maximum of ${EXPRESSION_LIMITS.maxSourceLength}`,
      source,
    );
  }
  return source;
}

/** Parses an expression once; evaluate it per element or per run. */
export function compileExpression(source: string): CompiledExpression {
  const text = checkSource(source);
  const ast = parse(text, ARITY);
  const references = Object.freeze(collectReferences(ast));
  return Object.freeze({
    source: text,
    references,
    ast,
    evaluate: (context: EvaluationContext) => evaluateNode(ast, { context, source: text, steps: 0, depth: 0 }),
  });
}

export function validateExpression(source: string): { ok: true } | { ok: false; error: string; position?: number } {
  try {
    compileExpression(source);
    return { ok: true };
  } catch (error) {
    if (error instanceof ExpressionError) {
      return error.position === undefined
        ? { ok: false, error: error.message }
        : { ok: false, error: error.message, position: error.position };
    }
    return { ok: false, error: String(error) };
  }
}

export const EXPRESSION_FUNCTION_NAMES: readonly string[] = Object.freeze(Object.keys(FUNCTIONS));
