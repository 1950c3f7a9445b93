import { describe, expect, it } from 'vitest';
import {
  budgetReferences,
  chatHistory,
  costLabel,
  formatDuration,
  importedPlanRefusal,
  legacySteps,
  modelLabel,
  normalizeThread,
  pastedAddress,
  planStepTitle,
  referenceName,
  settleSteps,
  stepDuration,
  stepsTotal,
  thoughtLabel,
  threadTitle,
  turnNotes,
  type ChatStep,
  type ChatTurn,
  type ReferenceRead,
} from './chat.logic';

describe('thread titles', () => {
  it.each([
    ['Build a triage flow\nwith two agents', 'Build a triage flow'],
    ['   padded line   ', 'padded line'],
    ['', 'New chat'],
    ['  \n  ', 'New chat'],
    ['x'.repeat(60), 'x'.repeat(60)],
    ['y'.repeat(80), `${'y'.repeat(57)}…`],
  ])('%j → %j', (text, title) => {
    expect(threadTitle(text)).toBe(title);
  });

  it('an 80-character line gives a 58-character title', () => {
    expect(threadTitle('z'.repeat(80))).toHaveLength(58);
  });
});

describe('older turns with step texts', () => {
  it.each<[string, string[], Partial<ChatStep>[]]>([
    ['a running step finished by its done line', ['Add node', 'Add node - done'], [{ label: 'Add node', status: 'done' }]],
    [
      'a failed line records its error',
      ['Connect', 'Connect - failed: no port'],
      [{ label: 'Connect', status: 'failed', error: 'no port' }],
    ],
    [
      'a finished line without a matching running step adds a step',
      ['Read canvas - done', 'Other - failed: boom'],
      [
        { label: 'Read canvas', status: 'done' },
        { label: 'Other', status: 'failed', error: 'boom' },
      ],
    ],
    [
      'a different label does not finish the previous step',
      ['A', 'B - done'],
      [
        { label: 'A', status: 'done' },
        { label: 'B', status: 'done' },
      ],
    ],
    ['steps left running end done', ['Plain text line'], [{ label: 'Plain text line', status: 'done' }]],
  ])('%s', (_name, activity, expected) => {
    const steps = legacySteps('turn-1', activity, 500);
    expect(steps).toEqual(expected.map((e) => expect.objectContaining({ action: '', startedAt: 500, ...e })));
    steps.forEach((s) => expect(s.id).toMatch(/^turn-1-legacy-\d+$/));
  });

  it('loading a stored thread converts activity and drops the field', () => {
    const thread = normalizeThread({
      id: 'chat-1',
      workflowId: null,
      title: 'T',
      createdAt: 1,
      updatedAt: 2,
      turns: [{ id: 't1', role: 'assistant', text: 'x', mode: 'agent', at: 9, activity: ['Add - done'] }],
    });
    expect(thread.turns[0]).not.toHaveProperty('activity');
    expect(thread.turns[0]!.steps).toEqual([expect.objectContaining({ id: 't1-legacy-0', label: 'Add', status: 'done', startedAt: 9 })]);
  });
});

describe('history', () => {
  const t = (i: number, text = `turn ${i}`): ChatTurn => ({ id: `t${i}`, role: i % 2 ? 'assistant' : 'user', text, mode: 'ask', at: i });

  it('gives the last twelve turns with text; error turns (blank) are skipped', () => {
    const turns = [...Array.from({ length: 6 }, (_, i) => t(i)), t(6, ''), ...Array.from({ length: 7 }, (_, i) => t(i + 7))];
    const history = chatHistory(turns);
    expect(history).toHaveLength(12);
    expect(history[0]!.content).toBe('turn 1');
    expect(history.map((h) => h.content)).not.toContain('');
    expect(history.at(-1)).toEqual({ role: 'assistant', content: 'turn 13' });
  });
});

