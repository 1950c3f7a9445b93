/**
 * The agent step: one model conversation with tool rounds, retries and one switch to a fallback model, its
 * history kept inside the context window, and the decision service's preselection and output check plugged in
 * from above through `AgentDecisionChecks`.
 */
import type { ModelMessage, ModelRequest, ModelStreamEvent, ModelToolCall, ReasoningReplay } from '../../models/logic';
import { collectAgentTools, type AgentToolEntry, type ToolCallOptions, type ToolListingEntry } from '../../tools/logic';
import type { WorkflowNode } from '../../workflow/logic';
import { portIdOf } from '../../workflow/logic';
import { isRunStopped, RunStoppedError } from '../run-gate';
import type { RunEventType } from '../run-events';
import type { StepBody, StepResult, WorkflowEngine } from '../run-engine';
import { applyResultKey } from '../run-engine';
import {
  agentModelChoice,
  agentRetryDelayMs,
  agentRetryPolicy,
  agentSkills,
  agentSystemPrompt,
  capToolResult,
  compressedHistory,
  compressionTranscript,
  DEFAULT_CONTEXT_WINDOW,
  estimateTokens,
  NodeTimeoutError,
  planCompression,
  retriesModelError,
  SUMMARY_MAX_TOKENS,
  SUMMARY_SYSTEM,
  toolResultCap,
  toolRoundLimit,
  type AgentRetryPolicy,
  type AgentSkill,
  type ModelChoice,
} from './agent.logic';

/** The tool host an agent lists and calls its tools through. */
export interface AgentToolHost {
  listTools(node: WorkflowNode, options?: ToolCallOptions): Promise<ToolListingEntry[]>;
  callTool(node: WorkflowNode, nativeName: string, argumentsJson: string, options?: ToolCallOptions): Promise<string>;
}

/** One agent execution as the decision checks see it. */
export interface AgentCheckContext {
  engine: WorkflowEngine;
  node: WorkflowNode;
  payload: string;
  executionKey: string;
}

/** The decision service's part in an agent step; the decisions row supplies it. */
export interface AgentDecisionChecks {
  /** The tools and skills to offer; `skills` undefined when no skill choice was made. */
  preselect(
    context: AgentCheckContext,
    tools: AgentToolEntry[],
    skills: AgentSkill[],
  ): Promise<{ tools: AgentToolEntry[]; skills: AgentSkill[] | undefined }>;
  /** Checks an answer; `scope` keeps the fallback model's check apart from the first. */
  verify(context: AgentCheckContext, answer: string, scope?: string): Promise<{ failed: boolean; fired: string[] }>;
}

interface RoundResult {
  text: string;
  calls: ModelToolCall[];
  reasoning?: ReasoningReplay;
}

const ABORTED = Symbol('aborted');

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** The tool nodes tool-links reach from the agent's "tools" ports, in graph order, each once. */
function attachedToolNodes(engine: WorkflowEngine, agent: WorkflowNode): WorkflowNode[] {
  const toolPorts = new Set(agent.ports.filter((p) => p.role === 'tools').map((p) => p.id));
  const ids = new Set<string>();
  for (const connection of engine.graph.connections) {
    if (connection.kind !== 'tool-link') continue;
    const from = portIdOf(connection.outputId);
    const to = portIdOf(connection.inputId);
    const other = toolPorts.has(from) ? to : toolPorts.has(to) ? from : undefined;
    if (other === undefined) continue;
    const node = engine.graph.nodes.find((n) => n.id !== agent.id && n.ports.some((p) => p.id === other));
    if (node) ids.add(node.id);
  }
  return engine.graph.nodes.filter((n) => ids.has(n.id));
}

