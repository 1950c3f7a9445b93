import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { CanvasStateService } from '../canvas';
import { graphOf, node } from '../canvas/testing/fixtures';
import { ModelTransportService, PricingService, type ModelMessage, type ModelUsage } from '../models';
import { AUTO_ARRANGED, AssistantService, MAX_ROUNDS, type ChatStep, type TurnRequest } from './assistant.service';
import { success } from './studio-actions.logic';
import { ScriptedModel, text, toolCall, type ScriptStep } from './testing/scripted-model';
import { setupAssistantBed, teardownAssistantBed, type AssistantBed } from './testing/assistant-bed';
import { MALFORMED_TOOL_ARGUMENTS } from './turn.logic';

afterEach(() => {
  vi.useRealTimers();
  teardownAssistantBed();
});

interface LoopBed extends AssistantBed {
  model: ScriptedModel;
  assistant: AssistantService;
  zoom: ReturnType<typeof vi.spyOn>;
}

async function loopBed(rounds: ScriptStep[], estimate: number | null = null): Promise<LoopBed> {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
  const model = new ScriptedModel(rounds);
  const a = await setupAssistantBed({
    providers: [
      { provide: ModelTransportService, useValue: { create: () => model } },
      { provide: PricingService, useValue: { estimator: () => (_p: string, _m: string, _u: ModelUsage) => estimate } },
    ],
  });
  const zoom = vi.spyOn(TestBed.inject(CanvasStateService), 'zoom');
  return { ...a, model, assistant: TestBed.inject(AssistantService), zoom };
}

/** Lets the pauses of the loop pass until the turn settles (bounded). */
async function settle<T>(promise: Promise<T>): Promise<T> {
  let done = false;
  const watched = promise.finally(() => (done = true));
  watched.catch(() => undefined);
  for (let i = 0; i < 2000 && !done; i++) await vi.advanceTimersByTimeAsync(50);
  return watched;
}

const turn = (request: string, extra: Partial<TurnRequest> = {}): TurnRequest => ({
  request,
  history: [],
  model: { provider: 'openai', model: 'gpt-test' },
  ...extra,
});

const ids = (a: LoopBed) => a.workflow.graph().nodes.map((n) => n.id);
const lastResults = (messages: ModelMessage[]) => {
  const last = messages.at(-1);
  return last && last.role === 'tool-results' ? last.results.map((r) => JSON.parse(r.content) as Record<string, unknown>) : [];
};

