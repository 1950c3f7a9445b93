import {
  ChangeDetectionStrategy,
  Component,
  DestroyRef,
  ElementRef,
  computed,
  effect,
  inject,
  input,
  signal,
  viewChild,
} from '@angular/core';
import { NgTemplateOutlet } from '@angular/common';
import { FormsModule } from '@angular/forms';
import { CloudAccountService } from '../cloud';
import { DEFAULT_MODELS, MODEL_PROVIDERS, ModelTransportService, type ModelProviderId } from '../models';
import { SettingsService } from '../settings';
import { renderMarkdown } from '../shell';
import { McpOAuthService } from '../tools';
import { WorkflowImportService, WorkflowService } from '../workflow';
import { AssistantChatService } from './assistant-chat.service';
import { AssistantContextService, type ContextDocument } from './assistant-context.service';
import { ChatSteps } from './chat-steps.entry';
import { ChatThought } from './chat-thought.component';
import {
  costLabel,
  modelLabel,
  opensOutside,
  pastedAddress,
  planStepTitle,
  plural,
  referenceName,
  type ChatMode,
  type ChatReference,
  type ChatTurn,
  type PendingReference,
} from './chat.logic';
import type { PlanOp } from './graph-actions.logic';
import { StudioActionRegistry } from './studio-action-registry.service';
import { ThinkingBubble } from './thinking-bubble.component';

const LOCAL_PROVIDERS = new Set(['ollama', 'lmstudio']);

interface ModeOption {
  id: ChatMode;
  icon: string;
  tooltip: string;
}

/** The conversation: turns, the live turn, the context bar, references and the composer with its controls. */
@Component({
  selector: 'app-assistant-chat',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [FormsModule, NgTemplateOutlet, ChatSteps, ChatThought, ThinkingBubble],
  templateUrl: './assistant-chat.component.html',
  styleUrl: './assistant-chat.component.css',
})
export class AssistantChat {
  readonly chat = inject(AssistantChatService);
  readonly context = inject(AssistantContextService);
  private readonly workflow = inject(WorkflowService);
  private readonly importer = inject(WorkflowImportService);
  private readonly links = inject(McpOAuthService);
  private readonly account = inject(CloudAccountService);
  private readonly transport = inject(ModelTransportService);
  private readonly settings = inject(SettingsService);
  private readonly registry = inject(StudioActionRegistry);

  readonly wide = input(false);

  private readonly scroller = viewChild<ElementRef<HTMLElement>>('scroller');
  private readonly composer = viewChild<ElementRef<HTMLTextAreaElement>>('composer');
  private readonly referenceInput = viewChild<ElementRef<HTMLInputElement>>('referenceInput');

  readonly draft = signal('');
  readonly copiedTurnId = signal<string | null>(null);
  readonly referenceOpen = signal(false);
  readonly referenceDraft = signal('');
  readonly referenceError = signal<string | null>(null);
  readonly pastedUrl = signal<string | null>(null);
  readonly openPlanSteps = signal<ReadonlySet<string>>(new Set());
  readonly localModels = signal<Record<string, string[]>>({});
  readonly localLoading = signal(false);
  readonly localRunning = signal<Record<string, boolean>>({});

  readonly modes: readonly ModeOption[] = [
    { id: 'ask', icon: 'ti ti-message-question', tooltip: 'Ask: answers questions about your workflow — never edits' },
    { id: 'plan', icon: 'ti ti-list-check', tooltip: 'Plan: proposes an edit plan you apply explicitly' },
    { id: 'agent', icon: 'ti ti-robot', tooltip: 'Agent: edits the canvas live, step by step' },
  ];

  readonly turns = computed(() => this.chat.activeThread()?.turns ?? []);
  readonly streamingHtml = computed(() => renderMarkdown(this.chat.streamingText()));
  readonly runningStep = computed(() => this.chat.steps().some((s) => s.status === 'running'));
  readonly thinkingOpen = computed(() => this.chat.thinkingText() !== '' && this.chat.thinkingEndedAt() === null);
  readonly showContextHint = computed(() => this.context.extras().length === 0 && this.chat.references().length === 0);
  readonly providers = computed(() => MODEL_PROVIDERS.filter((p) => p.id !== 'zelkor-cloud' || this.account.signedIn()));
  readonly override = this.chat.modelOverride;
  readonly modelSuggestions = computed(() => {
    const provider = this.override()?.provider;
    if (!provider) return [];
    const local = this.localModels()[provider];
    return local && local.length > 0 ? local : [...(DEFAULT_MODELS[provider] ?? [])];
  });
  readonly autoHint = computed(() => {
    const model = this.chat.resolvedModel();
    const label = MODEL_PROVIDERS.find((p) => p.id === model.provider)?.label ?? model.provider;
    return `${label} · ${model.model}`;
  });
  readonly reasoningTooltip = computed(() => {
    if (!this.chat.reasoningSupported())
      return "This model can't be asked to show its reasoning (it will still appear if the model shares it)";
    return this.chat.reasoningEnabled()
      ? 'Showing the model’s reasoning - click to turn off'
      : 'Show the model’s reasoning (uses a few more tokens)';
  });

