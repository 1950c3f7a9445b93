import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { graphOf, node } from '../canvas/testing/fixtures';
import { ActiveOwnerService } from '../cloud';
import { WebFetchService } from '../connections';
import { ModelTransportService, PricingService } from '../models';
import { PreferenceStore } from '../shell';
import { AssistantChatService } from './assistant-chat.service';
import type { ChatThread, ChatTurn } from './chat.logic';
import { MemoryChatStorage } from './testing/memory-chat-storage';
import { ScriptedModel, text, toolCall, type ScriptStep } from './testing/scripted-model';
import { setupAssistantBed, teardownAssistantBed, type AssistantBed } from './testing/assistant-bed';

afterEach(() => {
  vi.useRealTimers();
  teardownAssistantBed();
});

interface Page {
  title: string;
  text: string;
}

interface ChatBed extends AssistantBed {
  chat: AssistantChatService;
  model: ScriptedModel;
  storage: MemoryChatStorage;
  owners: ActiveOwnerService;
  pages: Map<string, Page>;
  web: { available: boolean };
}

async function chatBed(rounds: ScriptStep[]): Promise<ChatBed> {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
  const model = new ScriptedModel(rounds);
  const storage = new MemoryChatStorage();
  const pages = new Map<string, Page>();
  const web = { available: true };
  const a = await setupAssistantBed({
    storage,
    providers: [
      { provide: ModelTransportService, useValue: { create: () => model } },
      { provide: PricingService, useValue: { estimator: () => () => null } },
      {
        provide: WebFetchService,
        useValue: {
          available: () => web.available,
          read: async (url: string, options: { maxChars?: number } = {}) => {
            const page = pages.get(url);
            if (!page) throw new Error(`No page at ${url}\nsecond line`);
            const kept = page.text.slice(0, options.maxChars);
            return { url, title: page.title, text: kept, truncated: kept.length < page.text.length, status: 200 };
          },
        },
      },
    ],
  });
  const owners = TestBed.inject(ActiveOwnerService);
  owners.adoptOwners([
    { orgId: null, label: 'Personal' },
    { orgId: 'org-a', label: 'Team A' },
  ]);
  storage.owner = () => owners.storageOwner();
  const chat = TestBed.inject(AssistantChatService);
  TestBed.tick();
  return { ...a, chat, model, storage, owners, pages, web };
}

/** Lets the turn's pauses pass until it settles (bounded). */
async function settle(promise: Promise<unknown>): Promise<void> {
  let done = false;
  void promise.finally(() => (done = true));
  for (let i = 0; i < 2000 && !done; i++) await vi.advanceTimersByTimeAsync(50);
  expect(done).toBe(true);
}

async function idle(c: ChatBed): Promise<void> {
  for (let i = 0; i < 2000 && c.chat.busy(); i++) await vi.advanceTimersByTimeAsync(50);
  await vi.advanceTimersByTimeAsync(0);
  expect(c.chat.busy()).toBe(false);
}

const turns = (c: ChatBed) => c.chat.activeThread()?.turns ?? [];
const lastTurn = (c: ChatBed) => turns(c).at(-1)!;
const planText = (ops: unknown[], summary = 'Two steps.') => text(JSON.stringify({ summary, ops }));

