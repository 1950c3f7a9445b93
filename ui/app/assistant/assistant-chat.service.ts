import { Injectable, computed, effect, inject, signal, untracked } from '@angular/core';
import { ActiveOwnerService } from '../cloud';
import { WebFetchService, normalizeUserUrl } from '../connections';
import { PreferenceStore, USAGE_COUNTERS, counterName } from '../shell';
import { StorageService, WorkflowService, type ChatThreadRow } from '../workflow';
import { AssistantService, type ModelChoice, type TurnRequest } from './assistant.service';
import {
  ALREADY_ATTACHED,
  MAX_REFERENCES,
  NEW_CHAT,
  NOT_AN_ADDRESS,
  REFERENCE_READ_CHARS,
  STOPPED,
  TOO_MANY_REFERENCES,
  WEB_UNAVAILABLE,
  budgetReferences,
  chatHistory,
  importedPlanRefusal,
  normalizeThread,
  settleSteps,
  threadTitle,
  turnNotes,
  upsertStep,
  type ChatMode,
  type ChatReference,
  type ChatStep,
  type ChatThread,
  type ChatTurn,
  type PendingReference,
  type ReferenceRead,
} from './chat.logic';
import { referencedPagesSection } from './prompts.logic';
import type { AssistantTask, AssistantTasks } from './workflow-analyzer.service';

const isChatMode = (v: unknown): v is ChatMode => v === 'ask' || v === 'plan' || v === 'agent';
const isBoolean = (v: unknown): v is boolean => typeof v === 'boolean';
const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));
const firstLine = (text: string) => text.split('\n')[0] ?? text;

/** Where the threads on screen come from: the active owner's threads of one workflow (null for drafts). */
interface Scope {
  owner: string | null;
  workflowId: string | null;
}
const sameScope = (a: Scope, b: Scope) => a.owner === b.owner && a.workflowId === b.workflowId;

/** One turn as the chat runs it: a user's message, or a task another feature sent. */
interface TurnPlan {
  label: string;
  request: string;
  mode: ChatMode;
  system?: string;
  origin: string;
  /** A user's message takes history, references and the turn notes; a task none of them. */
  task: boolean;
}

/**
 * The assistant's conversations: threads per workflow (and owner), the live state of the running turn, the
 * web pages referenced by the next message, and tasks that other features hand the chat.
 */
@Injectable({ providedIn: 'root' })
export class AssistantChatService implements AssistantTasks {
  private readonly builder = inject(AssistantService);
  private readonly storage = inject(StorageService);
  private readonly preferences = inject(PreferenceStore);
  private readonly web = inject(WebFetchService);
  private readonly counters = inject(USAGE_COUNTERS);
  private readonly workflow = inject(WorkflowService);
  private readonly owners = inject(ActiveOwnerService);

  private idCounter = 0;
  private scope: Scope = { owner: null, workflowId: null };
  private pendingScope: Scope | null = null;
  private listGeneration = 0;
  private readonly reads = new Map<string, Promise<ReferenceRead>>();

  private readonly threadsState = signal<ChatThread[]>([]);
  private readonly activeState = signal<ChatThread | null>(null);
  private readonly busyState = signal(false);
  private readonly textState = signal('');
  private readonly stepsState = signal<ChatStep[]>([]);
  private readonly thinkingState = signal('');
  private readonly thinkingStart = signal<number | null>(null);
  private readonly thinkingEnd = signal<number | null>(null);
  private readonly referencesState = signal<PendingReference[]>([]);
  private readonly modeState = signal<ChatMode>(this.preferences.load<ChatMode>('assistantMode', 'ask', isChatMode));
  private readonly reasoningState = signal<boolean>(this.preferences.load<boolean>('assistantReasoning', true, isBoolean));

  readonly threads = this.threadsState.asReadonly();
  readonly activeThread = this.activeState.asReadonly();
  readonly busy = this.busyState.asReadonly();
  readonly streamingText = this.textState.asReadonly();
  readonly steps = this.stepsState.asReadonly();
  readonly thinkingText = this.thinkingState.asReadonly();
  readonly thinkingStartedAt = this.thinkingStart.asReadonly();
  readonly thinkingEndedAt = this.thinkingEnd.asReadonly();
  readonly references = this.referencesState.asReadonly();
  readonly mode = this.modeState.asReadonly();
  readonly reasoningEnabled = this.reasoningState.asReadonly();
  readonly modelOverride = signal<ModelChoice | null>(null);
  readonly resolvedModel = computed(() => this.builder.resolveModel(this.modelOverride() ?? undefined));
  readonly reasoningSupported = computed(() => this.builder.canRequestReasoning(this.resolvedModel()));
  readonly webAvailable = computed(() => this.web.available());

