import { describe, expect, it } from 'vitest';
import { HttpStatusError } from '../connections/logic';
import type { WorkflowGraph, WorkflowNode } from '../workflow/logic';
import {
  buildDecideQuestions,
  clampUnit,
  decisionCostUsd,
  decisionModelOrDefault,
  decisionPhrase,
  mergeDecisionAnswers,
  parseDecisionResponse,
  resolveDecisionState,
  routeSelection,
  summarizeDecisionAnswers,
  uniqueLabels,
  usesDecisions,
  validateDecisionRequest,
  type DecisionQuestion,
  type DecisionRequest,
} from './logic';

const yesNo: DecisionQuestion = { type: 'noul', instructions: 'Is it urgent?' };

function request(overrides: Partial<DecisionRequest> = {}): DecisionRequest {
  return { model: 'tovik-latest', state: 'ticket text', questions: { urgent: yesNo }, ...overrides };
}

function options(n: number): Record<string, string | null> {
  return Object.fromEntries(Array.from({ length: n }, (_, i) => [`opt${i}`, null]));
}

function levels(n: number): string[] {
  return Array.from({ length: n }, (_, i) => `level ${i}`);
}

describe('validateDecisionRequest', () => {
  const cases: [string, DecisionRequest, string | null][] = [
    ['a plain yes/no request passes', request(), null],
    ['a blank model', request({ model: '  ' }), 'No decision model is set.'],
    ['a blank state', request({ state: ' \n' }), 'The input to evaluate is empty.'],
    ['a structured state counts as its JSON', request({ state: { a: 1 } }), null],
    ['a state of exactly 100000 characters', request({ state: 'x'.repeat(100_000) }), null],
    [
      'a state of 100001 characters',
      request({ state: 'x'.repeat(100_001) }),
      'The input to evaluate is 100001 characters, over the 100000 character limit. Point the step at the relevant field with a state path.',
    ],
    ['no questions', request({ questions: {} }), 'No questions are defined.'],
    ['an id with allowed punctuation', request({ questions: { 'check:off-task.v2_a': yesNo } }), null],
    [
      'an id starting with a digit',
      request({ questions: { '1st': yesNo } }),
      'Question id "1st" must start with a letter and use only letters, digits, "_", ":", "." or "-".',
    ],
    [
      'an id of 65 characters',
      request({ questions: { ['a'.repeat(65)]: yesNo } }),
      `Question id "${'a'.repeat(65)}" must start with a letter and use only letters, digits, "_", ":", "." or "-".`,
    ],
    ['blank instructions', request({ questions: { q: { type: 'noul', instructions: ' ' } } }), 'Question "q" has no instructions.'],
    ['object instructions pass', request({ questions: { q: { type: 'noul', instructions: { question: 'x' } } } }), null],
    [
      '1 option',
      request({ questions: { q: { type: 'choice', instructions: 'Which?', criteria: options(1) } } }),
      'Question "q" needs at least two options.',
    ],
    ['2 options', request({ questions: { q: { type: 'choice', instructions: 'Which?', criteria: options(2) } } }), null],
    ['255 options', request({ questions: { q: { type: 'choice', instructions: 'Which?', criteria: options(255) } } }), null],
    [
      '256 options',
      request({ questions: { q: { type: 'choice', instructions: 'Which?', criteria: options(256) } } }),
      'Question "q" has 256 options; the limit is 255.',
    ],
    [
      'a blank option label',
      request({ questions: { q: { type: 'choice', instructions: 'Which?', criteria: { a: null, ' ': null } } } }),
      'Question "q" has an option with an empty label.',
    ],
    [
      '1 level',
      request({ questions: { q: { type: 'score', instructions: 'How bad?', criteria: levels(1) } } }),
      'Question "q" needs between 2 and 10 levels.',
    ],
    ['2 levels', request({ questions: { q: { type: 'score', instructions: 'How bad?', criteria: levels(2) } } }), null],
    ['10 levels', request({ questions: { q: { type: 'score', instructions: 'How bad?', criteria: levels(10) } } }), null],
    [
      '11 levels',
      request({ questions: { q: { type: 'score', instructions: 'How bad?', criteria: levels(11) } } }),
      'Question "q" needs between 2 and 10 levels.',
    ],
    [
      'an empty level',
      request({ questions: { q: { type: 'score', instructions: 'How bad?', criteria: ['low', ''] } } }),
      'Question "q" has an empty level.',
    ],
    [
      'an unknown type',
      request({ questions: { q: { type: 'maybe', instructions: 'x' } as unknown as DecisionQuestion } }),
      'Question "q" has an unknown type.',
    ],
  ];
  it.each(cases)('%s', (_label, input, expected) => {
    expect(validateDecisionRequest(input)).toBe(expected);
  });
});

