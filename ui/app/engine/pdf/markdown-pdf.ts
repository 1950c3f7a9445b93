import { readMarkdown, type InlinePiece, type MarkdownBlock } from '../markdown/markdown-reader';
import { DOCUMENT_LAYOUT_BOUNDS, invalidLayoutMessage, validateDocumentLayout, type DocumentLayout } from './document-layout';
import { COURIER_WIDTH, helveticaWidth } from './helvetica-widths';
import { winAnsiCode } from './win-ansi';

/** What the file says made it. */
export const PDF_PRODUCER = 'Zelkor Agent Studio';

type Rgb = readonly [number, number, number];
type FontName = 'F1' | 'F2' | 'F3' | 'F4' | 'F5';

const FONTS: readonly (readonly [FontName, string])[] = [
  ['F1', 'Helvetica'],
  ['F2', 'Helvetica-Bold'],
  ['F3', 'Helvetica-Oblique'],
  ['F4', 'Helvetica-BoldOblique'],
  ['F5', 'Courier'],
];
const TEXT: Rgb = [0.1, 0.1, 0.1];
const MUTED: Rgb = [0.33, 0.33, 0.33];
const RULE_GREY: Rgb = [0.75, 0.75, 0.75];
const NO_BREAK_SPACE = 160;

/** A number as content streams write it: at most two decimals, no trailing zeros, never "-0". */
export function pdfNumber(value: number): string {
  const text = (Math.round(value * 100) / 100).toFixed(2).replace(/\.?0+$/, '');
  return text === '-0' ? '0' : text;
}

/** A literal string of WinAnsi codes: parentheses and backslash escaped, bytes outside 32 to 126 in octal. */
export function pdfString(codes: ArrayLike<number>): string {
  let out = '(';
  for (let i = 0; i < codes.length; i++) {
    const code = codes[i]!;
    if (code === 0x28 || code === 0x29 || code === 0x5c) out += `\\${String.fromCharCode(code)}`;
    else if (code < 32 || code > 126) out += `\\${code.toString(8).padStart(3, '0')}`;
    else out += String.fromCharCode(code);
  }
  return `${out})`;
}

function winAnsiCodes(text: string, code: boolean): number[] {
  const codes: number[] = [];
  for (const char of text) {
    const mapped = winAnsiCode(char.codePointAt(0)!);
    if (mapped === undefined) continue;
    codes.push(code && mapped === 0x20 ? NO_BREAK_SPACE : mapped);
  }
  return codes;
}

// --- Layout ---------------------------------------------------------------------------------------

interface Style {
  font: FontName;
  size: number;
  colour: Rgb;
  link?: string;
}

/** A run of codes in one style, placed on a line. */
interface Fragment {
  codes: number[];
  style: Style;
  width: number;
}

interface Page {
  ops: string[];
  links: { rect: [number, number, number, number]; uri: string }[];
}

function fontOf(piece: InlinePiece, forceBold: boolean): FontName {
  if (piece.code) return 'F5';
  const bold = forceBold || piece.bold === true;
  if (piece.italic) return bold ? 'F4' : 'F3';
  return bold ? 'F2' : 'F1';
}

function codeWidth(code: number, font: FontName): number {
  return font === 'F5' ? COURIER_WIDTH : helveticaWidth(code, font === 'F2' || font === 'F4');
}

function widthOf(codes: readonly number[], style: Style): number {
  let sum = 0;
  for (const code of codes) sum += codeWidth(code, style.font);
  return (sum * style.size) / 1000;
}

interface BlockStyle {
  size: number;
  lineHeight: number;
  colour: Rgb;
  bold: boolean;
  before: number;
  after: number;
}

class PdfLayout {
  readonly pages: Page[] = [];
  private page!: Page;
  private y = 0;
  private readonly top: number;
  private readonly bottom: number;
  private readonly left: number;
  private readonly width: number;
  private readonly fs: number;
  private readonly accent: Rgb;