  private readonly liveScope = computed<Scope>(() => ({
    owner: this.owners.storageOwner(),
    workflowId: this.workflow.activeDoc()?.workflowId ?? null,
  }));

  constructor() {
    effect(() => {
      const scope = this.liveScope();
      untracked(() => this.rescope(scope));
    });
  }

  // Turns

  async send(text: string, mode: ChatMode): Promise<void> {
    const trimmed = text.trim();
    if (trimmed === '' || this.busyState()) return;
    this.counters.count(counterName('assistant.invoked', mode));
    await this.runTurn({ label: trimmed, request: trimmed, mode, origin: 'chat', task: false });
  }

  /** A turn with its own system prompt; the user sees the label, the model gets the request. */
  sendTask(task: AssistantTask): void {
    if (this.busyState()) return;
    // A task sent right after a tab opened belongs to that tab's thread list, not the previous one.
    const live = this.liveScope();
    if (!sameScope(live, this.scope)) this.applyScope(live);
    void this.runTurn({
      label: task.label,
      request: task.request,
      mode: task.mode,
      system: task.system,
      origin: task.origin ?? 'chat',
      task: true,
    });
  }

  reRunTurn(turn: ChatTurn): Promise<void> {
    return this.send(turn.text, turn.mode);
  }

  async applyProposal(turn: ChatTurn): Promise<void> {
    const attachment = turn.attachment;
    const thread = this.activeState();
    if (!attachment || attachment.kind !== 'plan-proposal' || this.busyState() || !thread) return;
    this.busyState.set(true);
    try {
      // An export is written by others: its plan may only build, never remove or change anything.
      const refusal = attachment.origin === 'converter' ? importedPlanRefusal(attachment.plan) : null;
      if (refusal) throw new Error(refusal);
      await this.builder.applyPlan(attachment.plan, `Apply plan: ${turn.text.slice(0, 80)}`);
      // A declined confirmation or a stopped playback leaves the plan not applied.
      if (this.builder.status() === 'done') this.updateTurn(turn.id, { attachment: { ...attachment, appliedAt: Date.now() } });
      const notes = turnNotes('', this.builder.lastTurnNonRevertableEffects(), this.builder.lastTurnFailures());
      if (notes !== '') this.appendTurn(this.assistantTurn(notes, turn.mode, turn.modelRef));
    } catch (error) {
      this.appendTurn(this.errorTurn(`Applying the plan failed: ${messageOf(error)}`, turn.mode));
    } finally {
      await this.settle();
    }
  }

  /** Saves a command-palette build as a thread of its own, so it can be continued here. */
  async recordExternalExchange(exchange: { request: string; mode: ChatMode; summary: string; model: ModelChoice }): Promise<ChatThread> {
    const now = Date.now();
    const thread: ChatThread = {
      id: this.nextId('chat'),
      workflowId: this.workflow.activeDoc()?.workflowId ?? null,
      title: threadTitle(exchange.request),
      turns: [
        { id: this.nextId('turn'), role: 'user', text: exchange.request, mode: exchange.mode, at: now },
        {
          id: this.nextId('turn'),
          role: 'assistant',
          text: exchange.summary,
          mode: exchange.mode,
          modelRef: { ...exchange.model },
          status: 'ok',
          at: now,
        },
      ],
      createdAt: now,
      updatedAt: now,
    };
    await this.store(thread);
    await this.refresh();
    return thread;
  }

  cancel(): void {
    this.builder.cancel();
  }

  setMode(mode: ChatMode): void {
    if (!isChatMode(mode)) return;
    this.modeState.set(mode);
    this.preferences.save('assistantMode', mode);
  }

  setReasoning(on: boolean): void {
    this.reasoningState.set(on);
    this.preferences.save('assistantReasoning', on);
  }

  // Threads

  newThread(): void {
    if (this.busyState()) return;
    const now = Date.now();
    this.activeState.set({
      id: this.nextId('chat'),
      workflowId: this.scope.workflowId,
      title: NEW_CHAT,
      turns: [],
      createdAt: now,
      updatedAt: now,
    });
  }

  openThread(thread: ChatThread): void {
    if (this.busyState()) return;
    this.activeState.set(structuredClone(thread));
  }

  async openThreadById(id: string): Promise<void> {
    let row: Record<string, unknown> | undefined;
    try {
      row = await this.storage.getChatThread(id);
    } catch {
      row = undefined;
    }
    if (row && !this.busyState()) this.activeState.set(normalizeThread(row));
  }

