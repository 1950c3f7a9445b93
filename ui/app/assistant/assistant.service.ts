import { Injectable, Injector, computed, inject, signal } from '@angular/core';
import { AgentStreamService, CanvasStateService } from '../canvas';
import { ConfirmDialogService } from '../frame';
import {
  ModelTransportService,
  PricingService,
  supportsReasoning,
  type ModelMessage,
  type ModelProviderId,
  type ModelRequest,
  type ModelStream,
  type ModelToolCall,
  type ModelToolDefinition,
  type ModelUsage,
  type ReasoningReplay,
} from '../models';
import { SettingsService } from '../settings';
import { USAGE_COUNTERS, counterName } from '../shell';
import { WorkflowService } from '../workflow';
import { AiEditSession } from './ai-edit-session.service';
import { AssistantContextService } from './assistant-context.service';
import type { ChatStep, ChatUsage } from './chat.logic';
import { GraphActionsService } from './graph-actions.service';
import { opName, opToAction, parsePlan, type AssistantPlan } from './graph-actions.logic';
import { agentPrompt, askPrompt, contextBlock, extraDocumentsSection, planPrompt } from './prompts.logic';
import { StudioActionRegistry } from './studio-action-registry.service';
import { MALFORMED_TOOL_ARGUMENTS, clipStepText, parseToolArguments } from './turn.logic';

/** Model rounds a turn may take. */
export const MAX_ROUNDS = 12;
/** Pause after each applied plan operation and before fitting the canvas, so the user can follow. */
export const PLAN_STEP_PAUSE_MS = 220;
/** Pause after each executed tool call. */
export const TOOL_CALL_PAUSE_MS = 120;
export const BUILD_RUNNING = 'A build is already running.';
export const AUTO_ARRANGED = 'Auto-arranged the layout';

export type AssistantStatus = 'idle' | 'thinking' | 'applying' | 'done' | 'error';
export type AssistantMode = 'plan' | 'agent';

export interface ModelChoice {
  provider: ModelProviderId;
  model: string;
}

export type { ChatStep };

export interface TurnRequest {
  request: string;
  history: { role: 'user' | 'assistant'; content: string }[];
  model: ModelChoice;
  reasoning?: boolean;
  /** Replaces the built-in system prompt. */
  system?: string;
  /** Appended to the built-in prompt's canvas section. */
  extraContext?: string;
  onText?: (full: string) => void;
  onStep?: (step: ChatStep) => void;
  onThinking?: (piece: string) => void;
  onThinkingEnd?: () => void;
}

export type TurnUsage = ChatUsage;

interface RoundResult {
  text: string;
  calls: ModelToolCall[];
  reasoning?: ReasoningReplay;
}

interface RoundRequest {
  model: ModelChoice;
  system: string;
  messages: ModelMessage[];
  tools: ModelToolDefinition[];
  temperature: number;
  maxTokens: number;
  reasoning: boolean;
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));
const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * Runs one assistant turn on the active canvas: ask (read actions only), plan (a JSON edit plan applied later,
 * step by step) or agent (actions called directly in a loop). Every turn that may edit the canvas runs inside
 * an AI edit, so a failed turn leaves the canvas as it was and a finished one can be reverted.
 */
@Injectable({ providedIn: 'root' })
export class AssistantService {
  private readonly transport = inject(ModelTransportService);
  private readonly injector = inject(Injector);
  // The price table loads its list from the web when made: only once a turn needs an estimate.
  private get pricing(): PricingService {
    return this.injector.get(PricingService);
  }
  private readonly settings = inject(SettingsService);
  private readonly counters = inject(USAGE_COUNTERS);
  private readonly workflow = inject(WorkflowService);
  private readonly registry = inject(StudioActionRegistry);
  private readonly session = inject(AiEditSession);
  private readonly router = inject(GraphActionsService);
  private readonly marks = inject(AgentStreamService);
  private readonly canvas = inject(CanvasStateService);
  private readonly dialog = inject(ConfirmDialogService);
  private readonly context = inject(AssistantContextService);

