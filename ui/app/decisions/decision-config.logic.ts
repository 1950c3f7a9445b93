/** The decision settings editor's rules: the unsure route, percentages, guardrail hazards and question lists. */
import type { NodePort, WorkflowNode } from '../workflow/logic';
import { MAX_SCORE_LEVELS, type DecideQuestion } from './decision.logic';

type Data = Record<string, unknown>;

export const ROUTER_MODES = [
  { value: 'keyword', label: 'Keyword match' },
  { value: 'expression', label: 'Expression' },
  { value: 'decide', label: 'Orvalis decides' },
] as const;

export const QUESTION_TYPES = [
  { value: 'noul', label: 'Yes / no' },
  { value: 'choice', label: 'Choice' },
  { value: 'score', label: 'Score' },
] as const;

export type QuestionType = (typeof QUESTION_TYPES)[number]['value'];

export const GUARDRAIL_SIDES = [
  { value: 'input', label: 'Screen visitor messages' },
  { value: 'output', label: 'Screen answers before they are sent' },
] as const;

export type GuardrailSide = (typeof GUARDRAIL_SIDES)[number]['value'];

export const HAZARDS = [
  { value: 'jailbreak', label: 'Jailbreaks' },
  { value: 'harmful', label: 'Harm or illegal' },
  { value: 'medical', label: 'Medical advice' },
  { value: 'self-harm', label: 'Self-harm' },
] as const;

export type Hazard = (typeof HAZARDS)[number]['value'];

const QUESTION_ID = /^[A-Za-z][A-Za-z0-9_]{0,63}$/;

function isRecord(value: unknown): value is Data {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** What happens without a decision backend, per node kind. */
export function notConfiguredConsequence(kind: string): string | null {
  switch (kind) {
    case 'router':
      return 'This router falls back to keyword matching.';
    case 'approval-gate':
    case 'decide':
      return 'This step will fail when it runs.';
    case 'portal-trigger':
      return 'The deployed worker needs its own Kestrova key, or visitor messages are refused.';
    default:
      return null;
  }
}

/** The unsure port, only while `unsurePortId` names one of the node's ports. */
export function unsurePort(node: Pick<WorkflowNode, 'ports' | 'data'>): NodePort | null {
  const id = node.data?.['unsurePortId'];
  return typeof id === 'string' ? (node.ports.find((p) => p.id === id) ?? null) : null;
}

/** The router's routes: its "message-out" ports, without the unsure one. */
export function routePorts(node: Pick<WorkflowNode, 'ports' | 'data'>): NodePort[] {
  const unsure = unsurePort(node);
  return node.ports.filter((p) => p.role === 'message-out' && p.id !== unsure?.id);
}

/** Ports and data after the "Not sure" box is ticked; null when the route already exists. */
export function addUnsureRoute(
  node: Pick<WorkflowNode, 'id' | 'ports' | 'data'>,
  now: number,
): { ports: NodePort[]; unsurePortId: string } | null {
  if (unsurePort(node)) return null;
  const port: NodePort = { id: `${node.id}-unsure${now.toString(36)}`, name: 'Not sure', role: 'message-out' };
  return { ports: [...node.ports, port], unsurePortId: port.id };
}

/** Ports after the box is cleared: exactly the unsure port goes; null when there is none. */
export function removeUnsureRoute(node: Pick<WorkflowNode, 'ports' | 'data'>): NodePort[] | null {
  const unsure = unsurePort(node);
  return unsure ? node.ports.filter((p) => p.id !== unsure.id) : null;
}

/** `routeCriteria` with one route's text; blank text removes the entry. */
export function withRouteCriterion(current: unknown, portId: string, text: string): Data | undefined {
  const next: Data = { ...(isRecord(current) ? current : {}) };
  if (text.trim() === '') delete next[portId];
  else next[portId] = text;
  return Object.keys(next).length === 0 ? undefined : next;
}

/** A stored fraction shown as a whole percentage, or the default. */
export function percentOf(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) ? Math.round(value * 100) : fallback;
}

/** A typed percentage stored as a fraction within 0..1; nothing typed is no value. */
export function fractionFrom(value: unknown): number | undefined {
  if (typeof value !== 'number' || !Number.isFinite(value)) return undefined;
  return Math.min(100, Math.max(0, value)) / 100;
}

/** A side's chosen hazards: an absent or empty list means all. */
export function chosenHazards(side: unknown): Hazard[] {
  const list = isRecord(side) && Array.isArray(side['hazards']) ? (side['hazards'] as unknown[]) : [];
  const chosen = HAZARDS.map((h) => h.value).filter((h) => list.includes(h));
  return chosen.length === 0 ? HAZARDS.map((h) => h.value) : chosen;
}