function handoffTargetNames(engine: WorkflowEngine, agent: WorkflowNode): string[] {
  const outPorts = new Set(agent.ports.filter((p) => p.role === 'message-out').map((p) => p.id));
  const names: string[] = [];
  for (const connection of engine.graph.connections) {
    if (connection.kind !== 'handoff' || !outPorts.has(portIdOf(connection.outputId))) continue;
    const input = portIdOf(connection.inputId);
    const target = engine.graph.nodes.find((n) => n.ports.some((p) => p.id === input));
    if (target && !names.includes(target.name)) names.push(target.name);
  }
  return names;
}

function fallbackOf(data: Record<string, unknown>): ModelChoice | undefined {
  const fallback = data['fallback'];
  if (!isRecord(fallback)) return undefined;
  const provider = typeof fallback['provider'] === 'string' ? fallback['provider'].trim() : '';
  const model = typeof fallback['model'] === 'string' ? fallback['model'].trim() : '';
  return provider && model ? { provider: provider as ModelChoice['provider'], model } : undefined;
}

/** One execution of one agent node. */
class AgentRun {
  private readonly data: Record<string, unknown>;
  private readonly policy: AgentRetryPolicy;
  private readonly deadline: number | undefined;
  private readonly timeoutSec: number;
  private readonly fallback: ModelChoice | undefined;
  private current: ModelChoice;
  private readonly temperature: number | undefined;
  private fallbackUsed = false;
  private lastInputTokens: number | undefined;
  private tools: AgentToolEntry[] = [];
  private system = '';
  private firstMessage: ModelMessage = { role: 'user', content: 'Begin.' };
  private readonly addSecrets = (values: readonly string[]) => this.engine.options.redact?.addLiterals?.([...values]);

  constructor(
    private readonly engine: WorkflowEngine,
    private readonly node: WorkflowNode,
    private readonly payload: string,
    private readonly executionKey: string,
    private readonly checks: AgentDecisionChecks | undefined,
  ) {
    this.data = node.data ?? {};
    const choice = agentModelChoice(node.name, this.data, engine.options.defaultModel);
    this.current = { provider: choice.provider, model: choice.model };
    this.temperature = choice.temperature;
    this.policy = agentRetryPolicy(this.data['retry']);
    this.fallback = fallbackOf(this.data);
    const timeoutSec =
      typeof this.data['timeoutSec'] === 'number' && Number.isFinite(this.data['timeoutSec']) ? this.data['timeoutSec'] : 0;
    this.timeoutSec = timeoutSec;
    this.deadline = timeoutSec > 0 ? Date.now() + timeoutSec * 1000 : undefined;
  }

  private get context() {
    return { engine: this.engine, node: this.node, payload: this.payload, executionKey: this.executionKey };
  }

  private checkDeadline(): void {
    if (this.deadline !== undefined && Date.now() >= this.deadline) throw new NodeTimeoutError(this.node.name, this.timeoutSec);
  }

  private emit(type: RunEventType, fields: Record<string, unknown>): void {
    this.engine.emit({ type, nodeId: this.node.id, nodeName: this.node.name, ...fields });
  }

