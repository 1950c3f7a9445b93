import type { WorkflowNode } from '../../workflow/logic';
import { canonicalJson } from '../canonical-json';
import { compileExpression, ExpressionError, type CompiledExpression, type EvaluationContext } from '../expression';
import { isObject, setField, truthy } from '../expression-values';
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
import { numericValue } from './transform.step';

export const AGGREGATE_OPS = ['group', 'join', 'pivot'] as const;
export const METRIC_FUNCTIONS = ['count', 'countIf', 'sum', 'min', 'max', 'avg', 'first', 'distinct'] as const;
export const MAX_GROUP_BY = 10;
export const MAX_METRICS = 50;
export const MAX_PIVOT_KEYS = 5;

type MetricFn = (typeof METRIC_FUNCTIONS)[number];
type Spec = Record<string, unknown>;

interface Metric {
  name: string;
  fn: MetricFn;
  path?: string[];
  where?: CompiledExpression;
}

/** Validation and row reading for one node, with its name in every message. */
class AggregateConfig {
  constructor(
    private readonly node: WorkflowNode,
    private readonly payload: unknown,
  ) {}

  path(value: unknown, setting: string): string[] {
    const segments = pathSegments(value);
    if (!segments) throw new DataNodeError(`Aggregate "${this.node.name}" declares the invalid ${setting} ${jsonOf(value)}.`, setting);
    return segments;
  }

  paths(value: unknown, setting: string, max: number): string[][] {
    const list = Array.isArray(value) ? value : typeof value === 'string' ? [value] : [];
    if (list.length < 1 || list.length > max) {
      throw new DataNodeError(
        `Aggregate "${this.node.name}" declares ${list.length} "${setting}" paths; 1 to ${max} are required.`,
        setting,
      );
    }
    return list.map((item) => this.path(item, setting));
  }

  /** The row list at a path (the payload for a blank one): an array of at most 100000 elements. */
  rows(value: unknown, setting: string): unknown[] {
    const text = typeof value === 'string' ? value.trim() : '';
    const found = text === '' ? this.payload : readPath(this.payload, this.path(text, setting));
    if (!Array.isArray(found)) {
      throw new DataNodeError(
        `Aggregate "${this.node.name}" expected an array at ${locationText(text)} for "${setting}", found ${describeFound(found)}.`,
        setting,
      );
    }
    if (found.length > MAX_DATA_ELEMENTS) {
      throw new DataNodeError(
        `Aggregate "${this.node.name}" received ${found.length} elements at ${locationText(text)} for "${setting}", above the maximum of ${MAX_DATA_ELEMENTS}.`,
        setting,
      );
    }
    return found;
  }

  metrics(value: unknown): Metric[] {
    const list = Array.isArray(value) ? value : [];
    if (list.length > MAX_METRICS) {
      throw new DataNodeError(
        `Aggregate "${this.node.name}" declares ${list.length} metrics, above the maximum of ${MAX_METRICS}.`,
        'group.metrics',
      );
    }
    const seen = new Set<string>();
    return list.map((raw) => {
      const metric = isObject(raw) ? raw : {};
      const name = typeof metric['name'] === 'string' ? metric['name'].trim() : '';
      if (name === '') {
        throw new DataNodeError(
          `Aggregate "${this.node.name}" declares a metric with the invalid name ${jsonOf(metric['name'])}.`,
          'group.metrics',
        );
      }
      if (seen.has(name)) throw new DataNodeError(`Aggregate "${this.node.name}" declares the metric name "${name}" more than once.`, name);
      seen.add(name);
      const fn = metric['fn'];
      if (typeof fn !== 'string' || !(METRIC_FUNCTIONS as readonly string[]).includes(fn)) {
        throw new DataNodeError(`Aggregate metric "${name}" declares the unsupported function ${jsonOf(fn)}.`, name);
      }
      if (fn === 'count') return { name, fn };
      if (fn === 'countIf') {
        const source = typeof metric['where'] === 'string' ? metric['where'].trim() : '';
        if (source === '') throw new DataNodeError(`Aggregate metric "${name}" is a countIf but declares no "where" predicate.`, name);
        try {
          return { name, fn, where: compileExpression(source) };
        } catch (error) {
          const position = error instanceof ExpressionError ? (error.position ?? 0) : 0;
          const message = error instanceof Error ? error.message : String(error);
          throw new DataNodeError(
            `Aggregate metric "${name}" where predicate is invalid at position ${position}: ${message}`,
            name,
            position,
          );
        }
      }
      return { name, fn: fn as MetricFn, path: this.path(metric['path'], `metric "${name}" path`) };
    });
  }
}

