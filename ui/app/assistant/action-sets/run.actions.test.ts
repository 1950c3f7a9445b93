import 'fake-indexeddb/auto';
import type { Provider } from '@angular/core';
import { TestBed } from '@angular/core/testing';
import { BROWSER_PROFILE } from '../../cloud/logic';
import { HOST_PROFILE } from '../../connections';
import { afterEach, describe, expect, it } from 'vitest';
import type { RunRecord, RunSummary } from '../../engine';
import { GraphBuilder } from '../../engine/testing/graphs';
import { RunHistoryService, RunService, TerminalService } from '../../runs';
import { NOTIFICATION_WORKSPACE, type NotificationWorkspace } from '../../settings';
import { StorageService, type RunRecordRow, type WorkflowGraph } from '../../workflow';
import { oneNodeGraph, savedSpec } from '../../workflow/testing/workflow-fakes';
import { setupActionSetsBed, until } from '../testing/action-sets-bed';
import { teardownAssistantBed } from '../testing/assistant-bed';

afterEach(() => teardownAssistantBed());

const T0 = Date.UTC(2026, 2, 1, 9, 0, 0);

function run(
  id: string,
  workflowId: string | null,
  startedAt: number,
  over: Partial<RunSummary> = {},
  events: RunRecord['events'] = [],
): RunRecord {
  return {
    summary: {
      id,
      workflowId,
      workflowName: workflowId ?? 'Untitled Workflow',
      source: 'studio',
      environment: 'local',
      status: 'completed',
      input: 'hello',
      startedAt,
      nodeCount: 2,
      usage: { inputTokens: 10, outputTokens: 5, costUsd: 0.002 },
      ...over,
    },
    graph: { nodes: [{ ...oneNodeGraph('n1').nodes[0]!, name: 'Start' }], connections: [] },
    subWorkflows: {},
    events,
  };
}

/** "wf-a" saved and active, with runs of it and of another workflow in local history. */
async function bed(runs: RunRecord[], providers: Provider[] = []) {
  const a = await setupActionSetsBed({ database: true, providers });
  const storage = TestBed.inject(StorageService);
  await storage.saveWorkflow(savedSpec('wf-a', 'Lead triage'));
  await a.workflow.reloadLibrary();
  a.workflow.openWorkflow('wf-a');
  for (const r of runs) await storage.saveRun(r as unknown as RunRecordRow);
  return a;
}

const many = Array.from({ length: 55 }, (_, i) => run(`r${i}`, 'wf-a', T0 + i * 1000, { endedAt: T0 + i * 1000 + 250 }));

describe('run_list', () => {
  it.each([
    ['the default of 20', {}, 20],
    ['at most 50', { limit: 500 }, 50],
    ['at least 1', { limit: 0 }, 1],
    ['a numeric text', { limit: '7' }, 7],
  ])('%s', async (_label, args, count) => {
    const a = await bed(many);
    const data = (await a.registry.execute('run_list', args)).data as { runs: { id: string }[]; returned: number };
    expect(data.returned).toBe(count);
    expect(data.runs[0]!.id).toBe('r54');
  });

  it("keeps to the active workflow's runs unless told otherwise, newest first", async () => {
    const a = await bed([
      run('old', 'wf-a', T0),
      run('other', 'wf-b', T0 + 5),
      run('new', 'wf-a', T0 + 10, { status: 'failed', error: 'Boom' }),
    ]);
    const ids = async (args: object) =>
      ((await a.registry.execute('run_list', args)).data as { runs: { id: string }[] }).runs.map((r) => r.id);
    expect(await ids({})).toEqual(['new', 'old']);
    expect(await ids({ activeWorkflowOnly: 'false' })).toEqual(['new', 'other', 'old']);
    const first = ((await a.registry.execute('run_list', {})).data as { runs: unknown[] }).runs[0];
    expect(first).toEqual({
      id: 'new',
      workflowName: 'wf-a',
      status: 'failed',
      source: 'studio',
      environment: 'local',
      startedAt: new Date(T0 + 10).toISOString(),
      costUsd: 0.002,
      zelkorCloudCostUsd: 0,
      error: 'Boom',
    });
  });
});

