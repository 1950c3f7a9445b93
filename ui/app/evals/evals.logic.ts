/** Evaluation suites, cases, runs and results as the browser database stores them. */

export type EvalMatcher = 'exact' | 'contains' | 'llm-judge' | 'decision-judge';
export type EvalEnvironment = 'local' | 'cloud';
export type EvalRunStatus = 'running' | 'completed' | 'cancelled' | 'failed';
export type EvalResultStatus = 'passed' | 'failed' | 'error';

export interface EvalModelChoice {
  provider: string;
  model: string;
}

export interface EvalCase {
  id: string;
  name: string;
  input: string;
  expected: string;
  matcher: EvalMatcher;
  judgeCriteria?: string;
}

export interface EvalDecisionJudge {
  model?: string;
  /** A fraction from 0.01 to 1; 0.7 when absent. */
  passAt?: number;
}

export interface EvalSuite {
  id: string;
  workflowId: string | null;
  name: string;
  cases: EvalCase[];
  createdAt: number;
  updatedAt: number;
  judge?: EvalModelChoice;
  /** Absent rather than empty. */
  models?: EvalModelChoice[];
  decisionJudge?: EvalDecisionJudge;
}

export interface EvalResult {
  caseId: string;
  runId: string;
  model?: string;
  durationMs: number;
  costUsd?: number;
  status: EvalResultStatus;
  output: string;
  error?: string;
  score?: number;
  judgeReasoning?: string;
}

export interface EvalRun {
  id: string;
  suiteId: string;
  workflowId: string | null;
  suiteName: string;
  environment: EvalEnvironment;
  status: EvalRunStatus;
  models: string[];
  results: EvalResult[];
  startedAt: number;
  endedAt?: number;
}

export const EVAL_OUTPUT_LIMIT = 16_384;

export const MATCHER_OPTIONS: readonly { value: EvalMatcher; label: string }[] = [
  { value: 'exact', label: 'Exact match' },
  { value: 'contains', label: 'Contains' },
  { value: 'llm-judge', label: 'LLM judge' },
  { value: 'decision-judge', label: 'Orvalis judge' },
];

export function isJudgeMatcher(matcher: string): boolean {
  return matcher === 'llm-judge' || matcher === 'decision-judge';
}

export function evalModelKey(choice: EvalModelChoice): string {
  return `${choice.provider}:${choice.model}`;
}

export function evalPassCounts(run: Pick<EvalRun, 'results'>): { passed: number; total: number } {
  return { passed: run.results.filter((r) => r.status === 'passed').length, total: run.results.length };
}

/** "<prefix>-<time base 36>-<4 random base-36 characters>". */
export function evalId(prefix: string, now: number = Date.now(), random: () => number = Math.random): string {
  let tail = '';
  for (let i = 0; i < 4; i++) tail += Math.floor(random() * 36).toString(36);
  return `${prefix}-${now.toString(36)}-${tail}`;
}

/** Keeps the first characters of a long text and marks the cut. */
export function cutText(text: string, limit: number): string {
  return text.length > limit ? `${text.slice(0, limit)}…` : text;
}

export function cutOutput(text: string): string {
  return cutText(text, EVAL_OUTPUT_LIMIT);
}

export function newEvalCase(existing: number, now?: number, random?: () => number): EvalCase {
  return { id: evalId('case', now, random), name: `Case ${existing + 1}`, input: '', expected: '', matcher: 'contains' };
}
