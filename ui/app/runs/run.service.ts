import { Injectable, InjectionToken, Injector, computed, inject, signal } from '@angular/core';
import { AgentStreamService, type CanvasRunView } from '../canvas';
import { CapabilityService, checkPortability, hostTargetProfile, type DeployedRunController, type RemoteSenders } from '../cloud';
import { ConnectionStore, DataFetchService } from '../connections';
import { routeSelection, type DecisionEventInfo, type RouterEdgeLabel } from '../decisions';
import { createRunRedactor, startWorkflowRun, type RunEvent, type RunHandle, type RunRecord, type RunRedactor } from '../engine';
import { PanelLayoutService, ToastService } from '../frame';
import type { ModelUsage } from '../models';
import { SettingsService } from '../settings';
import { TelemetryService } from '../settings/telemetry';
import { DesktopBridgeService } from '../shell';
import { WorkflowService, portIdOf, resolveVariables, type EmbeddedWorkflow, type WorkflowGraph, type WorkflowSettings } from '../workflow';
import { RunFacilities } from './run-facilities.service';
import { notificationTrigger, sendWorkflowNotification } from './run-notifications';
import {
  FOR_EACH_MAX_EXECUTIONS,
  StreamLineBuffer,
  SUB_WORKFLOW_DEPTH,
  TRACE_LIMIT,
  blockedDetail,
  consoleLine,
  containsForEach,
  cut,
  nameLookup,
  runIdFor,
  traceFields,
  traceOf,
  waitTimeoutMessage,
  type NameOf,
  type TraceEntry,
} from './run-view.logic';
import { TerminalService, type RunPhase } from './terminal.service';

export interface PendingApproval {
  requestId: string;
  nodeId: string;
  nodeName: string;
  message: string;
  payload: string;
  resolve: (approved: boolean) => void;
  runId: string;
  since: number;
}

export interface PendingWait {
  nodeId: string;
  nodeName: string;
  correlationKey: string;
  message: string;
  payload: string;
  resolve: (eventPayload: string) => void;
  runId: string;
  since: number;
}

export interface PendingQuestion {
  requestId: string;
  nodeId: string;
  nodeName: string;
  question: string;
  payload: string;
  resolve: (response: string) => void;
  runId: string;
  since: number;
}

export interface RunUsageView {
  inputTokens: number;
  outputTokens: number;
  costUsd: number;
  zelkorCloudCostUsd: number;
  estimated: boolean;
  zelkorCloud: boolean;
}

/** What a finished local run reports to the notification feed. */
export interface LocalRunOutcome {
  runId: string;
  status: 'completed' | 'failed' | 'stopped';
  source: 'manual';
  workflowId: string | null;
  workflowName: string;
  endedAt: number;
  error?: string;
  code?: string;
}

/** The notification feed's side of a finished run; it adds nothing until the feed provides it. */
export const RUN_OUTCOME_FEED = new InjectionToken<(outcome: LocalRunOutcome) => void>('RunOutcomeFeed', {
  providedIn: 'root',
  factory: () => () => undefined,
});

export type NodeRunState = 'queued' | 'thinking' | 'done' | 'error' | 'waiting-approval' | 'waiting-event' | 'waiting-input' | 'idle';

const RUNNING_PHASES: ReadonlySet<RunPhase> = new Set([
  'starting',
  'running',
  'paused',
  'waiting-approval',
  'waiting-event',
  'waiting-input',
]);
const EDGE_PULSE_MS = 1400;
const EMPTY_USAGE: RunUsageView = {
  inputTokens: 0,
  outputTokens: 0,
  costUsd: 0,
  zelkorCloudCostUsd: 0,
  estimated: false,
  zelkorCloud: false,
};

/** The tool link that joins an agent and one of its tool nodes, in either direction. */
function toolLinkBetween(graph: WorkflowGraph, agentId: string, toolNodeId: string): string | null {
  const portsOf = (id: string) => new Set(graph.nodes.find((n) => n.id === id)?.ports.map((p) => p.id) ?? []);
  const agent = portsOf(agentId);
  const tool = portsOf(toolNodeId);
  const link = graph.connections.find((c) => {
    if (c.kind !== 'tool-link') return false;
    const ends = [portIdOf(c.outputId), portIdOf(c.inputId)];
    return ends.some((e) => agent.has(e)) && ends.some((e) => tool.has(e));
  });
  return link?.id ?? null;
}

