/** Rules of the portal trigger's editor: the slug as typed, form fields, the answering node and the rate limit. */
import { PORTAL_SLUG_MAX, portalTerminalNodes } from '../cloud/logic';
import type { WorkflowGraph } from '../workflow/logic';
import { commaItems } from './step-sections.logic';

type Data = Record<string, unknown>;

export interface PortalField {
  key: string;
  label: string;
  type: 'text' | 'textarea' | 'select' | 'number' | 'boolean';
  options?: string[];
  required?: boolean;
}

export const PORTAL_MODES = [
  { value: 'chat', label: 'Chat' },
  { value: 'form', label: 'Form' },
] as const;
export const PORTAL_ACCESS = [
  { value: 'public', label: 'Anyone with the link' },
  { value: 'token', label: 'Requires an access key' },
] as const;
export const PORTAL_THEMES = [
  { value: 'auto', label: 'Match visitor' },
  { value: 'light', label: 'Light' },
  { value: 'dark', label: 'Dark' },
] as const;
export const PORTAL_FIELD_TYPES = [
  { value: 'text', label: 'Short text' },
  { value: 'textarea', label: 'Long text' },
  { value: 'select', label: 'Dropdown' },
  { value: 'number', label: 'Number' },
  { value: 'boolean', label: 'Yes / no' },
] as const;

export const PORTAL_RATE = { min: 1, max: 120, fallback: 10 } as const;

/** The slug while typing: lower case, each run of other characters one dash, at most 48; edge dashes stay. */
export function slugInput(text: string): string {
  return text
    .toLowerCase()
    .replace(/[^a-z0-9-]+/g, '-')
    .slice(0, PORTAL_SLUG_MAX);
}

/** Field n, where n counts the fields after adding (so keys may repeat after a removal). */
export function withAddedPortalField(fields: readonly PortalField[]): PortalField[] {
  const n = fields.length + 1;
  return [...fields, { key: `field${n}`, label: `Field ${n}`, type: 'text' }];
}

export function portalFieldsOf(data: Data): PortalField[] {
  const fields = data['fields'];
  return Array.isArray(fields) ? (fields.filter((f) => typeof f === 'object' && f !== null) as PortalField[]) : [];
}

/** Messages per minute, a whole number 1..120; absent or cleared is 10. */
export function portalRateEntry(value: unknown): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return PORTAL_RATE.fallback;
  return Math.min(PORTAL_RATE.max, Math.max(PORTAL_RATE.min, Math.round(value)));
}

export interface ResponderOption {
  value: string;
  label: string;
}

/** "Auto" first (named after the only terminal node when there is exactly one), then every terminal node. */
export function responderOptions(graph: WorkflowGraph): ResponderOption[] {
  const terminals = portalTerminalNodes(graph);
  const auto = terminals.length === 1 ? `Auto (${terminals[0].name})` : 'Auto (last step)';
  return [{ value: '', label: auto }, ...terminals.map((n) => ({ value: n.id, label: n.name }))];
}

export function responderChoice(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

/** The embed origins as typed: comma separated, trimmed, empty parts dropped. */
export function embedOriginsEntry(text: string): string[] {
  return commaItems(text);
}

export function hasListedOrigin(data: Data): boolean {
  const origins = data['embedOrigins'];
  return Array.isArray(origins) && origins.some((o) => typeof o === 'string' && o.trim() !== '');
}
