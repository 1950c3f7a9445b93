import type { EmbeddedWorkflow, GraphConnection, WorkflowGraph, WorkflowNode } from '../workflow/logic';
import { DATA_NODE_KINDS, portIdOf, resolveVariables } from '../workflow/logic';
import { modelErrorCode, type ModelStream } from '../models/logic';
import { mergeJson, renderTemplate } from './templates';
import type { EvaluationContext } from './expression';
import { isRunStopped, RunGate, RunStoppedError } from './run-gate';
import {
  asStatusError,
  asTransportError,
  claimIdempotency,
  idempotencyKey,
  normalizeRetryPolicy,
  provesNonDelivery,
  releaseIdempotency,
  runWithRetry,
} from './retry-policy';
import { count, emptySyncSummary, type RunEvent, type RunEventType, type ScopeFrame, type SyncSummary } from './run-events';
import type { DataRequest, DataResponse, ResolvedConnection, SqlFacility } from '../connections/logic';
import { openFixture, type FixtureFacility, type FixtureHandle, type FixtureKind } from './fixtures';
import { httpRequestStep } from './steps/http';
import { aggregateStep } from './steps/aggregate.step';
import { assertStep } from './steps/assert.step';
import { sqlQueryStep } from './steps/sql-query.step';
import { stateGetStep, stateListStep, stateSetStep, type WorkflowStateStore } from './steps/state.steps';
import { transformStep } from './steps/transform.step';
import { askUserStep, forEachStep, waitEventStep } from './steps/flow.steps';
import { notifyStep } from './steps/notify.step';
import { renderDocumentStep } from './steps/render-document.step';
import { agentStep, type AgentToolHost } from './steps/agent.step';
import type { DefaultModel } from './steps/agent.logic';
import { readRunFileRefs, RUN_FILE_LIMITS, runFileId, type RunFileFacility, type RunFileRef, type StoredRunFile } from './run-files';

/** What a node body returns: the payload handed on, and optionally the ports it leaves through. */
export interface StepResult {
  output: string;
  viaPortIds?: ReadonlySet<string>;
}

export interface RunJournal {
  lookup(key: string): { output: string; viaPortIds?: string[] } | undefined;
  record(key: string, entry: { output: string; viaPortIds?: string[] }): Promise<void>;
}

export interface Redactor {
  (text: string): string;
  addLiterals?: (values: string[]) => void;
}

/** A node body; later steps plug into the dispatch table through this shape. */
export type StepBody = (engine: WorkflowEngine, node: WorkflowNode, payload: string, executionKey: string) => Promise<StepResult>;

/** What a run asks the decision service with: one question set in, calibrated answers out. */
export interface DecisionFacility {
  evaluate(request: { model: string; state: unknown; questions: Record<string, unknown> }): Promise<{
    model: string;
    answers: Record<string, unknown>;
    usage: { inputTokens: number; outputTokens: number };
  }>;
}

/** Every outside facility of a run; a step that needs one that is missing fails naming it. */
export interface RunEngineOptions {
  runId: string;
  graph: WorkflowGraph;
  input?: string;
  source?: string;
  workflowId?: string;
  startNodeId?: string;
  maxExecutions?: number;
  runTimeoutMs?: number;
  journal?: RunJournal;
  emit: (event: RunEvent) => void;
  redact?: Redactor;
  capabilities?: { label?: string; [key: string]: unknown };
  variables?: Record<string, unknown>;
  connections?: { resolve(connectionId: string): Promise<ResolvedConnection> };
  sql?: SqlFacility;
  /** Sends one HTTP request of a step (in the desktop app through the host, which applies the credentials). */
  dataFetch?: (request: DataRequest) => Promise<DataResponse>;
  /** Recorded answers of HTTP, SQL and decision steps for replay. */
  fixtures?: FixtureFacility;
  state?: WorkflowStateStore;
  subWorkflows?: Record<string, EmbeddedWorkflow>;
  resolveWorkflow?: (workflowId: string) => EmbeddedWorkflow | undefined;
  maxSubWorkflowDepth?: number;
  /** The decision service client; the steps that ask it come in through `bodies`, so the engine needs only its shape. */
  decisions?: DecisionFacility;
  /** The decision model a step uses when it names none. */
  decisionModel?: string;
  /** Step bodies supplied by the host, consulted before the built-in table. */
  bodies?: Partial<Record<string, StepBody>>;
  /** Stores the files steps produce (rendered documents, attachments) for this run. */
  artifacts?: RunFileFacility;
  /** Asks a person to approve; resolves true for approved. */
  requestApproval?: (nodeId: string, message: string, payload: string, requestId: string) => Promise<boolean>;
  /** Asks the user a question; resolves with the answer text (empty when the run was stopped). */
  requestInput?: (nodeId: string, question: string, payload: string, requestId: string) => Promise<string>;
  /** Waits for the external event of a correlation key; resolves with its payload (empty when the run was stopped). */
  waitForEvent?: (
    nodeId: string,
    correlationKey: string,
    message: string,
    payload: string,
    timeoutMs: number | undefined,
  ) => Promise<string>;
  /** Streams the answers of agents and of their context compression. */
  model?: ModelStream;
  /** The model of agents that name no provider. */
  defaultModel?: DefaultModel;
  /** Tool rounds of an agent that sets none. */
  maxToolRounds?: number;
  /** The context window in tokens of a model, when known. */
  contextWindow?: (provider: string, model: string) => number | undefined;
  ollamaBaseUrl?: string;
  lmstudioBaseUrl?: string;
  bedrockRegion?: string;
  /** Lists and calls the tools attached to agents. */
  tools?: AgentToolHost;
}

