import { describe, expect, it } from 'vitest';
import type { FixtureFacility, RunEngineOptions } from '../engine';
import { agentEvents, agentGraph, httpTool, runAgent, toolHost } from '../engine/testing/agent-run';
import { say, type ModelScript } from '../engine/testing/scripted-model';
import type { DecisionAnswer } from './decision.logic';
import { DECISION_STEP_BODIES } from './decision-steps.logic';

const yes = (p: number): DecisionAnswer => ({ type: 'noul', noul: p });
const rank = (probabilities: Record<string, number>): DecisionAnswer => {
  const [choice, confidence] = Object.entries(probabilities).sort((a, b) => b[1] - a[1])[0]!;
  return { type: 'choice', choice, confidence, probabilities };
};

/** Recorded decisions by fixture scope ("verify", "verify#fallback", "tool-select#rank", ...) of agent "A". */
function recorded(answers: Record<string, Record<string, DecisionAnswer>>): FixtureFacility {
  return {
    read: async (key) => {
      const scope = Object.keys(answers).find((s) => key.includes(`fx:A#${s}|`));
      if (scope === undefined) return undefined;
      return JSON.stringify({ kind: 'decision', model: 'tovik-2', answers: answers[scope], usage: { inputTokens: 5, outputTokens: 1 } });
    },
    write: async () => undefined,
  };
}

/** A client that must not be reached: every answer here is a recording. */
const offline = {
  evaluate: async (): Promise<never> => {
    throw new Error('the decision service was asked');
  },
};

function agent(
  data: Record<string, unknown>,
  scripts: ModelScript[],
  fixtures: FixtureFacility,
  extra: Partial<RunEngineOptions> = {},
  tools = 0,
) {
  const toolNodes = Array.from({ length: tools }, (_, i) => httpTool(`tool${i + 1}`, `does thing ${i + 1}`));
  return runAgent(agentGraph({ fixtures: 'replay', ...data }, toolNodes), scripts, 'Summarise the report.', {
    bodies: DECISION_STEP_BODIES,
    decisions: offline,
    fixtures,
    ...extra,
  });
}

const passing = { 'check:unsupported': yes(0.1), 'check:off-task': yes(0.2), 'check:incomplete': yes(0.1) };
const flagged = { 'check:unsupported': yes(0.9), 'check:off-task': yes(0.7), 'check:incomplete': yes(0.69) };
const fallback = { provider: 'anthropic', model: 'claude-x' };

describe('agent output check', () => {
  it.each([
    ['a pass returns the answer', { enabled: true }, { verify: passing }, 'first', undefined],
    ['"warn" returns the flagged answer', { enabled: true, onFail: 'warn' }, { verify: flagged }, 'first', undefined],
    [
      'another onFail fails with the fired checks',
      { enabled: true, onFail: 'fail' },
      { verify: flagged },
      undefined,
      'Orvalis flagged the output of "A" (unsupported, off-task).',
    ],
    [
      '"fallback" without a fallback model',
      { enabled: true },
      { verify: flagged },
      undefined,
      'Orvalis flagged the output of "A" (unsupported, off-task). No fallback model is configured.',
    ],
    ['a custom threshold', { enabled: true, onFail: 'fail', fireAt: 0.95 }, { verify: flagged }, 'first', undefined],
  ])('%s', async (_name, verify, answers, output, error) => {
    const run = await agent({ verify }, [{ events: [say('first')] }], recorded(answers));
    expect(run.output).toBe(output);
    expect(run.error).toBe(error);
    expect(agentEvents(run.events, ['decision'])).toEqual([
      ['decision', { purpose: 'verify', model: 'tovik-2', answers: answers.verify, durationMs: 0, replayed: true }],
    ]);
  });

  it('"fallback" runs again on the fallback model and checks under the fallback scope', async () => {
    const run = await agent(
      { verify: { enabled: true }, fallback },
      [{ events: [say('first')] }, { events: [say('second')] }],
      recorded({ verify: flagged, 'verify#fallback': passing }),
    );
    expect(run.output).toBe('second');
    expect(run.model.requests.map((r) => r.model)).toEqual(['llama3.2', 'claude-x']);
    expect(run.model.requests[1]!.messages).toEqual([{ role: 'user', content: 'Summarise the report.' }]);
    expect(
      agentEvents(run.events, ['node-fallback', 'decision']).map(([type, e]) => [
        type,
        (e as Record<string, unknown>)['error'] ?? (e as Record<string, unknown>)['answers'],
      ]),
    ).toEqual([
      ['decision', flagged],
      ['node-fallback', 'Orvalis flagged the output of "A" (unsupported, off-task).'],
      ['decision', passing],
    ]);
  });

  it('a second failure after the fallback model fails the node', async () => {
    const run = await agent(
      { verify: { enabled: true }, fallback },
      [{ events: [say('first')] }, { events: [say('second')] }],
      recorded({ verify: flagged, 'verify#fallback': { 'check:incomplete': yes(0.8) } }),
    );
    expect(run.error).toBe('Orvalis flagged the output of "A" again after the fallback model (incomplete).');
  });

  it('without the decision step bodies the check is a missing capability', async () => {
    const run = await agent({ verify: { enabled: true } }, [{ events: [say('first')] }], recorded({}), { bodies: {} });
    expect(run.error).toBe('Step "A" needs the "decisions" capability to ask Orvalis, which this host does not provide.');
  });
});