  private readonly statusState = signal<AssistantStatus>('idle');
  private readonly progressState = signal<{ applied: number; total: number } | null>(null);
  private readonly errorState = signal<string | null>(null);
  private readonly summaryState = signal<string | null>(null);
  private readonly cancelledState = signal(false);
  private readonly usageState = signal<TurnUsage | null>(null);
  /** The open model round; Stop aborts it, so a stalled stream ends at once. */
  private round: AbortController | null = null;

  readonly status = this.statusState.asReadonly();
  readonly progress = this.progressState.asReadonly();
  readonly error = this.errorState.asReadonly();
  readonly summary = this.summaryState.asReadonly();
  readonly wasCancelled = this.cancelledState.asReadonly();
  readonly lastTurnUsage = this.usageState.asReadonly();
  readonly running = computed(() => this.statusState() === 'thinking' || this.statusState() === 'applying');

  resolveModel(override?: ModelChoice): ModelChoice {
    if (override) return override;
    // Settings only keeps a provider id from its list of known providers.
    const chosen = this.settings.resolvedDefaultModel();
    return { provider: chosen.provider as ModelProviderId, model: chosen.model };
  }

  canRequestReasoning(model: ModelChoice): boolean {
    return supportsReasoning(model.provider, model.model);
  }

  lastTurnNonRevertableEffects(): string[] {
    return this.registry.nonRevertableEffects();
  }

  lastTurnFailures(): string[] {
    return this.registry.turnFailures();
  }

  /** Stops the turn: the open round is aborted, the current action finishes, nothing further starts. */
  cancel(): void {
    this.cancelledState.set(true);
    this.round?.abort();
  }

  reset(): void {
    if (this.running()) return;
    this.statusState.set('idle');
    this.errorState.set(null);
    this.summaryState.set(null);
    this.progressState.set(null);
  }

  async runAskTurn(req: TurnRequest): Promise<string> {
    this.startTurn();
    this.statusState.set('thinking');
    const graph = this.workflow.graph();
    this.registry.beginTurn(graph);
    const system = req.system ?? askPrompt(graph, this.registry, this.contextBlock(req));
    const tools = req.system !== undefined ? [] : this.registry.toolDefinitions('read');
    const messages: ModelMessage[] = [...req.history, { role: 'user', content: req.request }];
    let answer = '';
    try {
      const stream = this.transport.create();
      for (let i = 0; i < MAX_ROUNDS && !this.cancelledState(); i++) {
        const prefix = answer;
        const round = await this.streamRound(
          stream,
          { model: req.model, system, messages, tools, temperature: 0.4, maxTokens: 4096, reasoning: req.reasoning === true },
          req,
          prefix,
        );
        if (this.cancelledState()) break;
        if (round.calls.length === 0) {
          answer += round.text;
          break;
        }
        if (round.text.trim() !== '') answer += `${round.text}\n\n`;
        messages.push(this.callsMessage(round));
        messages.push({ role: 'tool-results', results: await this.runToolCalls(round.calls, req, { readOnly: true }) });
      }
    } finally {
      this.statusState.set('idle');
    }
    return answer.trim();
  }

  async runPlanTurn(req: TurnRequest): Promise<AssistantPlan> {
    this.startTurn();
    this.statusState.set('thinking');
    const system = req.system ?? planPrompt(this.workflow.graph(), this.registry, this.contextBlock(req));
    let round: RoundResult;
    try {
      round = await this.streamRound(
        this.transport.create(),
        {
          model: req.model,
          system,
          messages: [...req.history, { role: 'user', content: req.request }],
          tools: [],
          temperature: 0.2,
          maxTokens: 8192,
          reasoning: req.reasoning === true,
        },
        req,
        '',
      );
    } finally {
      this.statusState.set('idle');
    }
    if (this.cancelledState()) return { summary: 'Cancelled.', ops: [] };
    return parsePlan(round.text);
  }