describe('parseDecisionResponse status messages', () => {
  const longDetail = 'd'.repeat(300);
  const cases: [string, number, string, string][] = [
    ['401', 401, '{"error":"bad key"}', 'Orvalis rejected the Kestrova API key (HTTP 401). Check the key in Settings → API keys.'],
    ['402 with a detail', 402, '{"error":"out of credits"}', 'Orvalis refused the request (HTTP 402): out of credits.'],
    [
      '422 with a long detail',
      422,
      JSON.stringify({ detail: longDetail }),
      `Orvalis rejected the questions (HTTP 422): ${'d'.repeat(240)}….`,
    ],
    ['422 with a non-text detail', 422, '{"detail":[{"loc":"q"}]}', 'Orvalis rejected the questions (HTTP 422): [{"loc":"q"}].'],
    ['429', 429, 'slow down', 'Orvalis rate limit reached (HTTP 429).'],
    ['529', 529, '', 'Orvalis is temporarily overloaded (HTTP 529).'],
    ['500 with an empty body', 500, '   ', 'Orvalis request failed (HTTP 500).'],
    ['503 with a plain text body', 503, ' upstream down ', 'Orvalis request failed (HTTP 503): upstream down.'],
  ];
  it.each(cases)('%s', (_label, status, body, message) => {
    let thrown: unknown;
    try {
      parseDecisionResponse(status, { 'Retry-After': '3' }, body, ['q']);
    } catch (error) {
      thrown = error;
    }
    expect(thrown).toBeInstanceOf(HttpStatusError);
    const error = thrown as HttpStatusError;
    expect(error.message).toBe(message);
    expect(error.status).toBe(status);
    expect(error.headers).toEqual({ 'retry-after': '3' });
  });

  it('keeps a preview of 512 characters plus an ellipsis', () => {
    const body = 'b'.repeat(600);
    expect(() => parseDecisionResponse(500, {}, body, [])).toThrow(expect.objectContaining({ bodyPreview: `${'b'.repeat(512)}…` }));
  });
});

describe('parseDecisionResponse answer shapes', () => {
  const ok = (answers: unknown, extra: Record<string, unknown> = {}) => JSON.stringify({ model: 'tovik-3', answers, ...extra });
  const failures: [string, string, string[], string][] = [
    ['not JSON', 'oops', [], 'Orvalis returned a response that is not valid JSON.'],
    ['a JSON list', '[]', [], 'Orvalis returned a response that is not a JSON object.'],
    ['no answers', '{"model":"m"}', [], 'Orvalis returned a response without answers.'],
    ['a missing asked id', ok({ a: { type: 'noul', noul: 0.4 } }), ['a', 'b'], 'Orvalis returned no answer for "b".'],
    [
      'a NaN probability',
      '{"answers":{"c":{"type":"choice","choice":"x","confidence":0.5,"probabilities":{"x":"NaN"}}}}',
      ['c'],
      'Orvalis returned an unreadable answer for "c".',
    ],
    ['a yes/no answer without a number', ok({ a: { type: 'noul', noul: null } }), ['a'], 'Orvalis returned an unreadable answer for "a".'],
    ['an unknown answer type', ok({ a: { type: 'maybe' } }), ['a'], 'Orvalis returned an unreadable answer for "a".'],
    [
      'a score without confidence',
      ok({ s: { type: 'score', score: 1, probabilities: { 0: 0.5 } } }),
      ['s'],
      'Orvalis returned an unreadable answer for "s".',
    ],
  ];
  it.each(failures)('%s fails', (_label, body, ids, message) => {
    expect(() => parseDecisionResponse(200, {}, body, ids)).toThrow(message);
  });

  it('reads every answer type, turns non-text legend values into JSON text and maps usage', () => {
    const body = ok(
      {
        a: { type: 'noul', noul: 0.25 },
        c: { type: 'choice', choice: 'x', confidence: 0.8, probabilities: { x: 0.8, y: 0.2 } },
        s: {
          type: 'score',
          score: 1.5,
          confidence: 0.6,
          probabilities: { 0: 0.1, 1: 0.4, 2: 0.5 },
          legend: { 0: 'low', 1: 2, 2: { t: 'hi' } },
        },
        t: { type: 'score', score: 0, confidence: 1, probabilities: { 0: 1, 1: 0 } },
      },
      { usage: { input_tokens: 120, output_tokens: 7 } },
    );
    const response = parseDecisionResponse(200, {}, body, ['a', 'c', 's']);
    expect(response.model).toBe('tovik-3');
    expect(response.usage).toEqual({ inputTokens: 120, outputTokens: 7 });
    expect(response.answers['a']).toEqual({ type: 'noul', noul: 0.25 });
    expect(response.answers['s']).toEqual({
      type: 'score',
      score: 1.5,
      confidence: 0.6,
      probabilities: { 0: 0.1, 1: 0.4, 2: 0.5 },
      legend: { 0: 'low', 1: '2', 2: '{"t":"hi"}' },
    });
    expect(response.answers['t']).toMatchObject({ legend: {} });
  });

  it('gives an empty model and zero usage when the service leaves them out', () => {
    expect(parseDecisionResponse(200, {}, '{"answers":{}}', [])).toEqual({
      model: '',
      answers: {},
      usage: { inputTokens: 0, outputTokens: 0 },
    });
  });
});

