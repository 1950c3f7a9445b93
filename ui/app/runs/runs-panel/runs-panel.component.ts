import { DatePipe, NgTemplateOutlet } from '@angular/common';
import {
  ChangeDetectionStrategy,
  Component,
  DestroyRef,
  ElementRef,
  computed,
  effect,
  inject,
  linkedSignal,
  signal,
  untracked,
  viewChildren,
} from '@angular/core';
import { RunTriage, failureFromTrace } from '../../decisions';
import { CloudDeployService } from '../../cloud';
import type { RunRecord } from '../../engine';
import { ToastService } from '../../frame';
import { renderMarkdown } from '../../shell';
import { WorkflowService } from '../../workflow';
import { RunArtifactService, downloadRunFile } from '../run-artifact.service';
import { RunHistoryService } from '../run-history.service';
import { RunService } from '../run.service';
import { TerminalService } from '../terminal.service';
import { frameTask } from '../frame-task';
import { nameLookup, traceGroups, traceOf, type TraceArtifact, type TraceEntry, type TraceGroup } from '../run-view.logic';
import {
  NO_CLOUD_RUNS,
  dollars,
  durationText,
  historyRows,
  readCloudRunRecord,
  readCloudRuns,
  statusIcon,
  tokensText,
  type CloudRuns,
  type HistoryRow,
} from './runs-panel.logic';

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
  readonly cloud = inject(CloudDeployService);
  private readonly answerBoxes = viewChildren<ElementRef<HTMLTextAreaElement>>('answerBox');

  readonly expanded = signal<ReadonlySet<number>>(new Set());
  readonly collapsedGroups = signal<ReadonlySet<string>>(new Set());
  readonly historyCollapsed = signal(false);
  readonly waitDrafts = signal<ReadonlyMap<string, string>>(new Map());
  readonly selected = signal<RunRecord | null>(null);
  readonly loadingHistory = signal(false);
  readonly copiedId = signal<number | null>(null);
  /** The active workflow's runs on its deployed worker, when a cloud is set up. */
  readonly cloudRuns = signal<CloudRuns>(NO_CLOUD_RUNS);

  /** The live trace as last drawn: a run's events change it far more often than frames are painted. */
  private readonly shownTrace = signal(this.run.trace());
  private readonly drawTrace = frameTask(() => this.shownTrace.set(this.run.trace()));
  readonly groups = linkedSignal<readonly TraceEntry[], TraceGroup[]>({
    source: this.shownTrace,
    computation: (trace, before) => traceGroups(trace, before?.value),
  });
  /** What the triage box asks about: the failure the live trace shows, once the run has failed. */
  readonly failure = computed(() => (this.phase() === 'failed' ? failureFromTrace(this.run.trace()) : null));
  readonly usage = computed(() => {
    const u = this.run.runUsage();
    if (u.inputTokens === 0 && u.outputTokens === 0) return null;
    return { tokens: tokensText(u.inputTokens, u.outputTokens), cost: u.costUsd > 0 ? dollars(u.costUsd, u.estimated) : null };
  });
  readonly rows = computed(() => historyRows(this.history.localRuns(), this.workflows.activeDoc()?.workflowId ?? null, this.cloudRuns()));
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
    // A changed trace waits for the frame; a new run's empty trace is drawn at once.
    effect(() => {
      const trace = this.run.trace();
      const drawn = untracked(this.shownTrace);
      if (trace === drawn) return;
      if (trace.length > 0) return this.drawTrace.request();
      this.drawTrace.cancel();
      this.shownTrace.set(trace);
    });
    inject(DestroyRef).onDestroy(() => this.drawTrace.cancel());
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
    const workflowId = this.workflows.activeDoc()?.workflowId ?? null;
    try {
      const [, cloud] = await Promise.all([this.history.refresh(), this.readCloudRuns(workflowId)]);
      // A slow answer for a workflow the user has left is not shown under another one.
      if ((this.workflows.activeDoc()?.workflowId ?? null) === workflowId) this.cloudRuns.set(cloud);
    } finally {
      this.loadingHistory.set(false);
    }
  }

  /** With the cloud monitor connected, Run starts the deployed workflow and Stop stops it there. */
  startRun(): void {
    if (this.cloud.connected()) void this.cloud.runDeployedActive(this.run.runInput().trim());
    else this.run.start();
  }

  stopRun(): void {
    if (this.cloud.connected()) this.cloud.stopRemote();
    else this.run.stop();
  }

  private async readCloudRuns(workflowId: string | null): Promise<CloudRuns> {
    if (!workflowId || !this.cloud.configured()) return NO_CLOUD_RUNS;
    return readCloudRuns(await this.cloud.listRuns(workflowId));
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
      return;
    } catch {
      // Not kept here: a deployed run keeps its files on the worker.
    }
    const workflowId = this.selected()?.summary.workflowId ?? this.workflows.activeDoc()?.workflowId ?? null;
    const remote =
      workflowId && this.cloud.configured() ? await this.cloud.fetchRunArtifact(workflowId, artifact.runId, artifact.id) : null;
    if (!remote) {
      this.toast.warning('File unavailable', `${artifact.name} is no longer stored for this run.`);
      return;
    }
    const ref = { id: artifact.id, name: artifact.name, mimeType: artifact.mimeType ?? '', sizeBytes: remote.bytes.length };
    downloadRunFile({ ref, bytes: remote.bytes });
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

  async open(row: HistoryRow): Promise<void> {
    if (row.local) {
      this.selected.set((await this.history.getRun(row.id)) ?? null);
      return;
    }
    const workflowId = this.workflows.activeDoc()?.workflowId;
    if (!workflowId) return;
    // The run still going on the worker is watched live; a finished one is read from the cloud.
    if (row.live) {
      await this.cloud.connect(workflowId);
      return;
    }
    this.selected.set(readCloudRunRecord(await this.cloud.fetchRunRecord(workflowId, row.id)));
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
