import { describe, expect, it } from 'vitest';
import type { NodePort } from '../workflow/logic';
import {
  addUnsureRoute,
  answerPath,
  chosenHazards,
  fractionFrom,
  nextOptionLabel,
  notConfiguredConsequence,
  parseLevels,
  percentOf,
  removeUnsureRoute,
  routePorts,
  toggledHazards,
  unsurePort,
  validQuestionId,
  withCriterion,
  withGuardrailMessage,
  withGuardrailSide,
  withNewQuestion,
  withQuestionType,
  withRouteCriterion,
} from './decision-config.logic';
import type { DecideQuestion } from './decision.logic';

const port = (id: string, role: NodePort['role'] = 'message-out', name = id): NodePort => ({ id, name, role });

describe('router unsure route', () => {
  const router = { id: 'r1', ports: [port('in', 'message-in'), port('a'), port('b')], data: {} as Record<string, unknown> };

  it('ticking adds one "Not sure" port and names it; ticking again adds nothing; clearing removes exactly that port', () => {
    const added = addUnsureRoute(router, 36 ** 3);
    expect(added?.unsurePortId).toBe('r1-unsure1000');
    expect(added?.ports.at(-1)).toEqual({ id: 'r1-unsure1000', name: 'Not sure', role: 'message-out' });
    const withUnsure = { ...router, ports: added!.ports, data: { unsurePortId: added!.unsurePortId } };
    expect(addUnsureRoute(withUnsure, 99)).toBeNull();
    expect(removeUnsureRoute(withUnsure)).toEqual(router.ports);
    expect(routePorts(withUnsure).map((p) => p.id)).toEqual(['a', 'b']);
  });

  it('an unsure id that names no port counts as none (the box is off)', () => {
    const stale = { ...router, data: { unsurePortId: 'gone' } };
    expect(unsurePort(stale)).toBeNull();
    expect(removeUnsureRoute(stale)).toBeNull();
    expect(addUnsureRoute(stale, 1)?.ports).toHaveLength(4);
  });

  it.each([
    [undefined, 'a', 'Billing', { a: 'Billing' }],
    [{ a: 'Billing', b: 'Tech' }, 'a', '  ', { b: 'Tech' }],
    [{ a: 'Billing' }, 'a', '', undefined],
  ])('route criteria %j with %s = %j → %j', (current, id, text, next) => {
    expect(withRouteCriterion(current, id, text)).toEqual(next);
  });
});

describe('percentages', () => {
  it.each([
    [120, 1],
    [90, 0.9],
    [-5, 0],
    [null, undefined],
    [undefined, undefined],
  ])('typing %j stores %j', (typed, stored) => {
    expect(fractionFrom(typed)).toBe(stored);
  });

  it.each([
    [0.9, 50, 90],
    [undefined, 90, 90],
    [0.125, 50, 13],
  ])('%j shows as %j%% by default, here %j', (stored, fallback, shown) => {
    expect(percentOf(stored, fallback)).toBe(shown);
  });
});

describe('guardrails', () => {
  it.each([
    ['no list means all', undefined, 'medical', false, ['jailbreak', 'harmful', 'self-harm']],
    ['the only chosen hazard stays', { hazards: ['medical'] }, 'medical', false, ['medical']],
    ['adding keeps hazard order', { hazards: ['self-harm'] }, 'jailbreak', true, ['jailbreak', 'self-harm']],
    ['an empty list means all', { hazards: [] }, 'harmful', true, ['jailbreak', 'harmful', 'medical', 'self-harm']],
  ] as const)('%s', (_, side, hazard, on, next) => {
    expect(toggledHazards(side, hazard, on)).toEqual(next);
  });

  it('a side change merges into that side; blank messages are removed', () => {
    const g = withGuardrailSide({ input: { enabled: true, reviewAction: 'block' }, refusalMessage: 'No.' }, 'input', {
      reviewAction: undefined,
    });
    expect(g).toEqual({ input: { enabled: true }, refusalMessage: 'No.' });
    expect(withGuardrailMessage(g, 'refusalMessage', '  ')).toEqual({ input: { enabled: true } });
    expect(chosenHazards({ hazards: ['nope'] })).toHaveLength(4);
  });
});

describe('decide questions', () => {
  const q = (id: string, type = 'noul'): DecideQuestion => ({ id, type, instructions: '' });

  it.each([
    ['is_1 and is_2 held', [q('is_1'), q('is_2')], 'noul', 'is_3'],
    ['is_3 held by one of two', [q('x'), q('is_3')], 'noul', 'is_4'],
    ['none', [], 'choice', 'category1'],
    ['one', [q('a')], 'score', 'level2'],
  ] as const)('adding with %s gives %s', (_, list, type, id) => {
    expect(withNewQuestion(list, type).at(-1)?.id).toBe(id);
  });

  it('new choice and score questions start with their defaults; a type change keeps what is there', () => {
    const [choice] = withNewQuestion([], 'choice');
    expect(choice.options).toEqual([{ label: 'Option A' }, { label: 'Option B' }]);
    const [score] = withNewQuestion([], 'score');
    expect(score.levels).toEqual(['Low', 'Medium', 'High']);
    const kept = withQuestionType({ ...choice, levels: ['One', 'Two'] }, 'score');
    expect(kept.levels).toEqual(['One', 'Two']);
    expect(kept.options).toEqual(choice.options);
    expect(withQuestionType(q('a'), 'choice').options).toHaveLength(2);
    expect(nextOptionLabel([{}, {}])).toBe('Option C');
    expect(nextOptionLabel([])).toBe('Option A');
  });

  it('twelve level lines keep the first ten, trimmed and without blanks', () => {
    const text = Array.from({ length: 12 }, (_, i) => ` L${i + 1} `).join('\n\n');
    expect(parseLevels(text)).toEqual(['L1', 'L2', 'L3', 'L4', 'L5', 'L6', 'L7', 'L8', 'L9', 'L10']);
  });

  it.each([
    ['is_1', 0, true],
    ['1abc', 0, false],
    ['has space', 0, false],
    ['a'.repeat(65), 0, false],
    ['dup', 0, false],
  ])('id %j valid: %s', (id, index, valid) => {
    expect(validQuestionId(id, index, [q('x'), q('dup')])).toBe(valid);
  });

  it.each([
    [q('urgent'), undefined, '$.decisions.urgent > 0.7'],
    [q('topic', 'choice'), ' triage ', '$.triage.topic.choice'],
    [q('level1', 'score'), '', '$.decisions.level1.score'],
  ])('%j reads as %s', (question, key, path) => {
    expect(answerPath(question, key ?? undefined)).toBe(path);
  });

  it('a blank criterion is removed; the not-configured sentence follows the kind', () => {
    expect(withCriterion({ ...q('a'), yes: 'It is.' }, 'yes', ' ')).toEqual(q('a'));
    expect(notConfiguredConsequence('router')).toBe('This router falls back to keyword matching.');
    expect(notConfiguredConsequence('decide')).toBe('This step will fail when it runs.');
    expect(notConfiguredConsequence('transform')).toBeNull();
  });
});
