import { describe, expect, it } from 'vitest';
import type { NodePort } from '../workflow/logic';
import {
  aggregateOpPatch,
  boundedEntry,
  commaItems,
  commaListShown,
  connectionDetail,
  connectionOptions,
  fillValueEntry,
  fillValueShown,
  lookupsEntry,
  lookupsShown,
  maxPagesEntry,
  metricHasPath,
  offsetLimitEntry,
  outPortOptions,
  paginationDefaults,
  paginationModeOf,
  portChoice,
  retryPatched,
  retryShown,
  successCodesEntry,
  successCodesShown,
  transformDefaultEntry,
  unknownConnectionLine,
  withAddedAssertion,
  withAddedMetric,
  withRowMoved,
  withRowPatched,
  withoutRow,
} from './step-sections.logic';
import { connectionSummary as summary } from './testing/connection-summaries';

describe('HTTP request fields', () => {
  it('a change of pagination mode replaces the settings with that mode\u2019s defaults', () => {
    const typed = { ...paginationDefaults('page'), pageSize: 25, startPage: 0 };
    const cursor = paginationDefaults('cursor');
    expect(cursor).toEqual({ mode: 'cursor', cursorPath: '', cursorParam: 'cursor', itemsPath: '', maxPages: 100 });
    expect(cursor).not.toHaveProperty('pageSize');
    const back = paginationDefaults('page');
    expect(back).toMatchObject({ pageSize: 100, startPage: 1, pageParam: 'page', sizeParam: 'per_page' });
    expect(back).not.toEqual(typed);
  });

  it.each([
    ['offset', { mode: 'offset', offsetParam: 'offset', limitParam: 'limit', limit: 100, itemsPath: '', maxPages: 100 }],
    ['link-header', { mode: 'link-header', rel: 'next', itemsPath: '', maxPages: 100 }],
    ['none', { mode: 'none' }],
  ] as const)('pagination %s starts as %j', (mode, settings) => {
    expect(paginationDefaults(mode)).toEqual(settings);
  });

  it.each([
    [{}, 'none'],
    [{ pagination: { mode: 'page' } }, 'page'],
    [{ pagination: { mode: 'scroll' } }, 'none'],
    [{ pagination: 'cursor' }, 'none'],
  ])('pagination of %j reads as %s', (data, mode) => {
    expect(paginationModeOf(data)).toBe(mode);
  });

  it.each([
    ['404, abc, 409', [404, 409]],
    ['', undefined],
    [' , ,', undefined],
    ['201', [201]],
  ])('success codes %j store %j', (text, codes) => {
    expect(successCodesEntry(text)).toEqual(codes);
  });

  it('stored success codes show joined', () => {
    expect(successCodesShown({ successCodes: [404, 409] })).toBe('404, 409');
    expect(successCodesShown({})).toBe('');
  });

  it.each([
    [null, 100, 100],
    [0, 1, 1],
    [2000, 1000, 2000],
    [7.4, 7, 7],
  ])('maximum pages %j stores %d; offset limit stores %d', (value, pages, limit) => {
    expect(maxPagesEntry(value)).toBe(pages);
    expect(offsetLimitEntry(value)).toBe(limit);
  });

  it.each([
    [null, 1, undefined],
    [0, 1, 1],
    [-5, 0, 0],
    [3.6, 1, 4],
  ])('a bounded number %j (min %d) stores %j', (value, min, stored) => {
    expect(boundedEntry(value, min)).toBe(stored);
  });

  it('attempts are held within 1..5', () => {
    expect(boundedEntry(9, 1, 5)).toBe(5);
  });
});