describe('asking', () => {
  it('streams the answer, keeps the steps, titles the thread from the first line and stores it', async () => {
    const c = await chatBed([
      { events: [toolCall('graph_read_state', {})] },
      {
        events: [
          text('The canvas '),
          text('has one agent.'),
          { type: 'usage', usage: { inputTokens: 5, outputTokens: 3, costUsd: 0.002 } },
        ],
      },
    ]);
    c.load(graphOf([node('agent-blank', 0, 0)]));
    const streamed: string[] = [];
    const sending = c.chat.send('What is on the canvas?\nBe brief.', 'ask');
    const watch = setInterval(() => streamed.push(c.chat.streamingText()), 10);
    await settle(sending);
    clearInterval(watch);

    const thread = c.chat.activeThread()!;
    expect(thread.title).toBe('What is on the canvas?');
    expect(turns(c).map((t) => [t.role, t.text])).toEqual([
      ['user', 'What is on the canvas?\nBe brief.'],
      ['assistant', 'The canvas has one agent.'],
    ]);
    const answer = lastTurn(c);
    expect(answer).toMatchObject({ mode: 'ask', status: 'ok', usage: { costUsd: 0.002 } });
    expect(answer.steps).toEqual([expect.objectContaining({ action: 'graph_read_state', status: 'done' })]);
    expect(c.model.requests[0]!.tools!.map((t) => t.name)).toEqual(['graph_read_state']);
    expect(c.chat.streamingText()).toBe('');
    expect(c.storage.threads.get(thread.id)).toMatchObject({ title: 'What is on the canvas?', ownerId: null });
    expect(c.chat.threads().map((t) => t.id)).toEqual([thread.id]);
    expect(c.bed.count).toHaveBeenCalledWith('assistant.invoked:ask');
  });

  it('sends only the last twelve earlier turns with text, skipping error turns', async () => {
    const c = await chatBed([{ events: [text('ok')] }]);
    const earlier: ChatTurn[] = Array.from({ length: 13 }, (_, i) => ({
      id: `t${i}`,
      role: i % 2 === 0 ? 'user' : 'assistant',
      text: `turn ${i}`,
      mode: 'ask',
      at: i,
    }));
    earlier.splice(10, 0, { id: 'err', role: 'assistant', text: '', mode: 'ask', at: 10, status: 'error', error: 'boom' });
    c.chat.openThread({ id: 'chat-x', workflowId: null, title: 'Old', turns: earlier, createdAt: 1, updatedAt: 2 });
    await settle(c.chat.send('next', 'ask'));
    const messages = c.model.requests[0]!.messages;
    expect(messages).toHaveLength(13);
    expect(messages[0]).toEqual({ role: 'assistant', content: 'turn 1' });
    expect(messages.at(-1)).toEqual({ role: 'user', content: 'next' });
    expect(c.chat.activeThread()!.title).toBe('Old');
  });

  it.each([
    ['an empty answer', [{ events: [] }], { text: 'No answer produced.', status: 'ok' }],
    [
      'a failing model',
      [{ events: [], fail: new Error('HTTP 500: upstream failed') }],
      { text: '', status: 'error', error: 'HTTP 500: upstream failed' },
    ],
  ])('%s', async (_name, rounds, expected) => {
    const c = await chatBed(rounds);
    await settle(c.chat.send('hello', 'ask'));
    expect(lastTurn(c)).toMatchObject(expected);
    expect(c.chat.busy()).toBe(false);
  });

  it('a blank message or one sent while busy is ignored', async () => {
    const c = await chatBed([{ events: [text('partial')], hold: true }]);
    await c.chat.send('   ', 'ask');
    expect(c.chat.activeThread()).toBeNull();
    const first = c.chat.send('first', 'ask');
    await vi.advanceTimersByTimeAsync(10);
    await c.chat.send('second', 'ask');
    c.chat.cancel();
    await settle(first);
    expect(turns(c).map((t) => [t.role, t.text, t.status])).toEqual([
      ['user', 'first', undefined],
      ['assistant', 'partial', 'cancelled'],
    ]);
  });

  it('keeps the thinking with its duration', async () => {
    const c = await chatBed([{ events: [{ type: 'thinking', text: ' Looking at the canvas. ' }, text('Done.')] }]);
    await settle(c.chat.send('think', 'ask'));
    expect(lastTurn(c).thinking).toEqual({ text: 'Looking at the canvas.', durationMs: expect.any(Number) });
    expect(c.chat.thinkingText()).toBe('');
  });
});