  private readonly htmlCache = new Map<string, { text: string; html: string }>();
  private copyTimer: ReturnType<typeof setTimeout> | null = null;

  constructor() {
    // Follow the newest content.
    effect(() => {
      this.chat.activeThread();
      this.chat.streamingText();
      this.chat.steps();
      this.chat.thinkingText();
      requestAnimationFrame(() => {
        // The dialog scrolls the turns, the side panel its whole pane. The composer is sticky, so bringing it into
        // view would move nothing: the pane itself goes to its end.
        const turns = this.scroller()?.nativeElement;
        const pane = turns && turns.scrollHeight > turns.clientHeight ? turns : scrollingAncestor(turns);
        if (pane) pane.scrollTop = pane.scrollHeight;
      });
    });
    inject(DestroyRef).onDestroy(() => {
      if (this.copyTimer) clearTimeout(this.copyTimer);
    });
  }

  // Rendering helpers

  html(key: string, text: string): string {
    const cached = this.htmlCache.get(key);
    if (cached && cached.text === text) return cached.html;
    const html = renderMarkdown(text);
    this.htmlCache.set(key, { text, html });
    return html;
  }

  cost(turn: ChatTurn): string {
    return costLabel(turn.usage);
  }

  model(turn: ChatTurn): string {
    return modelLabel(turn.modelRef);
  }

  referenceName(ref: { url: string; title?: string }): string {
    return referenceName(ref);
  }

  referenceTooltip(ref: ChatReference): string {
    if (ref.status === 'failed') return `${ref.url}\nCould not be read: ${ref.error ?? ''}`;
    const chars = ref.chars !== undefined ? `\n${ref.chars.toLocaleString('en-US')} characters${ref.truncated ? ' (truncated)' : ''}` : '';
    return `${ref.title ? `${ref.title}\n` : ''}${ref.url}${chars}\nClick to open`;
  }

  pendingTooltip(ref: PendingReference): string {
    if (ref.status === 'failed') return `${ref.url}\nCould not be read: ${ref.error ?? ''}`;
    return ref.status === 'reading' ? `${ref.url}\nReading…` : `${ref.title ? `${ref.title}\n` : ''}${ref.url}`;
  }

  contextTooltip(item: ContextDocument): string {
    const head = `${item.name} - ${plural(item.nodes, 'node')}, ${plural(item.connections, 'connection')}`;
    return item.active
      ? `${head}\nThe workflow you are looking at is always in context.`
      : `${head}\nAdded from the document tab menu. Click to open it.`;
  }

  planHeader(turn: ChatTurn): string {
    return `Proposed changes · ${plural(turn.attachment?.plan.ops.length ?? 0, 'step')}`;
  }

  stepTitle(op: PlanOp): string {
    return planStepTitle(op, (id, args) => (this.registry.byId(id) ? this.registry.describe(id, args) : null));
  }

  stepDetail(op: PlanOp): string | null {
    return typeof op.detail === 'string' && op.detail.trim() !== '' ? op.detail : null;
  }

  stepKey(turn: ChatTurn, index: number): string {
    return `${turn.id}:${index}`;
  }

  anyPlanStepOpen(turn: ChatTurn): boolean {
    const open = this.openPlanSteps();
    return (turn.attachment?.plan.ops ?? []).some((_, i) => open.has(this.stepKey(turn, i)));
  }

  togglePlanStep(turn: ChatTurn, index: number): void {
    const key = this.stepKey(turn, index);
    this.openPlanSteps.update((set) => {
      const next = new Set(set);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });
  }

  toggleAllPlanSteps(turn: ChatTurn): void {
    const ops = turn.attachment?.plan.ops ?? [];
    const close = this.anyPlanStepOpen(turn);
    this.openPlanSteps.update((set) => {
      const next = new Set(set);
      ops.forEach((op, i) => {
        const key = this.stepKey(turn, i);
        if (close) next.delete(key);
        else if (this.stepDetail(op)) next.add(key);
      });
      return next;
    });
  }

  // Actions