export interface RunHandle {
  runId: string;
  gate: RunGate;
  done: Promise<void>;
  pause(): void;
  resume(): void;
  step(): void;
  stop(): void;
}

const TRIGGER_KINDS = ['manual-trigger', 'schedule-trigger', 'webhook-trigger', 'portal-trigger'];
const DATA_STEP_KINDS: ReadonlySet<string> = new Set(DATA_NODE_KINDS);
const ERROR_PORT_KINDS = new Set(['agent', 'execute-workflow', ...DATA_STEP_KINDS]);
const OUTPUT_SEPARATOR = '\n\n---\n\n';
const DEFAULT_BUDGET = 100;
const NO_TRIGGER = 'No trigger node found. Add a Manual trigger to start the workflow.';

class WorkflowTimeoutError extends Error {
  override readonly name = 'WorkflowTimeoutError';
}

interface ExecutionState {
  executions: number;
  maxExecutions: number;
  /** Size by id of every file of the run, loaded from the store at the first write and kept up to date. */
  runFiles?: Promise<Map<string, number>>;
}

interface SyncState {
  summary: SyncSummary;
  dataNodeExecuted: boolean;
  emitted: boolean;
}

/** FNV-1a over UTF-16 code units, base 36: the payload part of an execution key. */
function payloadHash(text: string): string {
  let hash = 2166136261;
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash.toString(36);
}

function durationText(ms: number): string {
  const minutes = ms / 60000;
  if (Number.isInteger(minutes) && minutes >= 1) return `${minutes} ${minutes === 1 ? 'minute' : 'minutes'}`;
  return `${Math.round(ms / 1000)}s`;
}

function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** Reads an agent's answer as JSON for `resultKey`: a fenced block, the whole text, then the widest object or array. */
export function parseAgentAnswerJson(answer: string): unknown {
  let text = answer;
  const fence = /^\s*```[\w-]*\s*\n([\s\S]*?)\n?```\s*$/.exec(text);
  if (fence) text = fence[1]!;
  text = text.trim();
  try {
    return JSON.parse(text);
  } catch {
    // try slices
  }
  for (const [open, close] of [
    ['{', '}'],
    ['[', ']'],
  ] as const) {
    const start = text.indexOf(open);
    if (start < 0) continue;
    for (let end = text.lastIndexOf(close); end > start; end = text.lastIndexOf(close, end - 1)) {
      try {
        return JSON.parse(text.slice(start, end + 1));
      } catch {
        // shorter slice
      }
    }
  }
  return answer;
}

/** The agent output with `resultKey`: the payload merged with {resultKey: the answer as JSON}. */
export function applyResultKey(payload: string, answer: string, resultKey: string): string {
  return mergeJson(payload, JSON.stringify({ [resultKey]: parseAgentAnswerJson(answer) }));
}

/** One run (or one sub-workflow frame) of a graph. */
export class WorkflowEngine {
  gate: RunGate;
  /** What each waiting join holds so far, and how many of its wired inputs that covers. */
  private readonly aggregatorInputs = new Map<string, { stored: Map<string, string>; arrived: number }>();
  /** The wired message inputs of each join, found once: a fan-out of N branches delivers N times. */
  private readonly joinInputs = new Map<string, ReadonlySet<string>>();
  private readonly terminalOutputs: string[] = [];
  private readonly occurrences = new Map<string, number>();
  private readonly variables: Record<string, unknown>;
  private timedOut = false;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private runningSince = 0;
  private consumedMs = 0;

  constructor(
    readonly options: RunEngineOptions,
    gate: RunGate,
    private readonly execution: ExecutionState,
    private readonly sync: SyncState,
    private readonly frames: ScopeFrame[] = [],
    private readonly journalPrefix = '',
  ) {
    this.gate = gate;
    this.variables = options.variables ?? Object.freeze({});
  }

