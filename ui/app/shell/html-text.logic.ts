/**
 * HTML reduced to compact, Markdown-like text: entities, links against the page address, headings, lists,
 * emphasis and fenced preformatted blocks. Pure string work (no DOM), so the page reader and the expression
 * language share it. Every scan below is linear: an element without a closing tag ends the search instead of
 * being retried.
 */

/** Elements removed with everything inside them, in this order. */
export const READABLE_DROP_TAGS: readonly string[] = [
  'script',
  'style',
  'noscript',
  'template',
  'svg',
  'canvas',
  'iframe',
  'object',
  'nav',
  'footer',
  'form',
  'select',
  'button',
  'head',
  'title',
];

/** Elements whose tags become a paragraph break. */
export const READABLE_BLOCK_TAGS: readonly string[] = [
  'p',
  'div',
  'section',
  'article',
  'main',
  'aside',
  'header',
  'blockquote',
  'figure',
  'figcaption',
  'table',
  'thead',
  'tbody',
  'tfoot',
  'dl',
  'dt',
  'dd',
  'ul',
  'ol',
  'address',
  'details',
  'summary',
  'hr',
];

/** Named entities (matched without regard to letter case) and what they become. */
export const HTML_ENTITY_TABLE: Readonly<Record<string, string>> = {
  amp: '&',
  lt: '<',
  gt: '>',
  quot: '"',
  apos: "'",
  nbsp: ' ',
  ndash: '-',
  mdash: '-',
  hellip: '...',
  lsquo: "'",
  rsquo: "'",
  ldquo: '"',
  rdquo: '"',
  laquo: '"',
  raquo: '"',
  copy: '(c)',
  reg: '(R)',
  trade: '(TM)',
  middot: '-',
  bull: '-',
  times: 'x',
  deg: ' deg',
};

const BLOCK_TAGS = new Set(READABLE_BLOCK_TAGS);
const COLLAPSIBLE_SPACE = /[ \t\f\v\r\n\u00a0]+/g;

// ---------------------------------------------------------------------------------------------------------
// Links and entities

/** A link target as an absolute http(s) address, or null for anchors, script, mail, phone and data links. */
export function resolveLink(href: string, base?: string): string | null {
  const value = decodeHtmlEntities(href.trim());
  if (value === '' || value.startsWith('#') || /^(?:javascript|mailto|tel|data):/i.test(value)) return null;
  let url: URL;
  try {
    url = base ? new URL(value, base) : new URL(value);
  } catch {
    return null;
  }
  return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : null;
}

/** Decodes numeric entities and the named ones of HTML_ENTITY_TABLE; anything else stays as written. */
export function decodeHtmlEntities(text: string): string {
  if (!text.includes('&')) return text;
  return text.replace(/&(?:#(\d+)|#[xX]([0-9a-fA-F]+)|([a-zA-Z]+));/g, (whole, dec?: string, hex?: string, name?: string) => {
    if (name !== undefined) return HTML_ENTITY_TABLE[name.toLowerCase()] ?? whole;
    const code = dec !== undefined ? Number.parseInt(dec, 10) : Number.parseInt(hex ?? '', 16);
    return Number.isFinite(code) && code > 0 && code <= 0x10ffff ? String.fromCodePoint(code) : whole;
  });
}

// ---------------------------------------------------------------------------------------------------------
// Tag scanning

interface TagAt {
  start: number;
  end: number; // just past the ">"
  attrs: string;
}

// Lower-cases ASCII letters only, so indexes in the copy match the original.
function asciiLower(text: string): string {
  return text.replace(/[A-Z]+/g, (run) => run.toLowerCase());
}

function isTagNameEnd(ch: string | undefined): boolean {
  return ch === undefined || ch === '>' || ch === '/' || /\s/.test(ch);
}

