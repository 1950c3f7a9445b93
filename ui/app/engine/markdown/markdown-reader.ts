/** The longest Markdown text a document or an e-mail body may hold. */
export const MARKDOWN_MAX_CHARS = 500_000;

/** A run of text in one style; `link` is the target of a link piece. */
export interface InlinePiece {
  text: string;
  bold?: true;
  italic?: true;
  code?: true;
  link?: string;
}

export type MarkdownBlock =
  | { kind: 'heading'; level: 1 | 2 | 3 | 4; pieces: InlinePiece[] }
  | { kind: 'paragraph'; pieces: InlinePiece[] }
  | { kind: 'rule' }
  | { kind: 'code'; lines: string[] }
  | { kind: 'list-item'; depth: number; ordered: boolean; marker: string; pieces: InlinePiece[] };

const MAX_NESTING = 8;
const MAX_LIST_DEPTH = 3;
const ESCAPABLE = new Set(['\\', '`', '*', '_', '[', ']', '(', ')', '#', '+', '-', '.', '!', '<', '>']);
const FENCE = /^ {0,3}(```|~~~)/;
const HEADING = /^ {0,3}(#{1,6})(?:[ \t]+(.*?))?[ \t]*$/;
const RULE = /^ {0,3}([-*_])(?:[ \t]*\1){2,}[ \t]*$/;
const LIST_ITEM = /^([ \t]*)([-*+]|\d{1,9}[.)])[ \t]+(.*)$/;
const QUOTE = /^[ \t]*>[ \t]?/;

/** The sentence for a text over the limit; it is refused whole rather than cut. */
export function markdownTooLongMessage(length: number): string {
  return `The Markdown is ${length} characters long; the limit is ${MARKDOWN_MAX_CHARS}.`;
}

function indentation(text: string): number {
  let width = 0;
  for (const char of text) width += char === '\t' ? 4 : 1;
  return width;
}

/** The blocks of a Markdown text, in order. Throws for a text over `MARKDOWN_MAX_CHARS`. */
export function readMarkdown(source: string): MarkdownBlock[] {
  if (source.length > MARKDOWN_MAX_CHARS) throw new Error(markdownTooLongMessage(source.length));
  const lines = source.replace(/\r\n?/g, '\n').split('\n');
  const blocks: MarkdownBlock[] = [];
  let paragraph: string[] | undefined;
  let item: { depth: number; ordered: boolean; marker: string; lines: string[] } | undefined;

  const closeOpen = (): void => {
    if (paragraph) blocks.push({ kind: 'paragraph', pieces: readInline(paragraph.join(' ')) });
    if (item) {
      const { lines: itemLines, ...rest } = item;
      blocks.push({ kind: 'list-item', ...rest, pieces: readInline(itemLines.join(' ')) });
    }
    paragraph = undefined;
    item = undefined;
  };

  for (let i = 0; i < lines.length; i++) {
    const line = lines[i]!;
    const fence = FENCE.exec(line);
    if (fence) {
      closeOpen();
      const mark = fence[1]!;
      const code: string[] = [];
      for (i++; i < lines.length && !lines[i]!.trimStart().startsWith(mark); i++) code.push(lines[i]!);
      blocks.push({ kind: 'code', lines: code });
      continue;
    }
    if (line.trim() === '') {
      closeOpen();
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      closeOpen();
      const text = (heading[2] ?? '').replace(/(?:^|[ \t]+)#+$/, '').trim();
      const level = Math.min(4, heading[1]!.length) as 1 | 2 | 3 | 4;
      blocks.push({ kind: 'heading', level, pieces: readInline(text) });
      continue;
    }
    if (RULE.test(line)) {
      closeOpen();
      blocks.push({ kind: 'rule' });
      continue;
    }
    const listItem = LIST_ITEM.exec(line);
    if (listItem) {
      closeOpen();
      const marker = listItem[2]!;
      const ordered = /^\d/.test(marker);
      item = {
        depth: Math.min(MAX_LIST_DEPTH, Math.floor(indentation(listItem[1]!) / 2)),
        ordered,
        marker: ordered ? `${marker.slice(0, -1)}.` : '•',
        lines: [listItem[3]!.trim()],
      };
      continue;
    }
    const quoted = QUOTE.test(line);
    if (item && !quoted && /^[ \t]/.test(line)) {
      item.lines.push(line.trim());
      continue;
    }
    if (item) closeOpen();
    (paragraph ??= []).push((quoted ? line.replace(QUOTE, '') : line).trim());
  }
  closeOpen();
  return blocks;
}

// --- Inline text ------------------------------------------------------------------------------------

type Style = Omit<InlinePiece, 'text'>;

function sameStyle(a: Style, b: Style): boolean {
  return a.bold === b.bold && a.italic === b.italic && a.code === b.code && a.link === b.link;
}

/** A link target's first word when it is an http(s) URL or a mailto: address, else nothing. */
export function safeLinkTarget(target: string): string | undefined {
  const word = target.trim().split(/\s+/)[0] ?? '';
  if (/^https?:\/\/[^\s"'<>]+$/i.test(word)) {
    try {
      return new URL(word).protocol.startsWith('http') ? word : undefined;
    } catch {
      return undefined;
    }
  }
  if (/^mailto:[^\s"'<>@]+@[^\s"'<>@]+$/i.test(word)) return word;
  return undefined;
}

function autolinkTarget(inner: string): string | undefined {
  if (/[\s"'<>]/.test(inner) || inner === '') return undefined;
  if (!inner.includes(':')) return /^[^@]+@[^@]+$/.test(inner) ? `mailto:${inner}` : undefined;
  return safeLinkTarget(inner);
}

/** The index of the backtick run closing the code span that opens at `from`, with the run's length. */
function codeSpanEnd(text: string, from: number): { end: number; run: number } | undefined {
  let run = 0;
  while (text[from + run] === '`') run++;
  const close = text.indexOf('`'.repeat(run), from + run);
  if (close < 0) return undefined;
  return { end: close, run };
}