describe('agent turns', () => {
  it('builds on an empty canvas: three nodes, two connections, laid out, marks cleared, one edit to review', async () => {
    const a = await loopBed([
      {
        events: [
          text('Adding the team.'),
          toolCall('graph_add_node', { type: 'trigger-manual' }),
          toolCall('graph_add_node', { type: 'agent-researcher', name: 'Researcher' }),
          toolCall('graph_add_node', { type: 'agent-writer', name: 'Writer' }),
        ],
      },
      // The second round wires what the first created: its ids come back in the tool results.
      (request) => {
        const created = lastResults(request.messages).map((r) => (r['data'] as { nodeId: string }).nodeId);
        return {
          events: [
            toolCall('graph_connect_nodes', { sourceNodeId: created[0], targetNodeId: created[1] }),
            toolCall('graph_connect_nodes', { sourceNodeId: created[1], targetNodeId: created[2] }),
          ],
        };
      },
      { events: [text('  Built a research team.  ')] },
    ]);
    a.load(graphOf([]));
    const steps: ChatStep[] = [];
    const result = await settle(a.assistant.runAgentTurn(turn('Build a research team', { onStep: (s) => steps.push(s) })));

    expect(result).toBe('Built a research team.');
    expect(a.workflow.graph().connections).toHaveLength(2);
    expect(new Set(a.workflow.graph().nodes.map((n) => n.position.x)).size).toBe(3);
    expect(a.session.pendingReview()?.ops).toHaveLength(6);
    expect(a.session.pendingReview()?.ops.at(-1)).toBe(AUTO_ARRANGED);
    expect(a.marks.editingNodes().size).toBe(0);
    expect([a.assistant.status(), a.assistant.progress()]).toEqual(['done', null]);
    expect(a.zoom).toHaveBeenCalledWith('fit');
    expect(a.model.requests.map((r) => [r.temperature, r.maxTokens, r.tools?.length])).toEqual([
      [0.2, 8192, 6],
      [0.2, 8192, 6],
      [0.2, 8192, 6],
    ]);
    const second = a.model.requests[1]!.messages;
    expect(second.at(-2)).toMatchObject({ role: 'assistant-tool-calls', text: 'Adding the team.' });
    expect(steps.filter((s) => s.status === 'done').map((s) => s.label)).toEqual([
      'Adding trigger-manual',
      'Adding Researcher',
      'Adding Writer',
      'Connecting Manual Trigger to Researcher',
      'Connecting Researcher to Writer',
    ]);
  });

  it('a JSON array as arguments gets the malformed result and the next call still runs', async () => {
    const a = await loopBed([
      { events: [toolCall('graph_add_node', '[{"type":"agent-blank"}]'), toolCall('graph_add_node', { type: 'agent-blank' })] },
      { events: [text('ok')] },
    ]);
    a.load(graphOf([node('agent-blank', 100, 100)]));
    const steps: ChatStep[] = [];
    await settle(a.assistant.runAgentTurn(turn('add', { onStep: (s) => steps.push(s) })));
    expect(steps[0]).toMatchObject({
      status: 'failed',
      label: 'Adding a node',
      args: '[{"type":"agent-blank"}]',
      error: MALFORMED_TOOL_ARGUMENTS,
    });
    expect(lastResults(a.model.requests[1]!.messages).map((r) => r['ok'])).toEqual([false, true]);
    expect(lastResults(a.model.requests[1]!.messages)[0]).toEqual({ ok: false, message: MALFORMED_TOOL_ARGUMENTS });
    expect(ids(a)).toHaveLength(2);
  });

  it(`stops after ${MAX_ROUNDS} rounds with "Workflow updated."`, async () => {
    const a = await loopBed([]);
    a.model.fallback = { events: [toolCall('graph_read_state', {})] };
    a.load(graphOf([]));
    expect(await settle(a.assistant.runAgentTurn(turn('loop')))).toBe('Workflow updated.');
    expect(a.model.requests).toHaveLength(MAX_ROUNDS);
    expect(a.session.pendingReview()).toBeNull();
  });

  it('a model failure rolls the canvas back and keeps the message', async () => {
    const a = await loopBed([
      { events: [toolCall('graph_add_node', { type: 'agent-blank' })] },
      { events: [], fail: new Error('The model is overloaded.') },
    ]);
    a.load(graphOf([{ ...node('agent-blank'), id: 'keep' }]));
    await expect(settle(a.assistant.runAgentTurn(turn('add')))).rejects.toThrow('The model is overloaded.');
    expect(ids(a)).toEqual(['keep']);
    expect([a.assistant.status(), a.assistant.error(), a.session.pendingReview()]).toEqual(['error', 'The model is overloaded.', null]);
    expect(a.marks.editingNodes().size).toBe(0);
  });

  it('refuses to start while a build runs', async () => {
    const a = await loopBed([{ events: [], hold: true }]);
    a.load(graphOf([]));
    const first = a.assistant.runAgentTurn(turn('one'));
    await vi.advanceTimersByTimeAsync(0);
    await expect(a.assistant.runAgentTurn(turn('two'))).rejects.toThrow('A build is already running.');
    await expect(a.assistant.applyPlan({ ops: [{ op: 'add', type: 'agent-blank' }] })).rejects.toThrow('A build is already running.');
    a.assistant.cancel();
    await settle(first);
  });

  it('Stop aborts a held round at once; the turn ends idle with nothing changed', async () => {
    const a = await loopBed([{ events: [text('thinking about it')], hold: true }]);
    a.load(graphOf([]));
    const pending = a.assistant.runAgentTurn(turn('build'));
    await vi.advanceTimersByTimeAsync(0);
    expect(a.assistant.status()).toBe('thinking');
    a.assistant.cancel();
    expect(a.model.signals[0]!.aborted).toBe(true);
    expect(await settle(pending)).toBe('Workflow updated.');
    expect([a.assistant.status(), a.assistant.wasCancelled(), a.model.requests.length]).toEqual(['idle', true, 1]);
  });

  it('a step result of 5,000 characters is clipped for the chat, whole for the model', async () => {
    const a = await loopBed([{ events: [toolCall('long_read', {})] }, { events: [text('done')] }]);
    a.registry.add([
      {
        id: 'long_read',
        label: 'Read long',
        description: 'd',
        surface: 'runs',
        access: 'read',
        risk: 'silent',
        minLevel: 'operator',
        run: () => success('x'.repeat(5000)),
      },
    ]);
    a.load(graphOf([]));
    const steps: ChatStep[] = [];
    await settle(a.assistant.runAgentTurn(turn('read', { onStep: (s) => steps.push(s) })));
    expect(steps[1]!.result).toBe(`${'x'.repeat(1600)}\n... (3400 more characters)`);
    expect((lastResults(a.model.requests[1]!.messages)[0]!['data'] as string).length).toBe(5000);
  });
});

