/**
 * The Markdown exchange format of library prompts and skills: a small front matter ("---" lines around
 * `key: value` lines), then the Markdown body. Prompts use name, description, preset and tags; skills use
 * name and description.
 */

/** Characters that make a front-matter value be written as a JSON string. */
const NEEDS_QUOTES = /[:#[\]{}"'|>&*!%@`,]/;
const FRONT_MATTER = /^---\n([\s\S]*?)\n---(?:\n|$)/;
const FRONT_MATTER_LINE = /^([A-Za-z]+)\s*:(.*)$/;
const HEADING = /^#{1,6} (.+)$/m;

/** A value as written after "key: ": unchanged, or a JSON string when it holds a special character. */
export function quoteValue(value: string): string {
  return NEEDS_QUOTES.test(value) ? JSON.stringify(value) : value;
}

/**
 * A value as read: trimmed; a double-quoted value that is a JSON string is decoded (it is what `quoteValue`
 * writes, so a quote or backslash survives any number of round trips); any other quoted value only loses
 * its quotes.
 */
export function unquoteValue(raw: string): string {
  const value = raw.trim();
  if (value.length >= 2 && value.startsWith('"') && value.endsWith('"')) {
    try {
      const decoded: unknown = JSON.parse(value);
      if (typeof decoded === 'string') return decoded;
    } catch {
      // Not a JSON string: fall through to dropping the quotes.
    }
    return value.slice(1, -1);
  }
  if (value.length >= 2 && value.startsWith("'") && value.endsWith("'")) return value.slice(1, -1);
  return value;
}

/** A tag list "[a, "b, c"]": split at commas outside double quotes, each part trimmed and unquoted, empty ones dropped. */
export function parseTagList(raw: string): string[] {
  let text = raw.trim();
  if (text.startsWith('[')) text = text.slice(1);
  if (text.endsWith(']')) text = text.slice(0, -1);
  const parts: string[] = [];
  let current = '';
  let quoted = false;
  for (let i = 0; i < text.length; i += 1) {
    const ch = text[i]!;
    if (quoted && ch === '\\' && i + 1 < text.length) {
      current += ch + text[i + 1]!;
      i += 1;
      continue;
    }
    if (ch === '"') quoted = !quoted;
    if (ch === ',' && !quoted) {
      parts.push(current);
      current = '';
      continue;
    }
    current += ch;
  }
  parts.push(current);
  return parts.map(unquoteValue).filter((t) => t !== '');
}

export interface FrontMatterDoc {
  /** The recognised keys of the front matter, values unquoted (tags as their raw text). */
  fields: Partial<Record<string, string>>;
  body: string;
}

/** Splits a file into its front-matter keys (only `keys` are read) and its body; null for an empty file. */
export function splitFrontMatter(text: string, keys: readonly string[]): FrontMatterDoc | null {
  const normalised = text.replace(/\r\n/g, '\n').trim();
  if (normalised === '') return null;
  const match = FRONT_MATTER.exec(normalised);
  if (!match) return { fields: {}, body: normalised };
  const fields: Partial<Record<string, string>> = {};
  for (const line of match[1]!.split('\n')) {
    const pair = FRONT_MATTER_LINE.exec(line.trim());
    if (!pair || !keys.includes(pair[1]!)) continue;
    fields[pair[1]!] = pair[1] === 'tags' ? pair[2]!.trim() : unquoteValue(pair[2]!);
  }
  return { fields, body: normalised.slice(match[0].length).trim() };
}

/** The text of the first Markdown heading line of a body, or null. */
export function firstHeading(body: string): string | null {
  const match = HEADING.exec(body);
  const text = match?.[1]?.trim();
  return text ? text : null;
}

/** Front matter lines, then an empty line, the content trimmed and a final line feed. */
export function writeFrontMatterDoc(lines: readonly string[], content: string): string {
  return ['---', ...lines, '---', '', content.trim()].join('\n') + '\n';
}

/** The name as a file name: lower-cased, runs outside a-z0-9 become "-", "-" trimmed, `fallback` when empty. */
export function slugFileName(name: string, fallback: string, suffix: string): string {
  const slug = name
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '');
  return `${slug || fallback}${suffix}`;
}

/** Tags trimmed, empty ones and repeats dropped, first occurrence order; undefined when none is left. */
export function cleanTags(tags: readonly string[] | undefined): string[] | undefined {
  if (!tags) return undefined;
  const out: string[] = [];
  for (const raw of tags) {
    const tag = raw.trim();
    if (tag !== '' && !out.includes(tag)) out.push(tag);
  }
  return out.length > 0 ? out : undefined;
}

/** A text trimmed, or undefined when blank. */
export function trimmedOrAbsent(text: string | undefined | null): string | undefined {
  const value = (text ?? '').trim();
  return value === '' ? undefined : value;
}

/** "<prefix>-" + milliseconds in base 36 + "-" + 4 base-36 characters of a random number. */
export function libraryId(prefix: string, now: number = Date.now(), random: () => number = Math.random): string {
  const tail = Math.floor(random() * 36 ** 4)
    .toString(36)
    .padStart(4, '0')
    .slice(-4);
  return `${prefix}-${Math.floor(now).toString(36)}-${tail}`;
}