function findOpenTag(lower: string, name: string, from: number): TagAt | null {
  let at = lower.indexOf(`<${name}`, from);
  while (at >= 0) {
    if (isTagNameEnd(lower[at + name.length + 1])) {
      const close = lower.indexOf('>', at);
      if (close < 0) return null;
      return { start: at, end: close + 1, attrs: lower.slice(at + name.length + 1, close) };
    }
    at = lower.indexOf(`<${name}`, at + 1);
  }
  return null;
}

function findCloseTag(lower: string, name: string, from: number): TagAt | null {
  let at = lower.indexOf(`</${name}`, from);
  while (at >= 0) {
    let i = at + name.length + 2;
    while (i < lower.length && /\s/.test(lower[i])) i++;
    if (lower[i] === '>') return { start: at, end: i + 1, attrs: '' };
    at = lower.indexOf(`</${name}`, at + 1);
  }
  return null;
}

/** The inside of the first `name` element (up to its first closing tag), or null when there is none. */
function firstInside(html: string, name: string, lower = asciiLower(html)): string | null {
  const open = findOpenTag(lower, name, 0);
  if (!open) return null;
  const close = findCloseTag(lower, name, open.end);
  return close ? html.slice(open.end, close.start) : null;
}

/** Replaces every `name` element (opening tag, inside up to the first closing tag, closing tag). */
function replaceElements(html: string, name: string, replace: (inside: string, openTag: string) => string): string {
  const lower = asciiLower(html);
  let out = '';
  let pos = 0;
  for (;;) {
    const open = findOpenTag(lower, name, pos);
    if (!open) break;
    const close = findCloseTag(lower, name, open.end);
    if (!close) break; // no closing tag after this point: no later element can close either
    out += html.slice(pos, open.start) + replace(html.slice(open.end, close.start), html.slice(open.start, open.end));
    pos = close.end;
  }
  return out + html.slice(pos);
}

/** Replaces the text between each `start` and the next `end` (both included). */
function replaceSpans(text: string, start: string, end: string, replacement: string): string {
  let out = '';
  let pos = 0;
  for (;;) {
    const at = text.indexOf(start, pos);
    if (at < 0) break;
    const stop = text.indexOf(end, at + start.length);
    if (stop < 0) break;
    out += text.slice(pos, at) + replacement;
    pos = stop + end.length;
  }
  return out + text.slice(pos);
}

interface ParsedTag {
  name: string; // lower case
  closing: boolean;
  raw: string;
}

/**
 * Calls `replace` for every tag: "<" then a letter (or "/" and a letter) up to the next ">". A "<" that starts
 * no tag stays as text.
 */
function replaceTags(text: string, replace: (tag: ParsedTag) => string): string {
  let out = '';
  let pos = 0;
  let at = text.indexOf('<');
  while (at >= 0) {
    const closing = text[at + 1] === '/';
    const nameStart = at + (closing ? 2 : 1);
    const nameMatch = /^[a-zA-Z][a-zA-Z0-9-]*/.exec(text.slice(nameStart, nameStart + 64));
    if (!nameMatch) {
      at = text.indexOf('<', at + 1);
      continue;
    }
    const end = text.indexOf('>', nameStart);
    if (end < 0) break;
    out += text.slice(pos, at) + replace({ name: nameMatch[0].toLowerCase(), closing, raw: text.slice(at, end + 1) });
    pos = end + 1;
    at = text.indexOf('<', pos);
  }
  return out + text.slice(pos);
}

function stripTags(text: string, replacement: string): string {
  return replaceTags(text, () => replacement);
}

// A scan from the end instead of /\n+$/, which retries every line feed of an inner run (a page can hold a
// block of many thousand blank lines).
function withoutTrailingLineFeeds(text: string): string {
  let end = text.length;
  while (end > 0 && text.charCodeAt(end - 1) === 10) end--;
  return text.slice(0, end);
}

function collapse(text: string): string {
  return text.replace(COLLAPSIBLE_SPACE, ' ').trim();
}

