import { describe, expect, it } from 'vitest';
import { DOCUMENT_LAYOUT_BOUNDS, invalidLayoutMessage, validateDocumentLayout } from './document-layout';
import { toWinAnsi } from './win-ansi';

describe('document layout', () => {
  it.each([
    ['no layout', undefined],
    ['an empty layout', {}],
  ])('%s takes the defaults', (_label, raw) => {
    expect(validateDocumentLayout(raw)).toEqual({
      layout: { pageSize: 'a4', marginMm: 18, fontSize: 10.5, accentColor: '#1f4e79' },
      problems: [],
    });
  });

  it('keeps a layout at its bounds', () => {
    const layout = { pageSize: 'letter', marginMm: 50, fontSize: 7, accentColor: '#ABCdef' };
    expect(validateDocumentLayout(layout)).toEqual({ layout, problems: [] });
  });

  it.each([
    ['a list', [], ['the layout must be an object.']],
    ['a text', 'a4', ['the layout must be an object.']],
    ['a page size', { pageSize: 'A5' }, ['page size "A5" is not a4 or letter.']],
    ['an inherited name as page size', { pageSize: 'toString' }, ['page size "toString" is not a4 or letter.']],
    ['a margin below', { marginMm: 4.9 }, ['the margin (mm) must be a number from 5 to 50.']],
    ['a margin as text', { marginMm: '18' }, ['the margin (mm) must be a number from 5 to 50.']],
    ['a font size above', { fontSize: 16.5 }, ['the font size (pt) must be a number from 7 to 16.']],
    ['a font size that is no number', { fontSize: Number.NaN }, ['the font size (pt) must be a number from 7 to 16.']],
    ['a short colour', { accentColor: '#fff' }, ['the accent colour must be a #rrggbb hex value.']],
    [
      'everything at once',
      { pageSize: 1, marginMm: 60, fontSize: 1, accentColor: 'blue' },
      [
        'page size "1" is not a4 or letter.',
        'the margin (mm) must be a number from 5 to 50.',
        'the font size (pt) must be a number from 7 to 16.',
        'the accent colour must be a #rrggbb hex value.',
      ],
    ],
  ])('names %s', (_label, raw, problems) => {
    expect(validateDocumentLayout(raw)).toEqual({ problems });
  });

  it('joins the problems into one sentence', () => {
    const { problems } = validateDocumentLayout({ marginMm: 1, fontSize: 99 });
    expect(invalidLayoutMessage(problems)).toBe(
      'Invalid document layout: the margin (mm) must be a number from 5 to 50. the font size (pt) must be a number from 7 to 16.',
    );
  });

  it('has the page sizes in points', () => {
    expect(DOCUMENT_LAYOUT_BOUNDS.pageSizes).toEqual({ a4: { width: 595.28, height: 841.89 }, letter: { width: 612, height: 792 } });
  });
});

describe('WinAnsi text', () => {
  it.each([
    ['plain ASCII', 'Az 09 ~', [65, 122, 32, 48, 57, 32, 126]],
    ['the euro sign', '€5', [128, 53]],
    [
      'Windows-1252 punctuation',
      '‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ',
      [130, 131, 132, 133, 134, 135, 136, 137, 138, 139, 140, 142, 145, 146, 147, 148, 149, 150, 151, 152, 153, 154, 155, 156, 158, 159],
    ],
    ['Latin-1 letters', 'ßéÿ¡', [223, 233, 255, 161]],
    ['tab and other spaces', '\t\u00a0\u2002\u2003\u2009\u200a\u202f', [32, 32, 32, 32, 32, 32, 32]],
    ['zero-width characters are dropped', 'a\u200b\u200c\u200d\ufeffb', [97, 98]],
    ['hyphens and minus', '\u2010\u2011\u2012\u2212', [45, 45, 45, 45]],
    ['primes, bullets and the arrow', '\u2032\u2033\u2043\u25cf\u2192', [39, 34, 149, 149, 62]],
    ['characters outside WinAnsi, one per code point', 'Ω😀中', [63, 63, 63]],
    ['control characters and the C1 range', '\n\u007f\u0080\u009d', [63, 63, 63, 63]],
  ])('%s', (_label, text, codes) => {
    expect([...toWinAnsi(text)]).toEqual(codes);
  });
});