interface ActiveRun {
  runId: string;
  workflowId: string | null;
  workflowName: string;
  handle: RunHandle | null;
  nameOf: NameOf;
  graph: WorkflowGraph;
  /** Masks the secret values the run has met, for everything the user can see and copy. */
  liveMask: RunRedactor;
}

/**
 * The editor's side of a local run: refuses runs that cannot work, wires the engine to the studio's
 * facilities, turns the event stream into canvas state, trace and console lines, and holds what waits for
 * the user. One run at a time.
 */
@Injectable({ providedIn: 'root' })
export class RunService implements CanvasRunView, DeployedRunController {
  readonly available = true;
  private readonly terminal = inject(TerminalService);
  private readonly workflows = inject(WorkflowService);
  // Taken on the first run, so registering the run buttons builds none of the run facilities.
  private readonly injector = inject(Injector);
  private get facilities(): RunFacilities {
    return this.injector.get(RunFacilities);
  }
  private readonly toast = inject(ToastService);
  private readonly panels = inject(PanelLayoutService);
  private readonly agentStream = inject(AgentStreamService);
  private readonly capability = inject(CapabilityService);
  private readonly settings = inject(SettingsService);
  private readonly telemetry = inject(TelemetryService);
  private readonly desktop = inject(DesktopBridgeService);
  private readonly outcomeFeed = inject(RUN_OUTCOME_FEED);

  readonly running = computed(() => RUNNING_PHASES.has(this.terminal.phase()));
  readonly paused = computed(() => this.terminal.phase() === 'paused');
  readonly canReset = computed(() => ['completed', 'failed', 'stopped'].includes(this.terminal.phase()));

  private readonly nodeStateMap = signal<ReadonlyMap<string, NodeRunState>>(new Map());
  private readonly edgeSet = signal<ReadonlySet<string>>(new Set());
  private readonly labelMap = signal<ReadonlyMap<string, RouterEdgeLabel>>(new Map());
  private readonly breakpointSet = signal<ReadonlySet<string>>(new Set());
  private readonly traceList = signal<readonly TraceEntry[]>([]);
  private readonly approvals = signal<readonly PendingApproval[]>([]);
  private readonly waits = signal<readonly PendingWait[]>([]);
  private readonly questions = signal<readonly PendingQuestion[]>([]);
  private readonly drafts = signal<ReadonlyMap<string, string>>(new Map());
  private readonly thinking = signal<ReadonlyMap<string, { text: string; streaming: boolean }>>(new Map());
  private readonly usage = signal<RunUsageView>(EMPTY_USAGE);
  private readonly streamed = signal(0);
  private readonly viewing = signal<string | null>(null);

  readonly nodeStates = this.nodeStateMap.asReadonly();
  readonly activeEdges = this.edgeSet.asReadonly();
  readonly edgeLabels = this.labelMap.asReadonly();
  readonly breakpoints = this.breakpointSet.asReadonly();
  readonly trace = this.traceList.asReadonly();
  readonly pendingApprovals = this.approvals.asReadonly();
  readonly pendingWaits = this.waits.asReadonly();
  readonly pendingQuestions = this.questions.asReadonly();
  readonly questionDrafts = this.drafts.asReadonly();
  readonly nodeThinking = this.thinking.asReadonly();
  readonly runUsage = this.usage.asReadonly();
  readonly streamedChars = this.streamed.asReadonly();
  readonly viewingHistoricalRunId = this.viewing.asReadonly();
  readonly focusQuestionId = signal<string | null>(null);
  readonly focusRunId = signal<string | null>(null);
  readonly runInput = signal('');

  /** Set by the root: starts the active workflow's deployed run when this library runs only in the cloud. */
  deployedRunLauncher: ((input: string) => Promise<void> | void) | null = null;
  /** Set by the cloud monitor to answer a workflow running remotely. */
  remoteApprovalSender: ((runId: string, requestId: string, approved: boolean) => Promise<void> | void) | null = null;
  remoteEventSender: ((runId: string, nodeId: string, correlationKey: string, payload: string) => Promise<void> | void) | null = null;
  remoteQuestionSender: ((runId: string, requestId: string, response: string) => Promise<void> | void) | null = null;