describe('plans', () => {
  const addWriter = { op: 'add', ref: 'a1', type: 'agent-blank', name: 'Writer' };

  it('a plan with ops is a proposal; applying it builds the canvas and stamps the turn', async () => {
    const c = await chatBed([
      { events: [planText([{ op: 'add', ref: 't', type: 'trigger-manual' }, addWriter, { op: 'connect', from: 't', to: 'a1' }])] },
    ]);
    c.load(graphOf([]));
    await settle(c.chat.send('build it', 'plan'));
    const proposal = lastTurn(c);
    expect(proposal).toMatchObject({ text: 'Two steps.', attachment: { kind: 'plan-proposal', origin: 'chat' } });
    expect(c.workflow.graph().nodes).toHaveLength(0);

    await settle(c.chat.applyProposal(proposal));
    expect(c.workflow.graph().nodes.map((n) => n.name)).toContain('Writer');
    expect(c.workflow.graph().connections).toHaveLength(1);
    expect(turns(c).find((t) => t.id === proposal.id)!.attachment!.appliedAt).toEqual(expect.any(Number));
    expect(c.session.pendingReview()?.request).toBe('Apply plan: Two steps.');
  });

  it('a plan without ops gives a turn without attachment', async () => {
    const c = await chatBed([{ events: [planText([], 'Nothing to change.')] }]);
    await settle(c.chat.send('anything?', 'plan'));
    expect(lastTurn(c).text).toBe('Nothing to change.');
    expect(lastTurn(c).attachment).toBeUndefined();
  });

  it('a failing step appends the applying-failed turn and leaves the plan unapplied', async () => {
    const c = await chatBed([{ events: [planText([{ op: 'update', node: 'node-missing', name: 'X' }])] }]);
    c.load(graphOf([node('agent-blank', 0, 0)]));
    await settle(c.chat.send('rename', 'plan'));
    const proposal = lastTurn(c);
    await settle(c.chat.applyProposal(proposal));
    expect(lastTurn(c)).toMatchObject({ status: 'error', text: '' });
    expect(lastTurn(c).error).toMatch(/^Applying the plan failed: /);
    expect(turns(c).find((t) => t.id === proposal.id)!.attachment!.appliedAt).toBeUndefined();
  });

  it('an imported plan with anything but add and connect is refused before a step runs', async () => {
    const c = await chatBed([
      {
        events: [
          planText([
            { op: 'add', ref: 'a', type: 'agent-blank', name: 'Fresh' },
            { op: 'remove', node: 'n-keep' },
          ]),
        ],
      },
    ]);
    const keep = { ...node('agent-blank', 0, 0), id: 'n-keep' };
    c.load(graphOf([keep]));
    c.chat.sendTask({
      label: 'Import from n8n: "Flow"',
      request: 'convert',
      system: 'converter system',
      mode: 'plan',
      origin: 'converter',
    });
    await idle(c);
    const proposal = lastTurn(c);
    expect(proposal.attachment?.origin).toBe('converter');
    await settle(c.chat.applyProposal(proposal));
    expect(lastTurn(c).error).toBe('Applying the plan failed: An imported plan may only add and connect nodes; step 2 is "remove".');
    expect(c.workflow.graph().nodes.map((n) => n.id)).toEqual(['n-keep']);
  });
});

describe('agent turns', () => {
  it('lists a declined confirmation under "Did not work"', async () => {
    const c = await chatBed([{ events: [toolCall('graph_remove_node', { nodeId: 'n-w' })] }, { events: [text('I could not remove it.')] }]);
    c.load(graphOf([{ ...node('agent-blank', 0, 0), id: 'n-w', name: 'Writer' }]));
    c.bed.confirmAnswers.push(false);
    await settle(c.chat.send('Remove the Writer', 'agent'));
    expect(lastTurn(c).text).toBe('I could not remove it.\n\n**Did not work:**\n- The user declined "Remove a node", so nothing changed.');
    expect(lastTurn(c).steps![0]).toMatchObject({ status: 'failed' });
  });
});