describe('row lists', () => {
  const rows = [{ key: 'a' }, { key: 'b' }, { key: 'c' }];

  it.each([
    [0, 1, ['b', 'a', 'c']],
    [2, -1, ['a', 'c', 'b']],
    [0, -1, ['a', 'b', 'c']],
    [2, 1, ['a', 'b', 'c']],
  ] as const)('row %d moved by %d gives %j', (index, delta, keys) => {
    expect(withRowMoved(rows, index, delta).map((r) => r.key)).toEqual(keys);
  });

  it('patches and removes one row, leaving the others', () => {
    expect(withRowPatched(rows, 1, { key: 'B' }).map((r) => r.key)).toEqual(['a', 'B', 'c']);
    expect(withoutRow(rows, 0).map((r) => r.key)).toEqual(['b', 'c']);
    expect(rows.map((r) => r.key)).toEqual(['a', 'b', 'c']);
  });

  it.each([
    ['region, status', ['region', 'status']],
    [' region ,, ', ['region']],
    ['', []],
  ])('comma list %j is %j', (text, list) => {
    expect(commaItems(text)).toEqual(list);
  });

  it('comma lists show back joined', () => {
    expect(commaListShown(['region', 'status'])).toBe('region, status');
    expect(commaListShown(undefined)).toBe('');
  });
});

describe('connection picker', () => {
  const all = [
    summary('conn-crm', 'CRM', 'http', ['token'], 1),
    summary('conn-billing', 'Billing', 'http', ['token'], 0),
    summary('conn-pg', 'Warehouse', 'postgres', ['password', 'user'], 1),
  ];

  it('lists only types the host runs, greying out those missing a secret', () => {
    const listed = connectionOptions(all, ['http']);
    expect(listed.map((o) => [o.label, connectionDetail(o), o.disabled])).toEqual([
      ['CRM (conn-crm)', 'http · 1/1 secrets', false],
      ['Billing (conn-billing)', 'http · 0/1 secrets', true],
    ]);
  });

  it('a connection with one of two secrets is greyed out with 1/2', () => {
    const [pg] = connectionOptions(all, ['postgres']);
    expect([connectionDetail(pg), pg.disabled]).toEqual(['postgres · 1/2 secrets', true]);
  });

  it('offers nothing where the host runs no connection type', () => {
    expect(connectionOptions(all, [])).toEqual([]);
  });

  it.each([
    ['', null],
    ['  ', null],
    ['conn-crm', null],
    [' conn-billing ', null],
    ['conn-x', '"conn-x" matches no known connection on this host.'],
    ['conn-pg', '"conn-pg" matches no known connection on this host.'],
  ])('id %j: %j', (id, line) => {
    expect(unknownConnectionLine(id, connectionOptions(all, ['http']))).toBe(line);
  });
});

describe('out ports and retry', () => {
  const ports: NodePort[] = [
    { id: 'n-in', name: 'In', role: 'message-in' },
    { id: 'n-ok', name: 'Response', role: 'message-out' },
    { id: 'n-err', name: 'On error', role: 'message-out' },
  ];

  it('offers "None" and then every outgoing port', () => {
    expect(outPortOptions(ports)).toEqual([
      { value: '', label: 'None — fail the node' },
      { value: 'n-ok', label: 'Response' },
      { value: 'n-err', label: 'On error' },
    ]);
  });

  it.each([
    ['', undefined],
    [null, undefined],
    ['n-err', 'n-err'],
  ])('port choice %j stores %j', (value, stored) => {
    expect(portChoice(value)).toBe(stored);
  });

  it('merges one retry field and removes an emptied one', () => {
    const data = { retry: { maxAttempts: 3, backoffMs: 1000 } };
    expect(retryPatched(data, { retryOn: 'all' })).toEqual({ maxAttempts: 3, backoffMs: 1000, retryOn: 'all' });
    expect(retryPatched(data, { backoffMs: undefined })).toEqual({ maxAttempts: 3 });
    expect(retryPatched({}, { idempotent: true })).toEqual({ idempotent: true });
  });

  it.each([
    [{}, { retryOn: 'transient', maxAttempts: null, honorRetryAfter: true, idempotent: false, disabled: false }],
    [
      { retry: { retryOn: 'none', maxAttempts: 2, honorRetryAfter: false, idempotent: true, disabled: true } },
      { retryOn: 'none', maxAttempts: 2, honorRetryAfter: false, idempotent: true, disabled: true },
    ],
  ])('retry of %j shows %j', (data, shown) => {
    expect(retryShown(data)).toMatchObject(shown);
  });
});