  closeThread(): void {
    if (this.busyState()) return;
    this.activeState.set(null);
  }

  async deleteThread(thread: ChatThread): Promise<void> {
    if (this.busyState()) return;
    try {
      await this.storage.removeChatThread(thread.id);
    } catch {
      // The list below shows what the store holds.
    }
    if (this.activeState()?.id === thread.id) this.activeState.set(null);
    await this.refresh();
  }

  async refresh(): Promise<void> {
    const generation = ++this.listGeneration;
    let threads: ChatThread[];
    try {
      threads = (await this.storage.listChatThreads(this.scope.workflowId)).map((row) => normalizeThread(row));
    } catch {
      threads = [];
    }
    if (generation === this.listGeneration) this.threadsState.set(threads);
  }

  // References

  addReference(text: string): string | null {
    const url = normalizeUserUrl(text);
    if (url === null) return NOT_AN_ADDRESS;
    const pending = this.referencesState();
    if (pending.some((r) => r.url === url)) return ALREADY_ATTACHED;
    if (pending.length >= MAX_REFERENCES) return TOO_MANY_REFERENCES;
    if (!this.web.available()) return WEB_UNAVAILABLE;
    this.referencesState.update((list) => [...list, { url, status: 'reading' }]);
    void this.startRead(url);
    return null;
  }

  removeReference(url: string): void {
    this.referencesState.update((list) => list.filter((r) => r.url !== url));
    this.reads.delete(url);
  }

  // Internals

  private nextId(prefix: string): string {
    this.idCounter += 1;
    return `${prefix}-${Date.now().toString(36)}-${this.idCounter}`;
  }

  private rescope(scope: Scope): void {
    if (sameScope(scope, this.scope) && this.pendingScope === null) return;
    if (this.busyState()) {
      this.pendingScope = scope;
      return;
    }
    this.applyScope(scope);
  }

  private applyScope(scope: Scope): void {
    this.scope = scope;
    this.pendingScope = null;
    this.activeState.set(null);
    void this.refresh();
  }

  private startRead(url: string): Promise<ReferenceRead> {
    const read = this.web.read(url, { maxChars: REFERENCE_READ_CHARS }).then(
      (page): ReferenceRead => ({ url, ok: true, page: { url: page.url, title: page.title, text: page.text, truncated: page.truncated } }),
      (error: unknown): ReferenceRead => ({ url, ok: false, error: firstLine(messageOf(error)) }),
    );
    this.reads.set(url, read);
    void read.then((done) => {
      if (this.reads.get(url) !== read) return;
      this.referencesState.update((list) =>
        list.map((r) =>
          r.url !== url
            ? r
            : done.ok
              ? { url, status: 'ready', ...(done.page.title ? { title: done.page.title } : {}) }
              : { url, status: 'failed', error: done.error },
        ),
      );
    });
    return read;
  }

  /** The pending references as the message's page section and the user turn's records. */
  private async takeReferences(): Promise<{ section: string; records: ChatReference[] } | null> {
    const pending = this.referencesState();
    if (pending.length === 0) return null;
    this.referencesState.set([]);
    const reads = await Promise.all(pending.map((r) => this.reads.get(r.url) ?? this.startRead(r.url)));
    for (const r of pending) this.reads.delete(r.url);
    const { pages, failures, records } = budgetReferences(reads);
    return { section: referencedPagesSection(pages, failures), records };
  }

  private clearLive(): void {
    this.textState.set('');
    this.stepsState.set([]);
    this.thinkingState.set('');
    this.thinkingStart.set(null);
    this.thinkingEnd.set(null);
  }

  private async runTurn(plan: TurnPlan): Promise<void> {
    if (!this.activeState()) this.newThread();
    const model = this.resolvedModel();
    this.busyState.set(true);
    this.clearLive();
    const before = this.activeState()?.turns ?? [];
    const userTurn: ChatTurn = { id: this.nextId('turn'), role: 'user', text: plan.label, mode: plan.mode, at: Date.now() };
    this.appendTurn(userTurn);
    if ((this.activeState()?.turns.length ?? 0) <= 1) this.retitle(plan.label);
    try {
      const references = plan.task ? null : await this.takeReferences();
      if (references) this.updateTurn(userTurn.id, { references: references.records });
      const request: TurnRequest = {
        request: plan.request,
        history: plan.task ? [] : chatHistory(before),
        model,
        reasoning: this.reasoningState(),
        ...(plan.system !== undefined ? { system: plan.system } : {}),
        ...(references?.section ? { extraContext: references.section } : {}),
        onStep: (step) => this.stepsState.update((steps) => upsertStep(steps, step)),
        onThinking: (piece) => {
          if (this.thinkingStart() === null) this.thinkingStart.set(Date.now());
          this.thinkingEnd.set(null);
          this.thinkingState.update((t) => t + piece);
        },
        onThinkingEnd: () => this.thinkingEnd.set(Date.now()),
      };
      this.appendTurn(await this.answer(plan, request, model));
    } catch (error) {
      this.appendTurn(this.errorTurn(messageOf(error), plan.mode));
    } finally {
      this.clearLive();
      await this.settle();
    }
  }