/** Neumaier's compensated sum: 0.1 + 0.2 + 0.3 gives 0.6. */
export function compensatedSum(values: Iterable<number>): number {
  let s = 0;
  let c = 0;
  for (const v of values) {
    const t = s + v;
    c += Math.abs(s) >= Math.abs(v) ? s - t + v : v - t + s;
    s = t;
  }
  return s + c;
}

function finiteOrNull(value: number): number | null {
  return Number.isFinite(value) ? value : null;
}

function metricValue(metric: Metric, rows: readonly unknown[], positions: readonly number[], context: EvaluationContext): unknown {
  switch (metric.fn) {
    case 'count':
      return positions.length;
    case 'countIf': {
      let n = 0;
      for (const i of positions) {
        context.item = rows[i];
        context.index = i;
        if (truthy(metric.where!.evaluate(context))) n++;
      }
      return n;
    }
    case 'first':
      return readPath(rows[positions[0]!], metric.path!) ?? null;
    case 'distinct': {
      const seen = new Set<string>();
      for (const i of positions) seen.add(canonicalJson(readPath(rows[i], metric.path!) ?? null));
      return seen.size;
    }
    case 'sum':
    case 'avg':
    case 'min':
    case 'max': {
      const numbers: number[] = [];
      for (const i of positions) {
        const n = numericValue(readPath(rows[i], metric.path!));
        if (n !== undefined) numbers.push(n);
      }
      if (metric.fn === 'sum') return finiteOrNull(compensatedSum(numbers));
      if (numbers.length === 0) return null;
      if (metric.fn === 'avg') return finiteOrNull(compensatedSum(numbers) / numbers.length);
      let best = numbers[0]!;
      for (const n of numbers) if (metric.fn === 'min' ? n < best : n > best) best = n;
      return best;
    }
    default: {
      const never: never = metric.fn;
      return never;
    }
  }
}

function group(config: AggregateConfig, spec: Spec, itemsPath: unknown, context: EvaluationContext): unknown[] {
  const by = config.paths(spec['by'], 'group.by', MAX_GROUP_BY);
  const metrics = config.metrics(spec['metrics']);
  const rows = config.rows(itemsPath, 'itemsPath');
  const groups = new Map<string, { values: unknown[]; positions: number[] }>();
  for (let i = 0; i < rows.length; i++) {
    const values = by.map((path) => readPath(rows[i], path) ?? null);
    const key = canonicalJson(values);
    const found = groups.get(key);
    if (found) found.positions.push(i);
    else groups.set(key, { values, positions: [i] });
  }
  const out: unknown[] = [];
  for (const { values, positions } of groups.values()) {
    const row: Record<string, unknown> = {};
    by.forEach((path, i) => writePath(row, path, values[i]));
    for (const metric of metrics) setField(row, metric.name, metricValue(metric, rows, positions, context));
    out.push(row);
  }
  return out;
}