  /** The cloud monitor installs its answers for the deployed run's gates while open, and removes them with null. */
  setRemoteSenders(senders: RemoteSenders | null): void {
    this.remoteApprovalSender = senders ? (_runId, requestId, approved) => senders.remoteApprovalSender(requestId, approved) : null;
    this.remoteEventSender = senders ? (_runId, _nodeId, key, payload) => senders.remoteEventSender(key, payload) : null;
    this.remoteQuestionSender = senders ? (_runId, requestId, response) => senders.remoteQuestionSender(requestId, response) : null;
  }

  private active: ActiveRun | null = null;
  private runCounter = 0;
  private traceId = 0;
  private readonly lines = new StreamLineBuffer();
  private readonly pulseTimers = new Map<string, ReturnType<typeof setTimeout>>();
  private readonly waitTimers = new Map<string, ReturnType<typeof setTimeout>>();
  private readonly questionToasts = new Map<string, number>();
  /** The names of the run last applied, also for remote runs and past runs. */
  private nameOf: ReturnType<typeof nameLookup> = nameLookup([]);
  private viewGraph: WorkflowGraph = { nodes: [], connections: [] };

  start(): void {
    if (this.running()) return;
    if (this.capability.cloudLibraryOnly() && this.deployedRunLauncher) {
      void this.deployedRunLauncher(this.runInput().trim());
      return;
    }
    const spec = this.workflows.exportActiveSpec();
    const graph = spec?.graph ?? this.workflows.graph();
    if (graph.nodes.length === 0) {
      this.toast.warning('Nothing to run', 'Drop some agents onto the canvas first.');
      return;
    }
    if (!graph.nodes.some((node) => node.category === 'trigger')) {
      this.toast.warning('No trigger', 'Add a Manual trigger so the run knows where to start.');
      return;
    }
    this.terminal.setPhase('starting');
    const profile = hostTargetProfile(this.desktop.isDesktop);
    const settings = spec?.settings ?? this.workflows.activeDoc()?.settings;
    const subWorkflows = spec?.subWorkflows ?? {};
    void this.injector
      .get(ConnectionStore)
      .list()
      .catch(() => [])
      .then((stored) => {
        const { findings } = checkPortability({ graph, subWorkflows, settings }, profile, stored);
        const errors = findings.filter((finding) => finding.severity === 'error');
        if (errors.length > 0) {
          this.terminal.setPhase('idle');
          this.terminal.open('problems');
          for (const finding of findings)
            this.terminal.append('problems', finding.severity === 'error' ? 'error' : 'warning', finding.message);
          this.toast.error('Run blocked', blockedDetail(errors.length, profile.label));
          return;
        }
        this.launch(graph, subWorkflows, settings, profile);
      });
  }

