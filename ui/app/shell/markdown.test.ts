import { describe, expect, it } from 'vitest';
import { renderMarkdown } from './markdown';

describe('renderMarkdown', () => {
  it.each([
    ['', ''],
    [null, ''],
    ['**bold**', '<p><strong>bold</strong></p>\n'],
  ])('%j renders %j', (text, html) => expect(renderMarkdown(text)).toBe(html));

  it.each([
    ['a script element', 'Hi <script>alert(1)</script>', /<script/i],
    ['an onerror attribute', '<img src="x" onerror="alert(1)">', /onerror/i],
    ['a javascript link', '[x](javascript:alert(1))', /javascript:/i],
  ])('drops %s', (_label, text, forbidden) => {
    const html = renderMarkdown(text);
    expect(html).not.toMatch(forbidden);
  });
});