describe('tasks', () => {
  it('run with their own prompt, without history, and answer without notes', async () => {
    const c = await chatBed([{ events: [text('first')] }, { events: [] }]);
    await settle(c.chat.send('hello', 'ask'));
    c.chat.sendTask({ label: 'Analyze "Flow"', request: 'Analyze this workflow.', system: 'analyzer system', mode: 'ask' });
    await idle(c);
    const request = c.model.requests[1]!;
    expect(request.system).toBe('analyzer system');
    expect(request.tools).toBeUndefined();
    expect(request.messages).toEqual([{ role: 'user', content: 'Analyze this workflow.' }]);
    expect(
      turns(c)
        .slice(-2)
        .map((t) => t.text),
    ).toEqual(['Analyze "Flow"', 'No output produced.']);
    expect(c.bed.count).toHaveBeenCalledTimes(1);
  });

  it('a task sent right after a tab opens lands in that tab, not in the previous tab', async () => {
    const c = await chatBed([{ events: [text('ok')] }]);
    c.workflow.renameActive('Saved one');
    await c.workflow.saveActive();
    TestBed.tick();
    await vi.advanceTimersByTimeAsync(0);
    c.chat.newThread();
    c.workflow.newWorkflow();
    // No change detection in between: the scope still names the saved workflow.
    c.chat.sendTask({ label: 'Task', request: 'r', system: 's', mode: 'ask' });
    await idle(c);
    expect(c.chat.activeThread()!.workflowId).toBeNull();
    expect([...c.storage.threads.values()].map((t) => t['workflowId'])).toEqual([null]);
  });
});

describe('threads and scope', () => {
  it('a switch of workflow during a turn keeps the thread open, then lists the new workflow', async () => {
    const c = await chatBed([{ events: [text('slow answer')], hold: true }]);
    const draftId = c.workflow.activeDocId()!;
    c.workflow.renameActive('Saved');
    const saved = (await c.workflow.saveActive())!;
    TestBed.tick();
    await vi.advanceTimersByTimeAsync(0);
    c.storage.threads.set('chat-old', { id: 'chat-old', workflowId: null, title: 'Draft chat', turns: [], updatedAt: 1, ownerId: null });
    const sending = c.chat.send('question', 'ask');
    await vi.advanceTimersByTimeAsync(10);
    c.workflow.newWorkflow();
    TestBed.tick();
    const open = c.chat.activeThread()!.id;
    expect(c.chat.activeThread()).not.toBeNull();
    c.chat.cancel();
    await settle(sending);
    expect(c.chat.activeThread()!.id).toBe(open);
    expect(c.chat.activeThread()!.workflowId).toBe(saved.id);
    expect(c.chat.threads().map((t) => t.id)).toEqual(['chat-old']);
    // Back on the saved workflow: the scope changes again and its thread is listed.
    c.workflow.activateDocument(draftId);
    TestBed.tick();
    await vi.advanceTimersByTimeAsync(0);
    expect(c.chat.activeThread()).toBeNull();
    expect(c.chat.threads().map((t) => t.id)).toEqual([open]);
  });

  it("after an owner switch one owner's threads never show under the other", async () => {
    const c = await chatBed([{ events: [text('personal answer')] }]);
    await settle(c.chat.send('mine', 'ask'));
    expect(c.chat.threads()).toHaveLength(1);
    c.owners.setActiveOrg('org-a');
    TestBed.tick();
    await vi.advanceTimersByTimeAsync(0);
    expect(c.chat.activeThread()).toBeNull();
    expect(c.chat.threads()).toEqual([]);
    c.owners.setActiveOrg(null);
    TestBed.tick();
    await vi.advanceTimersByTimeAsync(0);
    expect(c.chat.threads().map((t) => t.title)).toEqual(['mine']);
  });

  it('loads older stored turns with their step texts converted; a failing read shows no threads', async () => {
    const c = await chatBed([]);
    c.storage.threads.set('chat-legacy', {
      id: 'chat-legacy',
      workflowId: null,
      title: 'Legacy',
      updatedAt: 3,
      ownerId: null,
      turns: [{ id: 'tl', role: 'assistant', text: 'x', mode: 'agent', at: 7, activity: ['Add - done', 'Connect - failed: no port'] }],
    });
    await c.chat.refresh();
    const thread = c.chat.threads()[0]!;
    expect(thread.turns[0]!.steps!.map((s) => [s.label, s.status])).toEqual([
      ['Add', 'done'],
      ['Connect', 'failed'],
    ]);
    c.storage.failChatReads = true;
    await c.chat.refresh();
    expect(c.chat.threads()).toEqual([]);
  });

  it('records a palette exchange as a thread, opens it by id, and deleting it closes it', async () => {
    const c = await chatBed([]);
    const thread: ChatThread = await c.chat.recordExternalExchange({
      request: 'Build a support triage',
      mode: 'agent',
      summary: 'Built it.',
      model: { provider: 'openai', model: 'gpt-test' },
    });
    expect(thread.turns.map((t) => [t.role, t.text, t.mode])).toEqual([
      ['user', 'Build a support triage', 'agent'],
      ['assistant', 'Built it.', 'agent'],
    ]);
    expect(c.chat.threads().map((t) => t.id)).toEqual([thread.id]);
    await c.chat.openThreadById(thread.id);
    expect(c.chat.activeThread()!.title).toBe('Build a support triage');
    await c.chat.deleteThread(c.chat.activeThread()!);
    expect(c.chat.activeThread()).toBeNull();
    expect(c.chat.threads()).toEqual([]);
  });

  it('store failures are ignored', async () => {
    const c = await chatBed([{ events: [text('fine')] }]);
    c.storage.failChatWrites = true;
    await settle(c.chat.send('hi', 'ask'));
    expect(lastTurn(c).text).toBe('fine');
    expect(c.chat.busy()).toBe(false);
  });
});