  get graph(): WorkflowGraph {
    return this.options.graph;
  }

  // The graph does not change during a run, so its look-ups are built once.
  private indexCache:
    | {
        nodeByPort: Map<string, WorkflowNode>;
        handoffsByPort: Map<string, GraphConnection[]>;
        wiredInputs: Set<string>;
        order: Map<GraphConnection, number>;
      }
    | undefined;

  private get index() {
    if (!this.indexCache) {
      const nodeByPort = new Map<string, WorkflowNode>();
      for (const node of this.graph.nodes) for (const port of node.ports) nodeByPort.set(port.id, node);
      const handoffsByPort = new Map<string, GraphConnection[]>();
      const wiredInputs = new Set<string>();
      for (const connection of this.graph.connections) {
        if (connection.kind !== 'handoff') continue;
        const from = portIdOf(connection.outputId);
        const list = handoffsByPort.get(from) ?? [];
        list.push(connection);
        handoffsByPort.set(from, list);
        wiredInputs.add(portIdOf(connection.inputId));
      }
      const order = new Map(this.graph.connections.map((c, i) => [c, i]));
      this.indexCache = { nodeByPort, handoffsByPort, wiredInputs, order };
    }
    return this.indexCache;
  }

  /** Runs the whole workflow; resolves once the last event is out (failures are events). */
  async execute(): Promise<void> {
    const { input = '', source = 'manual' } = this.options;
    this.emit({ type: 'run-started', input, source });
    const start = this.startNode();
    if (!start) {
      this.emitSyncSummary();
      this.emit({ type: 'run-failed', error: NO_TRIGGER });
      return;
    }
    this.gate.onPauseChange = (paused, nodeId) => this.onPauseChange(paused, nodeId);
    this.runningSince = Date.now();
    this.armTimer(this.options.runTimeoutMs ?? 0);
    try {
      await this.executeNode(start, input);
      this.emitSyncSummary();
      this.emit({ type: 'run-completed', output: this.terminalOutputs.join(OUTPUT_SEPARATOR) });
    } catch (error) {
      if (isRunStopped(error) && !this.timedOut) {
        this.emit({ type: 'run-stopped' });
      } else {
        const message = this.timedOut
          ? new WorkflowTimeoutError(`Workflow timed out after ${durationText(this.options.runTimeoutMs!)}.`).message
          : errorMessage(error);
        const code = this.timedOut ? undefined : modelErrorCode(error);
        await this.runErrorHandler(message);
        this.emitSyncSummary();
        this.emit({ type: 'run-failed', error: message, ...(code ? { code } : {}) });
      }
    } finally {
      clearTimeout(this.timer);
      this.timer = undefined;
    }
  }

  private startNode(): WorkflowNode | undefined {
    const nodes = this.graph.nodes;
    // A named start that is gone is no start: running from the trigger instead would run steps the caller
    // did not ask for.
    if (this.options.startNodeId) return nodes.find((n) => n.id === this.options.startNodeId);
    return nodes.find((n) => n.kind === 'manual-trigger') ?? nodes.find((n) => TRIGGER_KINDS.includes(n.kind));
  }

  // --- Run time limit -------------------------------------------------------------------------

  private armTimer(remainingMs: number): void {
    clearTimeout(this.timer);
    const limit = this.options.runTimeoutMs ?? 0;
    if (!(limit > 0)) return;
    this.timer = setTimeout(
      () => {
        this.timedOut = true;
        this.gate.stop();
      },
      Math.max(0, remainingMs),
    );
  }

  private onPauseChange(paused: boolean, nodeId?: string): void {
    if (paused) {
      this.consumedMs += Date.now() - this.runningSince;
      clearTimeout(this.timer);
      this.timer = undefined;
      this.emit({ type: 'run-paused', ...(nodeId ? { nodeId } : {}) });
    } else {
      this.runningSince = Date.now();
      this.armTimer((this.options.runTimeoutMs ?? 0) - this.consumedMs);
      this.emit({ type: 'run-resumed' });
    }
  }

  // --- Nodes ----------------------------------------------------------------------------------

  nextExecutionKey(node: WorkflowNode, payload: string): string {
    const pair = `${node.id}|${payloadHash(payload)}`;
    const n = this.occurrences.get(pair) ?? 0;
    this.occurrences.set(pair, n + 1);
    return `${this.journalPrefix}${pair}|${n}`;
  }

  occurrenceOf(key: string): number {
    const last = key.slice(key.lastIndexOf('|') + 1);
    return /^\d+$/.test(last) ? Number(last) : 0;
  }