describe('run_read', () => {
  const events: RunRecord['events'] = [
    { type: 'run-started', runId: 'r' },
    { type: 'node-started', runId: 'r', nodeId: 'n1' },
    { type: 'node-started', runId: 'r', nodeId: 'gone' },
    { type: 'node-completed', runId: 'r', nodeId: 'n1' },
    { type: 'node-failed', runId: 'r', nodeId: 'gone', error: 'HTTP 500' },
  ];

  it('gives the outcome, the nodes in order of first appearance and the failures', async () => {
    const a = await bed([run('r', 'wf-a', T0, { status: 'failed', endedAt: T0 + 1500, error: 'HTTP 500' }, events)]);
    expect((await a.registry.execute('run_read', { runId: 'r' })).data).toEqual({
      id: 'r',
      workflowName: 'wf-a',
      status: 'failed',
      input: 'hello',
      output: null,
      error: 'HTTP 500',
      startedAt: new Date(T0).toISOString(),
      durationMs: 1500,
      usage: { inputTokens: 10, outputTokens: 5, costUsd: 0.002 },
      nodes: [
        { nodeId: 'n1', name: 'Start' },
        { nodeId: 'gone', name: 'gone' },
      ],
      failures: [{ nodeId: 'gone', name: 'gone', error: 'HTTP 500' }],
    });
  });

  it.each([
    [{ runId: '' }, 'Missing the run id.'],
    [{ runId: 'nope' }, "Run 'nope' was not found in local history."],
  ])('%j fails with %s', async (args, message) => {
    const a = await bed([]);
    expect((await a.registry.execute('run_read', args)).message).toBe(message);
  });
});

const manualThen = (kind: string, data: Record<string, unknown> = {}, outs?: string[]) =>
  new GraphBuilder()
    .node('t', 'manual-trigger')
    .node('n', kind, { data, ...(outs ? { outs } : {}) })
    .wire('t', 'n')
    .build();
const gated = manualThen('approval-gate', { message: 'Ship it?' }, ['approved', 'rejected']);

/** Waits until the ended run is stored and listed, so no history write outlives the test. */
async function stored(): Promise<void> {
  const history = TestBed.inject(RunHistoryService);
  await until(() => history.localRuns().some((r) => r.summary.status !== 'running'), 'the stored run');
}

/** "Lead triage" saved and active in a browser page, with the given graph on its canvas. */
async function controlBed(graph: WorkflowGraph) {
  const a = await bed([], [{ provide: HOST_PROFILE, useValue: BROWSER_PROFILE }]);
  a.load(graph);
  return { ...a, run: TestBed.inject(RunService), terminal: TestBed.inject(TerminalService) };
}

describe('starting a run', () => {
  it.each([
    ['an empty canvas', { nodes: [], connections: [] }, 'The canvas is empty, so there is nothing to run.'],
    [
      'a canvas with only an agent node',
      new GraphBuilder().node('w', 'agent').build(),
      'This workflow has no trigger node, so a run has no starting point.',
    ],
  ])('on %s fails and starts nothing', async (_name, graph, message) => {
    const a = await controlBed(graph);
    expect(await a.registry.execute('run_start', {}, { confirmed: true })).toEqual({ ok: false, message, revertable: false });
    expect(a.terminal.phase()).toBe('idle');
  });

  it('asks first, naming the workflow and the input; Cancel starts nothing', async () => {
    const a = await controlBed(gated);
    a.bed.confirmAnswers.push(false, false);
    expect((await a.registry.execute('run_start', { input: 'hello' })).ok).toBe(false);
    await a.registry.execute('run_start', { input: 'x'.repeat(170) });
    const question = 'Run "Lead triage" now? It executes the workflow, and its model calls cost money.';
    expect(a.bed.confirms).toEqual([
      { title: 'Run the workflow', message: `${question}\n\nInput: hello` },
      { title: 'Run the workflow', message: `${question}\n\nInput: ${'x'.repeat(160)}…` },
    ]);
    expect(a.terminal.phase()).toBe('idle');
    expect(a.registry.describe('run_start', {})).toBe('Running "Lead triage"');
  });

  it('sets the input, starts the run and lists it as not covered by Revert; a second start is refused', async () => {
    const a = await controlBed(gated);
    a.bed.confirmAnswers.push(true);
    expect(await a.registry.execute('run_start', { input: 'hello' })).toEqual({
      ok: true,
      data: { started: true },
      message: 'Run started; progress appears in the Runs panel.',
      revertable: false,
    });
    expect(a.run.runInput()).toBe('hello');
    await until(() => a.run.pendingApprovals().length === 1, 'the approval');
    expect((await a.registry.execute('run_start', {}, { confirmed: true })).message).toBe('A run is already in progress.');
    expect(a.registry.nonRevertableEffects()).toEqual(['Running "Lead triage"']);
    a.run.stop();
    await until(() => a.terminal.phase() === 'stopped', 'the stop');
    await stored();
  });

  it("a start the pre-run check blocks fails with the check's findings", async () => {
    const a = await controlBed(manualThen('sql-query', { connectionId: 'db', query: 'select 1' }));
    const result = await a.registry.execute('run_start', {}, { confirmed: true });
    expect(result.ok).toBe(false);
    expect(result.message).toMatch(/^The run was blocked: .*cannot run on Browser preview.* See the Problems console\.$/);
    expect(a.terminal.phase()).toBe('idle');
    expect(a.registry.nonRevertableEffects()).toEqual([]);
  });
});