describe('references', () => {
  it('refuses a sixth page, a page twice, a non-address and unavailable reading', async () => {
    const c = await chatBed([]);
    for (let i = 1; i <= 5; i++) expect(c.chat.addReference(`https://p${i}.test/`)).toBeNull();
    expect(c.chat.addReference('https://p6.test/')).toBe('A message can reference at most 5 pages.');
    expect(c.chat.addReference('p1.test')).toBe('That page is already attached.');
    c.chat.removeReference('https://p5.test/');
    expect(c.chat.addReference('not an address')).toBe('That is not a valid web address.');
    c.web.available = false;
    expect(c.chat.addReference('https://p7.test/')).toBe(
      'Reading web pages needs the desktop app, or a Zelkor Cloud sign-in in the browser.',
    );
  });

  it('attaches the read pages to the message and records them on the user turn', async () => {
    const c = await chatBed([{ events: [text('Read them.')] }]);
    c.pages.set('https://docs.test/', { title: 'Docs', text: 'x'.repeat(20_000) });
    c.chat.addReference('docs.test');
    c.chat.addReference('http://127.0.0.1/');
    await vi.advanceTimersByTimeAsync(0);
    expect(c.chat.references().map((r) => [r.status, r.title ?? r.error])).toEqual([
      ['ready', 'Docs'],
      ['failed', 'No page at http://127.0.0.1/'],
    ]);
    await settle(c.chat.send('Summarise', 'ask'));
    expect(c.chat.references()).toEqual([]);
    expect(turns(c)[0]!.references).toEqual([
      { url: 'https://docs.test/', title: 'Docs', status: 'ready', chars: 12_000, truncated: true },
      { url: 'http://127.0.0.1/', status: 'failed', error: 'No page at http://127.0.0.1/' },
    ]);
    const system = c.model.requests[0]!.system;
    expect(system).toContain('## Referenced pages');
    expect(system).toContain('### Not readable');
  });
});

describe('preferences', () => {
  it('mode and reasoning persist', async () => {
    const c = await chatBed([]);
    c.chat.setMode('agent');
    c.chat.setReasoning(false);
    const preferences = TestBed.inject(PreferenceStore);
    expect(preferences.load('assistantMode', 'ask')).toBe('agent');
    expect(preferences.load('assistantReasoning', true)).toBe(false);
    expect([c.chat.mode(), c.chat.reasoningEnabled()]).toEqual(['agent', false]);
  });
});
