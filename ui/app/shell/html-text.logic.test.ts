import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { decodeHtmlEntities, extractPageTitle, htmlToMarkdownText, resolveLink } from './html-text.logic';

// Tests run from the workspace root (ng test and vitest alike).
function fixture(name: string): string {
  return readFileSync(join(process.cwd(), 'ui/app/shell/testdata', name), 'utf8');
}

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