describe('ask turns', () => {
  it('offers only read tools, refuses writes and gathers the answer over rounds', async () => {
    const a = await loopBed([
      { events: [text('Let me look.'), toolCall('graph_read_state', {}), toolCall('graph_add_node', { type: 'agent-blank' })] },
      { events: [text('It is empty.')] },
    ]);
    a.load(graphOf([]));
    const seen: string[] = [];
    const answer = await settle(a.assistant.runAskTurn(turn('What is there?', { onText: (t) => seen.push(t) })));
    expect(answer).toBe('Let me look.\n\nIt is empty.');
    expect(seen.at(-1)).toBe('Let me look.\n\nIt is empty.');
    expect(a.model.requests[0]!.tools!.map((t) => t.name)).toEqual(['graph_read_state']);
    expect([a.model.requests[0]!.temperature, a.model.requests[0]!.maxTokens]).toEqual([0.4, 4096]);
    expect(lastResults(a.model.requests[1]!.messages)[1]!['message']).toBe(
      '"Add a node" changes the studio, which Ask mode cannot do. Switch to Plan or Agent mode.',
    );
    expect([ids(a), a.assistant.status()]).toEqual([[], 'idle']);
  });

  it('an own system prompt replaces the built-in one and sends no tools', async () => {
    const a = await loopBed([{ events: [text('report')] }]);
    a.load(graphOf([]));
    await settle(a.assistant.runAskTurn(turn('Analyze', { system: 'You analyze.' })));
    expect([a.model.requests[0]!.system, a.model.requests[0]!.tools]).toEqual(['You analyze.', undefined]);
  });

  it.each([
    ['a usage without cost is estimated', [{ inputTokens: 10 }], 0.5, { costUsd: 0.5, zelkorCloud: false, estimated: true }],
    [
      'a reported cost is summed as is',
      [{ costUsd: 0.25 }, { costUsd: 0.5 }],
      null,
      { costUsd: 0.75, zelkorCloud: false, estimated: false },
    ],
    [
      'a cost marked estimated stays estimated',
      [{ costUsd: 0.1, costSource: 'estimated' as const }],
      null,
      { costUsd: 0.1, zelkorCloud: false, estimated: true },
    ],
    ['no cost and no estimate adds nothing', [{ inputTokens: 10 }], null, { costUsd: 0, zelkorCloud: false, estimated: false }],
  ])('%s', async (_label, usages, estimate, expected) => {
    const a = await loopBed([{ events: [text('hi'), ...usages.map((usage) => ({ type: 'usage' as const, usage }))] }], estimate);
    a.load(graphOf([]));
    expect(a.assistant.lastTurnUsage()).toBeNull();
    await settle(a.assistant.runAskTurn(turn('hi')));
    expect(a.assistant.lastTurnUsage()).toEqual(expected);
  });

  it('reasoning is asked for only when wanted and the model supports it', async () => {
    const a = await loopBed([{ events: [text('a')] }, { events: [text('b')] }]);
    a.load(graphOf([]));
    await settle(a.assistant.runAskTurn(turn('x', { reasoning: true, model: { provider: 'openrouter', model: 'm' } })));
    await settle(a.assistant.runAskTurn(turn('x', { reasoning: true, model: { provider: 'ollama', model: 'llama3' } })));
    expect(a.model.requests.map((r) => r.reasoning)).toEqual([{ effort: 'medium' }, undefined]);
  });
});

