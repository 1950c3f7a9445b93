import type { WorkflowNode } from '../../workflow/logic';
import { canonicalJson } from '../canonical-json';
import { parseDate } from '../expression-dates';
import { compileExpression, ExpressionError, type CompiledExpression, type EvaluationContext } from '../expression';
import { isObject } from '../expression-values';
import type { StepBody } from '../run-engine';
import {
  DataNodeError,
  describeFound,
  jsonOf,
  JsonArrayWriter,
  locationText,
  MAX_DATA_ELEMENTS,
  pathSegments,
  readPath,
  shallowCopy,
  withResultKey,
  writePath,
} from './data-node-error';

export const MAX_TRANSFORM_FIELDS = 200;
export const TRANSFORM_CASTS = ['string', 'number', 'integer', 'boolean', 'date-iso'] as const;

const NUMBER_TEXT = /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?$/;
const TRUE_WORDS = new Set(['true', '1', 'yes', 'on', 'y']);
const FALSE_WORDS = new Set(['false', '0', 'no', 'off', 'n']);
const MIN_DATE_MS = -62167219200000;
const MAX_DATE_MS = 253402300799999;

/** A cast name this build does not know: the field gets no value. */
export const NO_VALUE: unique symbol = Symbol('no value');

/** A number from a finite number or a decimal text, else undefined (the reading of sums and casts). */
export function numericValue(value: unknown): number | undefined {
  if (typeof value === 'number') return Number.isFinite(value) ? value : undefined;
  if (typeof value === 'string') {
    const text = value.trim();
    if (!NUMBER_TEXT.test(text)) return undefined;
    const n = Number(text);
    return Number.isFinite(n) ? n : undefined;
  }
  return undefined;
}

/** One field's cast; null stays null. */
export function castValue(value: unknown, cast: string): unknown {
  if (value === null || value === undefined) return null;
  switch (cast) {
    case 'string':
      if (typeof value === 'string') return value;
      if (typeof value === 'number') return Number.isFinite(value) ? String(value) : null;
      if (typeof value === 'boolean') return value ? 'true' : 'false';
      return canonicalJson(value);
    case 'number':
    case 'integer': {
      const n = typeof value === 'boolean' ? (value ? 1 : 0) : numericValue(value);
      if (n === undefined) return null;
      const out = cast === 'integer' ? Math.trunc(n) : n;
      return Object.is(out, -0) ? 0 : out;
    }
    case 'boolean':
      if (typeof value === 'boolean') return value;
      if (typeof value === 'number') return Number.isFinite(value) ? value !== 0 : null;
      if (typeof value === 'string') {
        const word = value.trim().toLowerCase();
        if (TRUE_WORDS.has(word)) return true;
        if (FALSE_WORDS.has(word)) return false;
      }
      return null;
    case 'date-iso': {
      const ms = parseDate(value);
      return ms !== null && ms >= MIN_DATE_MS && ms <= MAX_DATE_MS ? new Date(ms).toISOString() : null;
    }
    default:
      return NO_VALUE;
  }
}

interface CompiledField {
  target: string;
  segments: string[];
  expression: CompiledExpression;
  fallback: unknown;
  cast: string | undefined;
  required: boolean;
}

/** Checks every field before any data is touched. */
function compileFields(node: WorkflowNode): CompiledField[] {
  const fields = node.data?.['fields'];
  const list = Array.isArray(fields) ? (fields as unknown[]) : [];
  if (list.length === 0) throw new DataNodeError(`Transform "${node.name}" declares no fields; 1 to 200 are required.`, 'fields');
  if (list.length > MAX_TRANSFORM_FIELDS) {
    throw new DataNodeError(
      `Transform "${node.name}" declares ${list.length} fields, above the maximum of ${MAX_TRANSFORM_FIELDS}.`,
      'fields',
    );
  }
  return list.map((raw) => {
    const field = isObject(raw) ? raw : {};
    const segments = pathSegments(field['target']);
    if (!segments) {
      throw new DataNodeError(
        `Transform "${node.name}" declares the invalid target path ${jsonOf(field['target'])}.`,
        typeof field['target'] === 'string' ? field['target'] : '',
      );
    }
    const target = segments.join('.');
    let expression: CompiledExpression;
    try {
      expression = compileExpression(typeof field['expression'] === 'string' ? field['expression'] : '');
    } catch (error) {
      const position = error instanceof ExpressionError ? (error.position ?? 0) : 0;
      const message = error instanceof Error ? error.message : String(error);
      throw new DataNodeError(`Transform "${target}" expression is invalid at position ${position}: ${message}`, target, position);
    }
    const cast = typeof field['cast'] === 'string' && field['cast'] !== '' ? field['cast'] : undefined;
    return { target, segments, expression, fallback: field['default'] ?? null, cast, required: field['required'] === true };
  });
}

function transformRecord(
  element: unknown,
  index: number,
  fields: readonly CompiledField[],
  passthrough: boolean,
  context: EvaluationContext,
): Record<string, unknown> {
  const out = passthrough && isObject(element) ? shallowCopy(element) : {};
  context.item = element;
  context.index = index;
  for (const field of fields) {
    let value: unknown = field.expression.evaluate(context);
    if (value === null) value = field.fallback;
    if (field.cast !== undefined) value = castValue(value, field.cast);
    if (value === null || value === NO_VALUE) {
      if (field.required) throw new DataNodeError(`Transform "${field.target}" produced no value.`, field.target);
      continue;
    }
    writePath(out, field.segments, value);
  }
  return out;
}

/** The "transform" step: maps a record, or every element of an array, field by field. */
export const transformStep: StepBody = async (engine, node, payload) => {
  const fields = compileFields(node);
  const data = node.data ?? {};
  const context = engine.exprContext(payload);
  const itemsPath = typeof data['itemsPath'] === 'string' ? data['itemsPath'].trim() : '';
  const source = itemsPath === '' ? context.$ : readPath(context.$, itemsPath.split('.'));
  const arrayMode = data['mode'] === 'array' || (itemsPath !== '' && data['mode'] !== 'record');
  if (isObject(data['lookups'])) context.lookups = data['lookups'] as EvaluationContext['lookups'];
  const passthrough = data['passthrough'] === true;
  let output: string;
  // Mode "record" takes even an array as one record.
  if (!Array.isArray(source) || data['mode'] === 'record') {
    if (arrayMode) {
      throw new DataNodeError(
        `Transform "${node.name}" expected an array at ${locationText(itemsPath)}, found ${describeFound(source)}.`,
        'itemsPath',
      );
    }
    output = JSON.stringify(transformRecord(source ?? null, 0, fields, passthrough, context));
  } else {
    if (source.length > MAX_DATA_ELEMENTS) {
      throw new DataNodeError(
        `Transform "${node.name}" received ${source.length} elements at ${locationText(itemsPath)}, above the maximum of ${MAX_DATA_ELEMENTS}.`,
        'itemsPath',
      );
    }
    const rows = new JsonArrayWriter();
    for (let i = 0; i < source.length; i++) rows.push(transformRecord(source[i], i, fields, passthrough, context));
    output = withResultKey(rows.finish(), data['resultKey']);
  }
  return engine.routeAwayFromErrorPort(node, output);
};