  constructor(
    private readonly layout: DocumentLayout,
    private readonly size: { width: number; height: number },
  ) {
    const margin = (layout.marginMm * 72) / 25.4;
    this.top = size.height - margin;
    this.bottom = margin;
    this.left = margin;
    this.width = size.width - 2 * margin;
    this.fs = layout.fontSize;
    const hex = layout.accentColor;
    this.accent = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255) as unknown as Rgb;
    this.newPage();
  }

  private newPage(): void {
    this.page = { ops: [], links: [] };
    this.pages.push(this.page);
    this.y = this.top;
  }

  private get atTop(): boolean {
    return this.y === this.top;
  }

  private gap(amount: number): void {
    if (this.atTop) return;
    if (this.y - amount < this.bottom) this.newPage();
    else this.y -= amount;
  }

  private headingStyle(level: 1 | 2 | 3 | 4): BlockStyle {
    const fs = this.fs;
    switch (level) {
      case 1:
        return { size: 2 * fs, lineHeight: 2.5 * fs, colour: TEXT, bold: true, before: 0.4 * fs, after: 0.3 * fs };
      case 2:
        return { size: 1.3 * fs, lineHeight: 1.625 * fs, colour: this.accent, bold: true, before: 1.1 * fs, after: 0.2 * fs };
      case 3:
        return { size: 1.08 * fs, lineHeight: 1.35 * fs, colour: TEXT, bold: true, before: 0.7 * fs, after: 0.15 * fs };
      case 4:
        return { size: 0.95 * fs, lineHeight: 1.1875 * fs, colour: MUTED, bold: false, before: 0.1 * fs, after: 0.3 * fs };
      default: {
        const unknown: never = level;
        throw new Error(`Unknown heading level ${String(unknown)}`);
      }
    }
  }

  private get bodyStyle(): BlockStyle {
    return { size: this.fs, lineHeight: 1.38 * this.fs, colour: TEXT, bold: false, before: 0, after: 0.5 * this.fs };
  }

  /** Words of styled fragments (a word may change style inside), split at whitespace. */
  private words(pieces: readonly InlinePiece[], block: BlockStyle): Fragment[][] {
    const words: Fragment[][] = [];
    let current: Fragment[] = [];
    for (const piece of pieces) {
      const style: Style = {
        font: fontOf(piece, block.bold),
        size: block.size,
        colour: piece.link ? this.accent : block.colour,
        ...(piece.link ? { link: piece.link } : {}),
      };
      for (const part of piece.text.split(/(\s+)/)) {
        if (part === '') continue;
        if (/^\s+$/.test(part)) {
          if (current.length > 0) words.push(current);
          current = [];
          continue;
        }
        const codes = winAnsiCodes(part, false);
        if (codes.length > 0) current.push({ codes, style, width: widthOf(codes, style) });
      }
    }
    if (current.length > 0) words.push(current);
    return words;
  }

  private readonly unlinkedStyles = new Map<Style, Style>();

  /** The style without its link, one object per style, so the space between two links is not a link. */
  private unlinked(style: Style): Style {
    if (!style.link) return style;
    let plain = this.unlinkedStyles.get(style);
    if (!plain) {
      plain = { font: style.font, size: style.size, colour: style.colour };
      this.unlinkedStyles.set(style, plain);
    }
    return plain;
  }

  /** Breaks a fragment list between characters into pieces no wider than `room`. */
  private breakWide(word: Fragment[], room: number): Fragment[][] {
    const lines: Fragment[][] = [];
    let line: Fragment[] = [];
    let used = 0;
    for (const fragment of word) {
      let codes: number[] = [];
      let width = 0;
      for (const code of fragment.codes) {
        const w = (codeWidth(code, fragment.style.font) * fragment.style.size) / 1000;
        if (used + width + w > room && (used > 0 || codes.length > 0)) {
          if (codes.length > 0) line.push({ codes, style: fragment.style, width });
          lines.push(line);
          line = [];
          used = 0;
          codes = [];
          width = 0;
        }
        codes.push(code);
        width += w;
      }
      if (codes.length > 0) {
        line.push({ codes, style: fragment.style, width });
        used += width;
      }
    }
    if (line.length > 0) lines.push(line);
    return lines;
  }

  /** Greedy line filling; each line is its fragments with the space width before each word. */
  private fill(words: Fragment[][], room: number): Fragment[][] {
    const lines: Fragment[][] = [];
    let line: Fragment[] = [];
    let used = 0;
    for (const word of words) {
      const wordWidth = word.reduce((n, f) => n + f.width, 0);
      const before = line[line.length - 1]?.style;
      // The space inside one link belongs to it; between a link and something else it does not.
      const spaceStyle = !before ? word[0]!.style : before.link === word[0]!.style.link ? before : this.unlinked(before);
      const space = widthOf([0x20], spaceStyle);
      if (line.length > 0 && used + space + wordWidth <= room) {
        line.push({ codes: [0x20], style: spaceStyle, width: space }, ...word);
        used += space + wordWidth;
        continue;
      }
      if (line.length > 0) lines.push(line);
      line = [];
      used = 0;
      if (wordWidth <= room) {
        line = [...word];
        used = wordWidth;
        continue;
      }
      const pieces = this.breakWide(word, room);
      lines.push(...pieces.slice(0, -1));
      line = pieces.at(-1) ?? [];
      used = line.reduce((n, f) => n + f.width, 0);
    }
    if (line.length > 0) lines.push(line);
    return lines;
  }

  private place(lineHeight: number, size: number): number {
    if (this.y - lineHeight < this.bottom && !this.atTop) this.newPage();
    const baseline = this.y - lineHeight + (lineHeight - size) / 2 + 0.22 * size;
    this.y -= lineHeight;
    return baseline;
  }

  private drawLine(fragments: readonly Fragment[], x: number, baseline: number): void {
    // Neighbouring fragments of one style are drawn as one string.
    let at = x;
    for (let i = 0; i < fragments.length;) {
      const style = fragments[i]!.style;
      const codes: number[] = [];
      let width = 0;
      for (; i < fragments.length && fragments[i]!.style === style; i++) {
        codes.push(...fragments[i]!.codes);
        width += fragments[i]!.width;
      }
      this.text(codes, style, at, baseline);
      if (style.link) {
        this.page.links.push({
          rect: [at, baseline - 0.22 * style.size, at + width, baseline + 0.8 * style.size],
          uri: style.link,
        });
      }
      at += width;
    }
  }

  private text(codes: readonly number[], style: Style, x: number, y: number): void {
    const [r, g, b] = style.colour.map(pdfNumber);
    this.page.ops.push(
      `BT /${style.font} ${pdfNumber(style.size)} Tf ${r} ${g} ${b} rg ${pdfNumber(x)} ${pdfNumber(y)} Td ${pdfString(codes)} Tj ET`,
    );
  }

  private line(y: number, thickness: number, colour: Rgb): void {
    const [r, g, b] = colour.map(pdfNumber);
    const x1 = pdfNumber(this.left);
    const x2 = pdfNumber(this.left + this.width);
    this.page.ops.push(`${pdfNumber(thickness)} w ${r} ${g} ${b} RG ${x1} ${pdfNumber(y)} m ${x2} ${pdfNumber(y)} l S`);
  }

  heading(block: Extract<MarkdownBlock, { kind: 'heading' }>, next: MarkdownBlock | undefined): void {
    const style = this.headingStyle(block.level);
    const lines = this.fill(this.words(block.pieces, style), this.width);
    const ruled = block.level === 2;
    const keep =
      style.before +
      Math.max(1, lines.length) * style.lineHeight +
      (ruled ? 0.3 * this.fs : 0) +
      style.after +
      (next && next.kind !== 'heading' ? 2 * this.bodyStyle.lineHeight : 0);
    // A heading is not left alone at the foot of a page.
    if (!this.atTop && this.y - keep < this.bottom) this.newPage();
    this.gap(style.before);
    for (const line of lines) this.drawLine(line, this.left, this.place(style.lineHeight, style.size));
    if (ruled) {
      this.line(this.y - 0.15 * this.fs, 0.6, this.accent);
      this.y -= 0.3 * this.fs;
    }
    this.gap(style.after);
  }

  paragraph(pieces: readonly InlinePiece[]): void {
    const style = this.bodyStyle;
    for (const line of this.fill(this.words(pieces, style), this.width))
      this.drawLine(line, this.left, this.place(style.lineHeight, style.size));
    this.gap(style.after);
  }

  listItem(block: Extract<MarkdownBlock, { kind: 'list-item' }>, last: boolean): void {
    const style = this.bodyStyle;
    const indent = 14 + 14 * block.depth;
    const x = this.left + indent;
    const lines = this.fill(this.words(block.pieces, style), this.width - indent);
    const markerStyle: Style = { font: 'F1', size: style.size, colour: TEXT };
    const markerCodes = winAnsiCodes(block.marker, false);
    (lines.length > 0 ? lines : [[]]).forEach((line, i) => {
      const baseline = this.place(style.lineHeight, style.size);
      if (i === 0) {
        const markerX = block.ordered ? x - 4 - widthOf(markerCodes, markerStyle) : x - 10;
        this.text(markerCodes, markerStyle, markerX, baseline);
      }
      this.drawLine(line, x, baseline);
    });
    this.gap(last ? 0.5 * this.fs : 0.12 * this.fs);
  }

  rule(): void {
    this.gap(0.3 * this.fs);
    if (this.y < this.bottom) this.newPage();
    this.line(this.y, 0.5, RULE_GREY);
    this.gap(0.5 * this.fs);
  }

  code(lines: readonly string[]): void {
    const style: Style = { font: 'F5', size: 0.9 * this.fs, colour: MUTED };
    const lineHeight = 1.3 * style.size;
    for (const text of lines.length > 0 ? lines : ['']) {
      const codes = winAnsiCodes(text, true);
      const word = codes.length > 0 ? [{ codes, style, width: widthOf(codes, style) }] : [];
      const broken = word.length > 0 && word[0]!.width > this.width ? this.breakWide(word, this.width) : [word];
      for (const line of broken) this.drawLine(line, this.left, this.place(lineHeight, style.size));
    }
    this.gap(0.5 * this.fs);
  }
}