  private launch(
    sourceGraph: WorkflowGraph,
    sourceSubs: Record<string, EmbeddedWorkflow>,
    settings: WorkflowSettings | undefined,
    profile: ReturnType<typeof hostTargetProfile>,
  ): void {
    this.clearRunState();
    this.viewing.set(null);
    this.runCounter += 1;
    const runId = runIdFor(Date.now(), this.runCounter);
    const graph = structuredClone(sourceGraph);
    const subWorkflows = structuredClone(sourceSubs);
    const doc = this.workflows.activeDoc();
    const workflowId = doc?.workflowId ?? null;
    const workflowName = doc?.name?.trim() || 'Untitled Workflow';
    const retention = settings?.retention;
    const stored = this.facilities.redactor(retention);
    const liveMask = createRunRedactor();
    // Secrets the steps meet are masked both in what is stored and in what the user sees live.
    const redact: RunRedactor = Object.assign((text: string) => stored(text), {
      addLiterals: (values: readonly unknown[]) => {
        stored.addLiterals(values);
        liveMask.addLiterals(values);
      },
      scrub: (value: unknown) => stored.scrub(value),
      event: (event: RunEvent) => stored.event(event),
      ruleErrors: stored.ruleErrors,
    });
    for (const problem of stored.ruleErrors) this.terminal.append('problems', 'warning', problem);
    const warnings = this.facilities.history.beginRun({ runId, workflowId, workflowName, graph, subWorkflows, retention });
    for (const warning of warnings) this.terminal.append('problems', 'warning', warning);
    this.nameOf = nameLookup([graph, ...Object.values(subWorkflows).map((w) => w.graph)]);
    this.viewGraph = graph;
    const run: ActiveRun = { runId, workflowId, workflowName, handle: null, nameOf: this.nameOf, graph, liveMask };
    this.active = run;
    const notifications = settings?.notifications;
    const resolver = this.injector.get(ConnectionStore).forWorkflow(workflowId ?? '');
    const dataFetch = this.injector.get(DataFetchService);
    const notify = (event: RunEvent) => {
      if (!notificationTrigger(event)) return;
      void sendWorkflowNotification(event, notifications, run, {
        resolve: (id) => resolver.resolve(id),
        send: dataFetch.fetch,
        redactor: stored,
        warn: (text) => this.terminal.append('problems', 'warning', text),
      });
    };
    const timeout = settings?.timeoutMinutes ?? 0;
    const handle = startWorkflowRun({
      ...this.facilities.for(workflowId ?? ''),
      capabilities: { ...profile },
      runId,
      graph,
      input: this.runInput().trim(),
      workflowId: workflowId ?? '',
      subWorkflows,
      variables: resolveVariables(settings),
      redact,
      maxSubWorkflowDepth: SUB_WORKFLOW_DEPTH,
      ...(containsForEach(graph, subWorkflows) ? { maxExecutions: FOR_EACH_MAX_EXECUTIONS } : {}),
      ...(timeout > 0 ? { runTimeoutMs: timeout * 60000 } : {}),
      emit: (event) => {
        const saved = this.facilities.history.record(stored.event(event));
        // The history lists the run with its final status once that is stored.
        if (event.type === 'run-completed' || event.type === 'run-failed' || event.type === 'run-stopped') {
          void saved.then(() => this.facilities.history.refresh());
        }
        if (this.active === run) this.apply(liveMask.event(event));
        notify(event);
      },
      requestApproval: (nodeId, message, payload, requestId) =>
        new Promise<boolean>((resolve) => {
          const entry = { requestId, nodeId, nodeName: this.nameOf(nodeId), message, payload, resolve, runId, since: Date.now() };
          this.approvals.update((list) => [...list, entry]);
        }),
      requestInput: (nodeId, question, payload, requestId) =>
        new Promise<string>((resolve) => {
          const entry = { requestId, nodeId, nodeName: this.nameOf(nodeId), question, payload, resolve, runId, since: Date.now() };
          this.questions.update((list) => [...list, entry]);
          this.announceQuestion(entry);
        }),
      waitForEvent: (nodeId, correlationKey, message, payload, timeoutMs) =>
        new Promise<string>((resolve, reject) => {
          const entry = { nodeId, nodeName: this.nameOf(nodeId), correlationKey, message, payload, resolve, runId, since: Date.now() };
          this.waits.update((list) => [...list, entry]);
          if (timeoutMs !== undefined && timeoutMs > 0) {
            this.waitTimers.set(
              nodeId,
              setTimeout(() => {
                this.waitTimers.delete(nodeId);
                this.waits.update((list) => list.filter((w) => w !== entry));
                reject(new Error(waitTimeoutMessage(correlationKey)));
              }, timeoutMs),
            );
          }
        }),
    });
    run.handle = handle;
    for (const id of this.breakpointSet()) handle.gate.breakpoints.add(id);
    void handle.done.finally(() => {
      if (run.handle === handle) run.handle = null;
    });
  }

  stop(): void {
    this.active?.handle?.gate.stop();
    this.releasePending();
  }

  pauseOrResume(): void {
    const gate = this.active?.handle?.gate;
    if (!gate) return;
    if (gate.paused) gate.resume();
    else gate.pause();
  }

  step(): void {
    this.active?.handle?.gate.step();
  }

  reset(): void {
    if (!this.canReset()) return;
    this.clearRunState();
    this.viewing.set(null);
    this.terminal.setPhase('idle');
  }

  toggleBreakpoint(nodeId: string): void {
    const next = new Set(this.breakpointSet());
    if (next.has(nodeId)) next.delete(nodeId);
    else next.add(nodeId);
    this.breakpointSet.set(next);
    const gate = this.active?.handle?.gate;
    if (gate) {
      if (next.has(nodeId)) gate.breakpoints.add(nodeId);
      else gate.breakpoints.delete(nodeId);
    }
  }

  resolveApproval(requestId: string, approved: boolean): void {
    const entry = this.approvals().find((a) => a.requestId === requestId);
    if (!entry) return;
    this.approvals.update((list) => list.filter((a) => a !== entry));
    entry.resolve(approved);
  }