describe('small helpers', () => {
  it('prices input tokens only, never below zero', () => {
    expect(decisionCostUsd({ inputTokens: 1_000_000, outputTokens: 5_000 })).toBeCloseTo(0.042, 12);
    expect(decisionCostUsd({ inputTokens: -10, outputTokens: 0 })).toBe(0);
  });

  it.each([
    [0.4, 0.9, 0.4],
    [1.7, 0.9, 1],
    [-2, 0.9, 0],
    [Number.NaN, 0.9, 0.9],
    ['0.5', 0.9, 0.9],
  ])('clampUnit(%s, %s) is %s', (value, fallback, expected) => {
    expect(clampUnit(value, fallback)).toBe(expected);
  });

  it.each([
    [' tovik-2 ', 'x', 'tovik-2'],
    ['', ' tovik-1 ', 'tovik-1'],
    [' ', undefined, 'tovik-latest'],
  ])('decisionModelOrDefault(%j, %j) is %s', (model, fallback, expected) => {
    expect(decisionModelOrDefault(model, fallback)).toBe(expected);
  });

  it.each([
    ['the value at a "$." path', '{"ticket":{"body":"help"}}', '$.ticket.body', 'help'],
    ['a structured value stays structured', '{"ticket":{"body":"help"}}', 'ticket', { body: 'help' }],
    ['a path that leads nowhere gives the whole payload', '{"a":1}', 'b', { a: 1 }],
    ['a number becomes its JSON text', '{"n":5}', '$n', '5'],
    ['null becomes "null"', '{"n":null}', 'n', 'null'],
    ['a blank text value', '{"t":"  "}', 't', '(no input provided)'],
    ['a payload that is not JSON stays text', 'hello there', '$.x', 'hello there'],
    ['a blank payload', '  ', '', '(no input provided)'],
  ])('resolveDecisionState: %s', (_label, payload, path, expected) => {
    expect(resolveDecisionState(payload, path)).toEqual(expected);
  });

  it('uniqueLabels trims, fills blanks and numbers repeats ignoring case', () => {
    expect(uniqueLabels(['A', 'a', ' B ', '', 'b', 'A'], (i) => `Route ${i + 1}`)).toEqual([
      'A',
      'a (2)',
      'B',
      'Route 4',
      'b (2)',
      'A (3)',
    ]);
  });
});