  private async answer(plan: TurnPlan, request: TurnRequest, model: ModelChoice): Promise<ChatTurn> {
    const notes = (text: string) =>
      plan.task ? text : turnNotes(text, this.builder.lastTurnNonRevertableEffects(), this.builder.lastTurnFailures());
    switch (plan.mode) {
      case 'ask': {
        const answer = await this.builder.runAskTurn({ ...request, onText: (full) => this.textState.set(full) });
        const cancelled = this.builder.wasCancelled();
        // Stop keeps what the user already saw streaming.
        const text = answer || (cancelled ? this.textState().trim() : '');
        const body = notes(text || (plan.task ? 'No output produced.' : 'No answer produced.'));
        return { ...this.assistantTurn(body, 'ask', model), ...(cancelled ? { status: 'cancelled' as const } : {}) };
      }
      case 'plan': {
        const result = await this.builder.runPlanTurn(request);
        if (this.builder.wasCancelled()) return { ...this.assistantTurn(STOPPED, 'plan', model), status: 'cancelled' };
        const turn = this.assistantTurn(result.summary || 'Here is the plan.', 'plan', model);
        return result.ops.length > 0 ? { ...turn, attachment: { kind: 'plan-proposal', plan: result, origin: plan.origin } } : turn;
      }
      case 'agent': {
        const text = await this.builder.runAgentTurn(request);
        if (this.builder.wasCancelled()) return { ...this.assistantTurn(STOPPED, 'agent', model), status: 'cancelled' };
        return this.assistantTurn(notes(text), 'agent', model);
      }
    }
  }

  private assistantTurn(text: string, mode: ChatMode, model?: { provider: string; model: string }): ChatTurn {
    const now = Date.now();
    const usage = this.builder.lastTurnUsage();
    const steps = settleSteps(this.stepsState(), now);
    const thinking = this.thinkingState().trim();
    const started = this.thinkingStart();
    return {
      id: this.nextId('turn'),
      role: 'assistant',
      text,
      mode,
      ...(model ? { modelRef: { provider: model.provider, model: model.model } } : {}),
      ...(usage && usage.costUsd > 0 ? { usage: { ...usage } } : {}),
      ...(steps.length > 0 ? { steps } : {}),
      ...(thinking !== '' ? { thinking: { text: thinking, durationMs: (this.thinkingEnd() ?? now) - (started ?? now) } } : {}),
      status: 'ok',
      at: now,
    };
  }

  private errorTurn(message: string, mode: ChatMode): ChatTurn {
    return { id: this.nextId('turn'), role: 'assistant', text: '', mode, status: 'error', error: message, at: Date.now() };
  }

  private appendTurn(turn: ChatTurn): void {
    this.activeState.update((t) => (t ? { ...t, turns: [...t.turns, turn], updatedAt: Date.now() } : t));
  }

  private updateTurn(id: string, change: Partial<ChatTurn>): void {
    this.activeState.update((t) => (t ? { ...t, turns: t.turns.map((turn) => (turn.id === id ? { ...turn, ...change } : turn)) } : t));
  }

  private retitle(text: string): void {
    this.activeState.update((t) => (t ? { ...t, title: threadTitle(text) } : t));
  }

  private async store(thread: ChatThread): Promise<void> {
    try {
      await this.storage.saveChatThread(structuredClone(thread) as unknown as ChatThreadRow);
    } catch {
      // A thread that could not be stored still shows until the list is reloaded.
    }
  }

  /** The end of a turn: store the thread, reload the list, then follow a workflow switch that came meanwhile. */
  private async settle(): Promise<void> {
    const thread = this.activeState();
    if (thread) await this.store(thread);
    this.busyState.set(false);
    const pending = this.pendingScope;
    if (pending) {
      // The finished thread stays on screen under the new workflow's list.
      this.scope = pending;
      this.pendingScope = null;
    }
    await this.refresh();
  }
}
