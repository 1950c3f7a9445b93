import { Injectable, Injector, inject } from '@angular/core';
import type { RunRecord } from '../../engine';
import { RunHistoryService, RunService, TerminalService } from '../../runs';
import { InboxService, NotificationService, type PendingAction } from '../../settings';
import { WorkflowService } from '../../workflow';
import { failure, success, type ActionArgs, type StudioAction } from '../studio-actions.logic';
import { clampCount, givenBoolean, givenNumber, givenText, quoted } from './action-args.logic';

const iso = (ms: number) => new Date(ms).toISOString();
const durationOf = (summary: RunRecord['summary']) =>
  summary.endedAt !== undefined ? { durationMs: summary.endedAt - summary.startedAt } : {};

/** How long run_start waits for the controller's pre-run check before taking the start as begun. */
const START_CHECK_MS = 10_000;

/** The run input as the confirm question shows it: at most 160 characters, then "…". */
export function inputPreview(input: string): string {
  return input.length > 160 ? `${input.slice(0, 160)}…` : input;
}

/** The run on screen (start, pause, step, stop, approvals and questions) and the runs recorded in local history. */
@Injectable({ providedIn: 'root' })
export class RunActionSet {
  private readonly injector = inject(Injector);
  private readonly workflow = inject(WorkflowService);

  // Made on first use: the history brings the price table, whose refresh must not run at start-up.
  private get history(): RunHistoryService {
    return this.injector.get(RunHistoryService);
  }

  private get run(): RunService {
    return this.injector.get(RunService);
  }

  private get terminal(): TerminalService {
    return this.injector.get(TerminalService);
  }

  private nodeName(nodeId: string): string {
    return this.workflow.graph().nodes.find((n) => n.id === nodeId)?.name ?? nodeId;
  }

  private get inbox(): InboxService {
    return this.injector.get(InboxService);
  }

  private gate(a: ActionArgs): PendingAction | undefined {
    const requestId = givenText(a, 'requestId');
    return this.inbox.pendingActions().find((p) => p.id === requestId);
  }

  /** The question before deciding a gate from the inbox: where it waits, its message and a payload warning. */
  private gateQuestion(a: ActionArgs): string {
    const verb = givenBoolean(a, 'approved') === false ? 'Reject' : 'Approve';
    const gate = this.gate(a);
    if (!gate) return `${verb} approval gate '${givenText(a, 'requestId') ?? 'unknown'}'?`;
    const where = gate.origin === 'deployed' ? ' (running in the cloud)' : ' (running locally)';
    const payload = gate.hasPayload ? '\n\nThis gate carries a payload. Open the run to read it before deciding.' : '';
    return `${verb} ${quoted(gate.nodeName)} in ${quoted(gate.workflowName)}${where}?\n\n${gate.message}${payload}`;
  }

  private approvalName(a: ActionArgs): string {
    const requestId = givenText(a, 'requestId');
    const pending = this.run.pendingApprovals().find((p) => p.requestId === requestId);
    if (pending?.nodeName) return quoted(pending.nodeName);
    return requestId !== undefined ? quoted(requestId) : 'the run';
  }

  /**
   * Starts the run the way the Run button does. The controller checks portability before launching and reports a
   * block only in the console and a toast, so the outcome is read from the phase and the problems it wrote.
   */
  private async start(a: ActionArgs) {
    if (this.run.running()) return failure('A run is already in progress.');
    const nodes = this.workflow.graph().nodes;
    if (nodes.length === 0) return failure('The canvas is empty, so there is nothing to run.');
    if (!nodes.some((n) => n.category === 'trigger')) {
      return failure('This workflow has no trigger node, so a run has no starting point.');
    }
    const input = givenText(a, 'input');
    if (input !== undefined) this.run.runInput.set(input);
    const before = this.terminal.entries().at(-1)?.id ?? -1;
    this.run.start();
    const end = Date.now() + START_CHECK_MS;
    while (this.terminal.phase() === 'starting' && Date.now() < end) await new Promise((r) => setTimeout(r, 10));
    const problems = this.terminal
      .entries()
      .filter((e) => e.id > before && e.channel === 'problems' && e.level === 'error')
      .map((e) => e.message);
    if (this.terminal.phase() === 'idle' && problems.length > 0) {
      return failure(`The run was blocked: ${problems.join(' ')} See the Problems console.`);
    }
    if (this.terminal.phase() === 'starting') return failure('The run did not start.');
    return success({ started: true }, { message: 'Run started; progress appears in the Runs panel.', revertable: false });
  }

