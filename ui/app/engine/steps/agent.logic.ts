/**
 * The pure parts of the agent step: which model it asks, its retry policy, its system prompt, the tool result
 * cap and the bookkeeping that keeps its conversation inside the model's context window.
 */
import { isRetryableModelError, type ModelMessage, type ModelProviderId } from '../../models/logic';
import { isRunStopped } from '../run-gate';

export const DEFAULT_MODEL_ATTEMPTS = 2;
export const MAX_MODEL_ATTEMPTS = 5;
export const DEFAULT_MODEL_BACKOFF_MS = 1000;
export const DEFAULT_TOOL_ROUNDS = 8;
export const DEFAULT_TOOL_RESULT_CAP = 8000;
export const MAX_TOOL_RESULT_CAP = 200_000;
export const DEFAULT_CONTEXT_WINDOW = 128_000;
export const COMPRESSION_THRESHOLD = 0.8;
export const TRANSCRIPT_MAX_CHARS = 24_000;
export const SUMMARY_MAX_TOKENS = 1024;
const CALL_ARGUMENTS_CHARS = 300;
const TOOL_RESULT_TRANSCRIPT_CHARS = 600;

export const SUMMARY_SYSTEM =
  'Summarize the following working transcript so an agent can continue the task. Preserve every fact, decision, tool result detail, id, and number that later steps might need. Be dense and factual. Output only the summary.';
export const COMPRESSED_HEADING = '[Context compressed — summary of your earlier work]';
export const TRUNCATED_TOOL_RESULT = '\n…(truncated)';

/** A node that ran past its own time limit; final, never retried. */
export class NodeTimeoutError extends Error {
  override readonly name = 'NodeTimeoutError';
  constructor(nodeName: string, seconds: number) {
    super(`"${nodeName}" timed out after ${seconds}s.`);
  }
}

export interface DefaultModel {
  /** A provider id as the settings keep it. */
  provider: string;
  model: string;
  temperature?: number;
}

export interface ModelChoice {
  provider: ModelProviderId;
  model: string;
  temperature?: number;
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '');
const finite = (value: unknown): number | undefined => (typeof value === 'number' && Number.isFinite(value) ? value : undefined);

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The provider, model and temperature an agent node asks; throws before anything streams when there is none. */
export function agentModelChoice(nodeName: string, data: Record<string, unknown>, defaults: DefaultModel | undefined): ModelChoice {
  const ownProvider = text(data['provider']).trim();
  const ownModel = text(data['model']).trim();
  const provider = ownProvider || defaults?.provider || '';
  const model = ownProvider ? ownModel : ownModel || defaults?.model || '';
  if (provider === '' || model === '') {
    throw new Error(
      `Agent "${nodeName}" has no model configured and no application default model is set. Pick a model on the node or set a default in Settings → Models.`,
    );
  }
  const temperature = finite(data['temperature']) ?? (ownProvider ? undefined : finite(defaults?.temperature));
  return { provider: provider as ModelProviderId, model, ...(temperature !== undefined ? { temperature } : {}) };
}

export interface AgentRetryPolicy {
  attempts: number;
  baseMs: number;
  retryAll: boolean;
}

/** The agent's own retry settings: its model calls, not the data steps' defaults. */
export function agentRetryPolicy(retry: unknown): AgentRetryPolicy {
  const settings = isRecord(retry) ? retry : {};
  const raw = finite(settings['maxAttempts']);
  const attempts = settings['disabled'] === true ? 1 : Math.min(MAX_MODEL_ATTEMPTS, Math.max(1, Math.floor(raw ?? DEFAULT_MODEL_ATTEMPTS)));
  const baseMs = Math.max(0, finite(settings['backoffMs']) ?? DEFAULT_MODEL_BACKOFF_MS);
  return { attempts, baseMs, retryAll: settings['retryOn'] === 'all' };
}

/** The wait before the next attempt: base doubling, no jitter and no cap. */
export function agentRetryDelayMs(policy: AgentRetryPolicy, attempt: number): number {
  return policy.baseMs * 2 ** (attempt - 1);
}

/** A stop and the step's own time limit end the step; other errors by the policy. */
export function retriesModelError(policy: AgentRetryPolicy, error: unknown): boolean {
  if (isRunStopped(error) || (error instanceof Error && error.name === 'NodeTimeoutError')) return false;
  return policy.retryAll || isRetryableModelError(error);
}

/** The node's round limit when positive, else the engine's, else 8. */
export function toolRoundLimit(nodeValue: unknown, engineValue: unknown): number {
  const own = finite(nodeValue);
  if (own !== undefined && own > 0) return Math.floor(own);
  const engine = finite(engineValue);
  return engine !== undefined && engine > 0 ? Math.floor(engine) : DEFAULT_TOOL_ROUNDS;
}

/** The cap on one tool result: the node's setting floored when positive, at most 200000, else 8000. */
export function toolResultCap(value: unknown): number {
  const own = finite(value);
  return own !== undefined && own > 0 ? Math.min(MAX_TOOL_RESULT_CAP, Math.max(1, Math.floor(own))) : DEFAULT_TOOL_RESULT_CAP;
}

export function capToolResult(result: string, cap: number): string {
  return result.length > cap ? result.slice(0, cap) + TRUNCATED_TOOL_RESULT : result;
}

