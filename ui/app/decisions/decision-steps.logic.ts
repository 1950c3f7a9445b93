/**
 * The run steps that ask the decision service: the router, the approval gate and the decide step, and the
 * one operation every decision call of a run goes through. They live beside the decision model and reach the
 * engine only through its `bodies` table, so the engine itself never depends on this service.
 */
import {
  canonicalJson,
  compileExpression,
  fnv1a32Hex,
  RunStoppedError,
  type StepBody,
  type StepResult,
  type WorkflowEngine,
} from '../engine/logic';
import type { NodePort, WorkflowNode } from '../workflow/logic';
import {
  buildDecideQuestions,
  clampUnit,
  DECISION_ACTOR,
  DECISION_PROVIDER,
  decisionCostUsd,
  decisionModelOrDefault,
  mergeDecisionAnswers,
  resolveDecisionState,
  uniqueLabels,
  validateDecisionRequest,
  type DecideQuestion,
  type DecisionAnswer,
  type DecisionQuestion,
  type DecisionRequest,
  type DecisionResponse,
} from './decision.logic';
import { yesProbability } from './question-sets.logic';
import { agentDecisionStep } from './agent-checks.logic';

export type DecisionPurpose = 'route' | 'gate' | 'decide' | 'verify' | 'tool-select' | 'skill-select';
export type DecisionFallback = 'no-transport' | 'low-confidence' | 'error';

export interface DecisionCall {
  result: DecisionResponse;
  durationMs: number;
  replayed: boolean;
}

export interface DecisionCallInput {
  payload: string;
  executionKey: string;
  /** Where `decisionModel` and `statePath` are read: the node's data, or a section of it. */
  tuning: Record<string, unknown> | undefined;
  /** The state to send; without it, the payload at the tuning's state path. */
  state?: unknown;
  questions: Record<string, DecisionQuestion>;
  /** The fixture mode, when it is not the node's own. */
  fixtures?: unknown;
  /** Keeps apart the fixtures of several calls of one purpose in one execution. */
  fixtureScope?: string;
  /** Retry settings, when they are not the node's own. */
  retry?: unknown;
}

export const DEFAULT_ROUTE_INSTRUCTIONS = 'Which route should handle this input?';
export const DEFAULT_MIN_CONFIDENCE = 0.5;
export const DEFAULT_APPROVE_AT = 0.9;
export const DEFAULT_REJECT_AT = 0.1;
export const DEFAULT_GATE_QUESTION = 'Is this safe to approve without human review?';

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function text(source: Record<string, unknown> | undefined, field: string): string {
  const raw = source?.[field];
  return typeof raw === 'string' ? raw : '';
}

function outPorts(node: WorkflowNode): NodePort[] {
  return node.ports.filter((p) => p.role === 'message-out');
}

function through(payload: string, port: NodePort | undefined): StepResult {
  return { output: payload, viaPortIds: new Set(port ? [port.id] : []) };
}

function requireDecisions(engine: WorkflowEngine, node: WorkflowNode, purpose: string) {
  const decisions = engine.options.decisions;
  if (!decisions) throw engine.missingCapability(node, 'decisions', purpose);
  return decisions;
}

/**
 * Asks the decision service once for a step: validated request, replay or record through the step's
 * fixture, the retry policy (decision calls are idempotent), and the call's usage.
 */
export async function evaluateDecision(
  engine: WorkflowEngine,
  node: WorkflowNode,
  purpose: DecisionPurpose,
  input: DecisionCallInput,
): Promise<DecisionCall> {
  const decisions = requireDecisions(engine, node, 'ask Orvalis');
  const request: DecisionRequest = {
    model: decisionModelOrDefault(text(input.tuning, 'decisionModel'), engine.options.decisionModel),
    state: input.state !== undefined ? input.state : resolveDecisionState(input.payload, text(input.tuning, 'statePath')),
    questions: input.questions,
  };
  const problem = validateDecisionRequest(request);
  if (problem) throw new Error(`Step "${node.name}" cannot ask Orvalis. ${problem}`);

  const fixtureNodeId = `${node.id}#${purpose}${input.fixtureScope ? `#${input.fixtureScope}` : ''}`;
  const fingerprint = fnv1a32Hex(canonicalJson({ model: request.model, state: request.state, questions: request.questions }));
  const fixture = engine.fixtureFor('decision', node, input.payload, engine.occurrenceOf(input.executionKey), fingerprint, {
    nodeId: fixtureNodeId,
    ...('fixtures' in input ? { mode: input.fixtures } : {}),
  });
  const recorded = await fixture.read();
  if (recorded) {
    const { model, answers, usage } = recorded.value;
    return { result: { model, answers: answers as unknown as Record<string, DecisionAnswer>, usage }, durationMs: 0, replayed: true };
  }

  const started = Date.now();
  const retryNode = 'retry' in input ? { ...node, data: { ...node.data, retry: input.retry } } : node;
  const result = (await engine.withNodeRetry(retryNode, () => decisions.evaluate(request), { idempotent: true })) as DecisionResponse;
  if (engine.gate.stopped) throw new RunStoppedError();
  const durationMs = Date.now() - started;

  if (fixture.writes) {
    const written = await fixture.write({
      kind: 'decision',
      model: result.model,
      answers: result.answers as unknown as Record<string, { type: DecisionAnswer['type'] }>,
      usage: result.usage,
    });
    if (written.warning) console.warn(written.warning);
  }
  engine.emit({
    type: 'node-usage',
    nodeId: node.id,
    nodeName: node.name,
    provider: DECISION_PROVIDER,
    model: result.model || request.model,
    usage: {
      inputTokens: result.usage.inputTokens,
      outputTokens: result.usage.outputTokens,
      costUsd: decisionCostUsd(result.usage),
      costSource: 'estimated',
    },
  });
  return { result, durationMs, replayed: false };
}

