import { describe, expect, it } from 'vitest';
import { markdownToEmailHtml } from './email-html';
import { MARKDOWN_MAX_CHARS, readInline, readMarkdown } from './markdown-reader';

describe('markdown blocks', () => {
  it('reads headings, paragraphs, rules, lists and code in order', () => {
    const text = [
      '# Title ##',
      'first line',
      '> quoted line',
      '',
      '***',
      '- one',
      '  continued',
      '    - nested',
      '\t\t- tab nested',
      '12) twelfth',
      'after list',
      '```ts',
      'const x = 1;',
      '',
      '```',
    ].join('\r\n');
    expect(readMarkdown(text)).toEqual([
      { kind: 'heading', level: 1, pieces: [{ text: 'Title' }] },
      { kind: 'paragraph', pieces: [{ text: 'first line quoted line' }] },
      { kind: 'rule' },
      { kind: 'list-item', depth: 0, ordered: false, marker: '•', pieces: [{ text: 'one continued' }] },
      { kind: 'list-item', depth: 2, ordered: false, marker: '•', pieces: [{ text: 'nested' }] },
      { kind: 'list-item', depth: 3, ordered: false, marker: '•', pieces: [{ text: 'tab nested' }] },
      { kind: 'list-item', depth: 0, ordered: true, marker: '12.', pieces: [{ text: 'twelfth' }] },
      { kind: 'paragraph', pieces: [{ text: 'after list' }] },
      { kind: 'code', lines: ['const x = 1;', ''] },
    ]);
  });

  it.each([
    ['a level-5 heading counts as level 4', '##### Deep', [{ kind: 'heading', level: 4, pieces: [{ text: 'Deep' }] }]],
    ['a closing hash without a space stays', '## C#', [{ kind: 'heading', level: 2, pieces: [{ text: 'C#' }] }]],
    ['seven hashes are text', '####### no', [{ kind: 'paragraph', pieces: [{ text: '####### no' }] }]],
    ['a spaced rule', '- - -', [{ kind: 'rule' }]],
    ['two dashes are text', '--', [{ kind: 'paragraph', pieces: [{ text: '--' }] }]],
    ['a ten-digit number is no list item', '1234567890. x', [{ kind: 'paragraph', pieces: [{ text: '1234567890. x' }] }]],
    [
      'a tilde fence is closed only by a tilde fence',
      '~~~\na\n```\nb\n~~~\nafter',
      [
        { kind: 'code', lines: ['a', '```', 'b'] },
        { kind: 'paragraph', pieces: [{ text: 'after' }] },
      ],
    ],
    ['an unclosed fence runs to the end', '```\nx', [{ kind: 'code', lines: ['x'] }]],
    ['an empty fence holds no line', '```\n```', [{ kind: 'code', lines: [] }]],
    [
      'an indented quote ends a list item',
      '- a\n  > q',
      [
        { kind: 'list-item', depth: 0, ordered: false, marker: '•', pieces: [{ text: 'a' }] },
        { kind: 'paragraph', pieces: [{ text: 'q' }] },
      ],
    ],
  ])('%s', (_label, text, blocks) => {
    expect(readMarkdown(text)).toEqual(blocks);
  });

  it('refuses a text over the limit instead of cutting it', () => {
    expect(() => readMarkdown('a'.repeat(MARKDOWN_MAX_CHARS))).not.toThrow();
    expect(() => readMarkdown('a'.repeat(MARKDOWN_MAX_CHARS + 1))).toThrow('The Markdown is 500001 characters long; the limit is 500000.');
  });
});

describe('markdown inline text', () => {
  it.each([
    [
      'bold, italic and code',
      'a **b** _c_ `d*e`',
      [{ text: 'a ' }, { text: 'b', bold: true }, { text: ' ' }, { text: 'c', italic: true }, { text: ' ' }, { text: 'd*e', code: true }],
    ],
    [
      'italic around bold',
      '*x **y** z*',
      [
        { text: 'x ', italic: true },
        { text: 'y', italic: true, bold: true },
        { text: ' z', italic: true },
      ],
    ],
    ['an underscore inside a word', 'snake_case_name', [{ text: 'snake_case_name' }]],
    ['escapes', '\\*not\\* \\[x\\]', [{ text: '*not* [x]' }]],
    ['an unmatched star', 'a * b', [{ text: 'a * b' }]],
    ['an unclosed backtick', 'a `` b', [{ text: 'a `` b' }]],
    ['an https link', '[site](https://example.com/a "t")', [{ text: 'site', link: 'https://example.com/a' }]],
    ['a bold link', '[**big**](https://x.test)', [{ text: 'big', bold: true, link: 'https://x.test' }]],
    ['a mailto link', '[mail](mailto:a@b.test)', [{ text: 'mail', link: 'mailto:a@b.test' }]],
    ['a javascript link stays plain', '[click](javascript:alert(1))', [{ text: 'click' }]],
    ['a data link stays plain', '[x](data:text/html,hi)', [{ text: 'x' }]],
    ['an autolink', '<https://a.test/x>', [{ text: 'https://a.test/x', link: 'https://a.test/x' }]],
    ['an address autolink', '<ann@example.com>', [{ text: 'ann@example.com', link: 'mailto:ann@example.com' }]],
    ['a javascript autolink stays text', '<javascript:x>', [{ text: '<javascript:x>' }]],
    ['same styles merge', '**a****b**', [{ text: 'ab', bold: true }]],
  ])('%s', (_label, text, pieces) => {
    expect(readInline(text)).toEqual(pieces);
  });

  it('follows nesting to eight levels, then keeps the marks as text', () => {
    const deep = `${'['.repeat(10)}x${'](https://a.test)'.repeat(10)}`;
    const pieces = readInline(deep);
    expect(pieces.map((p) => p.text).join('')).toContain('x');
    expect(pieces.some((p) => p.text.includes('['))).toBe(true);
  });
});

describe('e-mail HTML', () => {
  it('renders blocks as plain elements with lists nested by depth', () => {
    const html = markdownToEmailHtml(['## Hi & bye', 'text <b>', '', '- a', '  - b', '1. c', '', '---', '```', '<x>', '```'].join('\n'));
    expect(html).toBe(
      [
        '<h2>Hi &amp; bye</h2>',
        '<p>text &lt;b&gt;</p>',
        '<ul>',
        '<li>a',
        '<ul>',
        '<li>b',
        '</li>\n</ul>',
        '</li>\n</ul>',
        '<ol>',
        '<li>c',
        '</li>\n</ol>',
        '<hr>',
        '<pre><code>&lt;x&gt;</code></pre>',
      ].join('\n'),
    );
  });

  it('escapes link addresses and leaves unsafe links as text', () => {
    expect(markdownToEmailHtml(`[a](https://x.test/?q=1&r=2) [q](https://x.test/"x") [b](javascript:alert(1)) **c** *d* \`e\``)).toBe(
      `<p><a href="https://x.test/?q=1&amp;r=2">a</a> q b <strong>c</strong> <em>d</em> <code>e</code></p>`,
    );
  });
});