  async run(): Promise<string> {
    const model = this.engine.options.model;
    if (!model) throw this.engine.missingCapability(this.node, 'model', 'call a language model');
    const toolNodes = attachedToolNodes(this.engine, this.node);
    const host = this.engine.options.tools;
    if (host && toolNodes.length > 0) {
      this.tools = await collectAgentTools(toolNodes, { listTools: (n) => host.listTools(n, { addSecrets: this.addSecrets }) });
    }
    let skills = agentSkills(this.data['skills']);
    const preselect = isRecord(this.data['preselect']) ? this.data['preselect'] : undefined;
    if (preselect?.['enabled'] === true) {
      if (!this.checks || !this.engine.options.decisions) {
        throw this.engine.missingCapability(this.node, 'decisions', 'preselect tools with Orvalis');
      }
      const chosen = await this.checks.preselect(this.context, this.tools, skills);
      this.tools = chosen.tools;
      // A choice, even of no skill, replaces the node's list; no choice (off or failed) keeps it.
      if (chosen.skills) skills = chosen.skills;
    }
    const prompt = typeof this.data['prompt'] === 'string' ? this.data['prompt'] : '';
    this.system = agentSystemPrompt({
      prompt: this.engine.render(prompt, this.payload),
      skills,
      toolNodes: toolNodes.map((n) => ({ name: n.name, ...(n.description ? { description: n.description } : {}) })),
      toolsOffered: this.tools.length > 0,
      handoffTargets: handoffTargetNames(this.engine, this.node),
    });
    this.firstMessage = { role: 'user', content: this.payload === '' ? 'Begin.' : this.payload };
    this.checkDeadline();

    let answer = await this.toolRounds();
    const verify = isRecord(this.data['verify']) ? this.data['verify'] : undefined;
    if (verify?.['enabled'] !== true) return answer;
    if (!this.checks) throw this.engine.missingCapability(this.node, 'decisions', 'ask Orvalis');
    const verdict = await this.checks.verify(this.context, answer);
    if (!verdict.failed) return answer;
    const message = `Orvalis flagged the output of "${this.node.name}" (${verdict.fired.join(', ')}).`;
    const onFail = verify['onFail'] ?? 'fallback';
    if (onFail === 'warn') return answer;
    if (onFail !== 'fallback') throw new Error(message);
    if (!this.fallback || this.fallbackUsed) throw new Error(`${message} No fallback model is configured.`);
    this.switchToFallback(message);
    answer = await this.toolRounds();
    const second = await this.checks.verify(this.context, answer, 'fallback');
    if (second.failed) {
      throw new Error(`Orvalis flagged the output of "${this.node.name}" again after the fallback model (${second.fired.join(', ')}).`);
    }
    return answer;
  }

  private switchToFallback(error: string): void {
    const to = this.fallback!;
    this.fallbackUsed = true;
    this.emit('node-fallback', {
      fromProvider: this.current.provider,
      fromModel: this.current.model,
      toProvider: to.provider,
      toModel: to.model,
      error,
    });
    this.current = to;
  }

  private async toolRounds(): Promise<string> {
    const limit = toolRoundLimit(this.data['maxToolRounds'], this.engine.options.maxToolRounds);
    const cap = toolResultCap(this.data['toolResultCapChars']);
    let messages: ModelMessage[] = [this.firstMessage];
    let answer = '';
    // A new pass (the fallback model's) starts from the first message, so earlier counts no longer apply.
    this.lastInputTokens = undefined;
    for (let round = 0; round < limit; round++) {
      if (round > 0 && this.data['compressionDisabled'] !== true) messages = await this.compress(messages);
      const result = await this.callWithRetries(messages);
      if (result.text !== '') answer = answer === '' ? result.text : `${answer}\n${result.text}`;
      if (result.calls.length === 0) break;
      messages.push({
        role: 'assistant-tool-calls',
        ...(result.text !== '' ? { text: result.text } : {}),
        calls: result.calls,
        ...(result.reasoning ? { reasoning: result.reasoning } : {}),
      });
      const results: { id: string; name: string; content: string }[] = [];
      for (const call of result.calls) {
        if (this.engine.gate.stopped) throw new RunStoppedError();
        this.checkDeadline();
        results.push({ id: call.id, name: call.name, content: await this.callTool(call, cap) });
      }
      messages.push({ role: 'tool-results', results });
      this.checkDeadline();
    }
    return answer.trim();
  }

