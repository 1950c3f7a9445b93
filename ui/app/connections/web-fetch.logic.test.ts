import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import {
  decodeHtmlEntities,
  extractPageTitle,
  htmlToMarkdownText,
  htmlToReadable,
  normalizeUserUrl,
  readableLimit,
  resolveLink,
  truncateReadable,
} from './web-fetch.logic';

// Tests run from the workspace root (ng test and vitest alike).
function fixture(name: string): string {
  return readFileSync(join(process.cwd(), 'ui/app/connections/testdata', name), 'utf8');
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

describe('resolveLink', () => {
  const base = 'https://shop.example.com/guide/intro';
  const cases: [string, string | undefined, string | null][] = [
    ['/parts', base, 'https://shop.example.com/parts'],
    ['next', base, 'https://shop.example.com/guide/next'],
    [' ../a?x=1&amp;y=2 ', base, 'https://shop.example.com/a?x=1&y=2'],
    ['//cdn.example.com/f', base, 'https://cdn.example.com/f'],
    ['#top', base, null],
    ['', base, null],
    ['JavaScript:void(0)', base, null],
    ['mailto:a@b.c', base, null],
    ['tel:+123', base, null],
    ['data:text/html,hi', base, null],
    ['ftp://files.example.com/', base, null],
    ['https://other.example.org/x', undefined, 'https://other.example.org/x'],
    ['/relative-without-base', undefined, null],
    ['http://[bad', base, null],
  ];
  it.each(cases)('%j against %j', (href, against, expected) => expect(resolveLink(href, against)).toBe(expected));
});

describe('decodeHtmlEntities', () => {
  const cases: [string, string][] = [
    ['a &amp; b', 'a & b'],
    ['&LT;tag&Gt;', '<tag>'],
    ['&quot;q&quot; &apos;s&apos;', `"q" 's'`],
    ['x&nbsp;y', 'x y'],
    ['&ndash;&mdash;&hellip;', '--...'],
    ['&lsquo;&rsquo;&ldquo;&rdquo;&laquo;&raquo;', `''""""`],
    ['&copy; &reg; &trade;', '(c) (R) (TM)'],
    ['&middot;&bull;&times;', '--x'],
    ['20&deg;', '20 deg'],
    ['&#65;&#x42;&#X43;&#x1F600;', 'ABC😀'],
    ['&#0; &#x110000; &#99999999999;', '&#0; &#x110000; &#99999999999;'],
    ['&unknown; &amp &;', '&unknown; &amp &;'],
    ['&amp;lt;', '&lt;'],
  ];
  it.each(cases)('%j', (text, expected) => expect(decodeHtmlEntities(text)).toBe(expected));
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
    ['sentence end', 'a'.repeat(100) + '\n\n' + 'b'.repeat(850) + '. ' + 'c'.repeat(200), 1_000,
      'a'.repeat(100) + '\n\n' + 'b'.repeat(850) + '.'],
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

describe('extractPageTitle', () => {
  const cases: [string, string][] = [
    ['<title> Widgets &amp;\n  Gears </title><h1>Other</h1>', 'Widgets & Gears'],
    ['<TITLE></TITLE><h1 class="x">Heading <small>two</small></h1>', 'Heading two'],
    ['<title>  </title><p>no heading</p>', ''],
    ['<p>nothing</p>', ''],
    ['<title>A&nbsp;&nbsp;B\u00a0C</title>', 'A B C'],
  ];
  it.each(cases)('%j', (html, title) => expect(extractPageTitle(html)).toBe(title));
});

describe('htmlToMarkdownText', () => {
  it('reduces an article page to its main content', () => {
    const text = htmlToMarkdownText(fixture('article.html'), 'https://shop.example.com/guide/intro');
    expect(text).toBe(fixture('expected-article.md').trimEnd());
  });

  it('drops page furniture and maps inline tags when there is no main content', () => {
    const text = htmlToMarkdownText(fixture('no-main.html'));
    expect(text).toBe(fixture('expected-no-main.md').trimEnd());
  });

  it('works on the whole page when the main element is too short, without looking at the article', () => {
    const html = `<main><p>${'m'.repeat(150)}</p></main><article><p>${'a'.repeat(5_000)}</p></article>`;
    expect(htmlToMarkdownText(html)).toBe(`${'m'.repeat(150)}\n\n${'a'.repeat(5_000)}`);
  });

  it('works on a long enough article alone', () => {
    const html = `<p>intro</p><article><p>${'a'.repeat(250)}</p></article><p>outro</p>`;
    expect(htmlToMarkdownText(html)).toBe('a'.repeat(250));
  });

  const links: [string, string, string][] = [
    ['text equal to the address', '<a href="https://x.example/">https://x.example/</a>', 'https://x.example/'],
    ['javascript href keeps the text', '<a href="javascript:go()">Go</a>', 'Go'],
    ['single-quoted relative href', "<p>see <a class=x href='/doc'>the doc</a>.</p>", 'see [the doc](https://site.example/doc) .'],
    ['bare href without text', '<a href=https://y.example/z></a>', 'https://y.example/z'],
    ['no text and no address', 'a<a href="#x"></a>b', 'a b'],
    ['data-href is not the href', '<a data-href="/no">label</a>', 'label'],
    ['abbr is not a link', '<abbr title="x">HTML</abbr>', 'HTML'],
    ['image without alt', 'x<img src="a.png">y', 'x y'],
    ['image with alt', '<img alt="Logo &amp; mark" src=a.png>', '[image: Logo & mark]'],
  ];
  it.each(links)('%s', (_label, html, expected) => expect(htmlToMarkdownText(html, 'https://site.example/p')).toBe(expected));

  it('fences preformatted text and keeps its lines', () => {
    const html = '<p>Run:</p><pre class="sh">npm   ci\n  <b>--no</b>\n\n\n</pre><p>done</p>';
    expect(htmlToMarkdownText(html)).toBe('Run:\n\n```\nnpm   ci\n  --no\n```\n\ndone');
  });

  it('drops the trailing line feeds of a preformatted block in one pass, however many there are', () => {
    const html = `<pre>top${'\n'.repeat(200_000)}end\n\n</pre>`;
    const started = Date.now();
    const text = htmlToMarkdownText(html);
    expect(Date.now() - started).toBeLessThan(2_000);
    expect(text).toBe(`\`\`\`\ntop${'\n'.repeat(200_000)}end\n\`\`\``);
  });

  it('stays linear on unterminated markup', () => {
    const html = '<script>'.repeat(20_000) + '<!--'.repeat(20_000) + '<a href="x">'.repeat(20_000) + 'tail';
    const started = Date.now();
    const text = htmlToMarkdownText(html);
    expect(text.endsWith('tail')).toBe(true);
    expect(Date.now() - started).toBeLessThan(5_000);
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
    expect(htmlToReadable('{"@id":"x"}', { contentType: 'application/ld+json; charset=utf-8' }).text).toBe(
      '{\n  "@id": "x"\n}',
    );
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
