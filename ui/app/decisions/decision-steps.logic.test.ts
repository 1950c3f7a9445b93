import { describe, expect, it } from 'vitest';
import type { FixtureFacility, RunEngineOptions } from '../engine';
import { runStep, type StepRun } from '../engine/testing/run-step';
import type { DecisionAnswer, DecisionRequest, DecisionResponse } from './decision.logic';
import { DECISION_STEP_BODIES } from './decision-steps.logic';

/** A decision client that answers every request with `answers` and keeps the requests. */
function client(answers: Record<string, DecisionAnswer>, model = 'tovik-2') {
  const requests: DecisionRequest[] = [];
  return {
    requests,
    evaluate: async (request: DecisionRequest): Promise<DecisionResponse> => {
      requests.push(request);
      return { model, answers, usage: { inputTokens: 1_000_000, outputTokens: 3 } };
    },
  };
}

const choice = (label: string, confidence: number): DecisionAnswer => ({
  type: 'choice',
  choice: label,
  confidence,
  probabilities: { [label]: confidence },
});
const yes = (p: number): DecisionAnswer => ({ type: 'noul', noul: p });

function step(kind: string, data: Record<string, unknown>, input: string, options: Partial<RunEngineOptions> & { outs?: string[] } = {}) {
  const outs = options.outs ?? ['out'];
  return runStep(kind, data, input, { bodies: DECISION_STEP_BODIES, ...options, outs, wire: outs });
}

/** The names of the ports the step handed off through. */
const taken = (run: StepRun) =>
  run.events.filter((e) => e.type === 'handoff' && e['fromNodeId'] === 's').map((e) => String(e['toNodeId']).replace('after-', ''));
const ofType = (run: StepRun, type: string) => run.events.filter((e) => e.type === type);

