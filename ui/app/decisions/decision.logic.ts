/**
 * The decision service's request and answer model: what is checked before a request leaves, how an answer
 * (or a refusal) is read, and the small functions that turn answers into payload fields, edge labels and
 * summary lines.
 */
import { HttpStatusError } from '../connections/logic';
import { getPath } from '../engine/logic';
import { portIdOf, type WorkflowGraph, type WorkflowNode } from '../workflow/logic';

export const DEFAULT_DECISION_MODEL = 'tovik-latest';
/** Provider id of the decision key in the keychain and of decision usage rows. */
export const DECISION_PROVIDER = 'kestrova';
/** Who answered, in records that name an actor. */
export const DECISION_ACTOR = 'orvalis';
export const DECISION_USD_PER_MILLION_INPUT = 0.042;
export const MAX_CHOICE_OPTIONS = 255;
export const MIN_SCORE_LEVELS = 2;
export const MAX_SCORE_LEVELS = 10;
export const MAX_DECISION_STATE_CHARS = 100_000;
export const DECISION_TIMEOUT_MS = 30_000;
/** The vendor's fixed API host, the same one the desktop host posts to. */
export const DECISION_API_BASE = 'https://api.kestrova.com';
export const DECISION_ENDPOINT = `${DECISION_API_BASE}/v1/orvalis`;
export const DECISION_USER_AGENT = 'ZelkorAgentStudio/1.0 (https://zelkor.app)';
export const NO_DECISION_KEY = 'No Kestrova API key is configured for Orvalis. Add one in Settings → API keys.';

const QUESTION_ID = /^[A-Za-z][A-Za-z0-9_:.-]{0,63}$/;
const DECIDE_QUESTION_ID = /^[A-Za-z][A-Za-z0-9_]{0,63}$/;
const ERROR_DETAIL_CHARS = 240;
const BODY_PREVIEW_CHARS = 512;

export type DecisionQuestionType = 'noul' | 'choice' | 'score';

export interface DecisionQuestion {
  type: DecisionQuestionType;
  instructions: string | Record<string, unknown>;
  /** noul: {true?, false?}; choice: label → description or null; score: levels, lowest first. */
  criteria?: { true?: string; false?: string } | Record<string, string | null> | (string | Record<string, unknown>)[];
}

export interface DecisionRequest {
  model: string;
  state: unknown;
  questions: Record<string, DecisionQuestion>;
}

export interface NoulAnswer {
  type: 'noul';
  noul: number;
}

export interface ChoiceAnswer {
  type: 'choice';
  choice: string;
  probabilities: Record<string, number>;
  confidence: number;
}

export interface ScoreAnswer {
  type: 'score';
  score: number;
  legend: Record<string, string>;
  probabilities: Record<string, number>;
  confidence: number;
}

export type DecisionAnswer = NoulAnswer | ChoiceAnswer | ScoreAnswer;

export interface DecisionUsage {
  inputTokens: number;
  outputTokens: number;
}

export interface DecisionResponse {
  model: string;
  answers: Record<string, DecisionAnswer>;
  usage: DecisionUsage;
}

/** What every decision backend offers: one question set in, its answers out. */
export interface DecisionEvaluator {
  evaluate(request: DecisionRequest): Promise<DecisionResponse>;
}

/** A decide step's question as its node data holds it. */
export interface DecideQuestion {
  id?: string;
  type?: string;
  instructions?: string;
  yes?: string;
  no?: string;
  options?: { label?: string; description?: string }[];
  levels?: string[];
}

export interface RouterEdgeLabel {
  text: string;
  selected: boolean;
}