  async runAgentTurn(req: TurnRequest): Promise<string> {
    if (this.running()) throw new Error(BUILD_RUNNING);
    this.startTurn();
    this.errorState.set(null);
    this.statusState.set('thinking');
    this.session.begin(req.request);
    try {
      const text = await this.agentLoop(req);
      this.session.commit();
      this.statusState.set(this.cancelledState() ? 'idle' : 'done');
      return text;
    } catch (error) {
      this.fail(error);
      throw error;
    } finally {
      this.endEdit();
    }
  }

  async applyPlan(plan: AssistantPlan, label = 'Apply plan'): Promise<void> {
    if (this.running()) throw new Error(BUILD_RUNNING);
    if (plan.ops.length === 0) return;
    this.cancelledState.set(false);
    this.errorState.set(null);
    this.statusState.set('applying');
    this.progressState.set({ applied: 0, total: plan.ops.length });
    if (!(await this.confirmPlan(plan))) {
      this.statusState.set('idle');
      this.progressState.set(null);
      return;
    }
    this.session.begin(label);
    try {
      await this.playPlan(plan);
      this.session.commit();
      this.statusState.set(this.cancelledState() ? 'idle' : 'done');
    } catch (error) {
      this.fail(error);
      throw error;
    } finally {
      this.endEdit();
    }
  }

  /** The command palette's turn: plan or agent, without history; the outcome lands in status, summary and error. */
  async run(text: string, mode: AssistantMode): Promise<void> {
    if (this.running() || text.trim() === '') return;
    this.counters.count(counterName('assistant.invoked', mode));
    this.startTurn();
    this.errorState.set(null);
    this.summaryState.set(null);
    this.progressState.set(null);
    this.statusState.set('thinking');
    const request = text.trim();
    this.session.begin(request);
    const model = this.resolveModel();
    try {
      if (mode === 'plan') await this.runPalettePlan(request, model);
      else this.summaryState.set(await this.agentLoop({ request, history: [], model }));
      this.session.commit();
      this.statusState.set(this.cancelledState() ? 'idle' : 'done');
    } catch (error) {
      this.fail(error);
    } finally {
      this.endEdit();
    }
  }

  // Internals

  private async runPalettePlan(request: string, model: ModelChoice): Promise<void> {
    const system = planPrompt(this.workflow.graph(), this.registry, this.contextBlock({}));
    const round = await this.streamRound(
      this.transport.create(),
      { model, system, messages: [{ role: 'user', content: request }], tools: [], temperature: 0.2, maxTokens: 8192, reasoning: false },
      {},
      '',
    );
    if (this.cancelledState()) return;
    const plan = parsePlan(round.text);
    if (plan.ops.length === 0) {
      this.summaryState.set(plan.summary || 'No changes needed.');
      return;
    }
    if (!(await this.confirmPlan(plan))) {
      this.summaryState.set('Cancelled.');
      return;
    }
    await this.playPlan(plan);
    this.summaryState.set(plan.summary || 'Workflow updated.');
  }

  private startTurn(): void {
    this.cancelledState.set(false);
    this.usageState.set(null);
  }

  private fail(error: unknown): void {
    this.session.rollbackActive();
    this.errorState.set(messageOf(error));
    this.statusState.set('error');
  }

  private endEdit(): void {
    this.progressState.set(null);
    this.marks.clearAssistantMarks();
  }

  private contextBlock(req: Pick<TurnRequest, 'extraContext'>): string {
    return contextBlock(extraDocumentsSection(this.context.extraDocuments()), req.extraContext);
  }

