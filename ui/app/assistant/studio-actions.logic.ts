/**
 * Studio actions as the model sees them: the record type, argument validation with its lenient coercions, tool
 * definitions, the capability listing of the system prompts, and the sentences a refusal or failure becomes.
 * These are the assistant's own records; the frame's menu and shortcut actions are a different registry.
 */
import type { ModelToolDefinition } from '../models/logic';

export type AccessLevel = 'operator' | 'editor' | 'builder' | 'admin';
export type ActionAccess = 'read' | 'write';
export type ActionRisk = 'silent' | 'confirm';
export type ParamType = 'string' | 'number' | 'boolean' | 'string[]' | 'object' | 'any';

export interface ActionParam {
  type: ParamType;
  description: string;
  required?: boolean;
  enum?: readonly string[];
}

/** What an action run returns; the model reads it as JSON. */
export interface ActionResult {
  ok: boolean;
  message?: string;
  data?: unknown;
  revertable?: boolean;
}

export type ActionArgs = Record<string, unknown>;

/** One thing the assistant may do in the studio. */
export interface StudioAction {
  id: string;
  label: string;
  description: string;
  surface: string;
  access: ActionAccess;
  risk: ActionRisk;
  minLevel: AccessLevel;
  params?: Readonly<Record<string, ActionParam>>;
  graphEdit?: boolean;
  requiresDesktop?: boolean;
  activity?: (args: ActionArgs) => string;
  confirmSummary?: (args: ActionArgs) => string;
  run: (args: ActionArgs) => ActionResult | Promise<ActionResult>;
}

export function success(data?: unknown, extra: Omit<ActionResult, 'ok' | 'data'> = {}): ActionResult {
  return { ok: true, ...(data !== undefined ? { data } : {}), ...extra };
}

export function failure(message: string): ActionResult {
  return { ok: false, message };
}

export type Validated = { ok: true; args: ActionArgs } | { ok: false; message: string };

const isPlainObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v);

function coerce(type: ParamType, value: unknown): unknown {
  if (type === 'number' && typeof value === 'string' && value.trim() !== '') {
    const n = Number(value);
    return Number.isFinite(n) ? n : value;
  }
  if (type === 'boolean' && (value === 'true' || value === 'false')) return value === 'true';
  return value;
}

function hasType(type: ParamType, value: unknown): boolean {
  switch (type) {
    case 'string':
      return typeof value === 'string';
    case 'number':
      return typeof value === 'number' && Number.isFinite(value);
    case 'boolean':
      return typeof value === 'boolean';
    case 'string[]':
      return Array.isArray(value) && value.every((v) => typeof v === 'string');
    case 'object':
      return isPlainObject(value);
    case 'any':
      return true;
    default: {
      const never: never = type;
      return never;
    }
  }
}

/** Checks and coerces the arguments against the declared parameters; undeclared ones are dropped. */
export function validateArgs(action: Pick<StudioAction, 'id' | 'params'>, args: unknown): Validated {
  if (args !== undefined && !isPlainObject(args)) return { ok: false, message: `Arguments for '${action.id}' must be a JSON object.` };
  const given = args ?? {};
  const out: ActionArgs = {};
  for (const [name, param] of Object.entries(action.params ?? {})) {
    const raw = given[name];
    if (raw === undefined || raw === null) {
      if (param.required) return { ok: false, message: `Invalid parameter '${name}': it is required.` };
      continue;
    }
    const value = coerce(param.type, raw);
    if (!hasType(param.type, value)) return { ok: false, message: `Invalid parameter '${name}': expected ${param.type}.` };
    if (param.type === 'string' && param.enum && !param.enum.includes(value as string)) {
      return { ok: false, message: `Invalid parameter '${name}': expected one of ${param.enum.join(', ')}.` };
    }
    out[name] = value;
  }
  return { ok: true, args: out };
}

/** The action as a model tool. */
export function toolDefinition(action: StudioAction): ModelToolDefinition {
  const properties: Record<string, Record<string, unknown>> = {};
  const required: string[] = [];
  for (const [name, param] of Object.entries(action.params ?? {})) {
    const property: Record<string, unknown> = { description: param.description };
    if (param.type === 'string[]') Object.assign(property, { type: 'array', items: { type: 'string' } });
    else if (param.type === 'object') property['type'] = 'object';
    else if (param.type !== 'any') {
      property['type'] = param.type;
      if (param.enum) property['enum'] = [...param.enum];
    }
    properties[name] = property;
    if (param.required) required.push(name);
  }
  return { name: action.id, description: action.description, parameters: { type: 'object', properties, required } };
}

/** The Markdown list of actions for the system prompts, grouped by surface in order of first appearance. */
export function summarizeActions(actions: readonly StudioAction[]): string {
  const groups = new Map<string, string[]>();
  for (const a of actions) {
    const lines = groups.get(a.surface) ?? [];
    lines.push(`- ${a.id}${a.risk === 'confirm' ? ' (asks the user to confirm)' : ''}: ${a.description}`);
    groups.set(a.surface, lines);
  }
  return [...groups].map(([surface, lines]) => `### ${surface}\n${lines.join('\n')}`).join('\n\n');
}

const FAILURE_LIMIT = 200;

/** A thrown error as one short sentence: white space collapsed, cut after its first sentence, at most 200 characters. */
export function failureSentence(error: unknown): string {
  const raw = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  const text = raw.replace(/\s+/g, ' ').trim();
  if (text === '') return 'The action failed for an unknown reason.';
  const end = /[.!?](?=\s|$)/.exec(text);
  const sentence = end ? text.slice(0, end.index + 1) : text;
  return sentence.length > FAILURE_LIMIT ? `${sentence.slice(0, FAILURE_LIMIT - 3)}…` : sentence;
}

/** Confirm dialogs of destructive actions are drawn in the danger tone. */
export function isDangerous(actionId: string): boolean {
  return ['delete', 'remove', 'unpublish', 'restore'].some((word) => actionId.includes(word));
}

/** The refusal of a confirm-risk action the user turned down. */
export const declinedMessage = (label: string) => `The user declined "${label}", so nothing changed.`;