describe('data step fields', () => {
  it.each([
    ['[1]', { kind: 'error', message: 'Expected a JSON object of named tables.' }],
    ['null', { kind: 'error', message: 'Expected a JSON object of named tables.' }],
    ['"x"', { kind: 'error', message: 'Expected a JSON object of named tables.' }],
    ['  ', { kind: 'clear' }],
    ['{"regions":{"N":"North"}}', { kind: 'store', value: { regions: { N: 'North' } } }],
  ])('lookups %j: %j', (text, entry) => {
    expect(lookupsEntry(text)).toEqual(entry);
  });

  it('a broken lookups text gives the parser\u2019s message', () => {
    const entry = lookupsEntry('{"a":');
    expect(entry.kind).toBe('error');
    expect(entry.kind === 'error' && entry.message.length > 0 && entry.message !== 'Expected a JSON object of named tables.').toBe(true);
  });

  it.each([
    [{ a: { x: 1 } }, '{\n  "a": {\n    "x": 1\n  }\n}'],
    [{}, ''],
    [[1], ''],
    [undefined, ''],
  ])('stored lookups %j show %j', (value, text) => {
    expect(lookupsShown(value)).toBe(text);
  });

  it.each([
    ['0', 0],
    [' 2.5 ', 2.5],
    ['n/a', 'n/a'],
    ['', undefined],
    ['  ', undefined],
  ])('fill value %j stores %j', (text, stored) => {
    expect(fillValueEntry(text)).toBe(stored);
  });

  it('fill values show as text', () => {
    expect([fillValueShown(0), fillValueShown('n/a'), fillValueShown(undefined)]).toEqual(['0', 'n/a', '']);
  });

  it('switching group to join and back keeps the group spec', () => {
    const group = { by: ['region'], metrics: [{ name: 'total', fn: 'sum', path: 'amount' }] };
    let data: Record<string, unknown> = { op: 'group', group };
    data = { ...data, ...aggregateOpPatch(data, 'join') };
    expect(data['join']).toEqual({ leftPath: '', rightPath: '', leftKey: '', rightKey: '', type: 'inner' });
    data = { ...data, ...aggregateOpPatch(data, 'group') };
    expect(data).toMatchObject({ op: 'group', group });
    expect(aggregateOpPatch(data, 'join')).toEqual({ op: 'join' });
    expect(aggregateOpPatch({}, 'pivot')).toEqual({ op: 'pivot', pivot: { keyFields: [], valueField: '' } });
  });

  it('numbers new metrics and assertions by the count after adding', () => {
    const metrics = withAddedMetric(withAddedMetric([]));
    expect(metrics).toEqual([
      { name: 'metric1', fn: 'count' },
      { name: 'metric2', fn: 'count' },
    ]);
    expect(withAddedMetric(withoutRow(metrics, 0)).map((m) => m['name'])).toEqual(['metric2', 'metric2']);
    expect(withAddedAssertion([])).toEqual([{ name: 'check1', expression: '', severity: 'error' }]);
  });

  it.each([
    ['count', false],
    ['countIf', false],
    ['sum', true],
    ['distinct', true],
  ])('metric %s has a source path: %s', (fn, shown) => {
    expect(metricHasPath(fn)).toBe(shown);
  });

  it('a transform default keeps any non-empty text and removes an empty one', () => {
    expect([transformDefaultEntry(''), transformDefaultEntry(' '), transformDefaultEntry('0')]).toEqual([undefined, ' ', '0']);
  });
});