  resolveWait(nodeId: string, eventPayload: string): void {
    const entry = this.waits().find((w) => w.nodeId === nodeId);
    if (!entry) return;
    this.clearWaitTimer(nodeId);
    this.waits.update((list) => list.filter((w) => w !== entry));
    entry.resolve(eventPayload);
  }

  resolveQuestion(requestId: string, response: string): void {
    const entry = this.questions().find((q) => q.requestId === requestId);
    if (!entry) return;
    this.questions.update((list) => list.filter((q) => q !== entry));
    this.clearQuestionDraft(requestId);
    this.dismissQuestionToast(requestId);
    entry.resolve(response);
  }

  setQuestionDraft(requestId: string, text: string): void {
    this.drafts.update((map) => new Map(map).set(requestId, text));
  }

  clearQuestionDraft(requestId: string): void {
    if (!this.drafts().has(requestId)) return;
    this.drafts.update((map) => {
      const next = new Map(map);
      next.delete(requestId);
      return next;
    });
  }

  clearThinking(nodeId: string): void {
    if (!this.thinking().has(nodeId)) return;
    this.thinking.update((map) => {
      const next = new Map(map);
      next.delete(nodeId);
      return next;
    });
  }

  /** Whether the user is looking at this workflow's runs: the runs tab shown, active and open, on that workflow. */
  isWatchingRunsPanelFor(workflowId: string | null): boolean {
    const tab = this.panels.tabs().find((t) => t.id === 'runs');
    if (!tab || !tab.visible) return false;
    const side = tab.side;
    const activeTab = side === 'left' ? this.panels.activeLeft() : this.panels.activeRight();
    const collapsed = side === 'left' ? this.panels.collapsedLeft() : this.panels.collapsedRight();
    return activeTab === 'runs' && !collapsed && (this.workflows.activeDoc()?.workflowId ?? null) === workflowId;
  }

  /** Shows a stored run on the canvas: node states, router labels and thinking rebuilt from its events. */
  loadHistoricalRun(record: RunRecord): void {
    if (this.running()) return;
    this.clearRunState();
    this.nameOf = nameLookup([record.graph, ...Object.values(record.subWorkflows ?? {}).map((w) => w.graph)]);
    this.viewGraph = record.graph;
    const states = new Map<string, NodeRunState>();
    const labels = new Map<string, RouterEdgeLabel>();
    const thinking = new Map<string, { text: string; streaming: boolean }>();
    const events = record.events as unknown as RunEvent[];
    for (const event of events) {
      if (event.scope?.length || !event.nodeId) continue;
      if (event.type === 'node-started') states.set(event.nodeId, 'thinking');
      else if (event.type === 'node-completed') states.set(event.nodeId, 'done');
      else if (event.type === 'node-failed') states.set(event.nodeId, 'error');
      else if (event.type === 'decision') {
        for (const [id, label] of Object.entries(routeSelection(record.graph, event as unknown as DecisionEventInfo)))
          labels.set(id, label);
      } else if ((event.type as string) === 'node-thinking-text') {
        thinking.set(event.nodeId, { text: String(event['text'] ?? ''), streaming: false });
      }
    }
    this.nodeStateMap.set(states);
    this.labelMap.set(labels);
    this.thinking.set(thinking);
    this.traceList.set(traceOf(events, this.nameOf, (i) => i + 1).slice(-TRACE_LIMIT));
    this.runInput.set(record.summary.input ?? '');
    const used = record.summary.usage;
    this.usage.set({
      ...EMPTY_USAGE,
      inputTokens: used.inputTokens,
      outputTokens: used.outputTokens,
      costUsd: used.costUsd,
      zelkorCloudCostUsd: used.zelkorCloudCostUsd ?? 0,
      estimated: used.estimated === true,
    });
    const status = record.summary.status;
    this.terminal.setPhase(status === 'running' ? 'idle' : status === 'skipped' ? 'stopped' : status);
    this.viewing.set(record.summary.id);
  }

  stopViewingHistoricalRun(): void {
    if (this.viewing() === null) return;
    this.viewing.set(null);
    this.clearRunState();
    this.terminal.setPhase('idle');
  }

