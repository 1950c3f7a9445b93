/** The delivery settings' rules: blank text removes a field, the page layout drops empty keys, multipart lines. */
import { DOCUMENT_LAYOUT_BOUNDS } from '../engine/logic';

type Data = Record<string, unknown>;

/** Which part of the delivery settings a node shows. */
export type DeliveryPart = 'notification' | 'document' | 'state-listing' | 'multipart';

export function deliveryPartOf(kind: string, data: Data | undefined): DeliveryPart | null {
  switch (kind) {
    case 'notify':
      return 'notification';
    case 'render-document':
      return 'document';
    case 'state-list':
      return 'state-listing';
    case 'http-request':
      return data?.['bodyMode'] === 'multipart' ? 'multipart' : null;
    default:
      return null;
  }
}

/** A text that is blank after trimming is no value; any other is kept as typed. */
export function blankRemoves(text: string): string | undefined {
  return text.trim() === '' ? undefined : text;
}

/** "document, files" → ["document", "files"]; none left is no list. */
export function commaList(text: string): string[] | undefined {
  const parts = text
    .split(',')
    .map((part) => part.trim())
    .filter((part) => part !== '');
  return parts.length === 0 ? undefined : parts;
}

export const BODY_FORMAT_OPTIONS = [
  { value: 'markdown', label: 'Markdown (sent as HTML and text)' },
  { value: 'text', label: 'Plain text' },
  { value: 'html', label: 'HTML' },
] as const;

export const ATTACHMENT_LIMIT_OPTIONS = [
  { value: 'fail', label: 'Fail the step' },
  { value: 'truncate', label: 'Send the files that fit' },
] as const;

export const PAGE_SIZE_OPTIONS = [
  { value: 'a4', label: 'A4' },
  { value: 'letter', label: 'US Letter' },
] as const;

export const LAYOUT_LIMITS = {
  marginMm: { min: DOCUMENT_LAYOUT_BOUNDS.marginMm.min, max: DOCUMENT_LAYOUT_BOUNDS.marginMm.max },
  fontSize: { min: DOCUMENT_LAYOUT_BOUNDS.fontSize.min, max: DOCUMENT_LAYOUT_BOUNDS.fontSize.max },
} as const;

export const STATE_LIST_LIMIT = { min: 1, max: 1000 } as const;

/**
 * The new `layout` after one change: merged into the old one, then every key without a value (absent, null or
 * empty text) dropped; no key left means no layout.
 */
export function mergedLayout(current: unknown, change: Data): Data | undefined {
  const base = typeof current === 'object' && current !== null && !Array.isArray(current) ? (current as Data) : {};
  const merged: Data = { ...base, ...change };
  for (const [key, value] of Object.entries(merged)) {
    if (value === undefined || value === null || value === '') delete merged[key];
  }
  return Object.keys(merged).length === 0 ? undefined : merged;
}

/**
 * What a number field's input stores: nothing typed removes the value; a value within bounds is stored (rounded
 * to `decimals` when given); a value outside them is not stored yet, since the field brings it into range when
 * it is left (typing 12 passes through 1).
 */
export function numberEntry(value: unknown, bounds: { min: number; max: number }, decimals?: number): { value: number | undefined } | null {
  if (value === null || value === undefined || value === '') return { value: undefined };
  if (typeof value !== 'number' || !Number.isFinite(value)) return null;
  const rounded = decimals === undefined ? value : Math.round(value * 10 ** decimals) / 10 ** decimals;
  return rounded >= bounds.min && rounded <= bounds.max ? { value: rounded } : null;
}

export interface MultipartField {
  name: string;
  value: string;
}

export interface MultipartFile {
  name: string;
  artifact: string;
}

/** One "name = value" pair per line, split at the first "="; lines without a name are dropped. */
export function parsePartLines(text: string): { name: string; value: string }[] {
  const parts: { name: string; value: string }[] = [];
  for (const line of text.split('\n')) {
    const at = line.indexOf('=');
    const name = (at < 0 ? line : line.slice(0, at)).trim();
    const value = at < 0 ? '' : line.slice(at + 1).trim();
    if (name !== '') parts.push({ name, value });
  }
  return parts;
}

export function partLines(parts: readonly { name: string; value: string }[]): string {
  return parts.map((p) => `${p.name} = ${p.value}`).join('\n');
}

function record(value: unknown): Data {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Data) : {};
}

function rows(value: unknown): Data[] {
  return Array.isArray(value) ? value.map(record) : [];
}

const str = (value: unknown): string => (typeof value === 'string' ? value : '');

export function multipartFieldsText(multipart: unknown): string {
  return partLines(rows(record(multipart)['fields']).map((f) => ({ name: str(f['name']), value: str(f['value']) })));
}

export function multipartFilesText(multipart: unknown): string {
  return partLines(rows(record(multipart)['files']).map((f) => ({ name: str(f['name']), value: str(f['artifact']) })));
}

/** `multipart` with one of its lists replaced from typed lines; the other list stays. */
export function withMultipartLines(multipart: unknown, list: 'fields' | 'files', text: string): Data {
  const parsed = parsePartLines(text);
  const next: Data = { ...record(multipart) };
  next[list] =
    list === 'fields'
      ? parsed.map((p): MultipartField => ({ name: p.name, value: p.value }))
      : parsed.map((p): MultipartFile => ({ name: p.name, artifact: p.value }));
  return next;
}