  private wiredErrorPort(node: WorkflowNode): string | undefined {
    if (!ERROR_PORT_KINDS.has(node.kind)) return undefined;
    const port = node.data?.['errorPortId'];
    if (typeof port !== 'string') return undefined;
    if (!node.ports.some((p) => p.id === port && p.role === 'message-out')) return undefined;
    return this.index.handoffsByPort.has(port) ? port : undefined;
  }

  /** Whether some hand-off connection leaves the port. */
  hasHandoffFrom(portId: string): boolean {
    return this.index.handoffsByPort.has(portId);
  }

  /** A success leaves through every message-out port but the error port (when one is named). */
  routeAwayFromErrorPort(node: WorkflowNode, output: string): StepResult {
    const errorPort = node.data?.['errorPortId'];
    if (typeof errorPort !== 'string' || !node.ports.some((p) => p.id === errorPort)) return { output };
    const ports = node.ports.filter((p) => p.role === 'message-out' && p.id !== errorPort).map((p) => p.id);
    return { output, viaPortIds: new Set(ports) };
  }

  async executeNode(node: WorkflowNode, payload: string, collector?: string[]): Promise<void> {
    await this.gate.checkpoint(node.id);
    this.execution.executions += 1;
    if (this.execution.executions > this.execution.maxExecutions) {
      throw new Error(
        `Run exceeded the execution budget (${this.execution.maxExecutions} node executions). Check the workflow for an unbounded loop, or raise the budget for batch runs.`,
      );
    }
    if (DATA_STEP_KINDS.has(node.kind)) this.sync.dataNodeExecuted = true;
    this.emit({ type: 'node-started', nodeId: node.id, nodeName: node.name });
    const key = this.nextExecutionKey(node, payload);
    try {
      const recorded = this.options.journal?.lookup(key);
      const errorPort = this.wiredErrorPort(node);
      const replays =
        recorded && (node.kind !== 'execute-workflow' || (errorPort !== undefined && recorded.viaPortIds?.includes(errorPort)));
      if (recorded && replays) {
        this.emit({ type: 'node-completed', nodeId: node.id, nodeName: node.name, output: recorded.output });
        await this.followHandoffs(node, recorded.output, recorded.viaPortIds ? new Set(recorded.viaPortIds) : undefined, collector);
        return;
      }
      let result: StepResult;
      try {
        result = await this.runBody(node, payload, key);
      } catch (error) {
        if (isRunStopped(error) || errorPort === undefined) throw error;
        const message = errorMessage(error);
        const code = modelErrorCode(error);
        this.emit({ type: 'node-failed', nodeId: node.id, nodeName: node.name, error: message, ...(code ? { code } : {}) });
        this.emit({ type: 'node-error-routed', nodeId: node.id, nodeName: node.name, error: message });
        const errorPayload = JSON.stringify({ error: message, node: node.name, input: payload }, null, 2);
        await this.options.journal?.record(key, { output: errorPayload, viaPortIds: [errorPort] });
        await this.followHandoffs(node, errorPayload, new Set([errorPort]), collector);
        return;
      }
      const viaList = result.viaPortIds ? [...result.viaPortIds] : undefined;
      await this.options.journal?.record(key, { output: result.output, ...(viaList ? { viaPortIds: viaList } : {}) });
      this.emit({ type: 'node-completed', nodeId: node.id, nodeName: node.name, output: result.output });
      await this.followHandoffs(node, result.output, result.viaPortIds, collector);
    } catch (error) {
      if (!isRunStopped(error)) {
        const code = modelErrorCode(error);
        this.emit({ type: 'node-failed', nodeId: node.id, nodeName: node.name, error: errorMessage(error), ...(code ? { code } : {}) });
      }
      throw error;
    }
  }

  private async runBody(node: WorkflowNode, payload: string, key: string): Promise<StepResult> {
    const body = this.options.bodies?.[node.kind] ?? BUILT_IN_BODIES[node.kind];
    if (body) return body(this, node, payload, key);
    throw new Error(`Step "${node.name}" cannot run: the ${node.kind} step is not available in this build yet.`);
  }

  /**
   * Hands the output along the node's hand-offs, all branches at once. The wait ends only when every
   * branch has settled, so every event of every branch is out before the run reports its end; the
   * first branch that failed gives the error.
   */
  async followHandoffs(node: WorkflowNode, output: string, viaPortIds?: ReadonlySet<string>, collector?: string[]): Promise<void> {
    // Connections in graph order, as the user drew them.
    const selected: GraphConnection[] = [];
    for (const port of node.ports) {
      if (viaPortIds && !viaPortIds.has(port.id)) continue;
      selected.push(...(this.index.handoffsByPort.get(port.id) ?? []));
    }
    if (selected.length > 1) {
      const { order } = this.index;
      selected.sort((a, b) => order.get(a)! - order.get(b)!);
    }
    if (selected.length === 0) {
      if (output !== '') (collector ?? this.terminalOutputs).push(output);
      return;
    }
    const failures: unknown[] = [];
    await Promise.all(
      selected.map((connection) =>
        this.deliver(node, connection, output, collector).catch((error: unknown) => {
          failures.push(error);
        }),
      ),
    );
    if (failures.length > 0) throw failures[0];
  }

