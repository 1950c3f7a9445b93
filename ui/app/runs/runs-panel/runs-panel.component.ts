import { DatePipe, NgTemplateOutlet } from '@angular/common';
import { ChangeDetectionStrategy, Component, ElementRef, computed, effect, inject, signal, viewChildren } from '@angular/core';
import { RunTriage, failureFromTrace } from '../../decisions';
import { TerminalService, type RunRecord } from '../../engine';
import { ToastService } from '../../frame';
import { renderMarkdown } from '../../shell';
import { WorkflowService } from '../../workflow';
import { RunArtifactService } from '../run-artifact.service';
import { RunHistoryService } from '../run-history.service';
import { RunService } from '../run.service';
import { nameLookup, traceGroups, traceOf, type TraceArtifact, type TraceEntry } from '../run-view.logic';
import { dollars, durationText, historyRows, statusIcon, tokensText } from './runs-panel.logic';

const COPIED_MS = 1500;

/** The runs tab: the run input and buttons, what waits for an answer, the trace and the run history. */
@Component({
  selector: 'app-runs-panel',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [DatePipe, NgTemplateOutlet, RunTriage],
  templateUrl: './runs-panel.component.html',
  styleUrl: './runs-panel.component.css',
})
export class RunsPanel {
  readonly run = inject(RunService);
  readonly phase = inject(TerminalService).phase;
  private readonly history = inject(RunHistoryService);
  private readonly workflows = inject(WorkflowService);
  private readonly files = inject(RunArtifactService);
  private readonly toast = inject(ToastService);
  private readonly answerBoxes = viewChildren<ElementRef<HTMLTextAreaElement>>('answerBox');

  readonly expanded = signal<ReadonlySet<number>>(new Set());
  readonly collapsedGroups = signal<ReadonlySet<string>>(new Set());
  readonly historyCollapsed = signal(false);
  readonly waitDrafts = signal<ReadonlyMap<string, string>>(new Map());
  readonly selected = signal<RunRecord | null>(null);
  readonly loadingHistory = signal(false);
  readonly copiedId = signal<number | null>(null);

  readonly groups = computed(() => traceGroups(this.run.trace()));
  /** What the triage box asks about: the failure the live trace shows, once the run has failed. */
  readonly failure = computed(() => (this.phase() === 'failed' ? failureFromTrace(this.run.trace()) : null));
  readonly usage = computed(() => {
    const u = this.run.runUsage();
    if (u.inputTokens === 0 && u.outputTokens === 0) return null;
    return { tokens: tokensText(u.inputTokens, u.outputTokens), cost: u.costUsd > 0 ? dollars(u.costUsd, u.estimated) : null };
  });
  readonly rows = computed(() => historyRows(this.history.localRuns(), this.workflows.activeDoc()?.workflowId ?? null));
  readonly detail = computed(() => {
    const record = this.selected();
    if (!record) return null;
    const nameOf = nameLookup([record.graph, ...Object.values(record.subWorkflows ?? {}).map((w) => w.graph)]);
    const s = record.summary;
    return {
      record,
      statusIcon: statusIcon(s.status),
      status: s.status,
      startedAt: s.startedAt,
      duration: s.endedAt !== undefined ? durationText(s.endedAt - s.startedAt) : null,
      tokens: tokensText(s.usage.inputTokens, s.usage.outputTokens),
      cost: dollars(s.usage.costUsd, s.usage.estimated === true),
      // Negative ids never collide with the live trace's.
      groups: traceGroups(traceOf(record.events as never, nameOf, (i) => -(i + 1))),
    };
  });
  readonly markdown = renderMarkdown;

  constructor() {
    // The history follows the active document, and shows a run as soon as it is stored.
    effect(() => {
      this.workflows.activeDocId();
      if (this.run.running()) return;
      void this.refresh();
    });
    effect(() => {
      const id = this.run.focusQuestionId();
      if (!id) return;
      const box = this.answerBoxes().find((b) => b.nativeElement.dataset['requestId'] === id);
      box?.nativeElement.focus();
    });
  }

  async refresh(): Promise<void> {
    this.loadingHistory.set(true);
    try {
      await this.history.refresh();
    } finally {
      this.loadingHistory.set(false);
    }
  }

  toggleEntry(entry: TraceEntry): void {
    if (!entry.detail) return;
    this.expanded.update((set) => toggled(set, entry.id));
  }

  toggleGroup(key: string): void {
    this.collapsedGroups.update((set) => toggled(set, key));
  }

  async copyDetail(entry: TraceEntry): Promise<void> {
    await navigator.clipboard?.writeText(entry.detail ?? '').catch(() => undefined);
    this.copiedId.set(entry.id);
    setTimeout(() => this.copiedId.set(null), COPIED_MS);
  }

  async downloadFile(artifact: TraceArtifact): Promise<void> {
    try {
      await this.files.download(artifact.runId, artifact.id);
    } catch {
      this.toast.warning('File unavailable', `${artifact.name} is no longer stored for this run.`);
    }
  }

  setWaitDraft(nodeId: string, text: string): void {
    this.waitDrafts.update((map) => new Map(map).set(nodeId, text));
  }

  deliver(nodeId: string): void {
    const text = (this.waitDrafts().get(nodeId) ?? '').trim();
    this.run.resolveWait(nodeId, text);
    this.waitDrafts.update((map) => {
      const next = new Map(map);
      next.delete(nodeId);
      return next;
    });
  }

  submitAnswer(requestId: string): void {
    const text = (this.run.questionDrafts().get(requestId) ?? '').trim();
    if (text === '') return;
    this.run.resolveQuestion(requestId, text);
  }

  answerKey(event: KeyboardEvent, requestId: string): void {
    if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      this.submitAnswer(requestId);
    }
  }

  async open(id: string): Promise<void> {
    this.selected.set((await this.history.getRun(id)) ?? null);
  }

  async remove(id: string): Promise<void> {
    await this.history.deleteRun(id);
  }

  bringToCanvas(): void {
    const record = this.selected();
    if (!record) return;
    const when = new Date(record.summary.startedAt).toLocaleString();
    this.workflows.openRunSnapshot(record.graph, `${record.summary.workflowName} — run ${when}`, record.subWorkflows);
    this.run.loadHistoricalRun(record);
    this.selected.set(null);
  }

  value(event: Event): string {
    return (event.target as HTMLTextAreaElement).value;
  }
}

function toggled<T>(set: ReadonlySet<T>, item: T): ReadonlySet<T> {
  const next = new Set(set);
  if (next.has(item)) next.delete(item);
  else next.add(item);
  return next;
}
