import type { WorkflowNode } from '../../workflow/logic';
import { compileExpression, type CompiledExpression } from '../expression';
import { isObject, setField } from '../expression-values';
import { scopedKey } from '../retry-policy';
import type { StepBody, WorkflowEngine } from '../run-engine';

export const MAX_ASSERTIONS = 50;
export const MAX_ASSERTION_NAME = 100;

interface Assertion {
  name: string;
  expression: CompiledExpression;
  severity: 'error' | 'warn';
  message: string;
}

function compileAssertions(node: WorkflowNode): Assertion[] {
  const raw = node.data?.['assertions'];
  const list = Array.isArray(raw) ? raw : [];
  if (list.length === 0) {
    throw new Error(`Step "${node.name}" declares no assertions. Add at least one guard expression, or remove the step.`);
  }
  if (list.length > MAX_ASSERTIONS) {
    throw new Error(`Step "${node.name}" declares ${list.length} assertions, more than the ${MAX_ASSERTIONS} a guard may evaluate.`);
  }
  const seen = new Set<string>();
  return list.map((item, i) => {
    const assertion = isObject(item) ? item : {};
    const name = typeof assertion['name'] === 'string' ? assertion['name'].trim() : '';
    if (name === '') throw new Error(`Step "${node.name}" assertion ${i + 1} has no name.`);
    if (name.length > MAX_ASSERTION_NAME) {
      throw new Error(
        `Step "${node.name}" assertion ${i + 1} has a ${name.length}-character name, longer than the ${MAX_ASSERTION_NAME} characters allowed.`,
      );
    }
    if (seen.has(name))
      throw new Error(`Step "${node.name}" declares assertion "${name}" more than once. Give every guard a distinct name.`);
    seen.add(name);
    const source = typeof assertion['expression'] === 'string' ? assertion['expression'] : '';
    let expression: CompiledExpression;
    try {
      expression = compileExpression(source);
    } catch (error) {
      throw new Error(`Step "${node.name}" cannot compile assertion "${name}": ${error instanceof Error ? error.message : String(error)}`);
    }
    const custom = typeof assertion['message'] === 'string' && assertion['message'].trim() !== '' ? assertion['message'] : undefined;
    return { name, expression, severity: assertion['severity'] === 'warn' ? 'warn' : 'error', message: custom ?? source };
  });
}

/** A guard holds unless its value is null, false, 0 or the empty text; empty lists and objects hold. */
export function guardHolds(value: unknown): boolean {
  if (value === null || value === undefined || value === false) return false;
  if (typeof value === 'number') return value !== 0;
  if (typeof value === 'string') return value !== '';
  return true;
}

async function baselineOf(engine: WorkflowEngine, node: WorkflowNode, payload: string): Promise<{ found: boolean; value: unknown }> {
  const raw = node.data?.['baselineStateKey'];
  if (typeof raw !== 'string' || raw.trim() === '') return { found: false, value: null };
  const key = engine.render(raw, payload).trim();
  const store = engine.options.state;
  if (!store) throw engine.missingCapability(node, 'state', `read the baseline "${key}"`);
  const entry = await store.get(scopedKey(engine.options.workflowId ?? '', key));
  if (!entry) return { found: true, value: null };
  try {
    return { found: true, value: JSON.parse(entry.value) };
  } catch {
    return { found: true, value: null };
  }
}

/** The failed port: `failedPortId`, else a port named "failed", else the second out port when there are several. */
function failedPort(node: WorkflowNode): string | undefined {
  const outs = node.ports.filter((p) => p.role === 'message-out');
  const named = node.data?.['failedPortId'];
  const byId = typeof named === 'string' ? outs.find((p) => p.id === named.trim()) : undefined;
  return (byId ?? outs.find((p) => p.name.trim().toLowerCase() === 'failed') ?? (outs.length > 1 ? outs[1] : undefined))?.id;
}

/** The "assert" step: guard expressions over the payload that stop the run, warn, or route the breach. */
export const assertStep: StepBody = async (engine, node, payload) => {
  const assertions = compileAssertions(node);
  const context = engine.exprContext(payload);
  const baseline = await baselineOf(engine, node, payload);
  if (baseline.found) {
    const scope: Record<string, unknown> = {};
    if (isObject(context.$)) for (const [key, value] of Object.entries(context.$)) setField(scope, key, value);
    setField(scope, 'baseline', baseline.value);
    context.$ = scope;
  }
  const data = node.data ?? {};
  const failedId = typeof data['failedPortId'] === 'string' ? data['failedPortId'].trim() : '';
  const routePort =
    data['onBreach'] === 'route' && node.ports.some((p) => p.id === failedId && p.role === 'message-out') && engine.hasHandoffFrom(failedId)
      ? failedId
      : undefined;
  const breaches: Assertion[] = [];
  for (const assertion of assertions) {
    let value: unknown;
    try {
      value = assertion.expression.evaluate(context);
    } catch (error) {
      throw new Error(
        `Step "${node.name}" could not evaluate assertion "${assertion.name}": ${error instanceof Error ? error.message : String(error)}`,
      );
    }
    const passed = guardHolds(value);
    engine.recordGuard({ name: assertion.name, passed, ...(passed ? {} : { message: assertion.message }) });
    if (passed) continue;
    engine.emit({
      type: 'assert-breached',
      nodeId: node.id,
      nodeName: node.name,
      assertion: assertion.name,
      message: assertion.message,
      severity: assertion.severity,
      routed: assertion.severity === 'error' && routePort !== undefined,
    });
    if (assertion.severity === 'error') breaches.push(assertion);
  }
  if (breaches.length === 0) {
    engine.emit({ type: 'assert-passed', nodeId: node.id, nodeName: node.name, checked: assertions.length });
    const skip = new Set([failedPort(node), typeof data['errorPortId'] === 'string' ? data['errorPortId'] : undefined]);
    const ports = node.ports.filter((p) => p.role === 'message-out' && !skip.has(p.id)).map((p) => p.id);
    return { output: payload, viaPortIds: new Set(ports) };
  }
  if (routePort !== undefined) {
    return { output: JSON.stringify({ breaches: breaches.map((b) => b.name), input: payload }), viaPortIds: new Set([routePort]) };
  }
  const first = breaches[0]!;
  throw new Error(`Step "${node.name}" stopped on guard "${first.name}": ${first.message}`);
};