  private async deliver(from: WorkflowNode, connection: GraphConnection, payload: string, collector?: string[]): Promise<void> {
    const inputPort = portIdOf(connection.inputId);
    const target = this.index.nodeByPort.get(inputPort);
    if (!target) return;
    this.emit({ type: 'handoff', connectionId: connection.id, fromNodeId: from.id, toNodeId: target.id, payload });
    if (target.kind !== 'aggregator') {
      await this.executeNode(target, payload, collector);
      return;
    }
    let waiting = this.aggregatorInputs.get(target.id);
    if (!waiting) {
      waiting = { stored: new Map<string, string>(), arrived: 0 };
      this.aggregatorInputs.set(target.id, waiting);
    }
    const { stored } = waiting;
    const wiredInputs = this.wiredJoinInputs(target);
    if (wiredInputs.has(inputPort) && !stored.has(inputPort)) waiting.arrived++;
    stored.set(inputPort, payload);
    if (waiting.arrived < wiredInputs.size) return;
    const joined = target.ports
      .filter((p) => stored.has(p.id))
      .map((p) => `## ${p.name}\n\n${stored.get(p.id)}`)
      .join('\n\n');
    this.aggregatorInputs.delete(target.id);
    await this.executeNode(target, joined, collector);
  }

  private wiredJoinInputs(target: WorkflowNode): ReadonlySet<string> {
    let inputs = this.joinInputs.get(target.id);
    if (!inputs) {
      inputs = new Set(target.ports.filter((p) => p.role === 'message-in' && this.index.wiredInputs.has(p.id)).map((p) => p.id));
      this.joinInputs.set(target.id, inputs);
    }
    return inputs;
  }

  // --- Helpers for step bodies ---------------------------------------------------------------

  exprContext(payload: string): EvaluationContext {
    let parsed: unknown;
    let ok = false;
    try {
      parsed = JSON.parse(payload);
      ok = true;
    } catch {
      ok = false;
    }
    return { ...(ok ? { $: parsed } : {}), $text: payload, nowMs: Date.now(), vars: this.variables };
  }

  render(template: string, payload: string): string {
    return renderTemplate(template, payload, { vars: this.variables });
  }

  scrub(text: string): string {
    if (!this.options.redact) return text;
    try {
      return this.options.redact(text);
    } catch {
      return '[redacted]';
    }
  }

  missingCapability(node: WorkflowNode, capability: string, purpose: string): Error {
    const label = this.options.capabilities?.label;
    const host = label ? `the ${label} host` : 'this host';
    return new Error(`Step "${node.name}" needs the "${capability}" capability to ${purpose}, which ${host} does not provide.`);
  }

  async resolveNodeConnection(node: WorkflowNode, connectionId: string): Promise<ResolvedConnection | undefined> {
    if (connectionId.trim() === '') return undefined;
    if (!this.options.connections) throw this.missingCapability(node, 'connections', `resolve connection "${connectionId}"`);
    const resolved = await this.options.connections.resolve(connectionId);
    const secrets = resolved?.secrets ? Object.values(resolved.secrets) : [];
    if (secrets.length > 0) this.options.redact?.addLiterals?.(secrets);
    return resolved;
  }

  /** The node's retry policy around `attempt`, sleeping through the gate and reporting "node-retrying". */
  withNodeRetry<T>(node: WorkflowNode, attempt: (n: number) => Promise<T>, defaults: Record<string, unknown> = {}): Promise<T> {
    const policy = normalizeRetryPolicy(node.data?.['retry'], defaults);
    return runWithRetry(attempt, policy, {
      sleep: (ms) => this.gate.sleep(ms),
      stopped: () => this.gate.stopped,
      awaitResume: () => (this.gate.paused ? this.gate.checkpoint(node.id) : Promise.resolve()),
      describe: (error) => this.describeError(error),
      onRetry: ({ attempt: n, maxAttempts, delayMs, reason, error }) =>
        this.emit({
          type: 'node-retrying',
          nodeId: node.id,
          nodeName: node.name,
          attempt: n,
          maxAttempts,
          delayMs,
          error: `${error} (retry reason: ${reason})`,
        }),
    });
  }

  private describeError(error: unknown): string {
    const status = asStatusError(error);
    const transport = asTransportError(error);
    const text = status ? `HTTP ${status.status}` : transport ? `${transport.kind}: ${errorMessage(error)}` : errorMessage(error);
    const scrubbed = this.scrub(text);
    return scrubbed.length > 512 ? `${scrubbed.slice(0, 512)}…` : scrubbed;
  }