  async copy(turn: ChatTurn, text: string): Promise<void> {
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      return;
    }
    this.copiedTurnId.set(turn.id);
    if (this.copyTimer) clearTimeout(this.copyTimer);
    this.copyTimer = setTimeout(() => this.copiedTurnId.set(null), 1600);
  }

  openReference(url: string): void {
    void this.links.openExternal(url);
  }

  /** Links inside rendered answers open in the system browser, never inside the app. */
  onMarkdownClick(event: MouseEvent): void {
    const anchor = (event.target as Element | null)?.closest?.('a[href]');
    if (!anchor) return;
    event.preventDefault();
    const href = anchor.getAttribute('href') ?? '';
    if (opensOutside(href)) void this.links.openExternal(href);
  }

  activateContext(item: ContextDocument): void {
    if (!item.active) this.workflow.activateDocument(item.docId);
  }

  setMode(mode: ChatMode): void {
    if (this.chat.busy()) return;
    this.chat.setMode(mode);
  }

  toggleReasoning(): void {
    this.chat.setReasoning(!this.chat.reasoningEnabled());
  }

  toggleReferenceForm(): void {
    this.referenceOpen.update((open) => !open);
    this.referenceError.set(null);
    if (this.referenceOpen()) requestAnimationFrame(() => this.referenceInput()?.nativeElement.focus());
  }

  closeReferenceForm(): void {
    this.referenceOpen.set(false);
    this.referenceError.set(null);
    this.referenceDraft.set('');
  }

  submitReference(): void {
    const error = this.chat.addReference(this.referenceDraft());
    if (error) {
      this.referenceError.set(error);
      return;
    }
    this.closeReferenceForm();
    this.focusComposer();
  }

  onPaste(event: ClipboardEvent): void {
    const url = pastedAddress(event.clipboardData?.getData('text') ?? '');
    if (!url || !this.chat.webAvailable() || this.chat.references().some((r) => r.url === url)) return;
    this.pastedUrl.set(url);
  }

  pastedHost(): string {
    const url = this.pastedUrl();
    if (!url) return '';
    try {
      return new URL(url).host;
    } catch {
      return url;
    }
  }

  attachPasted(): void {
    const url = this.pastedUrl();
    this.pastedUrl.set(null);
    if (!url) return;
    const error = this.chat.addReference(url);
    if (error) {
      this.referenceOpen.set(true);
      this.referenceDraft.set(url);
      this.referenceError.set(error);
    }
  }

  onComposerKeydown(event: KeyboardEvent): void {
    if (event.key === 'Enter' && !event.shiftKey && !event.isComposing) {
      event.preventDefault();
      this.submit();
    }
  }

  submit(): void {
    const text = this.draft();
    if (text.trim() === '' || this.chat.busy()) return;
    this.draft.set('');
    this.pastedUrl.set(null);
    this.closeReferenceForm();
    // Another tool's export is converted, not chatted about.
    const summary = this.importer.detect(text);
    if (summary) this.importer.convert(summary);
    else void this.chat.send(text, this.chat.mode());
    this.focusComposer();
  }

  selectProvider(id: string): void {
    if (id === '') {
      this.chat.modelOverride.set(null);
      return;
    }
    const provider = id as ModelProviderId;
    this.chat.modelOverride.set({ provider, model: DEFAULT_MODELS[provider]?.[0] ?? '' });
    if (LOCAL_PROVIDERS.has(provider)) void this.loadLocalModels(provider);
  }

  setModelId(model: string): void {
    const current = this.chat.modelOverride();
    if (current) this.chat.modelOverride.set({ provider: current.provider, model: model.trim() });
  }

  private async loadLocalModels(provider: ModelProviderId): Promise<void> {
    this.localLoading.set(true);
    try {
      const list =
        provider === 'ollama'
          ? await this.transport.listOllamaModels(this.settings.ollamaBaseUrl())
          : await this.transport.listLmstudioModels(this.settings.lmstudioBaseUrl());
      this.localModels.update((all) => ({ ...all, [provider]: list.models }));
      this.localRunning.update((all) => ({ ...all, [provider]: list.running }));
    } catch {
      // The defaults stay as suggestions.
      this.localModels.update((all) => ({ ...all, [provider]: [] }));
      this.localRunning.update((all) => ({ ...all, [provider]: false }));
    } finally {
      this.localLoading.set(false);
    }
  }

  private focusComposer(): void {
    requestAnimationFrame(() => this.composer()?.nativeElement.focus());
  }
}

/** The nearest element above `start` that scrolls its overflowing content (the side panel's pane). */
function scrollingAncestor(start: HTMLElement | undefined): HTMLElement | null {
  for (let el = start?.parentElement ?? null; el; el = el.parentElement) {
    const overflow = getComputedStyle(el).overflowY;
    if ((overflow === 'auto' || overflow === 'scroll') && el.scrollHeight > el.clientHeight) return el;
  }
  return null;
}