describe('controlling the run on screen', () => {
  it.each([
    ['run_pause_resume', 'No run is in progress.'],
    ['run_step', 'Stepping needs a paused run.'],
    ['run_stop', 'No run is in progress.'],
    ['run_reset', 'There is no finished run to reset.'],
  ])('%s without a run fails with %s', async (id, message) => {
    const a = await controlBed(gated);
    expect((await a.registry.execute(id, {})).message).toBe(message);
  });

  it('pauses at a breakpoint, steps, stops and resets, as the Runs panel does', async () => {
    const graph = new GraphBuilder()
      .node('t', 'manual-trigger')
      .node('gate', 'approval-gate', { outs: ['approved', 'rejected'] })
      .node('after', 'parallel')
      .node('last', 'parallel')
      .wire('t', 'gate')
      .wire('gate:approved', 'after')
      .wire('after', 'last')
      .build();
    const a = await controlBed(graph);
    expect(await a.registry.execute('run_toggle_breakpoint', { nodeId: 'after' })).toEqual({
      ok: true,
      data: { nodeId: 'after', enabled: true },
      revertable: false,
    });
    await a.registry.execute('run_toggle_breakpoint', { nodeId: 'last' });
    expect((await a.registry.execute('run_toggle_breakpoint', { nodeId: 'last' })).data).toEqual({ nodeId: 'last', enabled: false });
    await a.registry.execute('run_start', {}, { confirmed: true });
    await until(() => a.run.pendingApprovals().length === 1, 'the approval');
    a.run.resolveApproval(a.run.pendingApprovals()[0]!.requestId, true);
    await until(() => a.run.paused(), 'the breakpoint');
    expect((await a.registry.execute('run_reset', {})).message).toBe('There is no finished run to reset.');
    expect(await a.registry.execute('run_step', {})).toEqual({ ok: true, revertable: false });
    await until(() => a.run.nodeStates().get('after') === 'done', 'the step');
    expect((await a.registry.execute('run_stop', {})).ok).toBe(true);
    await until(() => a.terminal.phase() === 'stopped', 'the stop');
    await stored();
    expect((await a.registry.execute('run_reset', {})).ok).toBe(true);
    expect([a.terminal.phase(), a.run.nodeStates().size]).toEqual(['idle', 0]);
    expect(a.registry.describe('run_toggle_breakpoint', {})).toBe('Toggling the breakpoint on a node');
  });

  it('pause and resume report the new state', async () => {
    const a = await controlBed(gated);
    await a.registry.execute('run_start', {}, { confirmed: true });
    await until(() => a.run.pendingApprovals().length === 1, 'the approval');
    expect((await a.registry.execute('run_pause_resume', {})).data).toEqual({ paused: true });
    a.run.stop();
    await until(() => a.terminal.phase() === 'stopped', 'the stop');
    await stored();
  });

  it.each([
    [{}, 'Missing the node id.'],
    [{ nodeId: 'gone' }, "Node 'gone' is not on the canvas."],
  ])('run_toggle_breakpoint %j fails with %s', async (args, message) => {
    const a = await controlBed(gated);
    expect(await a.registry.byId('run_toggle_breakpoint')!.run(args)).toEqual({ ok: false, message });
  });
});