describe('plans', () => {
  it('a plan turn parses the fenced plan', async () => {
    const a = await loopBed([{ events: [text('Here you go:\n```json\n{"summary":"s","ops":[{"op":"add","type":"agent-blank"}]}\n```')] }]);
    a.load(graphOf([]));
    expect(await settle(a.assistant.runPlanTurn(turn('plan')))).toEqual({ summary: 's', ops: [{ op: 'add', type: 'agent-blank' }] });
    expect([a.model.requests[0]!.temperature, a.model.requests[0]!.maxTokens, a.model.requests[0]!.tools]).toEqual([0.2, 8192, undefined]);
  });

  it('a cancelled plan turn gives "Cancelled." and no ops', async () => {
    const a = await loopBed([{ events: [text('{"ops": [')], hold: true }]);
    a.load(graphOf([]));
    const pending = a.assistant.runPlanTurn(turn('plan'));
    await vi.advanceTimersByTimeAsync(0);
    a.assistant.cancel();
    expect(await settle(pending)).toEqual({ summary: 'Cancelled.', ops: [] });
  });

  it('applies ops in order with refs, then lays out an empty canvas; one edit to review', async () => {
    const a = await loopBed([]);
    a.load(graphOf([]));
    const plan = {
      summary: 'Two agents',
      ops: [
        { op: 'add', ref: 'a1', type: 'agent-researcher', name: 'R' },
        { op: 'add', ref: 'a2', type: 'agent-writer', name: 'W' },
        { op: 'connect', from: 'a1', to: 'a2' },
      ],
    };
    const progress: (string | null)[] = [];
    const p = a.assistant.applyPlan(plan);
    for (let i = 0; i < 40; i++) {
      await vi.advanceTimersByTimeAsync(50);
      const now = a.assistant.progress();
      progress.push(now ? `${now.applied}/${now.total}` : null);
    }
    await settle(p);
    expect(progress).toContain('1/3');
    expect(a.workflow.graph().connections).toHaveLength(1);
    expect(a.session.pendingReview()?.ops).toEqual([
      'Added R (agent-researcher)',
      'Added W (agent-writer)',
      'Connected R to W',
      AUTO_ARRANGED,
    ]);
    expect(a.assistant.status()).toBe('done');
  });

  it.each([
    ['an unknown op', { op: 'explode' }, "Plan contained unknown op 'explode'."],
    ['a non-object op', 'add', "Plan contained unknown op '?'."],
    ['a failing step', { op: 'update', node: 'missing', name: 'x' }, "Node 'missing' not found."],
  ])('%s fails the playback and rolls back what was applied', async (_label, bad, message) => {
    const a = await loopBed([]);
    a.load(graphOf([]));
    await expect(settle(a.assistant.applyPlan({ ops: [{ op: 'add', type: 'agent-blank' }, bad as never] }))).rejects.toThrow(message);
    expect([ids(a), a.assistant.error(), a.session.pendingReview()]).toEqual([[], message, null]);
  });

  it('one confirmation for the plan; declined applies nothing, confirmed applies without asking again', async () => {
    const a = await loopBed([]);
    const reviewer = { ...node('agent-reviewer'), id: 'v', name: 'Reviewer' };
    a.load(graphOf([reviewer]));
    const plan = {
      ops: [
        { op: 'add', type: 'agent-blank' },
        { op: 'remove', node: 'v' },
      ],
    };
    a.bed.confirmAnswers.push(false);
    await settle(a.assistant.applyPlan(plan));
    expect([ids(a), a.assistant.status()]).toEqual([['v'], 'idle']);
    expect(a.bed.confirms).toEqual([
      {
        title: 'Remove a node',
        message: 'This plan includes steps that need your confirmation (deleting data or changing configuration).\n\n- Remove a node',
      },
    ]);
    a.bed.confirmAnswers.push(true);
    await settle(a.assistant.applyPlan(plan));
    expect(a.bed.confirms).toHaveLength(2);
    expect(ids(a)).not.toContain('v');
    expect(ids(a)).toHaveLength(1);
  });

  it('cancelling during playback stops before the next op; what was applied stays for review', async () => {
    const a = await loopBed([]);
    a.load(graphOf([node('agent-blank', 600, 80)]));
    const p = a.assistant.applyPlan({ ops: [1, 2, 3].map((i) => ({ op: 'add', type: 'agent-blank', name: `N${i}` })) });
    for (let i = 0; i < 20 && a.assistant.progress()?.applied !== 1; i++) await vi.advanceTimersByTimeAsync(10);
    a.assistant.cancel();
    await settle(p);
    expect(a.workflow.graph().nodes.map((n) => n.name)).toEqual(['New Agent', 'N1']);
    expect([a.assistant.status(), a.session.pendingReview()?.ops]).toEqual(['idle', ['Added N1 (agent-blank)']]);
  });
});

describe('the palette run', () => {
  it.each([
    ['an empty plan gives its summary and changes nothing', '{"summary": "x", "ops": []}', 'x'],
    ['an empty plan without summary', '{"ops": []}', 'No changes needed.'],
    ['a plan with ops is applied', '{"ops": [{"op":"add","type":"agent-blank"}]}', 'Workflow updated.'],
  ])('%s', async (_label, answer, summary) => {
    const a = await loopBed([{ events: [text(answer)] }]);
    a.load(graphOf([]));
    await settle(a.assistant.run('  do it  ', 'plan'));
    expect([a.assistant.summary(), a.assistant.status()]).toEqual([summary, 'done']);
    expect(a.bed.count).toHaveBeenCalledWith('assistant.invoked:plan');
    expect(a.model.requests[0]!.messages).toEqual([{ role: 'user', content: 'do it' }]);
    expect(ids(a)).toHaveLength(summary === 'Workflow updated.' ? 1 : 0);
  });

  it('a model answer without a plan ends in error; blank text does nothing', async () => {
    const a = await loopBed([{ events: [text('Sorry, no.')] }]);
    a.load(graphOf([]));
    await settle(a.assistant.run('   ', 'agent'));
    expect(a.model.requests).toHaveLength(0);
    await settle(a.assistant.run('build', 'plan'));
    expect([a.assistant.status(), a.assistant.error()]).toEqual(['error', 'The model did not return a valid edit plan. Try rephrasing.']);
  });
});