describe('turn notes', () => {
  it.each([
    ['Done.', [], [], 'Done.'],
    ['', [], [], ''],
    ['Done.', ['Created a connection'], [], 'Done.\n\n**Not covered by Revert:**\n- Created a connection'],
    [
      '',
      [],
      ['The user declined "Remove a node", so nothing changed.'],
      '**Did not work:**\n- The user declined "Remove a node", so nothing changed.',
    ],
    ['  Done. ', ['E'], ['F1', 'F2'], 'Done.\n\n**Not covered by Revert:**\n- E\n\n**Did not work:**\n- F1\n- F2'],
  ])('%j, %j, %j', (text, effects, failures, notes) => {
    expect(turnNotes(text, effects, failures)).toBe(notes);
  });
});

describe('referenced pages within the budget', () => {
  const page = (n: number, truncated: boolean): ReferenceRead => ({
    url: `https://p${n}.test/`,
    ok: true,
    page: { url: `https://p${n}.test/`, title: `P${n}`, text: 'a'.repeat(12_000), truncated },
  });

  it('three pages of 12,000 read characters fit the 36,000 budget; a fourth keeps nothing and is truncated', () => {
    const { pages, records } = budgetReferences([page(1, true), page(2, true), page(3, true), page(4, false)]);
    expect(pages.map((p) => p.text.length)).toEqual([12_000, 12_000, 12_000, 0]);
    expect(records.map((r) => [r.chars, r.truncated])).toEqual([
      [12_000, true],
      [12_000, true],
      [12_000, true],
      [0, true],
    ]);
  });

  it('a page that the reader did not truncate and that fits is not marked', () => {
    const { records } = budgetReferences([page(1, false)]);
    expect(records[0]).toEqual({ url: 'https://p1.test/', title: 'P1', status: 'ready', chars: 12_000 });
  });

  it('the cut of a later page marks it truncated', () => {
    const { pages, records } = budgetReferences([page(1, false), page(2, false)], 20_000);
    expect(pages[1]!.text).toHaveLength(8_000);
    expect(records[1]!.truncated).toBe(true);
  });

  it('a failed read becomes a failure and a failed record', () => {
    const { failures, records } = budgetReferences([{ url: 'http://127.0.0.1/', ok: false, error: 'Private address' }]);
    expect(failures).toEqual([{ url: 'http://127.0.0.1/', error: 'Private address' }]);
    expect(records).toEqual([{ url: 'http://127.0.0.1/', status: 'failed', error: 'Private address' }]);
  });
});

describe('labels', () => {
  it.each([
    [30, '30ms'],
    [994, '990ms'],
    [1_000, '1.0s'],
    [4_250, '4.3s'],
    [42_900, '42s'],
    [61_200, '1m 01s'],
    [125_000, '2m 05s'],
  ])('duration %d ms → %s', (ms, label) => {
    expect(formatDuration(ms)).toBe(label);
  });

  it.each([
    [undefined, ''],
    [{ costUsd: 0, zelkorCloud: false, estimated: true }, ''],
    [{ costUsd: 0.004, zelkorCloud: false, estimated: false }, '$0.0040'],
    [{ costUsd: 0.5, zelkorCloud: false, estimated: true }, '$0.50 (est.)'],
    [{ costUsd: 1.234, zelkorCloud: true, estimated: false }, '$1.23'],
  ])('cost %j → %j', (usage, label) => {
    expect(costLabel(usage)).toBe(label);
  });

  it.each([
    [undefined, ''],
    [{ provider: 'zelkor-cloud', model: 'auto' }, 'Zelkor Cloud'],
    [{ provider: 'openai', model: 'gpt-4o' }, 'gpt-4o'],
  ])('model %j → %j', (ref, label) => {
    expect(modelLabel(ref)).toBe(label);
  });

  it.each([
    [800, 'Thought briefly'],
    [undefined, 'Thought briefly'],
    [1_000, 'Thought for 1.0s'],
    [61_200, 'Thought for 1m 01s'],
  ])('thinking %j → %s', (ms, label) => {
    expect(thoughtLabel(ms)).toBe(label);
  });

  const step = (startedAt: number, endedAt?: number): ChatStep => ({
    id: 's',
    action: 'a',
    label: 'L',
    status: 'done',
    startedAt,
    endedAt,
  });
  it.each([
    [step(0, 30), ''],
    [step(0, 50), '50ms'],
    [step(0, 61_200), '1m 01s'],
    [step(0), ''],
  ])('step duration %#', (s, label) => {
    expect(stepDuration(s)).toBe(label);
  });

  it('the total runs from the earliest start to the latest end, and is empty when zero', () => {
    expect(stepsTotal([step(100, 400), step(200, 1_600)])).toBe('1.5s');
    expect(stepsTotal([step(5, 5)])).toBe('');
    expect(stepsTotal([])).toBe('');
  });

  it.each([
    [{ url: 'https://www.example.com/a' }, 'example.com'],
    [{ url: 'https://docs.example.com/a', title: 'Docs' }, 'Docs'],
  ])('reference chip %j → %s', (ref, name) => {
    expect(referenceName(ref)).toBe(name);
  });
});