/** Reports what a decision did; without a call (no client) the answers are empty and the time 0. */
export function emitDecision(
  engine: WorkflowEngine,
  node: WorkflowNode,
  purpose: DecisionPurpose,
  call: DecisionCall | undefined,
  extra: { selectedPortId?: string; fallback?: DecisionFallback } = {},
): void {
  engine.emit({
    type: 'decision',
    nodeId: node.id,
    nodeName: node.name,
    purpose,
    model: call?.result.model ?? '',
    answers: call?.result.answers ?? {},
    ...(extra.selectedPortId !== undefined ? { selectedPortId: extra.selectedPortId } : {}),
    ...(extra.fallback !== undefined ? { fallback: extra.fallback } : {}),
    durationMs: call?.durationMs ?? 0,
    ...(call?.replayed ? { replayed: true } : {}),
  });
}

// --- Router ---------------------------------------------------------------------------------------

/** The first route whose name occurs in the payload, ignoring case; else the first route. */
export function keywordRoute(ports: readonly NodePort[], payload: string): NodePort {
  const haystack = payload.toLowerCase();
  return ports.find((p) => p.name.trim() !== '' && haystack.includes(p.name.trim().toLowerCase())) ?? ports[0];
}

function expressionRoute(engine: WorkflowEngine, node: WorkflowNode, ports: readonly NodePort[], payload: string): NodePort {
  let compiled;
  try {
    compiled = compileExpression(text(node.data, 'expression'));
  } catch (error) {
    throw new Error(`Router "${node.name}" has an invalid route expression: ${error instanceof Error ? error.message : String(error)}`);
  }
  const value = compiled.evaluate(engine.exprContext(payload));
  const json = JSON.stringify(value) ?? 'null';
  const wanted = (typeof value === 'string' ? value : json).trim().toLowerCase();
  const named = ports.find((p) => p.name.trim().toLowerCase() === wanted);
  if (named) return named;
  const unsure = ports.find((p) => p.id === node.data?.['unsurePortId']);
  if (unsure) return unsure;
  throw new Error(`Router "${node.name}" evaluated to ${json}, which names none of its routes (${ports.map((p) => p.name).join(', ')}).`);
}

async function decideRoute(engine: WorkflowEngine, node: WorkflowNode, ports: NodePort[], payload: string, executionKey: string) {
  if (!engine.options.decisions) {
    const port = keywordRoute(ports, payload);
    emitDecision(engine, node, 'route', undefined, { selectedPortId: port.id, fallback: 'no-transport' });
    return port;
  }
  const unsure = ports.find((p) => p.id === node.data?.['unsurePortId']);
  const routes = ports.filter((p) => p !== unsure);
  if (routes.length === 0) return ports[0];
  if (routes.length === 1) return routes[0];
  const labels = uniqueLabels(
    routes.map((p) => p.name),
    (index) => `Route ${index + 1}`,
  );
  const routeCriteria = isRecord(node.data?.['routeCriteria']) ? node.data['routeCriteria'] : {};
  const criteria: Record<string, string | null> = {};
  routes.forEach((port, index) => {
    const described = routeCriteria[port.id];
    criteria[labels[index]] = typeof described === 'string' && described.trim() !== '' ? described.trim() : null;
  });
  const instructions = text(node.data, 'instructions').trim() || DEFAULT_ROUTE_INSTRUCTIONS;
  const call = await evaluateDecision(engine, node, 'route', {
    payload,
    executionKey,
    tuning: node.data,
    questions: { route: { type: 'choice', instructions, criteria } },
  });
  const answer = call.result.answers['route'];
  const choice = answer?.type === 'choice' ? answer : undefined;
  const index = choice ? labels.indexOf(choice.choice) : -1;
  let port = routes[index >= 0 ? index : 0];
  let fallback: DecisionFallback | undefined;
  const minConfidence = clampUnit(node.data?.['minConfidence'], DEFAULT_MIN_CONFIDENCE);
  const confidence = choice && Number.isFinite(choice.confidence) ? choice.confidence : undefined;
  if (unsure && (confidence === undefined || confidence < minConfidence)) {
    port = unsure;
    fallback = 'low-confidence';
  }
  emitDecision(engine, node, 'route', call, { selectedPortId: port.id, ...(fallback ? { fallback } : {}) });
  return port;
}