// --- The file ------------------------------------------------------------------------------------

function pdfTextString(text: string): string {
  if (/^[\x20-\x7e]*$/.test(text)) return pdfString(Array.from(text, (c) => c.charCodeAt(0)));
  // Anything beyond ASCII goes as UTF-16BE with its byte-order mark, so every reader shows it as written.
  let hex = 'FEFF';
  for (let i = 0; i < text.length; i++) hex += text.charCodeAt(i).toString(16).padStart(4, '0').toUpperCase();
  return `<${hex}>`;
}

class PdfFile {
  private readonly chunks: string[] = [];
  private length = 0;
  private readonly offsets: number[] = [];

  write(text: string): void {
    this.chunks.push(text);
    this.length += text.length;
  }

  object(id: number, body: string): void {
    this.offsets[id] = this.length;
    this.write(`${id} 0 obj\n${body}\nendobj\n`);
  }

  finish(infoId: number): Uint8Array {
    const xref = this.length;
    const size = this.offsets.length;
    let table = `xref\n0 ${size}\n0000000000 65535 f \n`;
    for (let id = 1; id < size; id++) table += `${String(this.offsets[id]).padStart(10, '0')} 00000 n \n`;
    this.write(table);
    this.write(`trailer\n<< /Size ${size} /Root 1 0 R /Info ${infoId} 0 R >>\nstartxref\n${xref}\n%%EOF\n`);
    const text = this.chunks.join('');
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return bytes;
  }
}