  private request(messages: readonly ModelMessage[], overrides: Partial<ModelRequest> = {}): ModelRequest {
    const options = this.engine.options;
    const region = typeof this.data['region'] === 'string' && this.data['region'] !== '' ? this.data['region'] : options.bedrockRegion;
    const maxTokens = this.data['maxTokens'];
    return {
      provider: this.current.provider,
      model: this.current.model,
      system: this.system,
      messages: [...messages],
      ...(this.tools.length > 0 ? { tools: this.tools.map((t) => t.definition) } : {}),
      ...(this.temperature !== undefined ? { temperature: this.temperature } : {}),
      ...(typeof maxTokens === 'number' && maxTokens > 0 ? { maxTokens } : {}),
      ...(options.ollamaBaseUrl ? { ollamaBaseUrl: options.ollamaBaseUrl } : {}),
      ...(options.lmstudioBaseUrl ? { lmstudioBaseUrl: options.lmstudioBaseUrl } : {}),
      ...(region ? { bedrockRegion: region } : {}),
      ...overrides,
    };
  }

  private async callWithRetries(messages: readonly ModelMessage[]): Promise<RoundResult> {
    for (;;) {
      let lastError: unknown;
      for (let attempt = 1; attempt <= this.policy.attempts; attempt++) {
        try {
          return await this.streamCall(this.request(messages), (event, round) => this.onEvent(event, round));
        } catch (error) {
          if (!retriesModelError(this.policy, error)) {
            if (isRunStopped(error) || (error instanceof Error && error.name === 'NodeTimeoutError')) throw error;
            lastError = error;
            break;
          }
          lastError = error;
          if (attempt === this.policy.attempts) break;
          const delayMs = agentRetryDelayMs(this.policy, attempt);
          this.emit('node-retrying', {
            attempt,
            maxAttempts: this.policy.attempts,
            delayMs,
            error: this.engine.scrub(errorMessage(error)),
          });
          await this.engine.gate.sleep(delayMs);
          this.checkDeadline();
        }
      }
      if (!this.fallback || this.fallbackUsed) throw lastError;
      this.switchToFallback(this.engine.scrub(errorMessage(lastError)));
    }
  }

  private onEvent(event: ModelStreamEvent, round: RoundResult): void {
    switch (event.type) {
      case 'text':
        round.text += event.text;
        this.engine.emit({ type: 'node-token', nodeId: this.node.id, token: event.text });
        break;
      case 'thinking':
        this.engine.emit({ type: 'node-thinking', nodeId: this.node.id, token: event.text });
        break;
      case 'usage':
        if (typeof event.usage.inputTokens === 'number') this.lastInputTokens = event.usage.inputTokens;
        this.emit('node-usage', { provider: this.current.provider, model: this.current.model, usage: { ...event.usage } });
        break;
      case 'tool-call':
        round.calls.push(event.call);
        break;
      case 'reasoning-replay':
        round.reasoning = event.replay;
        break;
      default:
        break;
    }
  }

  /**
   * One streamed model call. A stop or the deadline aborts the open stream at once, so a provider that goes
   * silent cannot hold the node past its time limit or a stop.
   */
  private async streamCall(request: ModelRequest, onEvent: (event: ModelStreamEvent, round: RoundResult) => void): Promise<RoundResult> {
    const model = this.engine.options.model!;
    const gate = this.engine.gate;
    if (gate.stopped) throw new RunStoppedError();
    this.checkDeadline();
    const controller = new AbortController();
    let reason: 'stop' | 'timeout' | undefined;
    let wake: () => void = () => undefined;
    const aborted = new Promise<typeof ABORTED>((resolve) => (wake = () => resolve(ABORTED)));
    const abort = (why: 'stop' | 'timeout') => {
      if (reason) return;
      reason = why;
      controller.abort();
      wake();
    };
    const unsubscribe = gate.onStop(() => abort('stop'));
    const timer = this.deadline !== undefined ? setTimeout(() => abort('timeout'), Math.max(0, this.deadline - Date.now())) : undefined;
    const failure = () => (reason === 'timeout' ? new NodeTimeoutError(this.node.name, this.timeoutSec) : new RunStoppedError());
    const round: RoundResult = { text: '', calls: [] };
    let iterator: AsyncIterator<ModelStreamEvent> | undefined;
    let finished = false;
    try {
      iterator = model.stream(request, controller.signal)[Symbol.asyncIterator]();
      for (;;) {
        const pending = iterator.next();
        // An abandoned read may still fail later; that failure is not this step's any more.
        pending.catch(() => undefined);
        const next = await Promise.race([pending, aborted]);
        if (next === ABORTED || reason) throw failure();
        if (next.done) break;
        if (gate.stopped) throw new RunStoppedError();
        this.checkDeadline();
        onEvent(next.value, round);
      }
      finished = true;
      return round;
    } catch (error) {
      if (reason) throw failure();
      throw error;
    } finally {
      unsubscribe();
      clearTimeout(timer);
      if (!finished && iterator?.return) {
        if (!reason) controller.abort();
        iterator.return().catch(() => undefined);
      }
    }
  }