  async claimWrite(node: WorkflowNode, key: string): Promise<boolean> {
    const store = this.options.state;
    if (!store) return true;
    const workflowId = this.options.workflowId ?? '';
    const claimed = await claimIdempotency(key, store, { workflowId });
    this.emit({ type: 'state-read', nodeId: node.id, key: idempotencyKey(workflowId, key), found: !claimed });
    return claimed;
  }

  async claimHttpWrite(node: WorkflowNode, request: { headers?: Record<string, string> }): Promise<boolean> {
    const entry = Object.entries(request.headers ?? {}).find(([name]) => name.toLowerCase() === 'idempotency-key');
    if (!entry || entry[1] === '') return true;
    return this.claimWrite(node, entry[1]);
  }

  async releaseClaimOnNonDelivery(key: string | undefined, error: unknown): Promise<void> {
    const store = this.options.state;
    if (!key || !store || !provesNonDelivery(error)) return;
    try {
      await releaseIdempotency(key, store, { workflowId: this.options.workflowId ?? '' });
    } catch {
      // a later run may find the claim still held; nothing more to do here
    }
  }

  /** The fixture handle of one step execution, in the node's `fixtures` mode unless the scope names another. */
  fixtureFor<K extends FixtureKind>(
    kind: K,
    node: WorkflowNode,
    payload: string,
    occurrence: number,
    fingerprint: string,
    scope: { nodeId?: string; mode?: unknown } = {},
  ): FixtureHandle<K> {
    return openFixture(kind, {
      mode: 'mode' in scope ? scope.mode : node.data?.['fixtures'],
      workflowId: this.options.workflowId ?? '',
      nodeId: scope.nodeId ?? node.id,
      nodeName: node.name,
      payload,
      occurrence,
      fingerprint,
      store: this.options.fixtures,
    });
  }

  // --- Run files --------------------------------------------------------------------------------

  private runFileTotals(store: RunFileFacility): Promise<Map<string, number>> {
    if (!this.execution.runFiles) {
      const loading = store.list(this.options.runId).then((refs) => new Map(refs.map((ref) => [ref.id, ref.sizeBytes])));
      // A failed load is tried again by the next write rather than kept.
      loading.catch(() => {
        if (this.execution.runFiles === loading) this.execution.runFiles = undefined;
      });
      this.execution.runFiles = loading;
    }
    return this.execution.runFiles;
  }

  /**
   * Stores a file the step produced as a run file and reports it. The run's limits are checked before anything is
   * stored; the same execution writing the same name replaces its file and counts once.
   */
  async writeRunFile(
    node: WorkflowNode,
    executionKey: string,
    file: { name: string; mimeType: string; bytes: Uint8Array },
    purpose: string,
  ): Promise<RunFileRef> {
    const store = this.options.artifacts;
    if (!store) throw this.missingCapability(node, 'artifacts', purpose);
    const size = file.bytes.length;
    if (size > RUN_FILE_LIMITS.maxFileBytes) {
      throw new Error(`Step "${node.name}" produced a ${size}-byte file; the limit is ${RUN_FILE_LIMITS.maxFileBytes} bytes.`);
    }
    const totals = await this.runFileTotals(store);
    const ref: RunFileRef = {
      id: runFileId(this.options.runId, executionKey, file.name),
      name: file.name,
      mimeType: file.mimeType,
      sizeBytes: size,
    };
    const previous = totals.get(ref.id);
    if (previous === undefined && totals.size + 1 > RUN_FILE_LIMITS.maxFilesPerRun) {
      throw new Error(`Step "${node.name}" would exceed the ${RUN_FILE_LIMITS.maxFilesPerRun}-file limit for one run.`);
    }
    let bytes = size - (previous ?? 0);
    for (const held of totals.values()) bytes += held;
    if (bytes > RUN_FILE_LIMITS.maxRunBytes) {
      throw new Error(`Step "${node.name}" would take this run's files past ${RUN_FILE_LIMITS.maxRunBytes} bytes.`);
    }
    // Counted before the store is awaited, so concurrent branches cannot pass the limits together.
    totals.set(ref.id, size);
    const stored: StoredRunFile = { ref, nodeId: node.id, createdAt: Date.now(), bytes: file.bytes };
    try {
      await store.put(this.options.runId, stored);
    } catch (error) {
      if (previous === undefined) totals.delete(ref.id);
      else totals.set(ref.id, previous);
      throw error;
    }
    this.emit({ type: 'artifact-created', nodeId: node.id, nodeName: node.name, artifact: { ...ref } });
    return ref;
  }