describe('agent preselection', () => {
  /** Five tools; the model answers once, so the offered tools are what the first request carries. */
  const offered = (run: Awaited<ReturnType<typeof agent>>) => run.model.requests[0]!.tools?.map((t) => t.name);
  const ranks = rank({ tool1: 0.05, tool2: 0.4, tool3: 0.3, tool4: 0.2, tool5: 0.05 });
  const gates = { 'gate:acts': yes(0.9), 'gate:procedure': yes(0.8) };

  it.each([
    [
      'the fitting tools of the shortlist, in list order',
      { topK: 3 },
      { 'fit:0': yes(0.9), 'fit:1': yes(0.1), 'fit:2': yes(0.5) },
      ['tool2', 'tool4'],
    ],
    ['minFit decides what fits', { topK: 3, minFit: 0.95 }, { 'fit:0': yes(0.9), 'fit:1': yes(0.1), 'fit:2': yes(0.96) }, ['tool4']],
    ['none fitting keeps the best ranked', { topK: 2 }, { 'fit:0': yes(0.1), 'fit:1': yes(0.2) }, ['tool2']],
  ])('%s', async (_name, tuning, fit, tools) => {
    const run = await agent(
      { preselect: { enabled: true, skills: false, ...tuning } },
      [{ events: [say('ok')] }],
      recorded({ 'tool-select#rank': { rank: ranks, ...gates }, 'tool-select#fit': fit }),
      { tools: toolHost({}) },
      5,
    );
    expect(offered(run)).toEqual(tools);
    expect(agentEvents(run.events, ['decision'])).toEqual([
      ['decision', { purpose: 'tool-select', model: 'tovik-2', answers: { rank: ranks, ...gates, ...fit }, durationMs: 0, replayed: true }],
    ]);
  });

  it('leaves a list of at most topK tools alone, asking nothing', async () => {
    const run = await agent({ preselect: { enabled: true, topK: 5 } }, [{ events: [say('ok')] }], recorded({}), { tools: toolHost({}) }, 5);
    expect(offered(run)).toEqual(['tool1', 'tool2', 'tool3', 'tool4', 'tool5']);
    expect(agentEvents(run.events, ['decision'])).toEqual([]);
  });

  it('a failed selection reports "error" once and keeps every tool', async () => {
    // Replay mode with nothing recorded fails the rank call before any request.
    const run = await agent(
      { preselect: { enabled: true, skills: false } },
      [{ events: [say('ok')] }],
      recorded({}),
      { tools: toolHost({}) },
      5,
    );
    expect(run.output).toBe('ok');
    expect(offered(run)).toHaveLength(5);
    expect(agentEvents(run.events, ['decision'])).toEqual([
      ['decision', { purpose: 'tool-select', model: '', answers: {}, fallback: 'error', durationMs: 0 }],
    ]);
  });

  const skills = [
    { id: 'tone', name: 'Tone', content: 'Be kind.' },
    { id: 'cite', name: 'Citations', description: 'How to cite', content: 'Cite sources.' },
  ];
  const skillRank = rank({ Tone: 0.3, Citations: 0.7 });

  it.each([
    [
      'the fit decides the skills',
      { 'gate:acts': yes(0.9), 'gate:procedure': yes(0.9) },
      { 'fit:0': yes(0.9), 'fit:1': yes(0.1) },
      'P\n\n# Skill: Citations\n\nCite sources.',
    ],
    ['a gate below minFit chooses no skill', { 'gate:acts': yes(0.1), 'gate:procedure': yes(0.3) }, undefined, 'P'],
    ['an empty fit stays empty', { 'gate:acts': yes(0.9), 'gate:procedure': yes(0.9) }, { 'fit:0': yes(0.1), 'fit:1': yes(0.1) }, 'P'],
  ])('%s', async (_name, gate, fit, system) => {
    const run = await agent(
      { prompt: 'P', skills, preselect: { enabled: true, tools: false } },
      [{ events: [say('ok')] }],
      recorded({ 'skill-select#rank': { rank: skillRank, ...gate }, ...(fit ? { 'skill-select#fit': fit } : {}) }),
    );
    expect(run.model.requests[0]!.system).toBe(system);
    expect(agentEvents(run.events, ['decision'])).toEqual([
      [
        'decision',
        { purpose: 'skill-select', model: 'tovik-2', answers: { rank: skillRank, ...gate, ...(fit ?? {}) }, durationMs: 0, replayed: true },
      ],
    ]);
  });

  it('a failed skill choice keeps every skill', async () => {
    const run = await agent({ prompt: 'P', skills, preselect: { enabled: true, tools: false } }, [{ events: [say('ok')] }], recorded({}));
    expect(run.model.requests[0]!.system).toBe('P\n\n# Skill: Tone\n\nBe kind.\n\n# Skill: Citations\n\nCite sources.');
  });

  it('needs the decisions facility', async () => {
    const run = await agent({ preselect: { enabled: true } }, [{ events: [say('ok')] }], recorded({}), { decisions: undefined });
    expect(run.error).toBe('Step "A" needs the "decisions" capability to preselect tools with Orvalis, which this host does not provide.');
    expect(run.model.requests).toEqual([]);
  });
});