/** The hazard list after one box changes, in hazard order; the last chosen hazard stays. */
export function toggledHazards(side: unknown, hazard: Hazard, on: boolean): Hazard[] {
  const chosen = new Set(chosenHazards(side));
  if (on) chosen.add(hazard);
  else if (chosen.size > 1) chosen.delete(hazard);
  return HAZARDS.map((h) => h.value).filter((h) => chosen.has(h));
}

/** `guardrails` with one side's fields changed (merged into the side). */
export function withGuardrailSide(guardrails: unknown, side: GuardrailSide, change: Data): Data {
  const current = isRecord(guardrails) ? guardrails : {};
  const before = isRecord(current[side]) ? current[side] : {};
  const merged: Data = { ...before, ...change };
  for (const [key, value] of Object.entries(merged)) if (value === undefined) delete merged[key];
  return { ...current, [side]: merged };
}

/** `guardrails` with a message set, or removed when blank. */
export function withGuardrailMessage(guardrails: unknown, key: 'refusalMessage' | 'supportMessage', text: string): Data {
  const next: Data = { ...(isRecord(guardrails) ? guardrails : {}) };
  if (text.trim() === '') delete next[key];
  else next[key] = text;
  return next;
}

export function questionsOf(data: Data | undefined): DecideQuestion[] {
  const list = data?.['questions'];
  return Array.isArray(list) ? list.filter(isRecord).map((q) => q as DecideQuestion) : [];
}

export function validQuestionId(id: unknown, index: number, questions: readonly DecideQuestion[]): boolean {
  const trimmed = typeof id === 'string' ? id.trim() : '';
  if (!QUESTION_ID.test(trimmed)) return false;
  return !questions.some((q, i) => i !== index && typeof q.id === 'string' && q.id.trim() === trimmed);
}

const ID_PREFIX: Record<QuestionType, string> = { noul: 'is_', choice: 'category', score: 'level' };
const DEFAULT_OPTIONS = (): { label: string; description?: string }[] => [{ label: 'Option A' }, { label: 'Option B' }];
const DEFAULT_LEVELS = (): string[] => ['Low', 'Medium', 'High'];

/** The list with one question of a type; its id is the type's prefix and the first free number from count + 1. */
export function withNewQuestion(questions: readonly DecideQuestion[], type: QuestionType): DecideQuestion[] {
  const taken = new Set(questions.map((q) => q.id));
  let n = questions.length + 1;
  while (taken.has(`${ID_PREFIX[type]}${n}`)) n++;
  const question: DecideQuestion = { id: `${ID_PREFIX[type]}${n}`, type, instructions: '' };
  if (type === 'choice') question.options = DEFAULT_OPTIONS();
  if (type === 'score') question.levels = DEFAULT_LEVELS();
  return [...questions, question];
}

/** A type change keeps options and levels already there and fills in the new type's defaults. */
export function withQuestionType(question: DecideQuestion, type: QuestionType): DecideQuestion {
  const next: DecideQuestion = { ...question, type };
  if (type === 'choice' && !(next.options && next.options.length > 0)) next.options = DEFAULT_OPTIONS();
  if (type === 'score' && !(next.levels && next.levels.length > 0)) next.levels = DEFAULT_LEVELS();
  return next;
}

/** The label of the next option: "Option " and the next letter, A for the first. */
export function nextOptionLabel(options: readonly unknown[]): string {
  return `Option ${String.fromCharCode(65 + (options.length % 26))}`;
}

/** Typed levels: lines trimmed, blanks dropped, at most ten kept. */
export function parseLevels(text: string): string[] {
  return text
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '')
    .slice(0, MAX_SCORE_LEVELS);
}

/** How a question's answer is read downstream. */
export function answerPath(question: DecideQuestion, resultKey: unknown): string {
  const key = typeof resultKey === 'string' && resultKey.trim() !== '' ? resultKey.trim() : 'decisions';
  const id = question.id ?? '';
  switch (question.type) {
    case 'choice':
      return `$.${key}.${id}.choice`;
    case 'score':
      return `$.${key}.${id}.score`;
    default:
      return `$.${key}.${id} > 0.7`;
  }
}

/** A yes/no criterion stored, or removed when blank. */
export function withCriterion(question: DecideQuestion, key: 'yes' | 'no', text: string): DecideQuestion {
  const next: DecideQuestion = { ...question };
  if (text.trim() === '') delete next[key];
  else next[key] = text;
  return next;
}