/** Where the delimiter closing one opened at `from` (content starting there) sits, or -1. */
function findClose(text: string, from: number, delim: string): number {
  for (let k = from; k < text.length; k++) {
    const char = text[k]!;
    if (char === '\\') {
      k++;
      continue;
    }
    if (char === '`') {
      const span = codeSpanEnd(text, k);
      if (span) k = span.end + span.run - 1;
      continue;
    }
    if (delim.length === 1 && text.startsWith(delim + delim, k)) {
      const inner = findClose(text, k + 2, delim + delim);
      if (inner >= 0) {
        k = inner + 1;
        continue;
      }
    }
    if (text.startsWith(delim, k) && k > from) return k;
  }
  return -1;
}

/** The index of the `close` matching the opening character at `open` (nested pairs skipped, escapes honoured), or -1. */
function matchingEnd(text: string, open: number, close: ']' | ')'): number {
  const opener = text[open];
  let depth = 0;
  for (let k = open; k < text.length; k++) {
    if (text[k] === '\\') k++;
    else if (text[k] === opener) depth++;
    else if (text[k] === close && --depth === 0) return k;
  }
  return -1;
}

function readPieces(text: string, style: Style, level: number, out: InlinePiece[]): void {
  let plain = '';
  const flush = (): void => {
    if (plain !== '') out.push({ text: plain, ...style });
    plain = '';
  };
  for (let i = 0; i < text.length; i++) {
    const char = text[i]!;
    const next = text[i + 1];
    if (char === '\\' && next !== undefined && ESCAPABLE.has(next)) {
      plain += next;
      i++;
      continue;
    }
    if (char === '`') {
      const span = codeSpanEnd(text, i);
      if (span) {
        flush();
        const code = text.slice(i + span.run, span.end);
        if (code !== '') out.push({ text: code, ...style, code: true });
        i = span.end + span.run - 1;
        continue;
      }
      // An unclosed run of backticks is plain text, all of it.
      let run = 1;
      while (text[i + run] === '`') run++;
      plain += '`'.repeat(run);
      i += run - 1;
      continue;
    }
    if (char === '[' && level < MAX_NESTING) {
      const close = matchingEnd(text, i, ']');
      if (close > 0 && text[close + 1] === '(') {
        const end = matchingEnd(text, close + 1, ')');
        if (end > 0) {
          flush();
          const target = safeLinkTarget(text.slice(close + 2, end));
          readPieces(text.slice(i + 1, close), target ? { ...style, link: target } : style, level + 1, out);
          i = end;
          continue;
        }
      }
    }
    if (char === '<') {
      const end = text.indexOf('>', i + 1);
      const target = end > 0 ? autolinkTarget(text.slice(i + 1, end)) : undefined;
      if (target) {
        flush();
        out.push({ text: text.slice(i + 1, end), ...style, link: target });
        i = end;
        continue;
      }
    }
    if ((char === '*' || char === '_') && level < MAX_NESTING && !(char === '_' && /[\p{L}\p{N}]/u.test(text[i - 1] ?? ''))) {
      const delim = next === char ? char + char : char;
      const close = findClose(text, i + delim.length, delim);
      if (close > i + delim.length) {
        flush();
        const inner = delim.length === 2 ? { ...style, bold: true as const } : { ...style, italic: true as const };
        readPieces(text.slice(i + delim.length, close), inner, level + 1, out);
        i = close + delim.length - 1;
        continue;
      }
    }
    plain += char;
  }
  flush();
}

/** The styled pieces of one line of inline Markdown; neighbouring pieces of one style are merged. */
export function readInline(text: string): InlinePiece[] {
  const raw: InlinePiece[] = [];
  readPieces(text, {}, 0, raw);
  const merged: InlinePiece[] = [];
  for (const piece of raw) {
    const last = merged[merged.length - 1];
    if (last && sameStyle(last, piece)) last.text += piece.text;
    else merged.push({ ...piece });
  }
  return merged;
}
