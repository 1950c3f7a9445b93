import { describe, expect, it } from 'vitest';
import * as pdfjs from 'pdfjs-dist/legacy/build/pdf.mjs';
import * as pdfjsWorker from 'pdfjs-dist/legacy/build/pdf.worker.mjs';
import { MARKDOWN_MAX_CHARS } from '../markdown/markdown-reader';
import { helveticaWidth } from './helvetica-widths';
import { pdfNumber, pdfString, renderMarkdownPdf } from './markdown-pdf';

// The reader runs its worker in this thread.
(globalThis as { pdfjsWorker?: unknown }).pdfjsWorker = pdfjsWorker;

const latin1 = (bytes: Uint8Array): string => Array.from(bytes, (b) => String.fromCharCode(b)).join('');

interface ReadPage {
  lines: { text: string; size: number }[];
  links: string[];
}

async function readPdf(bytes: Uint8Array): Promise<{ pageCount: number; pages: ReadPage[]; producer: unknown; title: unknown }> {
  const document = await pdfjs.getDocument({ data: bytes.slice(), isEvalSupported: false, useSystemFonts: false }).promise;
  const pages: ReadPage[] = [];
  for (let n = 1; n <= document.numPages; n++) {
    const page = await document.getPage(n);
    const content = await page.getTextContent();
    const lines: { text: string; size: number }[] = [];
    let lastY: number | undefined;
    for (const item of content.items) {
      if (!('str' in item)) continue;
      const y = item.transform[5] as number;
      const size = Math.abs(item.transform[0] as number);
      if (lastY !== undefined && Math.abs(y - lastY) < 0.5) lines[lines.length - 1]!.text += item.str;
      else lines.push({ text: item.str, size });
      lastY = y;
    }
    const annotations = await page.getAnnotations();
    pages.push({ lines, links: annotations.filter((a) => a.subtype === 'Link').map((a) => String(a.url)) });
  }
  const meta = await document.getMetadata();
  const info = meta.info as Record<string, unknown>;
  const result = { pageCount: document.numPages, pages, producer: info['Producer'], title: info['Title'] };
  await document.destroy();
  return result;
}

describe('PDF numbers and strings', () => {
  it.each([
    [1, '1'],
    [1.5, '1.5'],
    [1.006, '1.01'],
    [10.104, '10.1'],
    [100, '100'],
    [-0.001, '0'],
    [-2.25, '-2.25'],
    [595.28, '595.28'],
  ])('%d is written %s', (value, text) => {
    expect(pdfNumber(value)).toBe(text);
  });

  it('escapes parentheses, backslash and bytes outside printable ASCII', () => {
    expect(pdfString([0x28, 0x61, 0x29, 0x5c, 128, 9, 0x7e])).toBe('(\\(a\\)\\\\\\200\\011~)');
  });

  it('measures with the core-font widths, unlisted codes at the default', () => {
    expect([helveticaWidth(0x57, false), helveticaWidth(0x57, true), helveticaWidth(0x69, false), helveticaWidth(0x69, true)]).toEqual([
      944, 944, 222, 278,
    ]);
    expect(helveticaWidth(129, false)).toBe(556);
    expect(helveticaWidth(128, true)).toBe(556);
  });
});