  /** The run-file references at the step's payload paths; a bad path fails naming the step. */
  runFileRefsAt(node: WorkflowNode, payload: string, paths: readonly unknown[]): RunFileRef[] {
    try {
      return readRunFileRefs(payload, paths);
    } catch (error) {
      throw new Error(`Step "${node.name}": ${errorMessage(error)}`);
    }
  }

  /** The bytes of a run file the step refers to; a file this run does not hold fails naming it. */
  async readRunFile(node: WorkflowNode, ref: RunFileRef, purpose: string): Promise<StoredRunFile> {
    const store = this.options.artifacts;
    if (!store) throw this.missingCapability(node, 'artifacts', purpose);
    const found = await store.get(this.options.runId, ref.id);
    if (!found) throw new Error(`Step "${node.name}" cannot find file "${ref.name}" (${ref.id}) in this run.`);
    return found;
  }

  /** Adds an assertion's outcome to the run's sync summary. */
  recordGuard(guard: { name: string; passed: boolean; message?: string }): void {
    (this.sync.summary.guards ??= []).push({ ...guard });
  }

  skipLostClaim(payload: string): StepResult {
    this.sync.summary.considered += 1;
    this.sync.summary.skipped += 1;
    return { output: payload, viaPortIds: new Set() };
  }

  // --- Sub-workflows ----------------------------------------------------------------------------

  async executeSubWorkflow(node: WorkflowNode, payload: string, executionKey: string): Promise<StepResult> {
    const workflowId = String(node.data?.['workflowId'] ?? '').trim();
    if (workflowId === '') throw new Error(`Execute Workflow "${node.name}" has no target workflow configured.`);
    const target = this.options.resolveWorkflow?.(workflowId) ?? this.options.subWorkflows?.[workflowId];
    const fallbackName = String(node.data?.['workflowName'] ?? '').trim();
    const displayName = target?.name || fallbackName || workflowId;
    if (!target) throw new Error(`Execute Workflow "${node.name}" could not resolve workflow "${displayName}" (${workflowId}).`);
    const depth = this.frames.length + 1;
    const rawLimit = this.options.maxSubWorkflowDepth;
    const limit = typeof rawLimit === 'number' && !Number.isNaN(rawLimit) ? Math.min(25, Math.max(0, Math.floor(rawLimit))) : 2;
    if (depth > limit) {
      throw new Error(
        `Sub-workflow depth limit (${limit}) reached while executing "${displayName}". Reduce recursive nesting of Execute Workflow steps.`,
      );
    }
    const frameInfo = { nodeId: node.id, nodeName: node.name, workflowId: target.id, workflowName: displayName, depth };
    this.emit({ type: 'subworkflow-started', ...frameInfo, input: payload });
    const child = new WorkflowEngine(
      { ...this.options, graph: target.graph, startNodeId: undefined, variables: resolveVariables(target.settings) },
      this.gate,
      this.execution,
      this.sync,
      [...this.frames, { nodeId: node.id, workflowId: target.id, workflowName: displayName, frameId: executionKey, depth }],
      `${executionKey}/`,
    );
    try {
      const output = await child.runFrame(payload);
      this.emit({ type: 'subworkflow-completed', ...frameInfo, output });
      const errorPort = node.data?.['errorPortId'];
      return typeof errorPort === 'string' && node.ports.some((p) => p.id === errorPort)
        ? this.routeAwayFromErrorPort(node, output)
        : { output };
    } catch (error) {
      if (!isRunStopped(error)) this.emit({ type: 'subworkflow-failed', ...frameInfo, error: errorMessage(error) });
      throw error;
    }
  }

  private async runFrame(payload: string): Promise<string> {
    const start = this.graph.nodes.find((n) => n.kind === 'manual-trigger') ?? this.graph.nodes.find((n) => TRIGGER_KINDS.includes(n.kind));
    if (!start) throw new Error('No trigger node found in the referenced sub-workflow.');
    await this.executeNode(start, payload);
    return this.terminalOutputs.join(OUTPUT_SEPARATOR);
  }

  // --- Error handler and events ----------------------------------------------------------------

  private async runErrorHandler(message: string): Promise<void> {
    const handler = this.graph.nodes.find((n) => n.kind === 'error-handler');
    if (!handler) return;
    const payload = JSON.stringify({ error: message, at: new Date().toISOString() }, null, 2);
    const budget = this.execution.maxExecutions;
    this.execution.maxExecutions = this.execution.executions + 25;
    const savedGate = this.gate;
    // Only the time limit's stop is lifted for the handler; after a user's stop nothing more may run.
    if (savedGate.stopped && this.timedOut) this.gate = new RunGate();
    try {
      await this.executeNode(handler, payload);
    } catch {
      // the handler's own failure must not hide the run's
    } finally {
      this.gate = savedGate;
      this.execution.maxExecutions = Math.max(budget, this.execution.maxExecutions);
    }
  }

