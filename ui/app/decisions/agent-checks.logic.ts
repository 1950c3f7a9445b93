/**
 * The decision service's part in an agent step: the output check and the tool and skill preselection. The
 * engine's agent body takes them through `AgentDecisionChecks`, so it never depends on this service.
 */
import { createAgentStep, isRunStopped, type AgentCheckContext, type AgentDecisionChecks, type AgentSkill } from '../engine/logic';
import type { AgentToolEntry } from '../tools/logic';
import { clampUnit, resolveDecisionState } from './decision.logic';
import { emitDecision, evaluateDecision, type DecisionCall, type DecisionPurpose } from './decision-steps.logic';
import {
  DEFAULT_MIN_FIT,
  DEFAULT_TOP_K,
  fitQuestions,
  fittingCandidates,
  labelCandidates,
  preselectState,
  rankOutcome,
  rankQuestions,
  verifyQuestions,
  verifyState,
  verifyVerdict,
  type LabelledCandidate,
  type PreselectCandidate,
  type PreselectNoun,
} from './question-sets.logic';

export const PRESELECT_REQUEST_CHARS = 24_000;
const SKILL_DESCRIPTION_CHARS = 400;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function section(context: AgentCheckContext, field: string): Record<string, unknown> {
  const value = context.node.data?.[field];
  return isRecord(value) ? value : {};
}

function stateText(state: unknown): string {
  return typeof state === 'string' ? state : (JSON.stringify(state) ?? '');
}

/** Two calls reported as one selection: their answers merged, their times summed, replayed only when both were. */
function combined(first: DecisionCall, second: DecisionCall | undefined): DecisionCall {
  if (!second) return first;
  return {
    result: {
      model: first.result.model,
      answers: { ...first.result.answers, ...second.result.answers },
      usage: {
        inputTokens: first.result.usage.inputTokens + second.result.usage.inputTokens,
        outputTokens: first.result.usage.outputTokens + second.result.usage.outputTokens,
      },
    },
    durationMs: first.durationMs + second.durationMs,
    replayed: first.replayed && second.replayed,
  };
}

interface Selection<C extends PreselectCandidate> {
  chosen: LabelledCandidate<C>[];
  shortlist: LabelledCandidate<C>[];
  call: DecisionCall;
}

async function rankAndFit<C extends PreselectCandidate>(
  context: AgentCheckContext,
  purpose: DecisionPurpose,
  noun: PreselectNoun,
  labelled: LabelledCandidate<C>[],
  tuning: Record<string, unknown>,
  request: string,
  gated: boolean,
): Promise<Selection<C>> {
  const base = { payload: context.payload, executionKey: context.executionKey, tuning, state: preselectState(request) };
  const topK = typeof tuning['topK'] === 'number' && tuning['topK'] > 0 ? tuning['topK'] : DEFAULT_TOP_K;
  const minFit = clampUnit(tuning['minFit'], DEFAULT_MIN_FIT);
  const rank = await evaluateDecision(context.engine, context.node, purpose, {
    ...base,
    questions: rankQuestions(noun, labelled),
    fixtureScope: 'rank',
  });
  const { shortlist, gate } = rankOutcome(rank.result.answers, labelled, topK);
  // A request that needs no procedure gets no skill at all.
  if (gated && gate < minFit) return { chosen: [], shortlist, call: rank };
  const fit = await evaluateDecision(context.engine, context.node, purpose, {
    ...base,
    questions: fitQuestions(noun, shortlist),
    fixtureScope: 'fit',
  });
  return { chosen: fittingCandidates(fit.result.answers, shortlist, minFit), shortlist, call: combined(rank, fit) };
}

async function selectTools(context: AgentCheckContext, tools: AgentToolEntry[], tuning: Record<string, unknown>, request: string) {
  const topK = typeof tuning['topK'] === 'number' && tuning['topK'] > 0 ? Math.floor(tuning['topK']) : DEFAULT_TOP_K;
  if (tuning['tools'] === false || tools.length <= topK) return tools;
  try {
    const labelled = labelCandidates(
      tools.map((entry) => ({ key: entry.definition.name, name: entry.definition.name, description: entry.definition.description, entry })),
    );
    const { chosen, shortlist, call } = await rankAndFit(context, 'tool-select', 'tool', labelled, tuning, request, false);
    emitDecision(context.engine, context.node, 'tool-select', call);
    // None fitting keeps the best ranked; tools past those the question could label stay.
    const kept = new Set((chosen.length > 0 ? chosen : shortlist.slice(0, 1)).map((c) => c.candidate.entry));
    return tools.filter((entry, index) => kept.has(entry) || index >= labelled.length);
  } catch (error) {
    if (isRunStopped(error)) throw error;
    emitDecision(context.engine, context.node, 'tool-select', undefined, { fallback: 'error' });
    return tools;
  }
}

async function selectSkills(context: AgentCheckContext, skills: AgentSkill[], tuning: Record<string, unknown>, request: string) {
  if (tuning['skills'] === false || skills.length === 0) return undefined;
  try {
    const labelled = labelCandidates(
      skills.map((skill) => ({
        key: skill.id || skill.name || '',
        name: skill.name || 'Skill',
        description: skill.description || (skill.content ?? '').slice(0, SKILL_DESCRIPTION_CHARS),
        skill,
      })),
    );
    const { chosen, call } = await rankAndFit(context, 'skill-select', 'skill', labelled, tuning, request, true);
    emitDecision(context.engine, context.node, 'skill-select', call);
    const kept = new Set(chosen.map((c) => c.candidate.skill));
    return skills.filter((skill) => kept.has(skill));
  } catch (error) {
    if (isRunStopped(error)) throw error;
    emitDecision(context.engine, context.node, 'skill-select', undefined, { fallback: 'error' });
    return undefined;
  }
}

export const AGENT_DECISION_CHECKS: AgentDecisionChecks = {
  async preselect(context, tools, skills) {
    const tuning = section(context, 'preselect');
    const request = (context.payload === '' ? 'Begin.' : context.payload).slice(0, PRESELECT_REQUEST_CHARS);
    const chosenTools = await selectTools(context, tools, tuning, request);
    const chosenSkills = await selectSkills(context, skills, tuning, request);
    return { tools: chosenTools, skills: chosenSkills };
  },

  async verify(context, answer, scope) {
    const tuning = section(context, 'verify');
    const prompt = context.node.data?.['prompt'];
    const statePath = typeof tuning['statePath'] === 'string' ? tuning['statePath'] : undefined;
    const call = await evaluateDecision(context.engine, context.node, 'verify', {
      payload: context.payload,
      executionKey: context.executionKey,
      tuning,
      state: verifyState(stateText(resolveDecisionState(context.payload, statePath)), typeof prompt === 'string' ? prompt : '', answer),
      questions: verifyQuestions({
        checks: Array.isArray(tuning['checks']) ? tuning['checks'] : undefined,
        custom: Array.isArray(tuning['custom']) ? tuning['custom'] : undefined,
      }),
      ...(scope ? { fixtureScope: scope } : {}),
    });
    emitDecision(context.engine, context.node, 'verify', call);
    const custom = Array.isArray(tuning['custom']) ? tuning['custom'] : undefined;
    const fireAt = typeof tuning['fireAt'] === 'number' ? tuning['fireAt'] : undefined;
    const verdict = verifyVerdict(call.result.answers, custom, fireAt);
    return { failed: verdict.failed, fired: verdict.fired };
  },
};

/** The agent step with its decision checks, as the app runs it. */
export const agentDecisionStep = createAgentStep(AGENT_DECISION_CHECKS);