/** The joined rows as JSON text: a join can be far longer than its inputs, so its rows are not all kept. */
function join(config: AggregateConfig, node: WorkflowNode, spec: Spec): string {
  const type = spec['type'];
  if (type !== 'inner' && type !== 'left') {
    throw new DataNodeError(
      `Aggregate "${node.name}" declares the unsupported join type ${jsonOf(type)}; expected "inner" or "left".`,
      'join.type',
    );
  }
  const leftKey = config.path(spec['leftKey'], 'join.leftKey');
  const rightKey = config.path(spec['rightKey'], 'join.rightKey');
  const left = config.rows(spec['leftPath'], 'join.leftPath');
  const right = config.rows(spec['rightPath'], 'join.rightPath');
  const prefix = typeof spec['collisionPrefix'] === 'string' ? spec['collisionPrefix'] : 'right_';
  const index = new Map<string, unknown[]>();
  for (const row of right) {
    const key = canonicalJson(readPath(row, rightKey) ?? null);
    const list = index.get(key);
    if (list) list.push(row);
    else index.set(key, [row]);
  }
  const out = new JsonArrayWriter();
  for (const row of left) {
    const matches = index.get(canonicalJson(readPath(row, leftKey) ?? null));
    if (!matches) {
      if (type === 'left') out.push(shallowCopy(row));
      continue;
    }
    for (const match of matches) {
      const merged = shallowCopy(row);
      if (isObject(match)) {
        for (const [name, value] of Object.entries(match)) {
          setField(merged, Object.prototype.hasOwnProperty.call(merged, name) ? `${prefix}${name}` : name, value ?? null);
        }
      }
      out.push(merged);
    }
  }
  return out.finish();
}

function pivot(config: AggregateConfig, node: WorkflowNode, spec: Spec, itemsPath: unknown): Record<string, unknown> {
  const keyFields = config.paths(spec['keyFields'], 'pivot.keyFields', MAX_PIVOT_KEYS);
  const valueField = config.path(spec['valueField'], 'pivot.valueField');
  const separator = typeof spec['separator'] === 'string' ? spec['separator'] : '_';
  const fillValue = spec['fillValue'] === undefined ? null : spec['fillValue'];
  const rowsPath = typeof spec['rowsPath'] === 'string' ? spec['rowsPath'].trim() : '';
  const itemsText = typeof itemsPath === 'string' ? itemsPath.trim() : '';
  const rows = rowsPath === '' && itemsText !== '' ? config.rows(itemsText, 'itemsPath') : config.rows(rowsPath, 'pivot.rowsPath');
  const out: Record<string, unknown> = {};
  const columns = new Set<string>();
  for (const row of rows) {
    const name = keyFields
      .map((path) => {
        const value = readPath(row, path);
        return typeof value === 'string' ? value : canonicalJson(value ?? null);
      })
      .join(separator);
    if (columns.has(name))
      throw new DataNodeError(`Aggregate "${node.name}" produced the duplicate pivot key "${name}".`, 'pivot.keyFields');
    columns.add(name);
    setField(out, name, readPath(row, valueField) ?? null);
  }
  const extra = Array.isArray(spec['columns']) ? spec['columns'] : [];
  for (const column of extra) {
    if (typeof column === 'string' && !columns.has(column)) {
      columns.add(column);
      setField(out, column, fillValue);
    }
  }
  return out;
}

/** The "aggregate" step: groups rows with metrics, joins two row lists, or pivots rows into one object. */
export const aggregateStep: StepBody = async (engine, node, payload) => {
  const data = node.data ?? {};
  const op = data['op'];
  if (typeof op !== 'string' || !(AGGREGATE_OPS as readonly string[]).includes(op)) {
    throw new DataNodeError(
      `Aggregate "${node.name}" declares the unsupported operation ${jsonOf(op)}; expected "group", "join" or "pivot".`,
      'op',
    );
  }
  const spec = data[op];
  if (!isObject(spec)) throw new DataNodeError(`Aggregate "${node.name}" declares op "${op}" but no "${op}" spec.`, op);
  const context = engine.exprContext(payload);
  const config = new AggregateConfig(node, context.$);
  const json =
    op === 'group'
      ? JSON.stringify(group(config, spec, data['itemsPath'], context))
      : op === 'join'
        ? join(config, node, spec)
        : JSON.stringify(pivot(config, node, spec, data['itemsPath']));
  return engine.routeAwayFromErrorPort(node, withResultKey(json, data['resultKey']));
};
