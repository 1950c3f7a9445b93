import { DEFAULT_MODELS, MODEL_PROVIDERS } from '../models/logic';
import type { GraphConnection, NodePort, WorkflowGraph, WorkflowNode } from '../workflow/logic';

/** A change of an agent's data: keys set to undefined are removed. */
export type DataPatch = Record<string, unknown>;

/** The value of the "Application default" entry of the provider list. */
export const DEFAULT_PROVIDER_CHOICE = '__default__';
/** Providers whose model list is fetched live when chosen. */
export const LIVE_MODEL_PROVIDERS: readonly string[] = ['anthropic', 'openai', 'gemini', 'openrouter'];
export const CLOUD_PROVIDER = 'zelkor-cloud';

export const DEFAULT_ATTEMPTS = 2;
export const MAX_ATTEMPTS = 5;
export const TOOL_RESULT_CAP_MAX = 200000;

export const AGENT_CONFIG_SECTIONS = ['skills', 'model', 'reliability', 'orvalis', 'capabilities'] as const;
export type AgentConfigSection = (typeof AGENT_CONFIG_SECTIONS)[number];

export interface Choice {
  value: string;
  label: string;
}

/** "Application default", then the providers; the managed cloud only while signed in. */
export function providerChoices(signedIn: boolean, withDefault = true): Choice[] {
  const providers = MODEL_PROVIDERS.filter((p) => p.id !== CLOUD_PROVIDER || signedIn).map((p) => ({ value: p.id, label: p.label }));
  return withDefault ? [{ value: DEFAULT_PROVIDER_CHOICE, label: 'Application default' }, ...providers] : providers;
}

export function providerLabel(id: string): string {
  return MODEL_PROVIDERS.find((p) => p.id === id)?.label ?? id;
}

export function firstDefaultModel(provider: string): string {
  return DEFAULT_MODELS[provider]?.[0] ?? '';
}

const text = (value: unknown): string | undefined => (typeof value === 'string' ? value : undefined);
const record = (value: unknown): Record<string, unknown> | undefined =>
  typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : undefined;

/** The patch for a provider choice, or null when nothing changes (the same provider, or default over none). */
export function providerPatch(data: Record<string, unknown>, choice: string): DataPatch | null {
  const current = text(data['provider']);
  if (choice === DEFAULT_PROVIDER_CHOICE) return current ? { provider: undefined, model: undefined } : null;
  if (choice === current) return null;
  return { provider: choice, model: firstDefaultModel(choice) };
}

/** A whole number from a field: NaN and other non-finite values give null. */
function finite(value: unknown): number | null {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  return Number.isFinite(n) ? n : null;
}

export function retryOf(data: Record<string, unknown>): { disabled?: true; maxAttempts?: number } {
  return { ...(record(data['retry']) as { disabled?: true; maxAttempts?: number } | undefined) };
}

/** `retry` without empty keys, or undefined when nothing is left. */
function retryValue(retry: { disabled?: true; maxAttempts?: number }): DataPatch {
  const clean: Record<string, unknown> = {};
  if (retry.disabled) clean['disabled'] = true;
  if (retry.maxAttempts !== undefined) clean['maxAttempts'] = retry.maxAttempts;
  return { retry: Object.keys(clean).length > 0 ? clean : undefined };
}

export function retryEnabledPatch(data: Record<string, unknown>, on: boolean): DataPatch {
  const retry = retryOf(data);
  if (on) delete retry.disabled;
  else retry.disabled = true;
  return retryValue(retry);
}

/** Attempts: the nearest integer in 1..5 (not a number gives 2); 2 is stored as absent. */
export function clampAttempts(value: unknown): number {
  const n = finite(value);
  if (n === null) return DEFAULT_ATTEMPTS;
  return Math.min(MAX_ATTEMPTS, Math.max(1, Math.round(n)));
}

export function attemptsPatch(data: Record<string, unknown>, value: unknown): DataPatch {
  const retry = retryOf(data);
  const attempts = clampAttempts(value);
  if (attempts === DEFAULT_ATTEMPTS) delete retry.maxAttempts;
  else retry.maxAttempts = attempts;
  return retryValue(retry);
}

export function attemptsShown(data: Record<string, unknown>): number {
  return retryOf(data).maxAttempts ?? DEFAULT_ATTEMPTS;
}

export interface ModelRef {
  provider: string;
  model: string;
}

export function fallbackOf(data: Record<string, unknown>): ModelRef | null {
  const f = record(data['fallback']);
  return f ? { provider: text(f['provider']) ?? '', model: text(f['model']) ?? '' } : null;
}

export function fallbackEnabledPatch(data: Record<string, unknown>, on: boolean, defaultProvider: string): DataPatch {
  if (!on) return { fallback: undefined };
  const provider = text(data['provider']) || defaultProvider;
  return { fallback: { provider, model: firstDefaultModel(provider) } };
}

/** A positive finite value as its nearest integer; anything else removes the field. */
export function timeoutValue(value: unknown): number | undefined {
  const n = finite(value);
  return n !== null && n > 0 ? Math.round(n) : undefined;
}

/** A positive finite value as its nearest integer, capped at 200000; anything else removes the field. */
export function toolResultCapValue(value: unknown): number | undefined {
  const n = finite(value);
  return n !== null && n > 0 ? Math.min(TOOL_RESULT_CAP_MAX, Math.round(n)) : undefined;
}