describe('answering the run', () => {
  it.each([
    ['run_resolve_approval', {}, 'Missing the approval request id.'],
    ['run_resolve_approval', { requestId: 'r' }, "Missing 'approved'."],
    ['run_resolve_approval', { requestId: 'r', approved: true }, "No approval is pending for request 'r'."],
    ['run_resolve_question', {}, 'Missing the question request id.'],
    ['run_resolve_question', { requestId: 'q', response: '' }, 'Missing the answer text.'],
    ['run_resolve_question', { requestId: 'q', response: 'eu' }, "No question is pending for request 'q'."],
  ])('%s %j fails with %s', async (id, args, message) => {
    const a = await controlBed(gated);
    expect(await a.registry.byId(id)!.run(args)).toEqual({ ok: false, message });
  });

  it('the live state lists the pending approval without its payload; rejecting it asks first and ends the gate', async () => {
    const a = await controlBed(gated);
    a.workflow.updateNode('n', { name: 'Ship gate' });
    await a.registry.execute('run_start', { input: 'token=planted-value' }, { confirmed: true });
    await until(() => a.run.pendingApprovals().length === 1, 'the approval');
    const { requestId } = a.run.pendingApprovals()[0]!;
    const state = (await a.registry.execute('run_read_state', {})).data as Record<string, unknown>;
    expect(state).toMatchObject({
      running: true,
      paused: false,
      viewingHistoricalRunId: null,
      breakpoints: [],
      pendingApprovals: [{ requestId, nodeId: 'n', nodeName: 'Ship gate', message: 'Ship it?' }],
      pendingQuestions: [],
      usage: { inputTokens: 0, outputTokens: 0, costUsd: 0, zelkorCloudCostUsd: 0, estimated: false },
    });
    expect(state['nodeStates']).toContainEqual({ nodeId: 'n', name: 'Ship gate', state: 'waiting-approval' });
    expect(JSON.stringify(state)).not.toContain('planted-value');
    a.bed.confirmAnswers.push(true);
    expect(await a.registry.execute('run_resolve_approval', { requestId, approved: false })).toEqual({
      ok: true,
      data: { requestId, approved: false },
      revertable: false,
    });
    expect(a.bed.confirms).toEqual([{ title: 'Resolve an approval', message: 'Reject the approval gate on "Ship gate"?' }]);
    expect(a.registry.describe('run_resolve_approval', { requestId, approved: false })).toBe('Rejecting an approval gate');
    await until(() => !a.run.running(), 'the run to end');
    await stored();
    expect(a.run.pendingApprovals()).toEqual([]);
  });

  it.each([
    [{ requestId: 'r-9', approved: true }, 'Approve the approval gate on "r-9"?'],
    [{ approved: true }, 'Approve the approval gate on the run?'],
  ])('an unknown gate is named by its id, else the run: %j', async (args, message) => {
    const a = await controlBed(gated);
    expect(a.registry.byId('run_resolve_approval')!.confirmSummary!(args)).toBe(message);
  });

  it("answers the run's question", async () => {
    const a = await controlBed(manualThen('ask-user', { question: 'Which region?' }));
    await a.registry.execute('run_start', {}, { confirmed: true });
    await until(() => a.run.pendingQuestions().length === 1, 'the question');
    const { requestId } = a.run.pendingQuestions()[0]!;
    expect(((await a.registry.execute('run_read_state', {})).data as { pendingQuestions: unknown }).pendingQuestions).toEqual([
      { requestId, nodeId: 'n', nodeName: expect.any(String), question: 'Which region?' },
    ]);
    expect(await a.registry.execute('run_resolve_question', { requestId, response: 'eu' })).toEqual({
      ok: true,
      data: { requestId },
      revertable: false,
    });
    await until(() => a.terminal.phase() === 'completed', 'the run to complete');
    await stored();
  });
});

describe('run_load_historical', () => {
  it('shows a recorded run on the canvas, or names the missing one', async () => {
    const a = await bed([run('r', 'wf-a', T0, { endedAt: T0 + 10 })]);
    const controller = TestBed.inject(RunService);
    expect(await a.registry.execute('run_load_historical', { runId: 'r' })).toEqual({ ok: true, data: { runId: 'r' }, revertable: false });
    expect(controller.viewingHistoricalRunId()).toBe('r');
    expect((await a.registry.execute('run_load_historical', { runId: 'nope' })).message).toBe("Run 'nope' was not found in local history.");
  });
});