  private async callTool(call: ModelToolCall, cap: number): Promise<string> {
    const entry = this.tools.find((tool) => tool.definition.name === call.name);
    const toolNodeId = entry?.nodeId ?? '';
    this.emit('tool-call', { toolNodeId, name: call.name, arguments: call.arguments });
    const host = this.engine.options.tools;
    let result: string;
    let isError = false;
    if (!entry || !host) {
      result = `Unknown tool "${call.name}".`;
      isError = true;
    } else {
      const toolNode = this.engine.graph.nodes.find((n) => n.id === entry.nodeId);
      if (!toolNode) {
        result = `Tool node for "${call.name}" no longer exists.`;
      } else {
        try {
          result = await host.callTool(toolNode, entry.nativeName, call.arguments, { addSecrets: this.addSecrets });
        } catch (error) {
          if (isRunStopped(error)) throw error;
          result = errorMessage(error);
          isError = true;
        }
      }
    }
    result = capToolResult(result, cap);
    this.emit('tool-result', { toolNodeId, name: call.name, result, isError });
    return result;
  }

  /** Summarises the middle of the history when it nears the context window; any failure but a stop keeps it. */
  private async compress(messages: ModelMessage[]): Promise<ModelMessage[]> {
    const lookup = this.engine.options.contextWindow;
    const window = lookup?.(this.current.provider, this.current.model) ?? DEFAULT_CONTEXT_WINDOW;
    const plan = planCompression(this.system, messages, this.lastInputTokens, window > 0 ? window : DEFAULT_CONTEXT_WINDOW);
    if (!plan) return messages;
    let summary = '';
    try {
      const request = this.request([{ role: 'user', content: compressionTranscript(plan.middle) }], {
        system: SUMMARY_SYSTEM,
        maxTokens: SUMMARY_MAX_TOKENS,
      });
      delete request.tools;
      const round = await this.streamCall(request, (event, collected) => {
        if (event.type === 'text') collected.text += event.text;
      });
      summary = round.text.trim();
    } catch (error) {
      // The step's own time limit is final wherever it strikes.
      if (isRunStopped(error) || (error instanceof Error && error.name === 'NodeTimeoutError')) throw error;
      return messages;
    }
    if (summary === '') return messages;
    const next = compressedHistory(plan, summary);
    this.emit('context-compressed', { beforeTokens: plan.used, afterTokens: estimateTokens(this.system, next) });
    return next;
  }
}

/** The agent body; `checks` brings the decision service's preselection and output check. */
export function createAgentStep(checks?: AgentDecisionChecks): StepBody {
  return async (engine, node, payload, executionKey): Promise<StepResult> => {
    const answer = await new AgentRun(engine, node, payload, executionKey, checks).run();
    const resultKey = typeof node.data?.['resultKey'] === 'string' ? node.data['resultKey'].trim() : '';
    const output = resultKey !== '' ? applyResultKey(payload, answer, resultKey) : answer;
    return engine.routeAwayFromErrorPort(node, output);
  };
}

export const agentStep: StepBody = createAgentStep();
