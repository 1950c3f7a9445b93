import { describe, expect, it } from 'vitest';
import {
  TRIAGE_CATEGORIES,
  retryHint,
  suggestNextNodes,
  suggestNodesForQuery,
  triageFailure,
  type DecisionAnswer,
  type DecisionEvaluator,
  type DecisionRequest,
  type SuggestionCandidate,
} from './logic';

/** Answers every request with the given answers and keeps what was asked. */
function evaluator(answers: Record<string, DecisionAnswer>) {
  const seen: DecisionRequest[] = [];
  const client: DecisionEvaluator = {
    evaluate: (request) => {
      seen.push(structuredClone(request));
      return Promise.resolve({ model: 'tovik-7', answers, usage: { inputTokens: 1, outputTokens: 1 } });
    },
  };
  return { client, seen };
}

const choice = (probabilities: Record<string, number>, picked = Object.keys(probabilities)[0], confidence = 0.5): DecisionAnswer => ({
  type: 'choice',
  choice: picked,
  probabilities,
  confidence,
});

const candidates: SuggestionCandidate[] = [
  { id: 'http', label: 'HTTP Request', description: 'Calls a URL.' },
  { id: 'http-2', label: ' HTTP Request ', description: '' },
  { id: 'mail', label: 'Send Email', description: 'd'.repeat(400) },
  { id: 'agent', label: 'Agent', description: 'An LLM worker.' },
  { id: 'noop', label: '', description: 'Blank label.' },
  { id: 'transform', label: 'Transform', description: 'Reshapes data.' },
];

describe('palette suggestions', () => {
  it('asks one choice with unique labels and cut criteria, and keeps the likely ones above the floor, best first', async () => {
    const { client, seen } = evaluator({
      match: choice({ 'HTTP Request': 0.04, 'HTTP Request (2)': 0.3, 'Send Email': 0.2, Agent: 0.05, noop: 0.1, Transform: 0.31 }),
    });
    const found = await suggestNodesForQuery(client, 'tovik-7', 'x'.repeat(600), candidates);
    expect(found).toEqual([
      { id: 'transform', label: 'Transform', probability: 0.31 },
      { id: 'http-2', label: 'HTTP Request (2)', probability: 0.3 },
      { id: 'mail', label: 'Send Email', probability: 0.2 },
      { id: 'noop', label: 'noop', probability: 0.1 },
    ]);
    const question = seen[0].questions['match'];
    expect(question.instructions).toBe('Which workflow building block best matches what the user is looking for in `search`?');
    const criteria = question.criteria as Record<string, string>;
    expect(Object.keys(criteria)).toEqual(['HTTP Request', 'HTTP Request (2)', 'Send Email', 'Agent', 'noop', 'Transform']);
    expect(criteria['HTTP Request (2)']).toBe('HTTP Request (2)');
    expect(criteria['Send Email']).toHaveLength(300);
    expect(seen[0].state).toEqual({ search: 'x'.repeat(500) });
  });

  it('lists the next step above 8 %, at most three', async () => {
    const { client, seen } = evaluator({
      next: choice({ 'HTTP Request': 0.5, 'Send Email': 0.079, Agent: 0.2, Transform: 0.1, noop: 0.09 }),
    });
    const found = await suggestNextNodes(
      client,
      'tovik-7',
      { workflowName: 'Flow', selected: 'Manual Trigger (manual-trigger)', existing: Array.from({ length: 70 }, (_, i) => `S${i}`) },
      candidates,
    );
    expect(found.map((s) => [s.id, s.probability])).toEqual([
      ['http', 0.5],
      ['agent', 0.2],
      ['transform', 0.1],
    ]);
    const state = seen[0].state as Record<string, string>;
    expect(state['workflow']).toBe('Flow');
    expect(state['selected']).toBe('Manual Trigger (manual-trigger)');
    expect(state['existing_steps'].split(', ')).toHaveLength(60);
    expect(seen[0].questions['next'].instructions).toBe('Which building block should come directly after `selected` in this workflow?');
  });

  it('gives nothing for an answer that is not a choice, and offers at most 255 candidates', async () => {
    const many = Array.from({ length: 300 }, (_, i) => ({ id: `n${i}`, label: `Node ${i}`, description: '' }));
    const { client, seen } = evaluator({ match: { type: 'noul', noul: 0.9 } });
    expect(await suggestNodesForQuery(client, 'm', 'email', many)).toEqual([]);
    expect(Object.keys(seen[0].questions['match'].criteria as object)).toHaveLength(255);
  });
});

describe('failure triage', () => {
  const facts = { error: 'HTTP 401 Unauthorized', failedStep: '', recentTrace: Array.from({ length: 15 }, (_, i) => `line ${i}`) };

  it('names the category, its remedy and the retry likelihood, and sends the last 12 trace lines', async () => {
    const { client, seen } = evaluator({
      category: choice({ 'Missing credentials': 0.86 }, 'Missing credentials', 0.86),
      transient: { type: 'noul', noul: 0.1 },
    });
    expect(await triageFailure(client, 'tovik-7', facts)).toEqual({
      category: 'Missing credentials',
      confidence: 0.86,
      remedy: 'Check the key in Settings or the connection used by the failing step.',
      retryLikely: 0.1,
    });
    expect(seen[0].state).toEqual({
      error: 'HTTP 401 Unauthorized',
      failed_step: 'unknown',
      recent_trace: facts.recentTrace.slice(3).join('\n'),
    });
    expect(seen[0].questions['category'].criteria).toEqual(
      Object.fromEntries(Object.entries(TRIAGE_CATEGORIES).map(([name, c]) => [name, c.description])),
    );
    expect(seen[0].questions['transient']).toEqual({
      type: 'noul',
      instructions: 'Would simply running the workflow again, unchanged, most likely succeed?',
    });
  });

  it.each([
    ['a category outside the table', { category: choice({ 'Cosmic rays': 0.9 }) }],
    ['an inherited name', { category: choice({ toString: 0.9 }) }],
    ['a yes/no answer', { category: { type: 'noul', noul: 0.9 } as DecisionAnswer }],
    ['no answer', {}],
  ])('gives no verdict for %s', async (_name, answers) => {
    expect(await triageFailure(evaluator(answers).client, 'm', facts)).toBeNull();
  });

  it('counts a missing retry answer as 0', async () => {
    const verdict = await triageFailure(evaluator({ category: choice({ 'Upstream outage': 0.7 }) }).client, 'm', facts);
    expect(verdict?.retryLikely).toBe(0);
  });

  it.each([
    [0.6, 'A plain retry would likely succeed (60%).'],
    [0.95, 'A plain retry would likely succeed (95%).'],
    [0.3, 'A plain retry would likely fail again.'],
    [0, 'A plain retry would likely fail again.'],
    [0.45, 'A plain retry may or may not help.'],
  ])('a retry likelihood of %d reads %j', (p, text) => {
    expect(retryHint(p)).toBe(text);
  });
});
