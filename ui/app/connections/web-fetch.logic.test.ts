import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { htmlToReadable, normalizeUserUrl, readableLimit, truncateReadable } from './web-fetch.logic';

// The pages of the HTML-to-text tests; tests run from the workspace root (ng test and vitest alike).
function fixture(name: string): string {
  return readFileSync(join(process.cwd(), 'ui/app/shell/testdata', name), 'utf8');
}

describe('normalizeUserUrl', () => {
  const cases: [string, string | null][] = [
    ['example.com', 'https://example.com/'],
    ['  docs.example.com/guide?q=1  ', 'https://docs.example.com/guide?q=1'],
    ['localhost', 'https://localhost/'],
    ['http://localhost:4200/x', 'http://localhost:4200/x'],
    ['HTTP://Example.COM/A', 'http://example.com/A'],
    ['https://example.com/page#section-2', 'https://example.com/page'],
    ['http://10.0.0.1/', 'http://10.0.0.1/'],
    ['intranet', null],
    ['https://intranet/', null],
    ['example .com', null],
    ['https://example.com/a b', null],
    ['', null],
    ['   ', null],
    ['mailto:someone@example.com', null],
    ['ftp://files.example.com/a', null],
    ['javascript:alert(1)', null],
    ['https://', null],
    ['localhost:3000', null],
  ];
  it.each(cases)('%j -> %j', (text, expected) => expect(normalizeUserUrl(text)).toBe(expected));
});

describe('readableLimit', () => {
  const cases: [number | undefined, number][] = [
    [undefined, 24_000],
    [Number.NaN, 24_000],
    [Number.POSITIVE_INFINITY, 24_000],
    [500, 1_000],
    [1_000.9, 1_000],
    [16_000, 16_000],
    [100_000, 60_000],
    [-5, 1_000],
  ];
  it.each(cases)('%s -> %s', (given, limit) => expect(readableLimit(given)).toBe(limit));
});

describe('truncateReadable', () => {
  it('keeps text within the limit whole', () => {
    expect(truncateReadable('short', 1_000)).toEqual({ text: 'short', truncated: false });
    const exact = 'x'.repeat(1_000);
    expect(truncateReadable(exact, 1_000)).toEqual({ text: exact, truncated: false });
  });

  it('cuts at a paragraph break at or after 90 % of the limit', () => {
    const text = 'a'.repeat(23_000) + '\n\n' + 'b'.repeat(30_000 - 23_002);
    const cut = truncateReadable(text, 24_000);
    expect(cut.truncated).toBe(true);
    expect(cut.text).toBe('a'.repeat(23_000) + '\n\n[... truncated - 7000 more characters]');
  });

  const cases: [string, string, number, string][] = [
    // a paragraph break before 90 % is ignored; the sentence end after it wins
    [
      'sentence end',
      'a'.repeat(100) + '\n\n' + 'b'.repeat(850) + '. ' + 'c'.repeat(200),
      1_000,
      'a'.repeat(100) + '\n\n' + 'b'.repeat(850) + '.',
    ],
    ['sentence end before a line feed', 'b'.repeat(950) + '.\n' + 'c'.repeat(200), 1_000, 'b'.repeat(950) + '.'],
    // both too early: the hard limit
    ['hard cut', 'a'.repeat(100) + '. ' + 'b'.repeat(1_500), 1_000, 'a'.repeat(100) + '. ' + 'b'.repeat(898)],
    ['trailing space before the note is dropped', 'w'.repeat(995) + '     ' + 'z'.repeat(100), 1_000, 'w'.repeat(995)],
  ];
  it('drops the trailing white space before the note in one pass, however long the run', () => {
    // A page of plain text may hold a long run of spaces; trimming it must not take time in the square of its length.
    const text = 'a' + ' '.repeat(100_000) + 'b' + 'c'.repeat(20_000);
    const started = Date.now();
    const cut = truncateReadable(text, 110_000);
    expect(Date.now() - started).toBeLessThan(2_000);
    expect(cut.text).toBe(`${text.slice(0, 110_000)}\n\n[... truncated - 10002 more characters]`);
  });

  it.each(cases)('%s', (_label, text, limit, kept) => {
    const cut = truncateReadable(text, limit);
    expect(cut.truncated).toBe(true);
    expect(cut.text.slice(0, cut.text.indexOf('\n\n[... truncated'))).toBe(kept);
    const cutPoint = Number(/truncated - (\d+) more/.exec(cut.text)?.[1]);
    expect(text.length - cutPoint).toBeGreaterThanOrEqual(kept.length);
  });
});

describe('htmlToReadable', () => {
  it('reads HTML by content type, with the title and the limit', () => {
    const page = htmlToReadable(fixture('article.html'), {
      url: 'https://shop.example.com/guide/intro',
      contentType: 'text/html; charset=utf-8',
    });
    expect(page.title).toBe('Widgets & Gears - A Guide');
    expect(page.text).toBe(fixture('expected-article.md').trimEnd());
    expect(page.truncated).toBe(false);
  });

  const detection: [string, string | null | undefined, string, boolean][] = [
    ['doctype sniffed', null, '  <!DOCTYPE html><p>x</p>', true],
    ['html tag sniffed', undefined, '<HTML><body>x</body></HTML>', true],
    ['head tag sniffed', '', '\n<head><title>t</title></head>', true],
    ['body tag sniffed', null, '<body>x</body>', true],
    ['htmlx is not a tag name', null, '<htmlx>x</htmlx>', false],
    ['plain text with a tag later', null, 'hello <b>x</b>', false],
    ['xhtml by type', 'application/xhtml+xml', '<p>x</p>', true],
    ['html by type even without tags', 'TEXT/HTML', 'x', true],
    ['declared plain text is not sniffed', 'text/plain', '<html><body>x</body></html>', false],
  ];
  it.each(detection)('%s', (_label, contentType, body, isHtml) => {
    const page = htmlToReadable(body, { contentType });
    if (isHtml) expect(page.text).not.toContain('<');
    else expect(page.text).toBe(body.trim());
  });

  it('indents JSON by its content type only', () => {
    expect(htmlToReadable('{"a":[1,{"b":true}]}', { contentType: 'application/json' })).toEqual({
      title: '',
      text: '{\n  "a": [\n    1,\n    {\n      "b": true\n    }\n  ]\n}',
      truncated: false,
    });
    expect(htmlToReadable('{"@id":"x"}', { contentType: 'application/ld+json; charset=utf-8' }).text).toBe('{\n  "@id": "x"\n}');
    expect(htmlToReadable(' {"a":1} ', {}).text).toBe('{"a":1}');
    expect(htmlToReadable('{not json', { contentType: 'application/json' }).text).toBe('{not json');
  });

  it('trims other text and applies the limit', () => {
    const long = `  ${'word '.repeat(400)}  `;
    const page = htmlToReadable(long, { contentType: 'text/plain', maxChars: 500 });
    expect(page.truncated).toBe(true);
    expect(page.text.startsWith('word word')).toBe(true);
    expect(page.text).toMatch(/\n\n\[\.\.\. truncated - \d+ more characters\]$/);
    expect(page.text.length).toBeLessThan(1_100);
  });
});
