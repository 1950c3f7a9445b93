import type { ModelProviderId, ModelStream } from '../models/logic';
import { DEFAULT_PASS_AT, decisionCostUsd, evalJudgeQuestions, scoreEvalJudge, type DecisionEvaluator } from '../decisions/logic';
import { cutText, type EvalCase } from './evals.logic';

export interface EvalVerdict {
  pass: boolean;
  score: number;
  reasoning?: string;
  costUsd?: number;
}

export interface JudgeOptions {
  stream: ModelStream;
  provider: string;
  model: string;
  extras: { ollamaBaseUrl?: string; lmstudioBaseUrl?: string; bedrockRegion?: string };
}

export interface DecisionJudgeOptions {
  client: DecisionEvaluator;
  model: string;
  passAt?: number;
}

export const JUDGE_SYSTEM_PROMPT = [
  'You are a strict evaluation judge for AI workflow outputs.',
  "You will receive a workflow's INPUT, its actual OUTPUT, an EXPECTED reference answer, and optional extra CRITERIA.",
  'Grade how well the OUTPUT satisfies the EXPECTED answer (and CRITERIA when given).',
  'Respond with ONLY a JSON object \u2014 no prose, no code fences:',
  '{"pass": boolean, "score": number, "reasoning": string}',
  '- "score" is 0 to 1 (1 = fully satisfies the expectation).',
  '- "pass" is true only when the output genuinely satisfies the expectation.',
  '- "reasoning" is one or two concise sentences.',
].join('\n');

const JUDGE_STATE_CHARS = 20_000;
const VERDICT_PREVIEW_CHARS = 300;

/** The first balanced object of a judge's answer; prose around it is ignored (models add it despite the prompt). */
export function parseJudgeVerdict(text: string): EvalVerdict | null {
  const start = text.indexOf('{');
  if (start < 0) return null;
  let depth = 0;
  let end = -1;
  for (let i = start; i < text.length; i++) {
    const ch = text[i];
    if (ch === '{') depth++;
    else if (ch === '}') {
      depth--;
      if (depth === 0) {
        end = i;
        break;
      }
    }
  }
  if (end < 0) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text.slice(start, end + 1));
  } catch {
    return null;
  }
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return null;
  const record = parsed as Record<string, unknown>;
  if (typeof record['pass'] !== 'boolean') return null;
  const pass = record['pass'];
  const raw = record['score'];
  const score = typeof raw === 'number' && Number.isFinite(raw) ? Math.min(1, Math.max(0, raw)) : pass ? 1 : 0;
  const verdict: EvalVerdict = { pass, score };
  if (typeof record['reasoning'] === 'string') verdict.reasoning = record['reasoning'];
  return verdict;
}

export function judgeUserMessage(input: string, output: string, expected: string, criteria?: string): string {
  const blocks = [`INPUT:\n${input}`, `OUTPUT:\n${output}`, `EXPECTED:\n${expected}`];
  const extra = criteria?.trim() ?? '';
  if (extra !== '') blocks.push(`CRITERIA:\n${extra}`);
  return blocks.join('\n\n');
}

function judgeStateText(value: string): string {
  return cutText(value === '' ? '(empty)' : value, JUDGE_STATE_CHARS);
}

async function modelJudge(evalCase: EvalCase, output: string, judge: JudgeOptions): Promise<EvalVerdict> {
  let text = '';
  const stream = judge.stream.stream({
    provider: judge.provider as ModelProviderId,
    model: judge.model,
    system: JUDGE_SYSTEM_PROMPT,
    messages: [{ role: 'user', content: judgeUserMessage(evalCase.input, output, evalCase.expected, evalCase.judgeCriteria) }],
    temperature: 0,
    ...judge.extras,
  });
  for await (const event of stream) if (event.type === 'text') text += event.text;
  const verdict = parseJudgeVerdict(text);
  if (!verdict) throw new Error(`Judge returned an unparseable verdict: ${cutText(text, VERDICT_PREVIEW_CHARS)}`);
  return verdict;
}

async function decisionJudge(evalCase: EvalCase, output: string, judge: DecisionJudgeOptions): Promise<EvalVerdict> {
  const response = await judge.client.evaluate({
    model: judge.model,
    state: { input: judgeStateText(evalCase.input), output: judgeStateText(output), expected: judgeStateText(evalCase.expected) },
    questions: evalJudgeQuestions(evalCase.judgeCriteria),
  });
  const verdict = scoreEvalJudge(response.answers, judge.passAt ?? DEFAULT_PASS_AT);
  return { ...verdict, costUsd: decisionCostUsd(response.usage) };
}

/** Grades one output by the case's matcher; the judges throw when they cannot give a verdict. */
export async function scoreWithMatcher(
  evalCase: EvalCase,
  output: string,
  judge?: JudgeOptions,
  decision?: DecisionJudgeOptions,
): Promise<EvalVerdict> {
  switch (evalCase.matcher) {
    case 'exact': {
      const pass = output.trim() === evalCase.expected.trim();
      return pass ? { pass, score: 1 } : { pass, score: 0, reasoning: 'Output does not exactly match the expected text.' };
    }
    case 'llm-judge':
      if (!judge) throw new Error('llm-judge matcher requires a judge model.');
      return modelJudge(evalCase, output, judge);
    case 'decision-judge':
      if (!decision) {
        throw new Error('decision-judge matcher requires Orvalis. Add a Kestrova key in Settings or sign in to Zelkor Cloud.');
      }
      return decisionJudge(evalCase, output, decision);
    default: {
      const pass = output.toLowerCase().includes(evalCase.expected.trim().toLowerCase());
      return pass ? { pass, score: 1 } : { pass, score: 0, reasoning: 'Output does not contain the expected text.' };
    }
  }
}