describe('Router', () => {
  const routes = { outs: ['Billing', 'Tech'] };

  it.each([
    ['a keyword in the payload', {}, 'Tech support needed', 'Tech'],
    ['no keyword takes the first route', {}, 'hello', 'Billing'],
    ['an expression value, trimmed and lower-cased', { mode: 'expression', expression: '$.team' }, '{"team":"BILLING "}', 'Billing'],
    [
      'an expression that names no route takes the unsure port',
      { mode: 'expression', expression: '"ops"', unsurePortId: 's.Tech' },
      'x',
      'Tech',
    ],
  ])('%s', async (_label, data, input, port) => {
    const run = await step('router', data, input, routes);
    expect(taken(run)).toEqual([port]);
  });

  it.each([
    [
      { mode: 'expression', expression: '$.n', unsurePortId: 's.gone' },
      '{"n":3}',
      'Router "s" evaluated to 3, which names none of its routes (Billing, Tech).',
    ],
    [
      { mode: 'expression', expression: '$.missing' },
      '{}',
      'Router "s" evaluated to null, which names none of its routes (Billing, Tech).',
    ],
    [{ mode: 'expression', expression: '(' }, '{}', /^Router "s" has an invalid route expression: ./],
  ])('fails an expression route %#', async (data, input, error) => {
    const run = await step('router', data, input, routes);
    if (typeof error === 'string') expect(run.error).toBe(error);
    else expect(run.error).toMatch(error);
    expect(taken(run)).toEqual([]);
  });

  it('with no routes hands the payload through no port, so it is the run output', async () => {
    const run = await step('router', {}, 'hello', { outs: [] });
    expect(run.last).toMatchObject({ type: 'run-completed', output: 'hello' });
  });

  const decide = { outs: ['Billing', 'Tech', 'unsure'] };

  it('asks one choice question with the route labels and their criteria', async () => {
    const orvalis = client({ route: choice('Tech', 0.8) });
    const data = { mode: 'decide', unsurePortId: 's.unsure', routeCriteria: { 's.Tech': '  Technical faults ' }, statePath: 'ticket' };
    const run = await step('router', data, '{"ticket":{"text":"screen broke"}}', {
      ...decide,
      decisions: orvalis,
      decisionModel: 'tovik-9',
    });
    expect(orvalis.requests).toEqual([
      {
        model: 'tovik-9',
        state: { text: 'screen broke' },
        questions: {
          route: {
            type: 'choice',
            instructions: 'Which route should handle this input?',
            criteria: { Billing: null, Tech: 'Technical faults' },
          },
        },
      },
    ]);
    expect(taken(run)).toEqual(['Tech']);
    expect(ofType(run, 'decision')).toMatchObject([{ purpose: 'route', model: 'tovik-2', selectedPortId: 's.Tech' }]);
    expect(ofType(run, 'decision')[0]).not.toHaveProperty('fallback');
    expect(ofType(run, 'node-usage')).toMatchObject([
      {
        provider: 'kestrova',
        model: 'tovik-2',
        usage: { inputTokens: 1_000_000, outputTokens: 3, costUsd: 0.042, costSource: 'estimated' },
      },
    ]);
  });

  it.each([
    ['low confidence with an unsure port', { unsurePortId: 's.unsure' }, choice('Tech', 0.4), 'unsure', 'low-confidence'],
    ['low confidence without an unsure port', {}, choice('Tech', 0.4), 'Tech', undefined],
    ['a raised minimum confidence', { unsurePortId: 's.unsure', minConfidence: 0.9 }, choice('Tech', 0.8), 'unsure', 'low-confidence'],
    ['an unknown label takes the first route', { unsurePortId: 's.unsure' }, choice('Sales', 0.9), 'Billing', undefined],
    ['a missing answer with an unsure port', { unsurePortId: 's.unsure' }, undefined, 'unsure', 'low-confidence'],
  ])('decide mode: %s', async (_label, data, answer, port, fallback) => {
    const run = await step('router', { mode: 'decide', ...data }, 'x', { ...decide, decisions: client(answer ? { route: answer } : {}) });
    expect(taken(run)).toEqual([port]);
    expect(ofType(run, 'decision')[0]?.['fallback']).toBe(fallback);
  });

  it('a decide-mode router with one route besides the unsure port never asks', async () => {
    const orvalis = client({ route: choice('Billing', 0.9) });
    const run = await step('router', { mode: 'decide', unsurePortId: 's.unsure' }, 'x', {
      outs: ['Billing', 'unsure'],
      decisions: orvalis,
    });
    expect(orvalis.requests).toEqual([]);
    expect(taken(run)).toEqual(['Billing']);
  });

  it('a decide-mode router without a client routes by keyword and reports no-transport', async () => {
    const run = await step('router', { mode: 'decide', unsurePortId: 's.unsure' }, 'a tech question', decide);
    expect(taken(run)).toEqual(['Tech']);
    expect(ofType(run, 'decision')).toMatchObject([
      { purpose: 'route', selectedPortId: 's.Tech', fallback: 'no-transport', durationMs: 0, answers: {} },
    ]);
  });

  it('replays a recorded decision without asking again and without usage', async () => {
    const stored = new Map<string, string>();
    const fixtures: FixtureFacility = { read: async (key) => stored.get(key), write: async (key, value) => void stored.set(key, value) };
    const data = { mode: 'decide', fixtures: 'replay-or-record' };
    const first = client({ route: choice('Tech', 0.9) });
    await step('router', data, 'x', { ...decide, decisions: first, fixtures });
    expect(first.requests).toHaveLength(1);
    expect(stored.size).toBe(1);
    expect([...stored.keys()][0]).toContain('s#route');

    const second = client({ route: choice('Billing', 0.9) });
    const run = await step('router', data, 'x', { ...decide, decisions: second, fixtures });
    expect(second.requests).toEqual([]);
    expect(taken(run)).toEqual(['Tech']);
    expect(ofType(run, 'decision')).toMatchObject([{ replayed: true, durationMs: 0 }]);
    expect(ofType(run, 'node-usage')).toEqual([]);
  });

  it('fails a request that does not validate with the step sentence', async () => {
    const orvalis = client({});
    const run = await step('router', { mode: 'decide' }, 'x'.repeat(100_001), { ...decide, decisions: orvalis });
    expect(run.error).toMatch(
      /^Step "s" cannot ask Orvalis\. The input to evaluate is 100001 characters, over the 100000 character limit\./,
    );
    expect(orvalis.requests).toEqual([]);
  });
});

