import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import {
  PORTAL_INPUT_HAZARDS,
  PORTAL_OUTPUT_HAZARDS,
  evalJudgeQuestions,
  fitQuestions,
  fittingCandidates,
  labelCandidates,
  rankOutcome,
  rankQuestions,
  scoreEvalJudge,
  validateDecisionRequest,
  verifyQuestions,
  verifyState,
  verifyVerdict,
  type DecisionAnswer,
} from './logic';

const noul = (p: number): DecisionAnswer => ({ type: 'noul', noul: p });

/** Every question set as it goes on the wire, from small fixed inputs. */
function wireSets(): Record<string, unknown> {
  const candidates = labelCandidates([
    { key: 'search', name: 'Search', description: 'Looks things up on the web.' },
    { key: 'search2', name: 'search' },
    { key: 'mail', name: '  ', description: 'Sends mail.' },
  ]);
  return {
    verifyDefault: verifyQuestions({}),
    verifyChosen: verifyQuestions({ checks: ['format', 'unsupported'], custom: ['Mentions a competitor', ' '] }),
    rankTools: rankQuestions('tool', candidates),
    fitSkills: fitQuestions('skill', candidates.slice(0, 2)),
    judge: evalJudgeQuestions(),
    judgeWithCriteria: evalJudgeQuestions(' Names the refund window. '),
    portalInput: PORTAL_INPUT_HAZARDS,
    portalOutput: PORTAL_OUTPUT_HAZARDS,
  };
}

describe('question sets on the wire', () => {
  it('match the committed fixture byte for byte', () => {
    const fixture = readFileSync(join(process.cwd(), 'ui/app/decisions/testdata/question-sets.json'), 'utf8');
    expect(`${JSON.stringify(wireSets(), null, 2)}\n`).toBe(fixture);
  });

  it('pass request validation', () => {
    for (const [name, questions] of Object.entries(wireSets())) {
      const problem = validateDecisionRequest({ model: 'tovik-latest', state: { request: 'x' }, questions: questions as never });
      expect({ name, problem }).toEqual({ name, problem: null });
    }
  });
});

describe('verify', () => {
  it.each([
    ['no checks setting', {}, ['check:unsupported', 'check:off-task', 'check:incomplete']],
    ['an empty list', { checks: [] }, ['check:unsupported', 'check:off-task', 'check:incomplete']],
    ['only format', { checks: ['format'] }, ['check:format']],
    ['an unknown name is skipped', { checks: ['format', 'tone'] }, ['check:format']],
  ])('%s asks %j', (_label, settings, ids) => {
    expect(Object.keys(verifyQuestions(settings))).toEqual(ids);
  });

  it('asks the first 20 non-blank custom checks', () => {
    const custom = Array.from({ length: 25 }, (_, i) => (i === 0 || i === 3 ? '  ' : `rule ${i}`));
    const questions = verifyQuestions({ checks: ['format'], custom });
    const ids = Object.keys(questions).filter((id) => id.startsWith('custom:'));
    expect(ids).toHaveLength(20);
    expect(ids.at(-1)).toBe('custom:20');
    expect(questions['custom:1'].instructions).toEqual({ question: 'rule 1', inspect: '`output`', context: '`task`' });
    expect(questions['custom:20'].instructions).toMatchObject({ question: 'rule 21' });
  });

  it('cuts the state and fills blanks', () => {
    const state = verifyState('t'.repeat(24_001), undefined, ' ');
    expect(state.task).toBe(`${'t'.repeat(24_000)}\n...(truncated)`);
    expect(state.instructions).toBe('(none)');
    expect(state.output).toBe('(empty)');
    expect(verifyState('', 'i'.repeat(12_000), 'ok')).toEqual({ task: '(no input)', instructions: 'i'.repeat(12_000), output: 'ok' });
  });

  it.each([
    [0.7, undefined, true],
    [0.69, undefined, false],
    [0.5, 0.5, true],
    [0.95, 2, false],
  ])('a check answered %s with fireAt %s fires: %s', (p, fireAt, fired) => {
    expect(verifyVerdict({ 'check:off-task': noul(p) }, [], fireAt).failed).toBe(fired);
  });

  it('labels by check name or custom text, sorted by probability', () => {
    const verdict = verifyVerdict(
      {
        'check:unsupported': noul(0.2),
        'custom:2': noul(0.9),
        'check:format': noul(0.75),
        judge: { type: 'choice', choice: 'a', confidence: 1, probabilities: { a: 1 } },
      },
      ['first', ' ', 'second'],
    );
    expect(verdict.scores).toEqual([
      { label: 'second', probability: 0.9 },
      { label: 'format', probability: 0.75 },
      { label: 'unsupported', probability: 0.2 },
    ]);
    expect(verdict.fired).toEqual(['second', 'format']);
  });
});

