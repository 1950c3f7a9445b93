import { MAX_CHOICE_OPTIONS, uniqueLabels, type DecisionEvaluator, type DecisionQuestion } from './decision.logic';
import { yesProbability } from './question-sets.logic';

/** A palette entry offered to the decision service. */
export interface SuggestionCandidate {
  id: string;
  label: string;
  description: string;
}

export interface NodeSuggestion {
  id: string;
  label: string;
  probability: number;
}

export interface TriageCategory {
  description: string;
  remedy: string;
}

export const TRIAGE_CATEGORIES: Readonly<Record<string, TriageCategory>> = {
  'Missing credentials': {
    description: 'An API key, token, secret or connection is missing, invalid or expired (401, 403, unauthorized).',
    remedy: 'Check the key in Settings or the connection used by the failing step.',
  },
  'Rate limited or quota': {
    description: 'Too many requests, a rate limit, a quota, exhausted credits or a billing limit (429, 402).',
    remedy: 'Wait and retry, raise the retry backoff, or check the plan and credits.',
  },
  'Bad configuration': {
    description: 'A node is misconfigured: a wrong model id, URL, path, missing field or invalid setting.',
    remedy: 'Open the failing step in Properties and fix the setting the message names.',
  },
  'Unexpected data': {
    description: 'The data had the wrong shape: invalid JSON, a missing field, a type mismatch, or an empty result.',
    remedy: 'Inspect the payload handed to the failing step and adjust the upstream output or path.',
  },
  'Upstream outage': {
    description: 'A remote service was down, overloaded, timed out, or returned a 5xx or network error.',
    remedy: 'Retry later, or add retries and a fallback model to the step.',
  },
  'Timeout or loop limit': {
    description: 'The run or a step hit a timeout, the tool-round limit or the execution budget.',
    remedy: 'Raise the timeout or limit, or simplify the loop that ran long.',
  },
  'Model output problem': {
    description: 'The model answered but the answer was unusable, refused, off task or flagged by a check.',
    remedy: 'Tighten the prompt, add a fallback model, or relax the verification threshold.',
  },
};

export interface TriageVerdict {
  category: string;
  confidence: number;
  remedy: string;
  /** The probability that an unchanged rerun succeeds; 0 when not answered. */
  retryLikely: number;
}

export interface FailureFacts {
  error: string;
  failedStep?: string;
  recentTrace: readonly string[];
}

export interface NextStepContext {
  workflowName: string;
  selected: string;
  existing: readonly string[];
}

const CRITERIA_CHARS = 300;
const clip = (text: string, max: number): string => text.slice(0, max);

/** The options of a choice over candidates: unique labels, each with its description as criteria. */
export function candidateChoice(candidates: readonly SuggestionCandidate[]): {
  offered: SuggestionCandidate[];
  labels: string[];
  criteria: Record<string, string>;
} {
  const offered = candidates.slice(0, MAX_CHOICE_OPTIONS);
  const labels = uniqueLabels(
    offered.map((c) => c.label),
    (i) => offered[i].id,
  );
  const criteria: Record<string, string> = {};
  offered.forEach((c, i) => (criteria[labels[i]] = c.description.trim() === '' ? labels[i] : clip(c.description, CRITERIA_CHARS)));
  return { offered, labels, criteria };
}

async function askChoice(
  client: DecisionEvaluator,
  model: string,
  id: string,
  instructions: string,
  state: Record<string, string>,
  candidates: readonly SuggestionCandidate[],
  floor: number,
  limit: number,
): Promise<NodeSuggestion[]> {
  const { offered, labels, criteria } = candidateChoice(candidates);
  if (offered.length === 0) return [];
  const question: DecisionQuestion = { type: 'choice', instructions, criteria };
  const response = await client.evaluate({ model, state, questions: { [id]: question } });
  const answer = response.answers[id];
  if (answer?.type !== 'choice') return [];
  return offered
    .map((c, i) => {
      const p = answer.probabilities[labels[i]];
      return { id: c.id, label: labels[i], probability: typeof p === 'number' && Number.isFinite(p) ? p : 0 };
    })
    .filter((s) => s.probability >= floor)
    .sort((a, b) => b.probability - a.probability)
    .slice(0, limit);
}

export function suggestNodesForQuery(
  client: DecisionEvaluator,
  model: string,
  search: string,
  candidates: readonly SuggestionCandidate[],
  limit = 4,
): Promise<NodeSuggestion[]> {
  return askChoice(
    client,
    model,
    'match',
    'Which workflow building block best matches what the user is looking for in `search`?',
    { search: clip(search, 500) },
    candidates,
    0.05,
    limit,
  );
}

export function suggestNextNodes(
  client: DecisionEvaluator,
  model: string,
  context: NextStepContext,
  candidates: readonly SuggestionCandidate[],
  limit = 3,
): Promise<NodeSuggestion[]> {
  return askChoice(
    client,
    model,
    'next',
    'Which building block should come directly after `selected` in this workflow?',
    {
      workflow: clip(context.workflowName, 200),
      selected: clip(context.selected, 1000),
      existing_steps: clip(context.existing.slice(0, 60).join(', '), 4000),
    },
    candidates,
    0.08,
    limit,
  );
}

/** Asks why a run failed; null when the answer names no category of the table. */
export async function triageFailure(client: DecisionEvaluator, model: string, facts: FailureFacts): Promise<TriageVerdict | null> {
  const criteria: Record<string, string> = {};
  for (const [category, { description }] of Object.entries(TRIAGE_CATEGORIES)) criteria[category] = description;
  const response = await client.evaluate({
    model,
    state: {
      error: clip(facts.error, 4000),
      failed_step: clip(facts.failedStep || 'unknown', 200),
      recent_trace: clip(facts.recentTrace.slice(-12).join('\n'), 6000),
    },
    questions: {
      category: { type: 'choice', instructions: 'What most likely caused this workflow run to fail?', criteria },
      transient: { type: 'noul', instructions: 'Would simply running the workflow again, unchanged, most likely succeed?' },
    },
  });
  const answer = response.answers['category'];
  if (answer?.type !== 'choice' || !Object.hasOwn(TRIAGE_CATEGORIES, answer.choice)) return null;
  return {
    category: answer.choice,
    confidence: answer.confidence,
    remedy: TRIAGE_CATEGORIES[answer.choice].remedy,
    retryLikely: yesProbability(response.answers['transient']) ?? 0,
  };
}

export function retryHint(retryLikely: number): string {
  if (retryLikely >= 0.6) return `A plain retry would likely succeed (${suggestionPercent(retryLikely)}).`;
  if (retryLikely <= 0.3) return 'A plain retry would likely fail again.';
  return 'A plain retry may or may not help.';
}

export function suggestionPercent(probability: number): string {
  return `${Math.round(probability * 100)}%`;
}