describe('the PDF writer', () => {
  it('writes a cross-reference table whose every offset points at its object', () => {
    const { bytes } = renderMarkdownPdf('# T\n\n[a](https://a.test) text\n\n- x', { title: 'Report' });
    const text = latin1(bytes);
    expect(text.startsWith('%PDF-1.4\n%')).toBe(true);
    expect([...bytes.slice(10, 14)].every((b) => b > 127)).toBe(true);
    const startxref = Number(/startxref\n(\d+)\n%%EOF\n$/.exec(text)![1]);
    expect(text.slice(startxref, startxref + 5)).toBe('xref\n');
    const [, count] = /^xref\n0 (\d+)\n/.exec(text.slice(startxref))!;
    const entries = text
      .slice(startxref)
      .split('\n')
      .slice(2, 2 + Number(count));
    expect(entries[0]).toBe('0000000000 65535 f ');
    entries.slice(1).forEach((entry, i) => {
      expect(entry).toMatch(/^\d{10} 00000 n $/);
      const offset = Number(entry.slice(0, 10));
      expect(text.slice(offset, offset + `${i + 1} 0 obj`.length)).toBe(`${i + 1} 0 obj`);
    });
    expect(text).toContain(`/Size ${count} /Root 1 0 R /Info ${Number(count) - 1} 0 R`);
    for (const match of text.matchAll(/<< \/Length (\d+) >>\nstream\n/g)) {
      const start = match.index + match[0].length;
      expect(text.slice(start + Number(match[1]), start + Number(match[1]) + 10)).toBe('\nendstream');
    }
  });

  it('writes the euro sign as code 128 and what WinAnsi lacks as "?"', () => {
    const text = latin1(renderMarkdownPdf('Price: 5 € Ω').bytes);
    expect(text).toContain('(Price: 5 \\200 ?) Tj');
  });

  it('refuses an invalid layout with every problem', () => {
    expect(() => renderMarkdownPdf('x', { layout: { pageSize: 'a5', fontSize: 30 } })).toThrow(
      'Invalid document layout: page size "a5" is not a4 or letter. the font size (pt) must be a number from 7 to 16.',
    );
  });

  it('refuses Markdown over the limit', () => {
    expect(() => renderMarkdownPdf('x'.repeat(MARKDOWN_MAX_CHARS + 1))).toThrow('the limit is 500000');
  });

  it.each([
    ['a4', undefined, [595.28, 841.89]],
    ['letter', { pageSize: 'letter' }, [612, 792]],
  ])('uses the %s page size', async (_label, layout, box) => {
    const document = await pdfjs.getDocument({ data: renderMarkdownPdf('x', { layout }).bytes, isEvalSupported: false }).promise;
    const page = await document.getPage(1);
    expect(page.view).toEqual([0, 0, ...box]);
    await document.destroy();
  });

  it('reads back a long document: pages, text, link annotations, producer and title', async () => {
    const sections = Array.from({ length: 40 }, (_, i) =>
      [
        `## Section ${i + 1}`,
        `The [link ${i + 1}](https://example.com/s/${i + 1}) opens section ${i + 1}. ${'Its **bold** words wrap over lines. '.repeat(6)}`,
        '',
        `- item ${i + 1}a`,
        `  1. sub ${i + 1}`,
        '',
        '```',
        `code  line ${i + 1}`,
        '```',
      ].join('\n'),
    );
    const markdown = `# Order report\n\n${sections.join('\n\n')}\n\n---\n\nEnd with a ${'verylongword'.repeat(20)}.`;
    const { bytes, pageCount } = renderMarkdownPdf(markdown, { title: 'Order report – Q1' });
    const read = await readPdf(bytes);
    expect(read.pageCount).toBe(pageCount);
    expect(pageCount).toBeGreaterThan(3);
    expect(read.producer).toBe('Zelkor Agent Studio');
    expect(read.title).toBe('Order report – Q1');
    const all = read.pages.flatMap((p) => p.lines.map((l) => l.text)).join('\n');
    expect(all).toContain('Order report');
    for (let i = 1; i <= 40; i++) {
      expect(all).toContain(`Section ${i}`);
      expect(all).toContain(`item ${i}a`);
      expect(all).toMatch(new RegExp(`code\\s+line ${i}\\b`));
    }
    expect(all.replace(/\n/g, '')).toContain('verylongword'.repeat(20));
    const links = read.pages.flatMap((p) => p.links);
    expect(links).toEqual(Array.from({ length: 40 }, (_, i) => `https://example.com/s/${i + 1}`));
    // A heading (set at 1.3 × 10.5 pt) keeps with the lines after it: none ends a page.
    for (const page of read.pages) expect(page.lines.at(-1)!.text).not.toMatch(/^Section \d+$/);
    for (const page of read.pages.slice(0, -1)) expect(page.lines.length).toBeGreaterThan(5);
  });
});
