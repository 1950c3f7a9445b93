import { signal } from '@angular/core';
import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { graphOf, node } from '../canvas/testing/fixtures';
import { CANVAS_DOCUMENT_STORE, HistoryService, historyClock } from '../canvas';
import { RunHistoryService } from '../runs';
import { WorkflowService } from '../workflow';
import { AiReviewBar } from './ai-review-bar.component';
import { ASSISTANT_TASKS, WorkflowAnalyzer, type AssistantTask } from './workflow-analyzer.service';
import { setupAssistantBed, teardownAssistantBed, type AssistantBed } from './testing/assistant-bed';

afterEach(() => {
  vi.useRealTimers();
  teardownAssistantBed();
});

const agent = (id: string) => ({ ...node('agent-blank'), id, name: id });

async function sessionBed(): Promise<AssistantBed> {
  const a = await setupAssistantBed({ providers: [{ provide: CANVAS_DOCUMENT_STORE, useExisting: WorkflowService }] });
  a.load(graphOf([agent('keep')]));
  return a;
}

const ids = (a: AssistantBed) => a.workflow.graph().nodes.map((n) => n.id);

describe('AI edit session', () => {
  it.each([
    ['an edit without ops is dropped at commit', [] as string[], null],
    ['an edit with ops awaits review', ['Added X (agent-blank)'], ['Added X (agent-blank)']],
  ])('%s', async (_label, ops, pending) => {
    const a = await sessionBed();
    const edit = a.session.begin('build it');
    expect(edit.id).toMatch(/^ai-edit-[0-9a-z]+-\d+$/);
    for (const op of ops) a.session.record(op);
    a.session.commit();
    expect(a.session.pendingReview()?.ops ?? null).toEqual(pending);
  });

  it('revert restores the graph of before, and undo brings the edit back', async () => {
    // Edits close together merge into one undo step; these are a minute apart on the history's own clock.
    let clock = 10_000;
    const realClock = historyClock.now;
    historyClock.now = () => clock;
    try {
      const a = await sessionBed();
      const history = TestBed.inject(HistoryService);
      TestBed.tick();
      a.session.begin('add one');
      await a.registry.execute('graph_add_node', { type: 'agent-blank', name: 'New' });
      a.session.commit();
      TestBed.tick();
      clock += 60_000;
      expect(ids(a)).toHaveLength(2);
      a.session.revert();
      TestBed.tick();
      expect([ids(a), a.session.pendingReview()]).toEqual([['keep'], null]);
      history.undo();
      expect(a.workflow.graph().nodes.map((n) => n.name)).toEqual(['keep', 'New']);
    } finally {
      historyClock.now = realClock;
    }
  });

  it('a failed turn rolls back at once; one that changed nothing leaves the graph alone', async () => {
    const a = await sessionBed();
    a.session.begin('x');
    await a.registry.execute('graph_add_node', { type: 'agent-blank' });
    a.session.rollbackActive();
    expect([ids(a), a.session.pendingReview()]).toEqual([['keep'], null]);
    const before = a.workflow.graph();
    a.session.begin('y');
    a.session.rollbackActive();
    expect(a.workflow.graph()).toBe(before);
  });

  it('reverting after switching tabs changes neither document and removes the bar', async () => {
    const a = await sessionBed();
    a.session.begin('x');
    await a.registry.execute('graph_add_node', { type: 'agent-blank' });
    a.session.commit();
    const first = a.workflow.activeDocId()!;
    a.workflow.newWorkflow();
    a.session.revert();
    expect(a.session.pendingReview()).toBeNull();
    expect(a.workflow.graph().nodes).toHaveLength(0);
    a.workflow.activateDocument(first);
    expect(ids(a)).toHaveLength(2);
  });

  it('a new turn drops the pending review and the earlier changes stay', async () => {
    const a = await sessionBed();
    a.session.begin('x');
    a.session.record('Added A (agent-blank)');
    a.session.commit();
    a.session.begin('y');
    expect(a.session.pendingReview()).toBeNull();
    a.session.record('Removed keep');
    expect(a.session.activeOps()).toEqual(['Removed keep']);
  });
});

describe('review bar', () => {
  it.each([
    [['a'], ' AI edited the canvas (1 change)'],
    [['a', 'b', 'c', 'd', 'e', 'f'], ' AI edited the canvas (6 changes)'],
  ])('shows the count of %j and Revert/Keep act on the session', async (ops, text) => {
    const a = await sessionBed();
    const fixture = TestBed.createComponent(AiReviewBar);
    fixture.detectChanges();
    const root = fixture.nativeElement as HTMLElement;
    expect(root.querySelector('[role="status"]')).toBeNull();
    a.session.begin('x');
    for (const op of ops) a.session.record(op);
    a.session.commit();
    fixture.detectChanges();
    expect(root.querySelector('[role="status"] .zelkor-ai-review__text')!.textContent).toBe(text);
    const revert = vi.spyOn(a.session, 'revert');
    root.querySelector<HTMLButtonElement>('.zelkor-ai-review__revert')!.click();
    expect(revert).toHaveBeenCalled();
    root.querySelector<HTMLButtonElement>('.zelkor-ai-review__keep')!.click();
    fixture.detectChanges();
    expect(root.querySelector('[role="status"]')).toBeNull();
  });
});

describe('workflow analyzer', () => {
  const run = (workflowId: string | null, startedAt: number) => ({
    summary: { id: `r${startedAt}`, workflowId, source: 'manual', environment: 'local', status: 'completed', startedAt },
  });

  async function analyzerBed(busy: boolean, runs: ReturnType<typeof run>[]) {
    const sent: AssistantTask[] = [];
    const a = await setupAssistantBed({
      providers: [
        { provide: RunHistoryService, useValue: { localRuns: signal(runs) } },
        { provide: ASSISTANT_TASKS, useValue: { busy: () => busy, sendTask: (t: AssistantTask) => sent.push(t) } },
      ],
    });
    return { a, sent, analyzer: TestBed.inject(WorkflowAnalyzer) };
  }

  it('sends an ask task with the runs of this workflow only, at most 15', async () => {
    const runs = [run('wf-other', 1), ...Array.from({ length: 20 }, (_, i) => run(null, 1000 * (i + 2)))];
    const { a, sent, analyzer } = await analyzerBed(false, runs);
    a.workflow.renameActive('Triage');
    analyzer.analyze();
    expect(sent).toHaveLength(1);
    expect(sent[0]).toMatchObject({
      label: 'Analyze "Triage"',
      request: 'Analyze this workflow and its recent runs. Produce the improvement report.',
      mode: 'ask',
    });
    const lines = sent[0]!.system!.split('\n').filter((l) => l.includes(' status='));
    expect(lines).toHaveLength(15);
    expect(lines[0]).toBe(`- ${new Date(2000).toISOString()} status=completed source=manual env=local`);
  });

  it('does nothing while the chat is busy', async () => {
    const { sent, analyzer } = await analyzerBed(true, []);
    analyzer.analyze();
    expect(sent).toEqual([]);
  });
});