describe('answers into text', () => {
  it('summarises each answer type', () => {
    expect(
      summarizeDecisionAnswers({
        urgent: { type: 'noul', noul: 0.3 },
        sure: { type: 'noul', noul: 0.5 },
        team: {
          type: 'choice',
          choice: 'billing',
          confidence: 0.72,
          probabilities: { sales: 0.1, billing: 0.72, tech: 0.15, other: 0.03 },
        },
        severity: { type: 'score', score: 2.345, confidence: 0.61, legend: {}, probabilities: { 0: 0.1, 1: 0.2, 2: 0.3, 3: 0.4 } },
      }),
    ).toEqual([
      'urgent: no 70%',
      'sure: yes 50%',
      'team: billing (confidence 72%) - billing 72%, tech 15%, sales 10%',
      'severity: 2.35 of 0-3 (confidence 61%)',
    ]);
  });

  it('merges into an object payload and wraps anything else', () => {
    const answers = {
      urgent: { type: 'noul' as const, noul: 0.9 },
      team: { type: 'choice' as const, choice: 'a', confidence: 0.6, probabilities: { a: 0.6, b: 0.4 } },
    };
    const flat = { urgent: 0.9, team: { choice: 'a', confidence: 0.6, probabilities: { a: 0.6, b: 0.4 } } };
    expect(JSON.parse(mergeDecisionAnswers('{"id":7}', 'decisions', answers))).toEqual({ id: 7, decisions: flat });
    expect(mergeDecisionAnswers('hello', 'decisions', { urgent: answers.urgent })).toBe('{"input":"hello","decisions":{"urgent":0.9}}');
    expect(JSON.parse(mergeDecisionAnswers('[1,2]', 'd', {}))).toEqual({ input: [1, 2], d: {} });
  });

  it.each([
    [{ purpose: 'route', fallback: 'no-transport' }, 'unavailable, used keyword routing'],
    [{ purpose: 'gate', fallback: 'no-transport' }, 'unavailable'],
    [{ purpose: 'tool-select', fallback: 'error' }, 'could not answer, offered everything'],
    [{ purpose: 'decide', fallback: 'error' }, 'could not answer'],
    [{ purpose: 'route', fallback: 'low-confidence' }, 'unsure, took the unsure route'],
    [{ purpose: 'route' }, 'routed'],
    [{ purpose: 'gate' }, 'assessed the approval'],
    [{ purpose: 'verify', fallback: 'low-confidence' }, 'flagged the output'],
    [{ purpose: 'verify' }, 'verified the output'],
    [{ purpose: 'skill-select' }, 'picked the skills'],
    [{ purpose: 'guard', fallback: 'low-confidence' }, 'blocked the message'],
    [{ purpose: 'judge' }, 'graded the output'],
    [{ purpose: 'decide' }, 'decided'],
  ])('decisionPhrase(%j) is %s', (event, phrase) => {
    expect(decisionPhrase(event)).toBe(phrase);
  });
});

function node(id: string, kind: WorkflowNode['kind'], data: Record<string, unknown> = {}, ports: WorkflowNode['ports'] = []): WorkflowNode {
  return { id, name: id, kind, category: 'flow', icon: '', position: { x: 0, y: 0 }, ports, data } as WorkflowNode;
}

describe('routeSelection', () => {
  const router = node('r', 'router', { mode: 'decide' }, [
    { id: 'r-in', name: 'In', role: 'message-in' },
    { id: 'r-a', name: 'Billing', role: 'message-out' },
    { id: 'r-b', name: 'billing', role: 'message-out' },
    { id: 'r-u', name: '', role: 'message-out' },
  ]);
  const graph: WorkflowGraph = {
    nodes: [router, node('x', 'agent')],
    connections: [
      { id: 'c1', outputId: 'r-a-out', inputId: 'x-in', kind: 'handoff' },
      { id: 'c2', outputId: 'r-b-out', inputId: 'x-in', kind: 'handoff' },
      { id: 'c3', outputId: 'r-u-out', inputId: 'x-in', kind: 'handoff' },
      { id: 'c4', outputId: 'r-a-out', inputId: 'x-tools', kind: 'tool-link' },
      { id: 'c5', outputId: 'x-out', inputId: 'r-in', kind: 'handoff' },
    ],
  } as WorkflowGraph;

  it('labels each hand-off with the probability of its unique route label', () => {
    const answers = {
      route: {
        type: 'choice',
        choice: 'billing (2)',
        confidence: 0.7,
        probabilities: { Billing: 0.2, 'billing (2)': 0.7, 'Route 3': 0.1 },
      },
    };
    expect(routeSelection(graph, { purpose: 'route', nodeId: 'r', selectedPortId: 'r-b', answers })).toEqual({
      c1: { text: '20%', selected: false },
      c2: { text: '70%', selected: true },
      c3: { text: '10%', selected: false },
    });
  });

  it.each([
    ['low-confidence', 'unsure'],
    ['no-transport', 'keyword'],
  ])('marks the selected port "%s" as %s when there is no probability', (fallback, text) => {
    const labels = routeSelection(graph, { purpose: 'route', nodeId: 'r', selectedPortId: 'r-u', fallback, answers: {} });
    expect(labels['c3']).toEqual({ text, selected: true });
    expect(labels['c1']).toEqual({ text: '', selected: false });
  });

  it('gives nothing for another purpose or a node that is no router', () => {
    expect(routeSelection(graph, { purpose: 'gate', nodeId: 'r' })).toEqual({});
    expect(routeSelection(graph, { purpose: 'route', nodeId: 'x' })).toEqual({});
  });
});