  /** Turns one event into canvas state, trace and console lines; also fed with the events of remote runs. */
  apply(event: RunEvent): void {
    const top = !event.scope?.length;
    const nodeId = event.nodeId;
    this.nameOf.remember(event);
    if (event.type !== 'node-token' && event.type !== 'node-thinking') this.addTrace(event);
    const line = consoleLine(event, this.nameOf);
    switch (event.type) {
      case 'run-started':
        this.telemetry.count('run.started');
        this.terminal.setPhase('running');
        if (this.settings.autoOpenConsoleOnRun()) this.terminal.open('run');
        this.thinking.set(new Map());
        this.usage.set(EMPTY_USAGE);
        break;
      case 'node-started':
        if (top && nodeId) {
          this.setState(nodeId, 'thinking');
          this.agentStream.markEditing(nodeId);
        }
        break;
      case 'node-token':
        if (top && nodeId) {
          const token = String(event['token'] ?? '');
          this.streamed.update((n) => n + token.length);
          for (const text of this.lines.push(nodeId, token)) this.terminal.append('agents', 'info', `${this.nameOf(nodeId)}: ${text}`);
        }
        break;
      case 'node-thinking':
        if (top && nodeId) {
          const token = String(event['token'] ?? '');
          this.thinking.update((map) => new Map(map).set(nodeId, { text: (map.get(nodeId)?.text ?? '') + token, streaming: true }));
        }
        break;
      case 'node-usage':
        this.addUsage(event);
        break;
      case 'node-completed':
      case 'node-failed':
        if (top && nodeId) {
          this.flushNode(nodeId);
          this.setState(nodeId, event.type === 'node-completed' ? 'done' : 'error');
          this.agentStream.clearEditing(nodeId);
        }
        break;
      case 'decision':
        if (top) {
          const labels = routeSelection(this.viewGraph, event as unknown as DecisionEventInfo);
          if (Object.keys(labels).length > 0) this.labelMap.update((map) => new Map([...map, ...Object.entries(labels)]));
        }
        break;
      case 'handoff':
        if (top) {
          this.pulse(String(event['connectionId'] ?? ''));
          this.setState(String(event['toNodeId'] ?? ''), 'queued');
        }
        break;
      case 'tool-call':
        if (top && nodeId) {
          const toolNodeId = String(event['toolNodeId'] ?? '');
          const link = toolLinkBetween(this.viewGraph, nodeId, toolNodeId);
          if (link) this.pulse(link);
          if (toolNodeId) this.setState(toolNodeId, 'thinking');
        }
        break;
      case 'tool-result':
        if (top) {
          const toolNodeId = String(event['toolNodeId'] ?? '');
          if (toolNodeId) this.setState(toolNodeId, event['isError'] === true ? 'error' : 'done');
        }
        break;
      case 'approval-required':
        this.terminal.setPhase('waiting-approval');
        if (top && nodeId) this.setState(nodeId, 'waiting-approval');
        if (this.isRemote(event)) this.addRemoteApproval(event);
        break;
      case 'approval-resolved':
        if (top && nodeId) this.setState(nodeId, event['approved'] === true ? 'done' : 'idle');
        this.approvals.update((list) => list.filter((a) => a.requestId !== event['requestId']));
        this.settleWaitingPhase();
        break;
      case 'wait-started':
        this.terminal.setPhase('waiting-event');
        if (top && nodeId) this.setState(nodeId, 'waiting-event');
        if (this.isRemote(event)) this.addRemoteWait(event);
        break;
      case 'wait-resolved':
        this.terminal.setPhase('running');
        if (top && nodeId) this.setState(nodeId, 'done');
        if (nodeId) {
          this.clearWaitTimer(nodeId);
          this.waits.update((list) => list.filter((w) => w.nodeId !== nodeId));
        }
        break;
      case 'ask-required':
        this.terminal.setPhase('waiting-input');
        if (top && nodeId) this.setState(nodeId, 'waiting-input');
        if (this.isRemote(event)) this.addRemoteQuestion(event);
        break;
      case 'ask-resolved': {
        if (top && nodeId) this.setState(nodeId, 'done');
        const requestId = String(event['requestId'] ?? '');
        this.questions.update((list) => list.filter((q) => q.requestId !== requestId));
        this.dismissQuestionToast(requestId);
        this.settleWaitingPhase();
        break;
      }
      case 'subworkflow-started':
      case 'subworkflow-completed':
      case 'subworkflow-failed':
        if (top && nodeId)
          this.setState(
            nodeId,
            event.type === 'subworkflow-started' ? 'thinking' : event.type === 'subworkflow-completed' ? 'done' : 'error',
          );
        break;
      case 'run-paused':
        this.terminal.setPhase('paused');
        break;
      case 'run-resumed':
        this.terminal.setPhase('running');
        break;
      case 'run-completed':
        this.telemetry.count('run.completed');
        this.terminal.setPhase('completed');
        break;
      case 'run-failed':
        this.telemetry.count('run.error');
        this.telemetry.recordError('engine');
        this.terminal.setPhase('failed');
        break;
      case 'run-stopped':
        this.terminal.setPhase('stopped');
        break;
      default:
        // The other events only add their trace entry and console line.
        break;
    }
    if (line) this.terminal.append(line.channel, line.level, line.text);
    if (event.type === 'run-completed' || event.type === 'run-failed' || event.type === 'run-stopped') this.finish(event);
  }