  private async agentLoop(req: TurnRequest): Promise<string> {
    const graph = this.workflow.graph();
    const wasEmpty = graph.nodes.length === 0;
    this.registry.beginTurn(graph);
    const messages: ModelMessage[] = [...req.history, { role: 'user', content: req.request }];
    const tools = this.registry.toolDefinitions('all');
    const system = req.system ?? agentPrompt(graph, this.registry, this.contextBlock(req));
    const stream = this.transport.create();
    let result = '';
    for (let i = 0; i < MAX_ROUNDS && !this.cancelledState(); i++) {
      const round = await this.streamRound(
        stream,
        { model: req.model, system, messages, tools, temperature: 0.2, maxTokens: 8192, reasoning: req.reasoning === true },
        req,
        '',
      );
      if (this.cancelledState()) break;
      if (round.calls.length === 0) {
        result = round.text.trim();
        break;
      }
      this.statusState.set('applying');
      messages.push(this.callsMessage(round));
      messages.push({ role: 'tool-results', results: await this.runToolCalls(round.calls, req, {}) });
      this.statusState.set('thinking');
    }
    const hasNodes = () => this.workflow.graph().nodes.length > 0;
    if (this.registry.turnTouchedGraph() && hasNodes()) {
      this.canvas.zoom('fit');
      await sleep(PLAN_STEP_PAUSE_MS);
    }
    if (wasEmpty && hasNodes()) this.arrange();
    return result || 'Workflow updated.';
  }

  private arrange(): void {
    this.router.arrangeLayout();
    this.session.record(AUTO_ARRANGED);
    this.canvas.zoom('fit');
  }

  private callsMessage(round: RoundResult): ModelMessage {
    return {
      role: 'assistant-tool-calls',
      ...(round.text !== '' ? { text: round.text } : {}),
      calls: round.calls,
      ...(round.reasoning ? { reasoning: round.reasoning } : {}),
    };
  }

  private async streamRound(stream: ModelStream, round: RoundRequest, req: Partial<TurnRequest>, prefix: string): Promise<RoundResult> {
    const request: ModelRequest = {
      provider: round.model.provider,
      model: round.model.model,
      system: round.system,
      messages: round.messages,
      ...(round.tools.length > 0 ? { tools: round.tools } : {}),
      temperature: round.temperature,
      maxTokens: round.maxTokens,
      ...(round.reasoning && this.canRequestReasoning(round.model) ? { reasoning: { effort: 'medium' as const } } : {}),
      ...this.settings.providerEndpoints(),
    };
    const controller = new AbortController();
    this.round = controller;
    let text = '';
    const calls: ModelToolCall[] = [];
    let reasoning: ReasoningReplay | undefined;
    let thinking = false;
    const closeThinking = () => {
      if (thinking) req.onThinkingEnd?.();
      thinking = false;
    };
    try {
      for await (const event of stream.stream(request, controller.signal)) {
        if (this.cancelledState()) break;
        switch (event.type) {
          case 'thinking':
            thinking = true;
            req.onThinking?.(event.text);
            break;
          case 'text':
            closeThinking();
            text += event.text;
            req.onText?.(prefix + text);
            break;
          case 'tool-call':
            closeThinking();
            calls.push(event.call);
            break;
          case 'reasoning-replay':
            reasoning = event.replay;
            break;
          case 'usage':
            this.addUsage(round.model, event.usage);
            break;
          case 'done':
            break;
          default: {
            const never: never = event;
            void never;
          }
        }
      }
    } catch (error) {
      // A stream ended by Stop is not a failure of the turn.
      if (!this.cancelledState()) throw error;
    } finally {
      if (this.round === controller) this.round = null;
    }
    closeThinking();
    return { text, calls, ...(reasoning ? { reasoning } : {}) };
  }

  private addUsage(model: ModelChoice, usage: ModelUsage): void {
    let estimated = usage.costSource === 'estimated';
    let cost = usage.costUsd;
    if (cost === undefined) {
      const estimate = this.pricing.estimator()(model.provider, model.model, usage);
      if (estimate !== null) {
        cost = estimate;
        estimated = true;
      }
    }
    const current = this.usageState() ?? { costUsd: 0, zelkorCloud: false, estimated: false };
    this.usageState.set({
      costUsd: current.costUsd + (cost ?? 0),
      zelkorCloud: current.zelkorCloud || model.provider === 'zelkor-cloud',
      estimated: current.estimated || (cost !== undefined && estimated),
    });
  }