/** The "On error" port is on when `errorPortId` names a port of the agent. */
export function errorPortOf(agent: WorkflowNode): NodePort | null {
  const id = text(agent.data['errorPortId']);
  return (id && agent.ports.find((p) => p.id === id)) || null;
}

/** The agent's tool nodes (over its "tools" ports) and hand-off targets (over its message-out ports). */
export function agentWiring(agent: WorkflowNode, graph: WorkflowGraph): { tools: WorkflowNode[]; handoffs: WorkflowNode[] } {
  const byPort = new Map<string, WorkflowNode>();
  for (const node of graph.nodes) for (const port of node.ports) byPort.set(port.id, node);
  const targets = (role: NodePort['role'], kind: GraphConnection['kind']): WorkflowNode[] => {
    const out = new Set(agent.ports.filter((p) => p.role === role).map((p) => `${p.id}-out`));
    const seen: WorkflowNode[] = [];
    for (const c of graph.connections) {
      if (c.kind !== kind || !out.has(c.outputId)) continue;
      const node = byPort.get(c.inputId.replace(/-in$/, ''));
      if (node && !seen.includes(node)) seen.push(node);
    }
    return seen;
  };
  return { tools: targets('tools', 'tool-link'), handoffs: targets('message-out', 'handoff') };
}

// Decision-service options

export const VERIFY_CHECKS: readonly Choice[] = [
  { value: 'unsupported', label: 'Unsupported claims' },
  { value: 'off-task', label: 'Off task' },
  { value: 'incomplete', label: 'Incomplete' },
  { value: 'format', label: 'Wrong format' },
];
export const DEFAULT_VERIFY_CHECKS: readonly string[] = ['unsupported', 'off-task', 'incomplete'];
export const VERIFY_ON_FAIL: readonly Choice[] = [
  { value: 'fallback', label: 'Rerun on the fallback model' },
  { value: 'error', label: 'Fail the step' },
  { value: 'warn', label: 'Keep the output, log a warning' },
];
export const DEFAULT_FIRE_AT = 0.7;
export const DEFAULT_TOP_K = 3;
export const DEFAULT_MIN_FIT = 0.3;

export function verifyOf(data: Record<string, unknown>): Record<string, unknown> {
  return record(data['verify']) ?? { enabled: false };
}

export function preselectOf(data: Record<string, unknown>): Record<string, unknown> {
  return record(data['preselect']) ?? { enabled: false };
}

/** Merges a change into `verify` (from {enabled: false} when absent); undefined values remove keys. */
export function verifyPatch(data: Record<string, unknown>, change: Record<string, unknown>): DataPatch {
  return { verify: mergeDropping(verifyOf(data), change) };
}

export function preselectPatch(data: Record<string, unknown>, change: Record<string, unknown>): DataPatch {
  return { preselect: mergeDropping(preselectOf(data), change) };
}

function mergeDropping(base: Record<string, unknown>, change: Record<string, unknown>): Record<string, unknown> {
  const next = { ...base, ...change };
  for (const key of Object.keys(next)) if (next[key] === undefined) delete next[key];
  return next;
}

/** The checks in effect: the stored ones, or the default three when none are stored. */
export function activeChecks(verify: Record<string, unknown>): string[] {
  const stored = Array.isArray(verify['checks']) ? (verify['checks'] as unknown[]).filter((c): c is string => typeof c === 'string') : [];
  return stored.length > 0 ? stored : [...DEFAULT_VERIFY_CHECKS];
}

/** Toggles one check, keeping table order; the last check cannot be turned off. */
export function toggledChecks(verify: Record<string, unknown>, check: string): string[] {
  const current = new Set(activeChecks(verify));
  if (current.has(check)) current.delete(check);
  else current.add(check);
  const ordered = VERIFY_CHECKS.map((c) => c.value).filter((c) => current.has(c));
  return ordered.length > 0 ? ordered : [check];
}

/** "Extra checks, one per line": lines trimmed, empty ones dropped; none removes `custom`. */
export function customChecks(textValue: string): string[] | undefined {
  const lines = textValue
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => l !== '');
  return lines.length > 0 ? lines : undefined;
}

/** "Flag at" in percent: a positive finite value gives min(100, value) / 100; anything else removes it. */
export function fireAtValue(percent: unknown): number | undefined {
  const n = finite(percent);
  return n !== null && n > 0 ? Math.min(100, n) / 100 : undefined;
}

/** "Keep up to": a positive finite value to its nearest integer, capped at 20. */
export function topKValue(value: unknown): number | undefined {
  const n = finite(value);
  return n !== null && n > 0 ? Math.min(20, Math.round(n)) : undefined;
}

/** "Minimum fit" in percent: a finite value of 0 or more gives min(100, value) / 100. */
export function minFitValue(percent: unknown): number | undefined {
  const n = finite(percent);
  return n !== null && n >= 0 ? Math.min(100, n) / 100 : undefined;
}

export function percentShown(fraction: unknown, fallback: number): number {
  const n = typeof fraction === 'number' && Number.isFinite(fraction) ? fraction : fallback;
  return Math.round(n * 100);
}

/** Whether a flagged answer would fail the step for want of a fallback model. */
export function verifyNeedsFallback(data: Record<string, unknown>): boolean {
  const onFail = verifyOf(data)['onFail'];
  if (onFail !== undefined && onFail !== 'fallback') return false;
  const f = fallbackOf(data);
  return !(f && f.provider && f.model);
}