  private emitSyncSummary(): void {
    if (!this.sync.dataNodeExecuted || this.sync.emitted) return;
    this.sync.emitted = true;
    this.emit({ type: 'sync-summary', summary: structuredClone(this.sync.summary) });
  }

  emit(event: { type: RunEventType; [field: string]: unknown }): void {
    const full: RunEvent = { ...event, runId: this.options.runId } as RunEvent;
    if (event.type !== 'node-token' && event.type !== 'node-thinking') full.at = Date.now();
    if (this.frames.length > 0) full.scope = this.frames.map((frame) => ({ ...frame }));
    this.updateSummary(full);
    try {
      this.options.emit(full);
    } catch {
      // a broken consumer must not stop the run
    }
  }

  private updateSummary(event: RunEvent): void {
    const summary = this.sync.summary;
    const nodeId = event.nodeId ?? '';
    switch (event.type) {
      case 'sql-result':
        summary.sources[nodeId] = { rows: count(event['rowCount']), ...(event['truncated'] === true ? { truncated: true } : {}) };
        break;
      case 'page-fetched': {
        const entry = summary.sources[nodeId] ?? { rows: 0, pages: 0 };
        entry.rows = count(entry.rows + count(event['items']));
        entry.pages = count((entry.pages ?? 0) + 1);
        summary.sources[nodeId] = entry;
        break;
      }
      case 'http-response': {
        const status = String(event['status']);
        summary.targetStatuses[status] = (summary.targetStatuses[status] ?? 0) + 1;
        break;
      }
      case 'state-written':
        if (event['semantics'] === 'delta') {
          summary.considered += 1;
          if (event['changed'] === true) summary.changed += 1;
          else summary.skipped += 1;
        } else if (event['semantics'] === 'watermark' && event['changed'] === true) {
          summary.watermark = {
            key: String(event['key']),
            ...(event['from'] !== undefined ? { from: String(event['from']) } : {}),
            to: event['to'] === undefined ? '' : String(event['to']),
          };
        }
        break;
      case 'loop-completed':
        summary.written += count(event['succeeded']);
        summary.failed += count(event['failed']);
        summary.considered = Math.max(summary.considered, summary.written + summary.failed);
        break;
      default:
        break;
    }
  }
}

const passThrough: StepBody = async (_engine, _node, payload) => ({ output: payload });

/** Node bodies by kind. Kinds missing here fail their step with a sentence naming it. */
const BUILT_IN_BODIES: Partial<Record<string, StepBody>> = {
  'manual-trigger': passThrough,
  'schedule-trigger': passThrough,
  'webhook-trigger': passThrough,
  'portal-trigger': passThrough,
  parallel: passThrough,
  aggregator: passThrough,
  'http-tool': passThrough,
  'web-search-tool': passThrough,
  'mcp-tool': passThrough,
  'error-handler': passThrough,
  'execute-workflow': (engine, node, payload, key) => engine.executeSubWorkflow(node, payload, key),
  'http-request': httpRequestStep,
  'sql-query': sqlQueryStep,
  transform: transformStep,
  aggregate: aggregateStep,
  assert: assertStep,
  'state-get': stateGetStep,
  'state-set': stateSetStep,
  'state-list': stateListStep,
  'for-each': forEachStep,
  'wait-event': waitEventStep,
  'ask-user': askUserStep,
  notify: notifyStep,
  'render-document': renderDocumentStep,
  // Late-bound: the agent step module reads this one's helpers, so it may still be loading here.
  agent: (engine, node, payload, key) => agentStep(engine, node, payload, key),
};

/** Starts a run at once; `done` settles after the run's last event. */
export function startWorkflowRun(options: RunEngineOptions): RunHandle {
  const gate = new RunGate();
  // A budget that is not a finite number would let a back-edge loop forever and freeze the window.
  const raw = options.maxExecutions;
  const budget = typeof raw === 'number' && Number.isFinite(raw) ? Math.max(1, raw) : DEFAULT_BUDGET;
  const engine = new WorkflowEngine(
    options,
    gate,
    { executions: 0, maxExecutions: budget },
    { summary: emptySyncSummary(), dataNodeExecuted: false, emitted: false },
  );
  // The run begins a microtask later, so breakpoints the caller copies into the returned gate are in place
  // before the start node's checkpoint.
  const done = Promise.resolve()
    .then(() => engine.execute())
    .catch(() => undefined);
  return {
    runId: options.runId,
    gate,
    done,
    pause: () => gate.pause(),
    resume: () => gate.resume(),
    step: () => gate.step(),
    stop: () => gate.stop(),
  };
}

export { RunStoppedError };
