import { describe, expect, it } from 'vitest';
import {
  LAYOUT_LIMITS,
  blankRemoves,
  commaList,
  deliveryPartOf,
  mergedLayout,
  numberEntry,
  multipartFieldsText,
  multipartFilesText,
  parsePartLines,
  withMultipartLines,
} from './delivery.logic';

describe('delivery settings', () => {
  it.each([
    ['notify', {}, 'notification'],
    ['render-document', {}, 'document'],
    ['state-list', {}, 'state-listing'],
    ['http-request', { bodyMode: 'multipart' }, 'multipart'],
    ['http-request', { bodyMode: 'json' }, null],
    ['transform', {}, null],
  ])('%s %j shows %s', (kind, data, part) => {
    expect(deliveryPartOf(kind, data)).toBe(part);
  });

  it.each([
    ['   ', undefined],
    ['', undefined],
    [' a@b.c ', ' a@b.c '],
  ])('blank removes: %j → %j', (text, stored) => {
    expect(blankRemoves(text)).toBe(stored);
  });

  it.each([
    ['document, files', ['document', 'files']],
    [' a ,, b ,', ['a', 'b']],
    [' , ', undefined],
  ])('attachments %j → %j', (text, stored) => {
    expect(commaList(text)).toEqual(stored);
  });

  it.each([
    ['a margin into no layout', undefined, { marginMm: 12 }, { marginMm: 12 }],
    ['clearing the margin keeps the page size', { pageSize: 'letter', marginMm: 12 }, { marginMm: undefined }, { pageSize: 'letter' }],
    ['clearing the last value removes the layout', { marginMm: 12 }, { marginMm: undefined }, undefined],
    ['empty text and null are no value', { accentColor: '#000000', fontSize: 9 }, { accentColor: '', fontSize: null }, undefined],
    ['a broken stored layout is replaced', 'junk', { fontSize: 9 }, { fontSize: 9 }],
  ])('%s', (_, current, change, layout) => {
    expect(mergedLayout(current, change)).toEqual(layout);
  });

  it.each([
    [12, LAYOUT_LIMITS.marginMm, undefined, { value: 12 }],
    [null, LAYOUT_LIMITS.marginMm, undefined, { value: undefined }],
    [1, LAYOUT_LIMITS.marginMm, undefined, null],
    [60, LAYOUT_LIMITS.marginMm, undefined, null],
    [10.54, LAYOUT_LIMITS.fontSize, 1, { value: 10.5 }],
    [16.04, LAYOUT_LIMITS.fontSize, 1, { value: 16 }],
    [3.4, { min: 1, max: 1000 }, 0, { value: 3 }],
    [2000, { min: 1, max: 1000 }, 0, null],
    [Number.NaN, { min: 1, max: 1000 }, 0, null],
  ])('typed %j within %j (%s decimals) stores %j', (value, bounds, decimals, stored) => {
    expect(numberEntry(value, bounds, decimals)).toEqual(stored);
  });

  it.each([
    ['a=b=c', [{ name: 'a', value: 'b=c' }]],
    ['=x', []],
    [
      ' title = {{name}} \nflag\n\n',
      [
        { name: 'title', value: '{{name}}' },
        { name: 'flag', value: '' },
      ],
    ],
  ])('part lines %j → %j', (text, parts) => {
    expect(parsePartLines(text)).toEqual(parts);
  });

  it('typed file parts replace only the files; both lists show as "name = value" lines', () => {
    const before = { fields: [{ name: 'title', value: 'Hi' }], files: [{ name: 'old', artifact: 'x' }] };
    const after = withMultipartLines(before, 'files', 'file = document');
    expect(after).toEqual({ fields: [{ name: 'title', value: 'Hi' }], files: [{ name: 'file', artifact: 'document' }] });
    expect(multipartFieldsText(after)).toBe('title = Hi');
    expect(multipartFilesText(after)).toBe('file = document');
    expect(multipartFieldsText(undefined)).toBe('');
  });
});