/** A PDF of the Markdown text in the standard fonts, laid out by the document layout (defaults when none). */
export function renderMarkdownPdf(
  markdown: string,
  options: { title?: string; layout?: unknown } = {},
): { bytes: Uint8Array; pageCount: number } {
  const checked = validateDocumentLayout(options.layout);
  if (!checked.layout) throw new Error(invalidLayoutMessage(checked.problems));
  const layout = checked.layout;
  const size = DOCUMENT_LAYOUT_BOUNDS.pageSizes[layout.pageSize];
  const blocks = readMarkdown(markdown);
  const pdf = new PdfLayout(layout, size);
  blocks.forEach((block, i) => {
    const next = blocks[i + 1];
    switch (block.kind) {
      case 'heading':
        pdf.heading(block, next);
        break;
      case 'paragraph':
        pdf.paragraph(block.pieces);
        break;
      case 'list-item':
        pdf.listItem(block, next?.kind !== 'list-item');
        break;
      case 'rule':
        pdf.rule();
        break;
      case 'code':
        pdf.code(block.lines);
        break;
      default: {
        const unknown: never = block;
        throw new Error(`Unknown block ${JSON.stringify(unknown)}`);
      }
    }
  });

  const file = new PdfFile();
  // A binary comment line tells transfer tools the file is not text.
  file.write('%PDF-1.4\n%\xe2\xe3\xcf\xd3\n');
  file.object(1, '<< /Type /Catalog /Pages 2 0 R >>');
  FONTS.forEach(([, base], i) => file.object(3 + i, `<< /Type /Font /Subtype /Type1 /BaseFont /${base} /Encoding /WinAnsiEncoding >>`));
  const fontResources = FONTS.map(([name], i) => `/${name} ${3 + i} 0 R`).join(' ');
  const mediaBox = `[0 0 ${pdfNumber(size.width)} ${pdfNumber(size.height)}]`;
  let next = 3 + FONTS.length;
  const kids: number[] = [];
  for (const page of pdf.pages) {
    const content = page.ops.join('\n');
    const contentId = next++;
    file.object(contentId, `<< /Length ${content.length} >>\nstream\n${content}\nendstream`);
    const annotIds: number[] = [];
    for (const link of page.links) {
      const id = next++;
      annotIds.push(id);
      // A URI is ASCII in the file; anything else in it is percent-encoded.
      const ascii = link.uri.replace(/[^\x21-\x7e]/gu, (c) => encodeURIComponent(c));
      const uri = pdfString(Array.from(ascii, (c) => c.charCodeAt(0)));
      file.object(
        id,
        `<< /Type /Annot /Subtype /Link /Rect [${link.rect.map(pdfNumber).join(' ')}] /Border [0 0 0] /A << /S /URI /URI ${uri} >> >>`,
      );
    }
    const pageId = next++;
    kids.push(pageId);
    const annots = annotIds.length > 0 ? ` /Annots [${annotIds.map((id) => `${id} 0 R`).join(' ')}]` : '';
    file.object(
      pageId,
      `<< /Type /Page /Parent 2 0 R /MediaBox ${mediaBox} /Resources << /Font << ${fontResources} >> >> /Contents ${contentId} 0 R${annots} >>`,
    );
  }
  file.object(2, `<< /Type /Pages /Kids [${kids.map((id) => `${id} 0 R`).join(' ')}] /Count ${kids.length} >>`);
  const title = options.title?.trim() ?? '';
  const infoId = next;
  file.object(infoId, `<< /Producer ${pdfTextString(PDF_PRODUCER)}${title !== '' ? ` /Title ${pdfTextString(title)}` : ''} >>`);
  return { bytes: file.finish(infoId), pageCount: pdf.pages.length };
}