describe('preselection', () => {
  const tools = (n: number) => labelCandidates(Array.from({ length: n }, (_, i) => ({ key: `t${i}`, name: `Tool ${i}` })));
  const rankAnswer = (probabilities: Record<string, number>): DecisionAnswer => ({
    type: 'choice',
    choice: '',
    confidence: 1,
    probabilities,
  });

  it.each([
    [10, 3, 3],
    [2, 3, 2],
    [5, undefined, 3],
    [5, 0, 3],
    [5, 1.9, 1],
    [0, 3, 0],
  ])('%s candidates with topK %s give a shortlist of %s', (n, topK, size) => {
    expect(rankOutcome({}, tools(n), topK).shortlist).toHaveLength(size);
  });

  it('orders by rank probability, a missing label counting 0, and averages the gates that came back', () => {
    const labelled = tools(4);
    const outcome = rankOutcome({ rank: rankAnswer({ 'Tool 2': 0.6, 'Tool 3': 0.3 }), 'gate:acts': noul(0.2) }, labelled, 3);
    expect(outcome.shortlist.map((entry) => entry.label)).toEqual(['Tool 2', 'Tool 3', 'Tool 0']);
    expect(outcome.gate).toBe(0.2);
    expect(rankOutcome({ 'gate:acts': noul(0.2), 'gate:procedure': noul(0.6) }, labelled).gate).toBeCloseTo(0.4);
    expect(rankOutcome({}, labelled).gate).toBe(1);
  });

  it('keeps the candidates whose fit reaches minFit', () => {
    const shortlist = tools(3);
    const answers = { 'fit:0': noul(0.3), 'fit:1': noul(0.29) };
    expect(fittingCandidates(answers, shortlist).map((e) => e.label)).toEqual(['Tool 0']);
    expect(fittingCandidates(answers, shortlist, 0.1).map((e) => e.label)).toEqual(['Tool 0', 'Tool 1']);
  });

  it('offers at most 255 candidates and cuts descriptions', () => {
    const many = labelCandidates(Array.from({ length: 300 }, (_, i) => ({ key: `k${i}`, description: 'd'.repeat(1300) })));
    expect(many).toHaveLength(255);
    const rank = rankQuestions('skill', many).rank.criteria as Record<string, string>;
    expect(rank['k0']).toHaveLength(400);
    const fit = fitQuestions('skill', many.slice(0, 1))['fit:0'].instructions as { candidate: { does: string } };
    expect(fit.candidate.does).toHaveLength(1200);
  });
});

describe('evaluation judge', () => {
  it.each([
    [
      'all good',
      { answers: noul(1), matches: noul(1), contradicts: noul(0) },
      1,
      true,
      'Orvalis: answers the input 100%, matches expected 100%, contradicts expected 0%.',
    ],
    [
      'criteria missed',
      { answers: noul(1), matches: noul(1), contradicts: noul(0), criteria: noul(0) },
      1 / 1.3,
      true,
      'Orvalis: answers the input 100%, matches expected 100%, contradicts expected 0%, meets criteria 0%.',
    ],
    ['nothing answered', {}, 0.3, false, 'Orvalis: answers the input 0%, matches expected 0%, contradicts expected 0%.'],
  ])('%s', (_label, answers, score, pass, reasoning) => {
    const result = scoreEvalJudge(answers);
    expect(result.score).toBeCloseTo(score, 6);
    expect(result.pass).toBe(pass);
    expect(result.reasoning).toBe(reasoning);
  });

  it('honours passAt and leaves criteria out when blank', () => {
    expect(scoreEvalJudge({ answers: noul(1), matches: noul(1), contradicts: noul(0), criteria: noul(0) }, 0.8).pass).toBe(false);
    expect(Object.keys(evalJudgeQuestions('  '))).toEqual(['answers', 'matches', 'contradicts']);
    const long = evalJudgeQuestions('c'.repeat(5000)).criteria.instructions as { requirement: string };
    expect(long.requirement).toHaveLength(4000);
  });
});
