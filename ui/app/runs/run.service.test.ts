import 'fake-indexeddb/auto';
import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { AgentStreamService } from '../canvas';
import { BROWSER_PROFILE } from '../cloud/logic';
import { HOST_PROFILE } from '../connections';
import type { RunEvent } from '../engine';
import { GraphBuilder } from '../engine/testing/graphs';
import { PanelLayoutService, ToastService } from '../frame';
import { FakeHostBridge, provideFakeHostBridge } from '../shell/testing';
import { WorkflowService, type WorkflowGraph } from '../workflow';
import { RunFacilities } from './run-facilities.service';
import { RunService } from './run.service';
import { TerminalService } from './terminal.service';
import { storageProviders } from './testing/storage-providers';

/** A run controller in a browser page, with the given graph open as the active document. */
function setup(graph: WorkflowGraph | null) {
  TestBed.configureTestingModule({
    providers: [
      ...storageProviders(),
      provideFakeHostBridge(new FakeHostBridge({ isDesktop: false })),
      { provide: HOST_PROFILE, useValue: BROWSER_PROFILE },
    ],
  });
  const workflows = TestBed.inject(WorkflowService);
  workflows.newWorkflow();
  if (graph) workflows.replaceGraph(graph);
  return { run: TestBed.inject(RunService), terminal: TestBed.inject(TerminalService), toast: TestBed.inject(ToastService), workflows };
}

const lines = (terminal: TerminalService, channel: string) =>
  terminal
    .entries()
    .filter((e) => e.channel === channel)
    .map((e) => e.message);

