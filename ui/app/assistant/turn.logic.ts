/** Small pure parts of an assistant turn: tool-argument parsing, step text clipping and the analyzer's run lines. */

/** Longest argument or result text a chat step shows. */
export const STEP_TEXT_LIMIT = 1600;

/** Keeps the first 1,600 characters and says how many were cut. */
export function clipStepText(text: string): string {
  if (text.length <= STEP_TEXT_LIMIT) return text;
  return `${text.slice(0, STEP_TEXT_LIMIT)}\n... (${text.length - STEP_TEXT_LIMIT} more characters)`;
}

/** A tool call's argument text: blank is {}, an object is itself, anything else is malformed (null). */
export function parseToolArguments(text: string): Record<string, unknown> | null {
  if (text.trim() === '') return {};
  try {
    const value: unknown = JSON.parse(text);
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

export const MALFORMED_TOOL_ARGUMENTS = 'Malformed tool arguments (invalid JSON).';

/** The fields of a recorded run that its line in the analyzer's context uses. */
export interface RunLineSummary {
  startedAt: number;
  endedAt?: number;
  status: string;
  source: string;
  environment: string;
  error?: string;
  usage?: {
    inputTokens?: number;
    outputTokens?: number;
    costUsd?: number;
    byNode?: Record<string, { costUsd?: number }>;
  };
}

const ERROR_LIMIT = 160;

/** One run as a line of the analyzer's context. */
export function runLine(run: RunLineSummary): string {
  const parts = [`- ${new Date(run.startedAt).toISOString()} status=${run.status}`, `source=${run.source}`, `env=${run.environment}`];
  if (run.endedAt !== undefined) parts.push(`duration=${Math.round((run.endedAt - run.startedAt) / 1000)}s`);
  const usage = run.usage;
  if (usage && (usage.inputTokens || usage.outputTokens)) {
    parts.push(`tokens=${usage.inputTokens ?? 0}in/${usage.outputTokens ?? 0}out`);
    if (usage.costUsd) parts.push(`cost=$${usage.costUsd.toFixed(4)}`);
  }
  if (usage?.byNode) {
    const top = Object.entries(usage.byNode)
      .map(([key, totals]) => ({ key, cost: totals.costUsd ?? 0 }))
      .sort((a, b) => b.cost - a.cost)
      .slice(0, 3)
      .map((n) => `${n.key}:$${n.cost.toFixed(4)}`);
    parts.push(`top-cost-nodes=[${top.join(', ')}]`);
  }
  if (run.status === 'failed') parts.push(`error="${(run.error ?? '').slice(0, ERROR_LIMIT)}"`);
  return parts.join(' ');
}