  private finish(event: RunEvent): void {
    const run = this.active;
    if (run && run.runId === event.runId) {
      this.notifyLocalOutcome(run, event);
      this.active = null;
    }
    for (const id of [...this.nodeStateMap().keys()]) this.flushNode(id);
    this.agentStream.clearAll();
    this.releasePending();
  }

  private notifyLocalOutcome(run: ActiveRun, event: RunEvent): void {
    if (this.isWatchingRunsPanelFor(run.workflowId)) return;
    const status = event.type === 'run-completed' ? 'completed' : event.type === 'run-failed' ? 'failed' : 'stopped';
    const outcome: LocalRunOutcome = {
      runId: run.runId,
      status,
      source: 'manual',
      workflowId: run.workflowId,
      workflowName: run.workflowName,
      endedAt: event.at ?? Date.now(),
      ...(typeof event['error'] === 'string' ? { error: event['error'] } : {}),
      ...(typeof event['code'] === 'string' ? { code: event['code'] } : {}),
    };
    this.outcomeFeed(outcome);
  }

  /** Rejects every pending approval and answers waits and questions with the empty text, so the engine can end. */
  private releasePending(): void {
    const approvals = this.approvals();
    const waits = this.waits();
    const questions = this.questions();
    this.approvals.set([]);
    this.waits.set([]);
    this.questions.set([]);
    this.drafts.set(new Map());
    for (const id of [...this.waitTimers.keys()]) this.clearWaitTimer(id);
    for (const id of [...this.questionToasts.keys()]) this.dismissQuestionToast(id);
    for (const a of approvals) a.resolve(false);
    for (const w of waits) w.resolve('');
    for (const q of questions) q.resolve('');
  }

  private settleWaitingPhase(): void {
    if (this.approvals().length > 0) this.terminal.setPhase('waiting-approval');
    else if (this.questions().length > 0) this.terminal.setPhase('waiting-input');
    else this.terminal.setPhase('running');
  }

  private announceQuestion(entry: PendingQuestion): void {
    const reveal = () => {
      const side = this.panels.tabs().find((t) => t.id === 'runs')?.side ?? 'right';
      this.panels.setActive(side, 'runs');
      if (side === 'left') this.panels.expandLeft();
      else this.panels.expandRight();
    };
    reveal();
    const firstLine = cut(entry.question.split('\n', 1)[0] ?? '', 120);
    const id = this.toast.warning(`${entry.nodeName} needs an answer`, firstLine, {
      label: 'Answer',
      onClick: () => {
        reveal();
        this.focusQuestionId.set(entry.requestId);
      },
    });
    this.questionToasts.set(entry.requestId, id);
  }

  private dismissQuestionToast(requestId: string): void {
    const id = this.questionToasts.get(requestId);
    if (id === undefined) return;
    this.questionToasts.delete(requestId);
    this.toast.dismiss(id);
  }

  private isRemote(event: RunEvent): boolean {
    return this.active?.runId !== event.runId;
  }

  private addRemoteApproval(event: RunEvent): void {
    const requestId = String(event['requestId'] ?? '');
    const entry: PendingApproval = {
      requestId,
      nodeId: event.nodeId ?? '',
      nodeName: this.nameOf(event.nodeId, event.nodeName),
      message: String(event['message'] ?? ''),
      payload: String(event['payload'] ?? ''),
      resolve: (approved) => void this.remoteApprovalSender?.(event.runId, requestId, approved),
      runId: event.runId,
      since: Date.now(),
    };
    this.approvals.update((list) => [...list, entry]);
  }