describe('buildDecideQuestions', () => {
  it.each([
    ['an empty list', [], 'Add at least one question.'],
    [
      'a missing id',
      [{ type: 'noul', instructions: 'x' }],
      'Question 1 needs an id that starts with a letter and uses letters, digits or "_".',
    ],
    [
      'an id with a colon',
      [{ id: 'a:b', type: 'noul', instructions: 'x' }],
      'Question "a:b" needs an id that starts with a letter and uses letters, digits or "_".',
    ],
    [
      'a repeated id',
      [
        { id: 'a', type: 'noul', instructions: 'x' },
        { id: ' a ', type: 'noul', instructions: 'y' },
      ],
      'Question id "a" is used twice.',
    ],
    ['no question text', [{ id: 'a', type: 'noul', instructions: '  ' }], 'Question "a" has no question text.'],
    ['no type', [{ id: 'a', instructions: 'x' }], 'Question "a" has no type (yes/no, choice or score).'],
  ])('%s fails', (_label, list, error) => {
    expect(buildDecideQuestions(list)).toEqual({ error });
  });

  it('builds each type with trimmed texts and unique option labels', () => {
    expect(
      buildDecideQuestions([
        { id: 'urgent', type: 'noul', instructions: ' Urgent? ', yes: ' needs action today ', no: '' },
        { id: 'plain', type: 'noul', instructions: 'Plain?' },
        {
          id: 'team',
          type: 'choice',
          instructions: 'Team?',
          options: [{ label: 'A', description: ' first ' }, { label: 'a' }, { label: ' ', description: '' }],
        },
        { id: 'size', type: 'score', instructions: 'Size?', levels: [' small ', '', 'large'] },
      ]),
    ).toEqual({
      questions: {
        urgent: { type: 'noul', instructions: 'Urgent?', criteria: { true: 'needs action today' } },
        plain: { type: 'noul', instructions: 'Plain?' },
        team: { type: 'choice', instructions: 'Team?', criteria: { A: 'first', 'a (2)': null, 'Option 3': null } },
        size: { type: 'score', instructions: 'Size?', criteria: ['small', 'large'] },
      },
    });
  });
});

describe('usesDecisions', () => {
  it.each([
    [node('d', 'decide'), true],
    [node('r', 'router', { mode: 'decide' }), true],
    [node('r', 'router', { mode: 'keyword' }), false],
    [node('g', 'approval-gate', { autoResolve: { enabled: true } }), true],
    [node('g', 'approval-gate', { autoResolve: { enabled: false } }), false],
    [node('a', 'agent', { verify: { enabled: true } }), true],
    [node('a', 'agent', { preselect: { enabled: true } }), true],
    [node('a', 'agent', {}), false],
    [node('p', 'portal-trigger', { guardrails: { output: { enabled: true } } }), true],
    [node('p', 'portal-trigger', { guardrails: { input: { enabled: false } } }), false],
    [node('h', 'http-request', { mode: 'decide' }), false],
  ])('%# %s', (n, expected) => {
    expect(usesDecisions(n)).toBe(expected);
  });
});