export interface AgentSkill {
  id?: string;
  name?: string;
  description?: string;
  content?: string;
}

/** The node's skills that are objects; anything else in the list is ignored. */
export function agentSkills(value: unknown): AgentSkill[] {
  if (!Array.isArray(value)) return [];
  return value.filter(isRecord).map((skill) => ({
    ...(typeof skill['id'] === 'string' ? { id: skill['id'] } : {}),
    ...(typeof skill['name'] === 'string' ? { name: skill['name'] } : {}),
    ...(typeof skill['description'] === 'string' ? { description: skill['description'] } : {}),
    ...(typeof skill['content'] === 'string' ? { content: skill['content'] } : {}),
  }));
}

export interface SystemPromptParts {
  /** The node's prompt, already rendered against the payload. */
  prompt: string;
  skills: readonly AgentSkill[];
  /** The attached tool nodes, shown as capabilities when their tools cannot be offered in this run. */
  toolNodes: readonly { name: string; description?: string }[];
  toolsOffered: boolean;
  handoffTargets: readonly string[];
}

export function agentSystemPrompt(parts: SystemPromptParts): string {
  let system = parts.prompt;
  for (const skill of parts.skills) {
    const content = (skill.content ?? '').trim();
    if (content === '') continue;
    system += `\n\n# Skill: ${skill.name?.trim() || 'Skill'}\n\n${content}`;
  }
  if (parts.toolNodes.length > 0 && !parts.toolsOffered) {
    const lines = parts.toolNodes.map((tool) => `- ${tool.name}${tool.description ? ` — ${tool.description}` : ''}`);
    system += `\n\n# Available capabilities\n\n${lines.join('\n')}\n\n(Tool invocation is unavailable in this run; factor these capabilities into your plan.)`;
  }
  if (parts.handoffTargets.length > 0) {
    const names = parts.handoffTargets.map((name) => `"${name}"`).join(', ');
    system += `\n\n# Hand-off\n\nYour result will be handed to: ${names}. Produce output that serves them.`;
  }
  return system;
}

// --- Context compression ------------------------------------------------------------------------

function messageChars(message: ModelMessage): number {
  switch (message.role) {
    case 'assistant-tool-calls': {
      let chars = message.text?.length ?? 0;
      for (const call of message.calls) chars += call.name.length + call.arguments.length;
      return chars;
    }
    case 'tool-results': {
      let chars = 0;
      for (const result of message.results) chars += result.name.length + result.content.length;
      return chars;
    }
    default:
      return message.content.length;
  }
}

/** About four characters a token, over the system prompt and every message. */
export function estimateTokens(system: string, messages: readonly ModelMessage[]): number {
  let chars = system.length;
  for (const message of messages) chars += messageChars(message);
  return Math.ceil(chars / 4);
}

export interface CompressionPlan {
  used: number;
  first: ModelMessage;
  middle: ModelMessage[];
  tail: ModelMessage[];
}

/**
 * What to summarise, or undefined to keep the history: the first message and the last two tool rounds stay,
 * the middle (at least two messages) goes into the summary.
 */
export function planCompression(
  system: string,
  messages: readonly ModelMessage[],
  lastInputTokens: number | undefined,
  window: number,
): CompressionPlan | undefined {
  const used = Math.max(lastInputTokens ?? 0, estimateTokens(system, messages));
  if (used < COMPRESSION_THRESHOLD * window) return undefined;
  let seen = 0;
  let tailStart = -1;
  for (let i = messages.length - 1; i > 0; i--) {
    if (messages[i]!.role === 'assistant-tool-calls' && ++seen === 2) {
      tailStart = i;
      break;
    }
  }
  if (tailStart < 0) return undefined;
  const middle = messages.slice(1, tailStart);
  if (middle.length < 2) return undefined;
  return { used, first: messages[0]!, middle, tail: messages.slice(tailStart) };
}

const cut = (value: string, max: number): string => (value.length > max ? `${value.slice(0, max)}…` : value);

/** The middle of the history as a transcript for the summary call, at most 24000 characters plus "…". */
export function compressionTranscript(middle: readonly ModelMessage[]): string {
  const entries = middle.map((message) => {
    switch (message.role) {
      case 'assistant-tool-calls': {
        const calls = message.calls.map((call) => `${call.name}(${cut(call.arguments, CALL_ARGUMENTS_CHARS)})`).join(', ');
        return `Assistant${message.text ? `:\n${message.text}\n` : ' '}called tools: ${calls}`;
      }
      case 'tool-results':
        return message.results
          .map((result) => `Tool ${result.name} returned:\n${cut(result.content, TOOL_RESULT_TRANSCRIPT_CHARS)}`)
          .join('\n');
      case 'assistant':
        return `Assistant:\n${message.content}`;
      default:
        return `User:\n${message.content}`;
    }
  });
  return cut(entries.join('\n\n'), TRANSCRIPT_MAX_CHARS);
}

/** The history after a summary: the first message, the summary as a user message, the last two rounds. */
export function compressedHistory(plan: CompressionPlan, summary: string): ModelMessage[] {
  return [plan.first, { role: 'user', content: `${COMPRESSED_HEADING}\n\n${summary}` }, ...plan.tail];
}