/** "router": one route by keyword, by expression, or as the decision service chooses. */
export const routerStep: StepBody = async (engine, node, payload, executionKey) => {
  const ports = outPorts(node);
  if (ports.length === 0) return through(payload, undefined);
  const mode = node.data?.['mode'];
  if (mode === 'expression') return through(payload, expressionRoute(engine, node, ports, payload));
  if (mode === 'decide') return through(payload, await decideRoute(engine, node, ports, payload, executionKey));
  return through(payload, keywordRoute(ports, payload));
};

// --- Approval gate --------------------------------------------------------------------------------

/** Approved, rejected, or undecided (null) for a yes-probability and the gate's thresholds. */
export function gateVerdict(probability: number, tuning: Record<string, unknown>): boolean | null {
  if (probability >= clampUnit(tuning['approveAt'], DEFAULT_APPROVE_AT)) return true;
  if (probability <= clampUnit(tuning['rejectAt'], DEFAULT_REJECT_AT)) return false;
  return null;
}

async function autoResolve(
  engine: WorkflowEngine,
  node: WorkflowNode,
  tuning: Record<string, unknown>,
  payload: string,
  executionKey: string,
): Promise<{ verdict: boolean | null; probability: number }> {
  requireDecisions(engine, node, 'auto-resolve approvals with Orvalis');
  const instructions = text(tuning, 'question').trim() || text(node.data, 'message').trim() || DEFAULT_GATE_QUESTION;
  const yes = text(tuning, 'yes').trim();
  const no = text(tuning, 'no').trim();
  const question: DecisionQuestion = { type: 'noul', instructions };
  if (yes || no) question.criteria = { ...(yes ? { true: yes } : {}), ...(no ? { false: no } : {}) };
  const call = await evaluateDecision(engine, node, 'gate', { payload, executionKey, tuning, questions: { approve: question } });
  emitDecision(engine, node, 'gate', call);
  const probability = yesProbability(call.result.answers['approve']) ?? 0.5;
  return { verdict: gateVerdict(probability, tuning), probability };
}

/** "approval-gate": the first route means approved, the second rejected; a person decides unless the service is sure. */
export const approvalGateStep: StepBody = async (engine, node, payload, executionKey) => {
  const message = text(node.data, 'message').trim() !== '' ? text(node.data, 'message') : `Approve the work arriving at "${node.name}"?`;
  const requestId = `approval:${executionKey}`;
  const ports = outPorts(node);
  const portFor = (approved: boolean) => (approved ? ports[0] : (ports[1] ?? ports[0]));
  const tuning = isRecord(node.data?.['autoResolve']) ? node.data['autoResolve'] : undefined;
  let probability: number | undefined;
  if (tuning?.['enabled'] === true) {
    const auto = await autoResolve(engine, node, tuning, payload, executionKey);
    if (auto.verdict !== null) {
      engine.emit({
        type: 'approval-resolved',
        nodeId: node.id,
        nodeName: node.name,
        requestId,
        approved: auto.verdict,
        actor: DECISION_ACTOR,
      });
      return through(payload, portFor(auto.verdict));
    }
    probability = auto.probability;
  }
  const requestApproval = engine.options.requestApproval;
  if (!requestApproval) throw engine.missingCapability(node, 'requestApproval', 'ask a person for approval');
  engine.emit({
    type: 'approval-required',
    nodeId: node.id,
    nodeName: node.name,
    requestId,
    message,
    payload,
    ...(probability !== undefined ? { decisionProbability: probability } : {}),
  });
  const approved = (await requestApproval(node.id, message, payload, requestId)) === true;
  if (engine.gate.stopped) throw new RunStoppedError();
  engine.emit({ type: 'approval-resolved', nodeId: node.id, nodeName: node.name, requestId, approved });
  return through(payload, portFor(approved));
};

// --- Decide ---------------------------------------------------------------------------------------

/** "decide": the service's answers to the node's questions, merged into the payload. */
export const decideStep: StepBody = async (engine, node, payload, executionKey) => {
  requireDecisions(engine, node, 'ask Orvalis');
  const list = node.data?.['questions'];
  const built = buildDecideQuestions(Array.isArray(list) ? (list as DecideQuestion[]) : undefined);
  if ('error' in built) throw new Error(`Step "${node.name}" cannot ask Orvalis. ${built.error}`);
  const call = await evaluateDecision(engine, node, 'decide', { payload, executionKey, tuning: node.data, questions: built.questions });
  emitDecision(engine, node, 'decide', call);
  const output = mergeDecisionAnswers(payload, text(node.data, 'resultKey').trim() || 'decisions', call.result.answers);
  return engine.routeAwayFromErrorPort(node, output);
};

/** The steps this module adds to a run's `bodies` table. */
export const DECISION_STEP_BODIES: Readonly<Record<string, StepBody>> = Object.freeze({
  router: routerStep,
  'approval-gate': approvalGateStep,
  decide: decideStep,
  // Late-bound: the agent's checks build on this module, so theirs may still be loading here.
  agent: (engine, node, payload, key) => agentDecisionStep(engine, node, payload, key),
});