  private addRemoteWait(event: RunEvent): void {
    const nodeId = event.nodeId ?? '';
    const correlationKey = String(event['correlationKey'] ?? '');
    const entry: PendingWait = {
      nodeId,
      nodeName: this.nameOf(nodeId, event.nodeName),
      correlationKey,
      message: String(event['message'] ?? ''),
      payload: String(event['payload'] ?? ''),
      resolve: (payload) => void this.remoteEventSender?.(event.runId, nodeId, correlationKey, payload),
      runId: event.runId,
      since: Date.now(),
    };
    this.waits.update((list) => [...list, entry]);
  }

  private addRemoteQuestion(event: RunEvent): void {
    const requestId = String(event['requestId'] ?? '');
    const entry: PendingQuestion = {
      requestId,
      nodeId: event.nodeId ?? '',
      nodeName: this.nameOf(event.nodeId, event.nodeName),
      question: String(event['question'] ?? ''),
      payload: String(event['payload'] ?? ''),
      resolve: (response) => void this.remoteQuestionSender?.(event.runId, requestId, response),
      runId: event.runId,
      since: Date.now(),
    };
    this.questions.update((list) => [...list, entry]);
    this.announceQuestion(entry);
  }

  private addTrace(event: RunEvent): void {
    const fields = traceFields(event, this.nameOf);
    if (!fields) return;
    this.traceId += 1;
    const entry: TraceEntry = {
      ...fields,
      id: this.traceId,
      at: event.at ?? Date.now(),
      ...(event.scope?.length ? { scope: event.scope } : {}),
    };
    this.traceList.update((list) =>
      list.length >= TRACE_LIMIT ? [...list.slice(list.length - TRACE_LIMIT + 1), entry] : [...list, entry],
    );
  }

  private addUsage(event: RunEvent): void {
    const used = (event['usage'] ?? {}) as ModelUsage;
    const cost = used.costUsd ?? 0;
    const cloud = event['provider'] === 'zelkor-cloud';
    this.usage.update((u) => ({
      inputTokens: u.inputTokens + (used.inputTokens ?? 0),
      outputTokens: u.outputTokens + (used.outputTokens ?? 0),
      costUsd: u.costUsd + cost,
      zelkorCloudCostUsd: u.zelkorCloudCostUsd + (cloud ? cost : 0),
      estimated: u.estimated || (cost > 0 && used.costSource !== 'reported'),
      zelkorCloud: u.zelkorCloud || cloud,
    }));
  }

  private flushNode(nodeId: string): void {
    for (const text of this.lines.flush(nodeId)) this.terminal.append('agents', 'info', `${this.nameOf(nodeId)}: ${text}`);
    const current = this.thinking().get(nodeId);
    if (current?.streaming) this.thinking.update((map) => new Map(map).set(nodeId, { ...current, streaming: false }));
  }

  private setState(nodeId: string, state: NodeRunState): void {
    if (!nodeId || this.nodeStateMap().get(nodeId) === state) return;
    this.nodeStateMap.update((map) => new Map(map).set(nodeId, state));
  }

  private pulse(connectionId: string): void {
    if (!connectionId) return;
    clearTimeout(this.pulseTimers.get(connectionId));
    if (!this.edgeSet().has(connectionId)) this.edgeSet.update((set) => new Set(set).add(connectionId));
    this.pulseTimers.set(
      connectionId,
      setTimeout(() => {
        this.pulseTimers.delete(connectionId);
        this.edgeSet.update((set) => {
          const next = new Set(set);
          next.delete(connectionId);
          return next;
        });
      }, EDGE_PULSE_MS),
    );
  }

  private clearWaitTimer(nodeId: string): void {
    clearTimeout(this.waitTimers.get(nodeId));
    this.waitTimers.delete(nodeId);
  }

  private clearRunState(): void {
    for (const timer of this.pulseTimers.values()) clearTimeout(timer);
    this.pulseTimers.clear();
    this.lines.clear();
    this.nodeStateMap.set(new Map());
    this.edgeSet.set(new Set());
    this.labelMap.set(new Map());
    this.traceList.set([]);
    this.thinking.set(new Map());
    this.usage.set(EMPTY_USAGE);
    this.streamed.set(0);
    this.traceId = 0;
  }
}