  private async record(runId: string): Promise<RunRecord | undefined> {
    try {
      return await this.history.getRun(runId);
    } catch {
      return undefined;
    }
  }

  actions(): StudioAction[] {
    return [
      {
        id: 'run_start',
        label: 'Run the workflow',
        description: 'Starts a run of the active workflow, optionally setting the input first.',
        surface: 'runs',
        access: 'write',
        risk: 'confirm',
        minLevel: 'operator',
        params: { input: { type: 'string', description: 'The run input (the text the trigger hands on).' } },
        activity: () => `Running ${quoted(this.workflow.activeName())}`,
        confirmSummary: (a) => {
          const question = `Run ${quoted(this.workflow.activeName())} now? It executes the workflow, and its model calls cost money.`;
          const input = givenText(a, 'input');
          return input !== undefined ? `${question}\n\nInput: ${inputPreview(input)}` : question;
        },
        run: (a) => this.start(a),
      },
      {
        id: 'run_pause_resume',
        label: 'Pause or resume the run',
        description: 'Pauses a running run or resumes a paused one.',
        surface: 'runs',
        access: 'write',
        risk: 'silent',
        minLevel: 'operator',
        activity: () => 'Pausing or resuming the run',
        run: () => {
          if (!this.run.running()) return failure('No run is in progress.');
          const paused = !this.run.paused();
          this.run.pauseOrResume();
          return success({ paused }, { revertable: false });
        },
      },
      {
        id: 'run_step',
        label: 'Step the run',
        description: 'Advances a paused run by one node.',
        surface: 'runs',
        access: 'write',
        risk: 'silent',
        minLevel: 'operator',
        activity: () => 'Stepping the run',
        run: () => {
          if (!this.run.paused()) return failure('Stepping needs a paused run.');
          this.run.step();
          return success(undefined, { revertable: false });
        },
      },
      {
        id: 'run_stop',
        label: 'Stop the run',
        description: 'Stops the run.',
        surface: 'runs',
        access: 'write',
        risk: 'silent',
        minLevel: 'operator',
        activity: () => 'Stopping the run',
        run: () => {
          if (!this.run.running()) return failure('No run is in progress.');
          this.run.stop();
          return success(undefined, { revertable: false });
        },
      },
      {
        id: 'run_reset',
        label: 'Reset the run session',
        description: 'Clears a finished run from canvas and panel.',
        surface: 'runs',
        access: 'write',
        risk: 'silent',
        minLevel: 'operator',
        activity: () => 'Resetting the run session',
        run: () => {
          if (!this.run.canReset()) return failure('There is no finished run to reset.');
          this.run.reset();
          return success(undefined, { revertable: false });
        },
      },
      {
        id: 'run_toggle_breakpoint',
        label: 'Toggle a breakpoint',
        description: 'Toggles the breakpoint of a node.',
        surface: 'runs',
        access: 'write',
        risk: 'silent',
        minLevel: 'operator',
        params: { nodeId: { type: 'string', description: 'Id of the node.', required: true } },
        activity: (a) => `Toggling the breakpoint on ${givenText(a, 'nodeId') ?? 'a node'}`,
        run: (a) => {
          const nodeId = givenText(a, 'nodeId');
          if (nodeId === undefined) return failure('Missing the node id.');
          if (!this.workflow.graph().nodes.some((n) => n.id === nodeId)) return failure(`Node '${nodeId}' is not on the canvas.`);
          this.run.toggleBreakpoint(nodeId);
          return success({ nodeId, enabled: this.run.breakpoints().has(nodeId) }, { revertable: false });
        },
      },
      {
        id: 'run_resolve_approval',
        label: 'Resolve an approval',
        description: 'Approves or rejects a pending approval of the run on screen.',
        surface: 'runs',
        access: 'write',
        risk: 'confirm',
        minLevel: 'operator',
        params: {
          requestId: { type: 'string', description: 'Id of the approval request, from run_read_state.', required: true },
          approved: { type: 'boolean', description: 'True approves, false rejects.', required: true },
        },
        activity: (a) => `${givenBoolean(a, 'approved') === false ? 'Rejecting' : 'Approving'} an approval gate`,
        confirmSummary: (a) =>
          `${givenBoolean(a, 'approved') === false ? 'Reject' : 'Approve'} the approval gate on ${this.approvalName(a)}?`,
        run: (a) => {
          const requestId = givenText(a, 'requestId');
          if (requestId === undefined) return failure('Missing the approval request id.');
          const approved = givenBoolean(a, 'approved');
          if (approved === undefined) return failure("Missing 'approved'.");
          if (!this.run.pendingApprovals().some((p) => p.requestId === requestId)) {
            return failure(`No approval is pending for request '${requestId}'.`);
          }
          this.run.resolveApproval(requestId, approved);
          return success({ requestId, approved }, { revertable: false });
        },
      },
      {
        id: 'run_resolve_question',
        label: 'Answer a question',
        description: 'Answers a pending ask-user question.',
        surface: 'runs',
        access: 'write',
        risk: 'silent',
        minLevel: 'operator',
        params: {
          requestId: { type: 'string', description: 'Id of the question request, from run_read_state.', required: true },
          response: { type: 'string', description: 'The answer text.', required: true },
        },
        activity: () => 'Answering a question from the run',
        run: (a) => {
          const requestId = givenText(a, 'requestId');
          if (requestId === undefined) return failure('Missing the question request id.');
          const response = givenText(a, 'response');
          if (response === undefined) return failure('Missing the answer text.');
          if (!this.run.pendingQuestions().some((q) => q.requestId === requestId)) {
            return failure(`No question is pending for request '${requestId}'.`);
          }
          this.run.resolveQuestion(requestId, response);
          return success({ requestId }, { revertable: false });
        },
      },
      {
        id: 'run_read_state',
        label: 'Read the live run state',
        description: 'Returns the live run state (phase, node states, pending approvals and questions, breakpoints, usage).',
        surface: 'runs',
        access: 'read',
        risk: 'silent',
        minLevel: 'operator',
        activity: () => 'Reading the run state',
        run: () => {
          const r = this.run;
          // Payloads stay out: they are run data the user reads in the panel, not the model.
          return success({
            running: r.running(),
            paused: r.paused(),
            viewingHistoricalRunId: r.viewingHistoricalRunId(),
            nodeStates: [...r.nodeStates()].map(([nodeId, state]) => ({ nodeId, name: this.nodeName(nodeId), state })),
            breakpoints: [...r.breakpoints()],
            pendingApprovals: r.pendingApprovals().map((p) => ({
              requestId: p.requestId,
              nodeId: p.nodeId,
              nodeName: p.nodeName,
              message: p.message,
            })),
            pendingQuestions: r.pendingQuestions().map((q) => ({
              requestId: q.requestId,
              nodeId: q.nodeId,
              nodeName: q.nodeName,
              question: q.question,
            })),
            usage: { ...r.runUsage() },
          });
        },
      },
      {
        id: 'run_list',
        label: 'List recorded runs',
        description: 'Lists recorded local runs, newest first.',
        surface: 'runs',
        access: 'read',
        risk: 'silent',
        minLevel: 'operator',
        params: {
          activeWorkflowOnly: { type: 'boolean', description: 'Only runs of the active workflow (default true).' },
          limit: { type: 'number', description: 'At most this many (default 20, at most 50).' },
        },
        activity: () => 'Listing recorded runs',
        run: async (a) => {
          await this.history.refresh();
          const limit = clampCount(givenNumber(a, 'limit'), 20, 1, 50);
          const onlyActive = givenBoolean(a, 'activeWorkflowOnly') ?? true;
          const active = this.workflow.activeDoc()?.workflowId ?? null;
          const runs = this.history
            .localRuns()
            .filter((r) => !onlyActive || r.summary.workflowId === active)
            .slice(0, limit)
            .map(({ summary: s }) => ({
              id: s.id,
              workflowName: s.workflowName,
              status: s.status,
              source: s.source,
              environment: s.environment,
              startedAt: iso(s.startedAt),
              ...durationOf(s),
              costUsd: s.usage.costUsd,
              zelkorCloudCostUsd: s.usage.zelkorCloudCostUsd ?? 0,
              error: s.error ?? null,
            }));
          return success({ runs, returned: runs.length });
        },
      },
      {
        id: 'run_read',
        label: 'Read a run record',
        description: 'Returns one recorded run with its node outcomes and failures.',
        surface: 'runs',
        access: 'read',
        risk: 'silent',
        minLevel: 'operator',
        params: { runId: { type: 'string', description: 'Id of the run, from run_list.', required: true } },
        activity: () => 'Reading a run record',
        run: async (a) => {
          const runId = givenText(a, 'runId');
          if (runId === undefined) return failure('Missing the run id.');
          const run = await this.record(runId);
          if (!run) return failure(`Run '${runId}' was not found in local history.`);
          const names = new Map(run.graph.nodes.map((n) => [n.id, n.name] as const));
          const nameOf = (id: string) => names.get(id) ?? id;
          const seen = new Set<string>();
          for (const e of run.events) if (typeof e.nodeId === 'string') seen.add(e.nodeId);
          const s = run.summary;
          return success({
            id: s.id,
            workflowName: s.workflowName,
            status: s.status,
            input: s.input,
            output: s.output ?? null,
            error: s.error ?? null,
            startedAt: iso(s.startedAt),
            ...durationOf(s),
            usage: s.usage,
            nodes: [...seen].map((nodeId) => ({ nodeId, name: nameOf(nodeId) })),
            failures: run.events
              .filter((e) => e.type === 'node-failed' && typeof e.nodeId === 'string')
              .map((e) => {
                const nodeId = e.nodeId as string;
                return { nodeId, name: nameOf(nodeId), error: typeof e['error'] === 'string' ? e['error'] : null };
              }),
          });
        },
      },
      {
        id: 'run_load_historical',
        label: 'Load a past run',
        description: 'Shows a recorded run on the canvas.',
        surface: 'runs',
        access: 'write',
        risk: 'silent',
        minLevel: 'operator',
        params: { runId: { type: 'string', description: 'Id of the run, from run_list.', required: true } },
        activity: () => 'Loading a past run onto the canvas',
        run: async (a) => {
          const runId = givenText(a, 'runId');
          if (runId === undefined) return failure('Missing the run id.');
          const record = await this.record(runId);
          if (!record) return failure(`Run '${runId}' was not found in local history.`);
          this.run.loadHistoricalRun(record);
          // The controller ignores the request while a run is live; say so rather than report a view that did not happen.
          if (this.run.viewingHistoricalRunId() !== runId) return failure('A past run cannot be shown while a run is in progress.');
          return success({ runId }, { revertable: false });
        },
      },
      {
        id: 'notifications_read',
        label: 'Read notifications',
        description: 'Returns everything waiting on a human in any workflow, plus recent outcomes.',
        surface: 'runs',
        access: 'read',
        risk: 'silent',
        minLevel: 'operator',
        activity: () => 'Reading notifications',
        run: () => {
          const inbox = this.inbox;
          return success({
            pending: inbox.pendingActions().map((p) => ({
              requestId: p.id,
              kind: p.kind,
              nodeName: p.nodeName,
              message: p.message,
              workflowId: p.workflowId,
              workflowName: p.workflowName,
              runId: p.runId,
              waitingSince: iso(p.since),
              origin: p.origin,
              resolvableInline: p.resolvableInline,
            })),
            recent: inbox.recent().map((n) => ({
              kind: n.kind,
              title: n.title,
              detail: n.detail ?? null,
              workflowId: n.workflowId,
              workflowName: n.workflowName,
              runId: n.runId ?? null,
              at: iso(n.at),
              origin: n.origin,
            })),
            unread: this.injector.get(NotificationService).unreadCount(),
            deploymentsUnreachable: [...inbox.unreachable()],
            truncated: inbox.truncated(),
          });
        },
      },
      {
        id: 'notifications_resolve_approval',
        label: 'Resolve an approval anywhere',
        description: 'Approves or rejects an approval gate of any workflow, local or deployed.',
        surface: 'runs',
        access: 'write',
        risk: 'confirm',
        minLevel: 'operator',
        params: {
          requestId: { type: 'string', description: 'Id of the gate, from notifications_read.', required: true },
          approved: { type: 'boolean', description: 'True approves, false rejects.', required: true },
        },
        activity: (a) => `${givenBoolean(a, 'approved') === false ? 'Rejecting' : 'Approving'} a gate from notifications`,
        confirmSummary: (a) => this.gateQuestion(a),
        run: async (a) => {
          const requestId = givenText(a, 'requestId');
          if (requestId === undefined) return failure('Missing the approval request id.');
          const approved = givenBoolean(a, 'approved');
          if (approved === undefined) return failure("Missing 'approved'.");
          const gate = this.gate(a);
          if (!gate) {
            return failure(
              `Nothing is waiting for gate '${requestId}'. Read notifications_read again - it may have been answered elsewhere.`,
            );
          }
          if (gate.kind !== 'approval')
            return failure(`Gate '${requestId}' is a ${gate.kind}, not an approval. Open the run to answer it.`);
          if (!(await this.inbox.resolve(gate, approved))) {
            return failure(`The decision could not be delivered - ${quoted(gate.nodeName)} is no longer waiting.`);
          }
          return success({ requestId, approved, workflowId: gate.workflowId }, { revertable: false });
        },
      },
    ];
  }
}