describe('plan step titles', () => {
  const describeAction = (id: string) => (id === 'runs_start' ? 'Start a run' : null);
  it.each([
    [{ op: 'add', name: 'Writer', type: 'agent-blank' }, 'Add Writer'],
    [{ op: 'add', type: 'agent-blank' }, 'Add agent-blank'],
    [{ op: 'add' }, 'Add node'],
    [{ op: 'connect', from: 'a1', to: 'a2' }, 'Connect a1 → a2'],
    [{ op: 'connect', from: 'a1' }, 'Connect a1 → ?'],
    [{ op: 'update', node: 'node-1' }, 'Update node-1'],
    [{ op: 'update', name: 'Renamed', node: 'node-1' }, 'Update Renamed'],
    [{ op: 'update' }, 'Update node'],
    [{ op: 'remove', node: 'node-2' }, 'Remove node-2'],
    [{ op: 'remove' }, 'Remove node'],
    [{ op: 'disconnect', connection: 'conn-1' }, 'Disconnect conn-1'],
    [{ op: 'disconnect' }, 'Disconnect connection'],
    [{ op: 'action', action: 'runs_start' }, 'Start a run'],
    [{ op: 'action', action: 'unknown_thing' }, 'Studio action'],
    [{ op: 'rename' }, 'rename'],
  ])('%j → %s', (op, title) => {
    expect(planStepTitle(op, describeAction)).toBe(title);
  });
});

describe('pasted addresses', () => {
  it.each([
    ['https://example.com/docs', 'https://example.com/docs'],
    ['  http://127.0.0.1:8080/x  ', 'http://127.0.0.1:8080/x'],
    ['see https://example.com/docs for more', null],
    ['example.com', null],
    ['ftp://example.com/', null],
    ['', null],
  ])('%j → %j', (text, url) => {
    expect(pastedAddress(text)).toBe(url);
  });
});

describe('plans made from an export', () => {
  it.each([
    [[{ op: 'add' }, { op: 'connect' }], null],
    [[], null],
    [[{ op: 'add' }, { op: 'remove', node: 'n' }], 'An imported plan may only add and connect nodes; step 2 is "remove".'],
    [[{ op: 'action', action: 'settings_set' }], 'An imported plan may only add and connect nodes; step 1 is "action".'],
    [[{ op: 'add' }, {}], 'An imported plan may only add and connect nodes; step 2 is "?".'],
  ])('%j → %j', (ops, refusal) => {
    expect(importedPlanRefusal({ ops })).toBe(refusal);
  });
});

describe('a finished turn', () => {
  it('a step still running was stopped', () => {
    const steps = settleSteps(
      [
        { id: 'a', action: 'x', label: 'X', status: 'done', startedAt: 1, endedAt: 2 },
        { id: 'b', action: 'y', label: 'Y', status: 'running', startedAt: 3 },
      ],
      10,
    );
    expect(steps[0]!.status).toBe('done');
    expect(steps[1]).toEqual(expect.objectContaining({ status: 'failed', error: 'Stopped.', endedAt: 10 }));
  });
});