/** The fields of a "decision" run event these helpers read. */
export interface DecisionEventInfo {
  nodeId?: string;
  purpose?: string;
  answers?: Record<string, unknown>;
  selectedPortId?: string;
  fallback?: string;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function isFiniteNumber(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

function isBlank(value: unknown): boolean {
  return typeof value !== 'string' || value.trim() === '';
}

function cut(text: string, max: number): string {
  return text.length > max ? `${text.slice(0, max)}…` : text;
}

function stateText(state: unknown): string {
  if (typeof state === 'string') return state;
  return JSON.stringify(state) ?? '';
}

function isEmptyLevel(level: unknown): boolean {
  if (typeof level === 'string') return level.trim() === '';
  if (isRecord(level)) return Object.keys(level).length === 0;
  return true;
}

/** The first problem of a request, or null when it may be sent. */
export function validateDecisionRequest(request: DecisionRequest): string | null {
  if (isBlank(request.model)) return 'No decision model is set.';
  const state = stateText(request.state);
  if (state.trim() === '') return 'The input to evaluate is empty.';
  if (state.length > MAX_DECISION_STATE_CHARS) {
    return `The input to evaluate is ${state.length} characters, over the ${MAX_DECISION_STATE_CHARS} character limit. Point the step at the relevant field with a state path.`;
  }
  const questions = isRecord(request.questions) ? Object.entries(request.questions) : [];
  if (questions.length === 0) return 'No questions are defined.';
  for (const [id, question] of questions) {
    if (!QUESTION_ID.test(id)) {
      return `Question id "${id}" must start with a letter and use only letters, digits, "_", ":", "." or "-".`;
    }
    const q: Partial<Record<string, unknown>> = isRecord(question) ? question : {};
    const instructions = q['instructions'];
    if (!isRecord(instructions) && isBlank(instructions)) return `Question "${id}" has no instructions.`;
    const criteria = q['criteria'];
    switch (q['type']) {
      case 'noul':
        break;
      case 'choice': {
        const labels = isRecord(criteria) ? Object.keys(criteria) : [];
        if (labels.length < 2) return `Question "${id}" needs at least two options.`;
        if (labels.length > MAX_CHOICE_OPTIONS) return `Question "${id}" has ${labels.length} options; the limit is ${MAX_CHOICE_OPTIONS}.`;
        if (labels.some((label) => label.trim() === '')) return `Question "${id}" has an option with an empty label.`;
        break;
      }
      case 'score': {
        const levels = Array.isArray(criteria) ? criteria : [];
        if (levels.length < MIN_SCORE_LEVELS || levels.length > MAX_SCORE_LEVELS) {
          return `Question "${id}" needs between ${MIN_SCORE_LEVELS} and ${MAX_SCORE_LEVELS} levels.`;
        }
        if (levels.some(isEmptyLevel)) return `Question "${id}" has an empty level.`;
        break;
      }
      default:
        return `Question "${id}" has an unknown type.`;
    }
  }
  return null;
}

/** The service's own words from an error body: its `error`, `detail` or `message`, else the body. */
function errorDetail(body: string): string {
  const trimmed = body.trim();
  if (trimmed === '') return '';
  let detail = trimmed;
  try {
    const parsed: unknown = JSON.parse(trimmed);
    if (isRecord(parsed)) {
      const field = ['error', 'detail', 'message'].map((key) => parsed[key]).find((value) => value !== undefined && value !== null);
      if (field !== undefined) detail = typeof field === 'string' ? field : JSON.stringify(field);
    }
  } catch {
    // Not JSON: the body itself is the detail.
  }
  return cut(detail, ERROR_DETAIL_CHARS);
}

/** The sentence for a refused request, by status. */
export function decisionStatusMessage(status: number, body: string): string {
  const detail = errorDetail(body);
  const suffix = detail === '' ? '' : `: ${detail}`;
  switch (status) {
    case 401:
      return 'Orvalis rejected the Kestrova API key (HTTP 401). Check the key in Settings → API keys.';
    case 402:
      return `Orvalis refused the request (HTTP 402)${suffix}.`;
    case 422:
      return `Orvalis rejected the questions (HTTP 422)${suffix}.`;
    case 429:
      return 'Orvalis rate limit reached (HTTP 429).';
    case 529:
      return 'Orvalis is temporarily overloaded (HTTP 529).';
    default:
      return `Orvalis request failed (HTTP ${status})${suffix}.`;
  }
}

export function lowerCaseHeaders(headers: Record<string, string>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [name, value] of Object.entries(headers)) out[name.toLowerCase()] = value;
  return out;
}

function readProbabilities(value: unknown): Record<string, number> | null {
  if (!isRecord(value)) return null;
  const out: Record<string, number> = {};
  for (const [label, p] of Object.entries(value)) {
    if (!isFiniteNumber(p)) return null;
    out[label] = p;
  }
  return out;
}

function readAnswer(value: unknown): DecisionAnswer | null {
  if (!isRecord(value)) return null;
  switch (value['type']) {
    case 'noul':
      return isFiniteNumber(value['noul']) ? { type: 'noul', noul: value['noul'] } : null;
    case 'choice': {
      const probabilities = readProbabilities(value['probabilities']);
      const { choice, confidence } = value;
      if (typeof choice !== 'string' || !probabilities || !isFiniteNumber(confidence)) return null;
      return { type: 'choice', choice, probabilities, confidence };
    }
    case 'score': {
      const probabilities = readProbabilities(value['probabilities']);
      const { score, confidence, legend } = value;
      if (!isFiniteNumber(score) || !probabilities || !isFiniteNumber(confidence)) return null;
      if (legend !== undefined && !isRecord(legend)) return null;
      const texts: Record<string, string> = {};
      for (const [key, text] of Object.entries(legend ?? {})) texts[key] = typeof text === 'string' ? text : JSON.stringify(text);
      return { type: 'score', score, legend: texts, probabilities, confidence };
    }
    default:
      return null;
  }
}

function tokenCount(value: unknown): number {
  return isFiniteNumber(value) ? value : 0;
}

/** Reads an answer of the service; a refusal throws `HttpStatusError`, a bad answer a plain error. */
export function parseDecisionResponse(
  status: number,
  headers: Record<string, string>,
  body: string,
  questionIds: readonly string[],
): DecisionResponse {
  if (status < 200 || status > 299) {
    const preview = body.length > BODY_PREVIEW_CHARS ? `${body.slice(0, BODY_PREVIEW_CHARS)}…` : body;
    throw new HttpStatusError(status, lowerCaseHeaders(headers), preview, decisionStatusMessage(status, body));
  }
  let parsed: unknown;
  try {
    parsed = JSON.parse(body);
  } catch {
    throw new Error('Orvalis returned a response that is not valid JSON.');
  }
  if (!isRecord(parsed)) throw new Error('Orvalis returned a response that is not a JSON object.');
  const raw = parsed['answers'];
  if (!isRecord(raw)) throw new Error('Orvalis returned a response without answers.');
  const answers: Record<string, DecisionAnswer> = {};
  for (const [id, value] of Object.entries(raw)) {
    const answer = readAnswer(value);
    if (!answer) throw new Error(`Orvalis returned an unreadable answer for "${id}".`);
    answers[id] = answer;
  }
  for (const id of questionIds) {
    if (!Object.hasOwn(answers, id)) throw new Error(`Orvalis returned no answer for "${id}".`);
  }
  const usage = isRecord(parsed['usage']) ? parsed['usage'] : {};
  return {
    model: typeof parsed['model'] === 'string' ? parsed['model'] : '',
    answers,
    usage: { inputTokens: tokenCount(usage['input_tokens']), outputTokens: tokenCount(usage['output_tokens']) },
  };
}

/** Dollars for one call: input tokens only, output is free. */
export function decisionCostUsd(usage: DecisionUsage): number {
  const input = isFiniteNumber(usage.inputTokens) ? usage.inputTokens : 0;
  return (Math.max(0, input) * DECISION_USD_PER_MILLION_INPUT) / 1_000_000;
}

const NO_INPUT = '(no input provided)';

/** The state sent with the questions: the value at the state path, else the whole payload. */
export function resolveDecisionState(payload: string, statePath?: string): unknown {
  let parsed: unknown;
  let isJson = false;
  try {
    parsed = JSON.parse(payload);
    isJson = true;
  } catch {
    isJson = false;
  }
  let path = (statePath ?? '').trim();
  if (path.startsWith('$.')) path = path.slice(2);
  else if (path.startsWith('$')) path = path.slice(1);
  let chosen: unknown;
  if (isJson && path !== '') chosen = getPath(parsed, path);
  if (chosen === undefined) {
    if (isJson) chosen = parsed;
    else if (payload.trim() !== '') chosen = payload;
    else return NO_INPUT;
  }
  if (typeof chosen === 'string') return chosen.trim() === '' ? NO_INPUT : chosen;
  if (typeof chosen === 'object' && chosen !== null) return chosen;
  return JSON.stringify(chosen);
}

/** A tuning value bounded to 0..1, or the default when it is no finite number. */
export function clampUnit(value: unknown, fallback: number): number {
  return isFiniteNumber(value) ? Math.min(1, Math.max(0, value)) : fallback;
}

export function decisionModelOrDefault(model?: string | null, fallback?: string | null): string {
  for (const candidate of [model, fallback]) {
    if (typeof candidate === 'string' && candidate.trim() !== '') return candidate.trim();
  }
  return DEFAULT_DECISION_MODEL;
}

function percent(value: unknown): string {
  if (typeof value !== 'number' || Number.isNaN(value)) return '-';
  return `${Math.round(Math.min(1, Math.max(0, value)) * 100)}%`;
}

/** One line per answer, for the console and the trace. */
export function summarizeDecisionAnswers(answers: Record<string, DecisionAnswer>): string[] {
  return Object.entries(answers).map(([id, answer]) => {
    switch (answer.type) {
      case 'noul':
        return answer.noul >= 0.5 ? `${id}: yes ${percent(answer.noul)}` : `${id}: no ${percent(1 - answer.noul)}`;
      case 'choice': {
        const top = Object.entries(answer.probabilities)
          .sort((a, b) => b[1] - a[1])
          .slice(0, 3)
          .map(([label, p]) => `${label} ${percent(p)}`);
        return `${id}: ${answer.choice} (confidence ${percent(answer.confidence)}) - ${top.join(', ')}`;
      }
      case 'score': {
        const levels = Object.keys(answer.probabilities).length;
        return `${id}: ${answer.score.toFixed(2)} of 0-${levels - 1} (confidence ${percent(answer.confidence)})`;
      }
      default: {
        const never: never = answer;
        return String(never);
      }
    }
  });
}

/** How the trace and the console say what a "decision" event did. */
export function decisionPhrase(event: DecisionEventInfo): string {
  const purpose = event.purpose ?? '';
  if (event.fallback === 'no-transport') return purpose === 'route' ? 'unavailable, used keyword routing' : 'unavailable';
  if (event.fallback === 'error') {
    return purpose === 'tool-select' || purpose === 'skill-select' ? 'could not answer, offered everything' : 'could not answer';
  }
  const low = event.fallback === 'low-confidence';
  switch (purpose) {
    case 'route':
      return low ? 'unsure, took the unsure route' : 'routed';
    case 'gate':
      return 'assessed the approval';
    case 'verify':
      return low ? 'flagged the output' : 'verified the output';
    case 'tool-select':
      return 'picked the tools';
    case 'skill-select':
      return 'picked the skills';
    case 'guard':
      return low ? 'blocked the message' : 'screened the message';
    case 'judge':
      return 'graded the output';
    default:
      return 'decided';
  }
}

/** Trimmed names made unique ignoring case; a blank one takes `fallback(index)`. */
export function uniqueLabels(names: readonly (string | undefined | null)[], fallback: (index: number) => string): string[] {
  const used = new Set<string>();
  return names.map((name, index) => {
    const base = typeof name === 'string' && name.trim() !== '' ? name.trim() : fallback(index);
    let label = base;
    for (let n = 2; used.has(label.toLowerCase()); n++) label = `${base} (${n})`;
    used.add(label.toLowerCase());
    return label;
  });
}

/** Edge labels of a router's hand-offs after a routing decision, by connection id. */
export function routeSelection(graph: WorkflowGraph, event: DecisionEventInfo): Record<string, RouterEdgeLabel> {
  const out: Record<string, RouterEdgeLabel> = {};
  if (event.purpose !== 'route') return out;
  const router = graph.nodes.find((node) => node.id === event.nodeId && node.kind === 'router');
  if (!router) return out;
  const ports = router.ports.filter((port) => port.role === 'message-out');
  const labels = uniqueLabels(
    ports.map((port) => port.name),
    (index) => `Route ${index + 1}`,
  );
  const route = event.answers?.['route'];
  const probabilities = isRecord(route) && isRecord(route['probabilities']) ? route['probabilities'] : {};
  for (const connection of graph.connections) {
    if (connection.kind !== 'handoff') continue;
    const index = ports.findIndex((port) => port.id === portIdOf(connection.outputId));
    if (index < 0) continue;
    const selected = ports[index].id === event.selectedPortId;
    const p = probabilities[labels[index]];
    let text = '';
    if (isFiniteNumber(p)) text = percent(p);
    else if (selected && event.fallback === 'low-confidence') text = 'unsure';
    else if (selected && event.fallback === 'no-transport') text = 'keyword';
    out[connection.id] = { text, selected };
  }
  return out;
}

/** A decide step's question list as request questions, or the first problem with it. */
export function buildDecideQuestions(
  list: readonly DecideQuestion[] | undefined,
): { questions: Record<string, DecisionQuestion> } | { error: string } {
  if (!list || list.length === 0) return { error: 'Add at least one question.' };
  const questions: Record<string, DecisionQuestion> = {};
  const seen = new Set<string>();
  for (const [index, question] of list.entries()) {
    const id = typeof question.id === 'string' ? question.id.trim() : '';
    const label = id === '' ? `Question ${index + 1}` : `Question "${id}"`;
    if (!DECIDE_QUESTION_ID.test(id)) return { error: `${label} needs an id that starts with a letter and uses letters, digits or "_".` };
    if (seen.has(id)) return { error: `Question id "${id}" is used twice.` };
    seen.add(id);
    if (isBlank(question.instructions)) return { error: `${label} has no question text.` };
    const instructions = (question.instructions as string).trim();
    switch (question.type) {
      case 'noul': {
        const yes = question.yes?.trim() ?? '';
        const no = question.no?.trim() ?? '';
        const criteria: { true?: string; false?: string } = {};
        if (yes !== '') criteria.true = yes;
        if (no !== '') criteria.false = no;
        questions[id] = yes || no ? { type: 'noul', instructions, criteria } : { type: 'noul', instructions };
        break;
      }
      case 'choice': {
        const options = question.options ?? [];
        const labels = uniqueLabels(
          options.map((option) => option.label),
          (n) => `Option ${n + 1}`,
        );
        const criteria: Record<string, string | null> = {};
        options.forEach((option, n) => {
          const description = option.description?.trim() ?? '';
          criteria[labels[n]] = description === '' ? null : description;
        });
        questions[id] = { type: 'choice', instructions, criteria };
        break;
      }
      case 'score':
        questions[id] = {
          type: 'score',
          instructions,
          criteria: (question.levels ?? []).map((level) => (typeof level === 'string' ? level.trim() : '')).filter((level) => level !== ''),
        };
        break;
      default:
        return { error: `${label} has no type (yes/no, choice or score).` };
    }
  }
  return { questions };
}

function flatten(answer: DecisionAnswer): unknown {
  switch (answer.type) {
    case 'noul':
      return answer.noul;
    case 'choice':
      return { choice: answer.choice, confidence: answer.confidence, probabilities: answer.probabilities };
    case 'score':
      return { score: answer.score, confidence: answer.confidence, probabilities: answer.probabilities };
    default: {
      const never: never = answer;
      return never;
    }
  }
}

/** The payload with the answers under `key`; a payload that is no JSON object is wrapped as `input`. */
export function mergeDecisionAnswers(payload: string, key: string, answers: Record<string, DecisionAnswer>): string {
  const flat: Record<string, unknown> = {};
  for (const [id, answer] of Object.entries(answers)) flat[id] = flatten(answer);
  let parsed: unknown = payload;
  try {
    parsed = JSON.parse(payload);
  } catch {
    parsed = payload;
  }
  if (isRecord(parsed)) return JSON.stringify({ ...parsed, [key]: flat });
  return JSON.stringify({ input: parsed, [key]: flat });
}

function flag(data: Record<string, unknown>, ...path: string[]): boolean {
  return getPath(data, path.join('.')) === true;
}

/** Whether a node asks the decision service when it runs. */
export function usesDecisions(node: Pick<WorkflowNode, 'kind' | 'data'>): boolean {
  const data: Record<string, unknown> = isRecord(node.data) ? node.data : {};
  switch (node.kind) {
    case 'decide':
      return true;
    case 'router':
      return data['mode'] === 'decide';
    case 'approval-gate':
      return flag(data, 'autoResolve', 'enabled');
    case 'agent':
      return flag(data, 'verify', 'enabled') || flag(data, 'preselect', 'enabled');
    case 'portal-trigger':
      return flag(data, 'guardrails', 'input', 'enabled') || flag(data, 'guardrails', 'output', 'enabled');
    default:
      return false;
  }
}