describe('notifications', () => {
  /** The inbox over the real run controller, bound the way the root binds it. */
  async function inboxBed(graph: WorkflowGraph) {
    let controller: RunService | undefined;
    const workspace: NotificationWorkspace = {
      signedIn: () => false,
      cloudBaseUrl: () => '',
      ownerId: () => null,
      callManagedCloud: async () => ({ ok: 'unsupported' }),
      orphanDeployments: () => [],
      localGates: () => ({
        approvals: controller?.pendingApprovals() ?? [],
        questions: controller?.pendingQuestions() ?? [],
        waits: controller?.pendingWaits() ?? [],
      }),
      followsDeployedRun: () => false,
      decideLocalApproval: (requestId, approved) => {
        if (!controller?.pendingApprovals().some((p) => p.requestId === requestId)) return false;
        controller.resolveApproval(requestId, approved);
        return true;
      },
      activeWorkflow: () => ({ workflowId: 'wf-a', workflowName: 'Lead triage' }),
    };
    const a = await bed(
      [],
      [
        { provide: HOST_PROFILE, useValue: BROWSER_PROFILE },
        { provide: NOTIFICATION_WORKSPACE, useValue: workspace },
      ],
    );
    a.load(graph);
    controller = TestBed.inject(RunService);
    await a.registry.execute('run_start', {}, { confirmed: true });
    return { ...a, run: controller, terminal: TestBed.inject(TerminalService) };
  }

  it('lists the waiting gate and approves it through the inbox after asking', async () => {
    const a = await inboxBed(gated);
    await until(() => a.run.pendingApprovals().length === 1, 'the approval');
    const { requestId } = a.run.pendingApprovals()[0]!;
    const data = (await a.registry.execute('notifications_read', {})).data as Record<string, unknown>;
    expect(data['pending']).toEqual([
      {
        requestId,
        kind: 'approval',
        nodeName: expect.any(String),
        message: 'Ship it?',
        workflowId: 'wf-a',
        workflowName: 'Lead triage',
        runId: expect.any(String),
        waitingSince: expect.stringMatching(/^\d{4}-\d\d-\d\dT/),
        origin: 'local',
        resolvableInline: true,
      },
    ]);
    expect(data).toMatchObject({ unread: expect.any(Number), deploymentsUnreachable: [], truncated: false });
    const nodeName = (data['pending'] as { nodeName: string }[])[0]!.nodeName;
    a.bed.confirmAnswers.push(true);
    expect(await a.registry.execute('notifications_resolve_approval', { requestId, approved: true })).toEqual({
      ok: true,
      data: { requestId, approved: true, workflowId: 'wf-a' },
      revertable: false,
    });
    expect(a.bed.confirms).toEqual([
      { title: 'Resolve an approval anywhere', message: `Approve "${nodeName}" in "Lead triage" (running locally)?\n\nShip it?` },
    ]);
    await until(() => a.terminal.phase() === 'completed', 'the run to complete');
    await stored();
    expect(a.registry.describe('notifications_resolve_approval', { requestId, approved: false })).toBe(
      'Rejecting a gate from notifications',
    );
  });

  it('a question gate is not an approval; an unknown one is named by its id', async () => {
    const a = await inboxBed(manualThen('ask-user', { question: 'Which region?' }));
    await until(() => a.run.pendingQuestions().length === 1, 'the question');
    const { requestId } = a.run.pendingQuestions()[0]!;
    const resolve = a.registry.byId('notifications_resolve_approval')!;
    expect(await resolve.run({ requestId, approved: true })).toEqual({
      ok: false,
      message: `Gate '${requestId}' is a question, not an approval. Open the run to answer it.`,
    });
    expect(await resolve.run({ requestId: 'g-0', approved: true })).toEqual({
      ok: false,
      message: "Nothing is waiting for gate 'g-0'. Read notifications_read again - it may have been answered elsewhere.",
    });
    expect([resolve.confirmSummary!({ requestId: 'g-0', approved: false }), resolve.confirmSummary!({ approved: true })]).toEqual([
      "Reject approval gate 'g-0'?",
      "Approve approval gate 'unknown'?",
    ]);
    expect(await resolve.run({ approved: true })).toEqual({ ok: false, message: 'Missing the approval request id.' });
    expect(await resolve.run({ requestId })).toEqual({ ok: false, message: "Missing 'approved'." });
    a.run.resolveQuestion(requestId, 'eu');
    await until(() => a.terminal.phase() === 'completed', 'the run to complete');
    await stored();
  });
});