  private async runToolCalls(calls: ModelToolCall[], req: Partial<TurnRequest>, options: { readOnly?: boolean }) {
    const results: { id: string; name: string; content: string }[] = [];
    for (const call of calls) {
      if (this.cancelledState()) break;
      const args = parseToolArguments(call.arguments);
      if (args === null) {
        const now = Date.now();
        req.onStep?.({
          id: call.id,
          action: call.name,
          label: this.registry.describe(call.name),
          status: 'failed',
          args: clipStepText(call.arguments),
          error: MALFORMED_TOOL_ARGUMENTS,
          startedAt: now,
          endedAt: now,
        });
        results.push({ id: call.id, name: call.name, content: JSON.stringify({ ok: false, message: MALFORMED_TOOL_ARGUMENTS }) });
        continue;
      }
      const step: ChatStep = {
        id: call.id,
        action: call.name,
        label: this.registry.describe(call.name, args),
        status: 'running',
        ...(Object.keys(args).length > 0 ? { args: clipStepText(JSON.stringify(args, null, 2)) } : {}),
        startedAt: Date.now(),
      };
      req.onStep?.({ ...step });
      const result = await this.registry.execute(call.name, args, options);
      const done: ChatStep = { ...step, status: result.ok ? 'done' : 'failed', endedAt: Date.now() };
      if (result.ok) {
        if (result.data !== undefined)
          done.result = clipStepText(typeof result.data === 'string' ? result.data : JSON.stringify(result.data, null, 2));
        else if (result.message) done.result = result.message;
      } else {
        done.error = result.message || 'Unknown error.';
      }
      req.onStep?.(done);
      results.push({ id: call.id, name: call.name, content: JSON.stringify(result) });
      await sleep(TOOL_CALL_PAUSE_MS);
    }
    return results;
  }

  private async confirmPlan(plan: AssistantPlan): Promise<boolean> {
    const refs = new Map<string, string>();
    const pending = this.registry.pendingConfirmations(plan.ops.map((op) => opToAction(op, refs)));
    if (pending.length === 0) return true;
    try {
      return await this.dialog.confirm({
        title: pending.length === 1 ? pending[0]!.label : 'Apply this plan?',
        message: `This plan includes steps that need your confirmation (deleting data or changing configuration).\n\n${pending.map((a) => `- ${a.label}`).join('\n')}`,
        confirmLabel: 'Apply plan',
        cancelLabel: 'Cancel',
        tone: 'danger',
      });
    } catch {
      return false;
    }
  }

  private async playPlan(plan: AssistantPlan): Promise<void> {
    const total = plan.ops.length;
    this.statusState.set('applying');
    this.progressState.set({ applied: 0, total });
    const wasEmpty = this.workflow.graph().nodes.length === 0;
    const refs = new Map<string, string>();
    this.registry.beginTurn(this.workflow.graph());
    let applied = 0;
    for (const op of plan.ops) {
      if (this.cancelledState()) break;
      const step = opToAction(op, refs);
      if (step.id === null) throw new Error(`Plan contained unknown op '${opName(op)}'.`);
      const result = await this.registry.execute(step.id, step.args, { confirmed: true });
      if (!result.ok) throw new Error(result.message || `Plan step '${step.id}' failed.`);
      const nodeId = (result.data as { nodeId?: unknown } | undefined)?.nodeId;
      if (step.ref !== undefined && typeof nodeId === 'string') refs.set(step.ref, nodeId);
      applied += 1;
      this.progressState.set({ applied, total });
      await sleep(PLAN_STEP_PAUSE_MS);
    }
    this.canvas.zoom('fit');
    await sleep(PLAN_STEP_PAUSE_MS);
    if (wasEmpty && this.workflow.graph().nodes.length > 0) this.arrange();
  }
}