describe('Approval gate', () => {
  const gate = { outs: ['approved', 'rejected'] };
  const auto = (extra: Record<string, unknown> = {}) => ({ autoResolve: { enabled: true, ...extra } });

  it.each([
    ['approves alone at 0.95', 0.95, {}, 'approved'],
    ['rejects alone at 0.05', 0.05, {}, 'rejected'],
    ['approves alone at a lowered threshold', 0.7, { approveAt: 0.6 }, 'approved'],
  ])('%s', async (_label, p, tuning, port) => {
    const run = await step('approval-gate', auto(tuning), 'x', { ...gate, decisions: client({ approve: yes(p) }) });
    expect(taken(run)).toEqual([port]);
    expect(ofType(run, 'approval-required')).toEqual([]);
    expect(ofType(run, 'approval-resolved')).toMatchObject([{ approved: port === 'approved', actor: 'orvalis' }]);
    expect(ofType(run, 'decision')).toMatchObject([{ purpose: 'gate' }]);
  });

  it('asks with the gate question and criteria', async () => {
    const orvalis = client({ approve: yes(0.99) });
    await step('approval-gate', { message: ' Ship it? ', ...auto({ yes: 'Looks complete', no: ' ' }) }, '{"a":1}', {
      ...gate,
      decisions: orvalis,
    });
    expect(orvalis.requests[0].questions).toEqual({
      approve: { type: 'noul', instructions: 'Ship it?', criteria: { true: 'Looks complete' } },
    });
  });

  it('waits for a person when the service is unsure and carries its probability', async () => {
    const asked: unknown[][] = [];
    const run = await step('approval-gate', auto(), '{"a":1}', {
      ...gate,
      decisions: client({ approve: yes(0.5) }),
      requestApproval: async (...args) => {
        asked.push(args);
        return false;
      },
    });
    expect(asked).toHaveLength(1);
    expect(asked[0].slice(0, 3)).toEqual(['s', 'Approve the work arriving at "s"?', '{"a":1}']);
    expect(ofType(run, 'approval-required')).toMatchObject([{ requestId: asked[0][3], decisionProbability: 0.5, payload: '{"a":1}' }]);
    expect(String(asked[0][3])).toMatch(/^approval:s\|/);
    expect(ofType(run, 'approval-resolved')).toMatchObject([{ approved: false }]);
    expect(ofType(run, 'approval-resolved')[0]).not.toHaveProperty('actor');
    expect(taken(run)).toEqual(['rejected']);
  });

  it('leaves a one-port gate through that port either way, and asks no service without auto-resolve', async () => {
    const run = await step('approval-gate', { message: 'OK?' }, 'x', { outs: ['out'], requestApproval: async () => false });
    expect(taken(run)).toEqual(['out']);
    expect(ofType(run, 'approval-required')[0]).not.toHaveProperty('decisionProbability');
  });

  it.each([
    [
      'a person is needed and cannot be asked',
      {},
      {},
      'Step "s" needs the "requestApproval" capability to ask a person for approval, which this host does not provide.',
    ],
    [
      'auto-resolve without a client',
      auto(),
      { requestApproval: async () => true },
      'Step "s" needs the "decisions" capability to auto-resolve approvals with Orvalis, which this host does not provide.',
    ],
  ])('fails when %s', async (_label, data, options, error) => {
    const run = await step('approval-gate', data, 'x', { ...gate, ...options });
    expect(run.error).toBe(error);
    expect(ofType(run, 'approval-required')).toEqual([]);
  });
});

describe('Decide step', () => {
  const questions = [
    { id: 'urgent', type: 'noul', instructions: 'Is it urgent?' },
    { id: 'team', type: 'choice', instructions: 'Which team?', options: [{ label: 'Ops' }, { label: 'Dev', description: 'code' }] },
  ];
  const answers = { urgent: yes(0.8), team: choice('Dev', 0.7) };

  it('merges the answers under the result key', async () => {
    const orvalis = client(answers);
    const run = await step('decide', { questions, resultKey: ' triage ' }, '{"id":1}', { decisions: orvalis });
    expect(orvalis.requests[0].questions['team']).toEqual({
      type: 'choice',
      instructions: 'Which team?',
      criteria: { Ops: null, Dev: 'code' },
    });
    expect(JSON.parse(run.output!)).toEqual({
      id: 1,
      triage: { urgent: 0.8, team: { choice: 'Dev', confidence: 0.7, probabilities: { Dev: 0.7 } } },
    });
    expect(ofType(run, 'decision')).toMatchObject([{ purpose: 'decide', answers }]);
  });

  it('leaves by every port but the error port', async () => {
    const run = await step('decide', { questions, errorPortId: 's.error' }, 'plain', { outs: ['ok', 'error'], decisions: client(answers) });
    expect(taken(run)).toEqual(['ok']);
    expect(JSON.parse(run.output!)).toMatchObject({ input: 'plain', decisions: { urgent: 0.8 } });
  });

  it.each([
    ['no client', { questions }, {}, 'Step "s" needs the "decisions" capability to ask Orvalis, which this host does not provide.'],
    ['no questions', { questions: [] }, { decisions: client(answers) }, 'Step "s" cannot ask Orvalis. Add at least one question.'],
  ])('fails with %s', async (_label, data, options, error) => {
    const run = await step('decide', data, 'x', options);
    expect(run.error).toBe(error);
  });
});