function attribute(tag: string, name: string): string | null {
  const match = new RegExp(`(?:^|\\s)${name}\\s*=\\s*(?:"([^"]*)"|'([^']*)'|([^\\s>]+))`, 'i').exec(
    tag.replace(/^<[a-zA-Z0-9-]+/, ' ').replace(/\/?>$/, ''),
  );
  if (!match) return null;
  return match[1] ?? match[2] ?? match[3] ?? '';
}

// ---------------------------------------------------------------------------------------------------------
// Text

/** The first title element's text, else the first h1's, as one line. */
export function extractPageTitle(html: string): string {
  const lower = asciiLower(html);
  let inside = firstInside(html, 'title', lower) ?? '';
  if (inside.trim() === '') inside = firstInside(html, 'h1', lower) ?? '';
  return collapse(decodeHtmlEntities(stripTags(inside, ' ')));
}

/** The page's main text as Markdown-like lines: headings, lists, links, emphasis and fenced preformatted blocks. */
export function htmlToMarkdownText(html: string, baseUrl?: string): string {
  let text = replaceSpans(html, '<!--', '-->', ' ');
  text = replaceSpans(text, '<![CDATA[', ']]>', ' ');
  text = replaceSpans(text, '<!', '>', ' ');
  text = replaceSpans(text, '<?', '>', ' ');

  const lower = asciiLower(text);
  const main = firstInside(text, 'main', lower);
  const focus = main ?? firstInside(text, 'article', lower);
  if (focus !== null && stripTags(focus, '').trim().length > 200) text = focus;

  for (const tag of READABLE_DROP_TAGS) {
    text = replaceElements(text, tag, () => ' ');
    text = replaceTags(text, (t) => (t.name === tag && !t.closing ? ' ' : t.raw));
  }

  const blocks: string[] = [];
  text = replaceElements(text, 'pre', (inside) => {
    blocks.push(withoutTrailingLineFeeds(decodeHtmlEntities(stripTags(inside, ''))));
    return `\n\u0000PRE${blocks.length - 1}\u0000\n`;
  });

  text = replaceElements(text, 'a', (inside, openTag) => {
    const label = collapse(stripTags(inside, ' '));
    const href = attribute(openTag, 'href');
    const address = href === null ? null : resolveLink(href, baseUrl);
    if (label && address && address !== label) return ` [${label}](${address}) `;
    if (label) return ` ${label} `;
    if (address) return ` ${address} `;
    return ' ';
  });

  text = replaceTags(text, (tag) => {
    const heading = /^h([1-6])$/.exec(tag.name);
    if (heading) return tag.closing ? '\n\n' : `\n\n${'#'.repeat(Number(heading[1]))} `;
    switch (tag.name) {
      case 'br':
        return '\n';
      case 'li':
        return tag.closing ? '' : '\n- ';
      case 'tr':
        return tag.closing ? '' : '\n';
      case 'td':
      case 'th':
        return tag.closing ? ' | ' : '';
      case 'code':
        return '`';
      case 'strong':
      case 'b':
        return '**';
      case 'em':
      case 'i':
        return '_';
      case 'img': {
        const alt = collapse(decodeHtmlEntities(attribute(tag.raw, 'alt') ?? ''));
        return alt ? ` [image: ${alt}] ` : ' ';
      }
      default:
        return BLOCK_TAGS.has(tag.name) ? '\n\n' : ' ';
    }
  });

  const lines = decodeHtmlEntities(text)
    .split('\n')
    .map((line) => {
      const cleaned = collapse(line)
        .replace(/(\*\*|_|`) *\1/g, '')
        .trim();
      return cleaned === '-' || /^#[# ]*$/.test(cleaned) ? '' : cleaned;
    });
  return lines
    .join('\n')
    .replace(/\n{3,}/g, '\n\n')
    .replace(/\u0000PRE(\d+)\u0000/g, (whole, index: string) => {
      const block = blocks[Number(index)];
      return block === undefined ? whole : `\`\`\`\n${block}\n\`\`\``;
    })
    .trim();
}