/** Waits, in bounded steps, until the condition holds. */
async function until(condition: () => boolean, what: string, ms = 3000): Promise<void> {
  const end = Date.now() + ms;
  while (!condition()) {
    if (Date.now() > end) throw new Error(`Timed out waiting for ${what}.`);
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}

const manualThen = (kind: string, data: Record<string, unknown> = {}, outs?: string[]) =>
  new GraphBuilder()
    .node('t', 'manual-trigger')
    .node('n', kind, { data, ...(outs ? { outs } : {}) })
    .wire('t', 'n')
    .build();

afterEach(() => {
  TestBed.resetTestingModule();
  vi.useRealTimers();
});

describe('pressing Run', () => {
  it.each([
    ['an empty canvas', null, 'Nothing to run', 'Drop some agents onto the canvas first.'],
    [
      'only a tool node',
      new GraphBuilder().node('h', 'http-tool').build(),
      'No trigger',
      'Add a Manual trigger so the run knows where to start.',
    ],
  ])('on %s warns and starts nothing', (_name, graph, summary, detail) => {
    const { run, terminal, toast } = setup(graph);
    run.start();
    expect(toast.entries().map((t) => [t.summary, t.detail, t.severity])).toEqual([[summary, detail, 'warning']]);
    expect(terminal.phase()).toBe('idle');
  });

  it('runs a lone manual trigger to completion and records it in the history', async () => {
    const { run, terminal, workflows } = setup(new GraphBuilder().node('t', 'manual-trigger').build());
    run.runInput.set('  say hi ');
    run.start();
    expect(terminal.phase()).toBe('starting');
    await until(() => terminal.phase() === 'completed', 'the run to complete');
    expect(lines(terminal, 'run')).toEqual(['Run started — "say hi".', '→ t', 'Run completed.']);
    expect(run.nodeStates().get('t')).toBe('done');
    expect(run.trace().map((e) => e.label)).toEqual(['Run started', 't started', 't completed', 'Run completed']);
    expect(run.trace().map((e) => e.id)).toEqual([1, 2, 3, 4]);
    const history = TestBed.inject(RunFacilities).history;
    await until(() => history.localRuns().length === 1, 'the stored run');
    const [stored] = history.localRuns();
    expect(stored!.summary).toMatchObject({ status: 'completed', input: 'say hi', workflowName: workflows.activeName() });
    expect(stored!.summary.id).toMatch(/^run-[0-9a-z]+-1$/);
  });

  it('blocks a workflow the browser cannot run, lists the problem and says so', async () => {
    const { run, terminal, toast } = setup(manualThen('sql-query', { connectionId: 'db', query: 'select 1' }));
    run.start();
    await until(() => toast.entries().length > 0, 'the toast');
    expect(toast.entries().map((t) => [t.summary, t.detail, t.severity])).toEqual([
      ['Run blocked', '1 problem would prevent this workflow from running on Browser preview. See the Problems console.', 'error'],
    ]);
    expect(terminal.phase()).toBe('idle');
    expect(terminal.collapsed()).toBe(false);
    expect(terminal.activeChannel()).toBe('problems');
    expect(terminal.errorCount()).toBeGreaterThanOrEqual(1);
    expect(terminal.entries().some((e) => e.level === 'error' && e.message.includes('cannot run on Browser preview'))).toBe(true);
  });
});

describe('answering a run', () => {
  it('Stop with a pending approval rejects it and the run ends stopped', async () => {
    const { run, terminal } = setup(manualThen('approval-gate', { message: 'Ship it?' }, ['approved', 'rejected']));
    run.start();
    await until(() => run.pendingApprovals().length === 1, 'the approval');
    expect(terminal.phase()).toBe('waiting-approval');
    expect(run.pendingApprovals()[0]).toMatchObject({ nodeId: 'n', nodeName: 'n', message: 'Ship it?' });
    expect(run.nodeStates().get('n')).toBe('waiting-approval');
    run.stop();
    await until(() => terminal.phase() === 'stopped', 'the stop');
    expect(run.pendingApprovals()).toEqual([]);
    expect(lines(terminal, 'run').at(-1)).toBe('Run stopped.');
    expect(TestBed.inject(AgentStreamService).editingNodes().size).toBe(0);
  });

  it('an approval answered in the panel lets the run complete', async () => {
    const { run, terminal } = setup(manualThen('approval-gate', {}, ['approved', 'rejected']));
    run.start();
    await until(() => run.pendingApprovals().length === 1, 'the approval');
    run.resolveApproval(run.pendingApprovals()[0]!.requestId, true);
    await until(() => terminal.phase() === 'completed', 'the run to complete');
    expect(run.trace().some((e) => e.label === 'Approved')).toBe(true);
  });

  it('a question announces itself with a toast, and the answer clears it', async () => {
    const { run, terminal, toast } = setup(manualThen('ask-user', { question: 'Which region?\nPick one.' }));
    const panels = TestBed.inject(PanelLayoutService);
    run.start();
    await until(() => run.pendingQuestions().length === 1, 'the question');
    expect(terminal.phase()).toBe('waiting-input');
    const [shown] = toast.entries();
    expect([shown!.summary, shown!.detail, shown!.action?.label]).toEqual(['n needs an answer', 'Which region?', 'Answer']);
    const side = panels.tabs().find((t) => t.id === 'runs')!.side;
    expect(side === 'left' ? panels.activeLeft() : panels.activeRight()).toBe('runs');
    shown!.action!.onClick();
    expect(run.focusQuestionId()).toBe(run.pendingQuestions()[0]!.requestId);
    run.setQuestionDraft(run.pendingQuestions()[0]!.requestId, 'eu');
    run.resolveQuestion(run.pendingQuestions()[0]!.requestId, 'eu');
    await until(() => terminal.phase() === 'completed', 'the run to complete');
    expect(toast.entries()).toEqual([]);
    expect(run.questionDrafts().size).toBe(0);
  });

  it('a wait with a time limit fails with the time-out text and leaves no pending wait', async () => {
    const { run, terminal } = setup(manualThen('wait-event', { correlationKey: 'order-7', timeoutHours: 0.00002 }));
    run.start();
    await until(() => run.pendingWaits().length === 1, 'the wait');
    expect(terminal.phase()).toBe('waiting-event');
    await until(() => terminal.phase() === 'failed', 'the time-out');
    expect(run.pendingWaits()).toEqual([]);
    expect(lines(terminal, 'problems')).toContain('n: Timed out waiting for external event "order-7".');
  });

  it('a delivered event resumes the run', async () => {
    const { run, terminal } = setup(manualThen('wait-event', { correlationKey: 'k1' }));
    run.start();
    await until(() => run.pendingWaits().length === 1, 'the wait');
    run.resolveWait('n', '{"paid":true}');
    await until(() => terminal.phase() === 'completed', 'the run to complete');
    expect(lines(terminal, 'run')).toContain('Event "k1" arrived — resuming.');
  });
});

describe('breakpoints and reset', () => {
  it('a breakpoint set during a run pauses at that node; Step and Resume carry on', async () => {
    const graph = new GraphBuilder()
      .node('t', 'manual-trigger')
      .node('gate', 'approval-gate', { outs: ['approved', 'rejected'] })
      .node('after', 'parallel')
      .wire('t', 'gate')
      .wire('gate:approved', 'after')
      .build();
    const { run, terminal } = setup(graph);
    run.start();
    await until(() => run.pendingApprovals().length === 1, 'the approval');
    run.toggleBreakpoint('after');
    expect(run.breakpoints().has('after')).toBe(true);
    run.resolveApproval(run.pendingApprovals()[0]!.requestId, true);
    await until(() => terminal.phase() === 'paused', 'the breakpoint');
    expect(lines(terminal, 'run').at(-1)).toBe('Paused at breakpoint (after).');
    expect(run.paused()).toBe(true);
    run.step();
    await until(() => terminal.phase() === 'completed', 'the run to complete');
    expect(run.nodeStates().get('after')).toBe('done');
  });

  it('reset clears a finished run only', async () => {
    const { run, terminal } = setup(manualThen('approval-gate', {}, ['approved', 'rejected']));
    run.start();
    await until(() => run.pendingApprovals().length === 1, 'the approval');
    run.reset();
    expect([terminal.phase(), run.nodeStates().size > 0]).toEqual(['waiting-approval', true]);
    run.stop();
    await until(() => terminal.phase() === 'stopped', 'the stop');
    run.reset();
    expect([terminal.phase(), run.nodeStates().size, run.trace().length]).toEqual(['idle', 0, 0]);
  });
});

describe('apply', () => {
  const ev = (type: string, fields: Record<string, unknown> = {}): RunEvent => ({ type, runId: 'remote-1', at: 5, ...fields }) as RunEvent;
  const frame = { nodeId: 'sub', workflowId: 'w2', workflowName: 'Child', frameId: 'f', depth: 1 };

  it.each([
    ['node-started', ev('node-started', { nodeId: 'a' }), 'thinking', 'running'],
    ['node-failed', ev('node-failed', { nodeId: 'a', error: 'x' }), 'error', 'running'],
    ['wait-started', ev('wait-started', { nodeId: 'a', correlationKey: 'k' }), 'waiting-event', 'waiting-event'],
    ['ask-required', ev('ask-required', { nodeId: 'a', requestId: 'q', question: 'why' }), 'waiting-input', 'waiting-input'],
    ['approval-required', ev('approval-required', { nodeId: 'a', requestId: 'r' }), 'waiting-approval', 'waiting-approval'],
    ['subworkflow-completed', ev('subworkflow-completed', { nodeId: 'a', workflowName: 'W' }), 'done', 'running'],
  ])('%s sets the node state and the phase', (_name, event, state, phase) => {
    const { run, terminal } = setup(null);
    run.apply(ev('run-started'));
    run.apply(event);
    expect([run.nodeStates().get('a'), terminal.phase()]).toEqual([state, phase]);
  });

  it('events inside a sub-workflow leave node states alone but reach the trace', () => {
    const { run } = setup(null);
    run.apply(ev('node-started', { nodeId: 'a', nodeName: 'Inner', scope: [frame] }));
    run.apply(ev('node-completed', { nodeId: 'a', nodeName: 'Inner', scope: [frame] }));
    expect(run.nodeStates().size).toBe(0);
    expect(run.trace().map((e) => [e.label, e.scope?.[0]?.workflowName])).toEqual([
      ['Inner started', 'Child'],
      ['Inner completed', 'Child'],
    ]);
  });

  it('streams tokens into the agents tab line by line and thinking onto the node', () => {
    const { run, terminal } = setup(null);
    run.apply(ev('node-started', { nodeId: 'a', nodeName: 'Agent' }));
    run.apply(ev('node-token', { nodeId: 'a', token: 'first\nsec' }));
    run.apply(ev('node-thinking', { nodeId: 'a', token: 'hmm' }));
    expect([lines(terminal, 'agents'), run.nodeThinking().get('a')]).toEqual([['Agent: first'], { text: 'hmm', streaming: true }]);
    run.apply(ev('node-token', { nodeId: 'a', token: 'ond' }));
    run.apply(ev('node-completed', { nodeId: 'a', nodeName: 'Agent', output: 'x' }));
    expect([lines(terminal, 'agents'), run.nodeThinking().get('a'), run.streamedChars()]).toEqual([
      ['Agent: first', 'Agent: second'],
      { text: 'hmm', streaming: false },
      12,
    ]);
  });

  it('a remote approval is answered through the remote sender', () => {
    const { run } = setup(null);
    const sent: unknown[] = [];
    run.remoteApprovalSender = (...args) => void sent.push(args);
    run.apply(ev('approval-required', { nodeId: 'a', requestId: 'r9', message: 'ok?' }));
    run.resolveApproval('r9', true);
    expect(sent).toEqual([['remote-1', 'r9', true]]);
  });

  it('answers a deployed run through the senders the cloud monitor installs, and through none once removed', () => {
    const { run } = setup(null);
    const sent: unknown[] = [];
    run.setRemoteSenders({
      remoteApprovalSender: (...args) => void sent.push(['approval', ...args]),
      remoteQuestionSender: (...args) => void sent.push(['question', ...args]),
      remoteEventSender: (...args) => void sent.push(['event', ...args]),
    });
    run.apply(ev('approval-required', { nodeId: 'a', requestId: 'r1', message: 'ok?' }));
    run.apply(ev('ask-required', { nodeId: 'b', requestId: 'q1', question: 'why?' }));
    run.apply(ev('wait-started', { nodeId: 'c', correlationKey: 'order-7' }));
    run.resolveApproval('r1', false);
    run.resolveQuestion('q1', 'because');
    run.resolveWait('c', '{"paid":true}');
    expect(sent).toEqual([
      ['approval', 'r1', false],
      ['question', 'q1', 'because'],
      ['event', 'order-7', '{"paid":true}'],
    ]);
    run.setRemoteSenders(null);
    run.apply(ev('approval-required', { nodeId: 'a', requestId: 'r2', message: 'again?' }));
    run.resolveApproval('r2', true);
    expect([sent.length, run.remoteApprovalSender, run.remoteEventSender, run.remoteQuestionSender]).toEqual([3, null, null, null]);
  });

  it('adds up usage, keeping the managed cloud cost apart', () => {
    const { run } = setup(null);
    run.apply(
      ev('node-usage', {
        nodeId: 'a',
        provider: 'openai',
        usage: { inputTokens: 10, outputTokens: 2, costUsd: 0.5, costSource: 'reported' },
      }),
    );
    run.apply(
      ev('node-usage', {
        nodeId: 'a',
        provider: 'zelkor-cloud',
        usage: { inputTokens: 5, outputTokens: 1, costUsd: 0.25, costSource: 'estimated' },
      }),
    );
    expect(run.runUsage()).toEqual({
      inputTokens: 15,
      outputTokens: 3,
      costUsd: 0.75,
      zelkorCloudCostUsd: 0.25,
      estimated: true,
      zelkorCloud: true,
    });
  });
});

describe('watching the runs panel', () => {
  it.each([
    ['the runs tab active and open on this workflow', (p: PanelLayoutService, side: 'left' | 'right') => p.setActive(side, 'runs'), true],
    [
      'another tab active',
      (p: PanelLayoutService, side: 'left' | 'right') => p.setActive(side, side === 'left' ? 'agents' : 'properties'),
      false,
    ],
    [
      'the side collapsed',
      (p: PanelLayoutService, side: 'left' | 'right') => {
        p.setActive(side, 'runs');
        if (side === 'left') p.collapseLeft();
        else p.collapseRight();
      },
      false,
    ],
  ])('%s', (_name, arrange, expected) => {
    const { run, workflows } = setup(null);
    const panels = TestBed.inject(PanelLayoutService);
    const side = panels.tabs().find((t) => t.id === 'runs')!.side;
    arrange(panels, side);
    const workflowId = workflows.activeDoc()?.workflowId ?? null;
    expect(run.isWatchingRunsPanelFor(workflowId)).toBe(expected);
    if (expected) expect(run.isWatchingRunsPanelFor('some-other-workflow')).toBe(false);
  });
});
