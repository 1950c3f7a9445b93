import { describe, expect, it } from 'vitest';
import { runStep } from '../testing/run-step';
import { aggregateStep, compensatedSum } from './aggregate.step';

const aggregate = (data: Record<string, unknown>, input: unknown) => runStep('aggregate', data, JSON.stringify(input));
const parsed = async (data: Record<string, unknown>, input: unknown) => JSON.parse((await aggregate(data, input)).output!);

describe('aggregate group', () => {
  const sales = {
    rows: [
      { region: 'eu', amount: 0.1, who: 'a', ok: true },
      { region: 'us', amount: 'n/a', who: 'b', ok: false },
      { region: 'eu', amount: '0.2', who: 'a', ok: true },
      { region: 'eu', amount: 0.3, who: 'c', ok: false },
      { region: 'us', amount: 'x', who: 'b', ok: true },
    ],
  };
  const metrics = [
    { name: 'n', fn: 'count' },
    { name: 'sum', fn: 'sum', path: 'amount' },
    { name: 'avg', fn: 'avg', path: 'amount' },
    { name: 'min', fn: 'min', path: 'amount' },
    { name: 'max', fn: 'max', path: 'amount' },
    { name: 'first', fn: 'first', path: 'who' },
    { name: 'people', fn: 'distinct', path: 'who' },
    { name: 'oks', fn: 'countIf', where: 'item.ok and index > 0' },
  ];

  it('groups in order of first occurrence with compensated sums; text-only amounts sum to 0 with avg null', async () => {
    expect(await parsed({ op: 'group', itemsPath: 'rows', group: { by: ['region'], metrics } }, sales)).toEqual([
      { region: 'eu', n: 3, sum: 0.6, avg: 0.6 / 3, min: 0.1, max: 0.3, first: 'a', people: 2, oks: 1 },
      { region: 'us', n: 2, sum: 0, avg: null, min: null, max: null, first: 'b', people: 1, oks: 1 },
    ]);
    expect(compensatedSum([0.1, 0.2, 0.3])).toBe(0.6);
  });

  it('writes nested `by` paths, a missing value as null, and a result key', async () => {
    const rows = [{ a: { b: 1 } }, {}, { a: { b: 1 } }];
    expect(await parsed({ op: 'group', resultKey: 'g', group: { by: ['a.b'], metrics: [{ name: 'n', fn: 'count' }] } }, rows)).toEqual({
      g: [
        { a: { b: 1 }, n: 2 },
        { a: { b: null }, n: 1 },
      ],
    });
  });

  it('writes a "__proto__" group key as an own field', async () => {
    const out = await parsed({ op: 'group', group: { by: ['__proto__'], metrics: [] } }, [JSON.parse('{"__proto__": "x"}')]);
    expect(Object.prototype.hasOwnProperty.call(out[0], '__proto__')).toBe(true);
    expect(({} as Record<string, unknown>)['x']).toBeUndefined();
  });
});

describe('aggregate join and pivot', () => {
  const input = {
    left: [{ id: 1, name: 'a' }, { name: 'no key' }, { id: 3, name: 'c' }],
    right: [{ id: 1, name: 'one', extra: true }, { note: 'keyless' }, { id: 1, name: 'uno' }],
  };
  const join = (type: string) => ({ op: 'join', join: { type, leftKey: 'id', rightKey: 'id', leftPath: 'left', rightPath: 'right' } });

  it('left join: a row without the key matches right rows without it; a collision takes the prefix', async () => {
    expect(await parsed(join('left'), input)).toEqual([
      { id: 1, name: 'a', right_id: 1, right_name: 'one', extra: true },
      { id: 1, name: 'a', right_id: 1, right_name: 'uno' },
      { name: 'no key', note: 'keyless' },
      { id: 3, name: 'c' },
    ]);
  });

  it('inner join drops rows without a match', async () => {
    expect((await parsed(join('inner'), input)).map((r: { name: string }) => r.name)).toEqual(['a', 'a', 'no key']);
  });

  it('pivots rows into one object, added columns after, with the fill value', async () => {
    const rows = [
      { k: 'q1', y: 2026, v: 10 },
      { k: 'q2', y: 2026, v: 20 },
    ];
    expect(
      await parsed(
        {
          op: 'pivot',
          itemsPath: 'rows',
          pivot: { keyFields: ['k', 'y'], valueField: 'v', columns: ['q3_2026', 'q1_2026'], fillValue: 0 },
        },
        { rows },
      ),
    ).toEqual({ q1_2026: 10, q2_2026: 20, q3_2026: 0 });
  });
});

describe('aggregate validation', () => {
  it.each([
    ['another op', { op: 'sum' }, 'Aggregate "s" declares the unsupported operation "sum"; expected "group", "join" or "pivot".', 'op'],
    ['no op', {}, 'Aggregate "s" declares the unsupported operation null; expected "group", "join" or "pivot".', 'op'],
    ['no spec', { op: 'group' }, 'Aggregate "s" declares op "group" but no "group" spec.', 'group'],
    ['no by', { op: 'group', group: { metrics: [] } }, 'Aggregate "s" declares 0 "group.by" paths; 1 to 10 are required.', 'group.by'],
    ['a bad by path', { op: 'group', group: { by: ['a.'] } }, 'Aggregate "s" declares the invalid group.by "a.".', 'group.by'],
    [
      '51 metrics',
      { op: 'group', group: { by: ['a'], metrics: Array.from({ length: 51 }, (_, i) => ({ name: `m${i}`, fn: 'count' })) } },
      'Aggregate "s" declares 51 metrics, above the maximum of 50.',
      'group.metrics',
    ],
    [
      'a blank metric name',
      { op: 'group', group: { by: ['a'], metrics: [{ name: ' ', fn: 'count' }] } },
      'Aggregate "s" declares a metric with the invalid name " ".',
      'group.metrics',
    ],
    [
      'a repeated metric',
      {
        op: 'group',
        group: {
          by: ['a'],
          metrics: [
            { name: 'n', fn: 'count' },
            { name: 'n', fn: 'count' },
          ],
        },
      },
      'Aggregate "s" declares the metric name "n" more than once.',
      'n',
    ],
    [
      'another function',
      { op: 'group', group: { by: ['a'], metrics: [{ name: 'n', fn: 'median' }] } },
      'Aggregate metric "n" declares the unsupported function "median".',
      'n',
    ],
    [
      'countIf without where',
      { op: 'group', group: { by: ['a'], metrics: [{ name: 'n', fn: 'countIf' }] } },
      'Aggregate metric "n" is a countIf but declares no "where" predicate.',
      'n',
    ],
    [
      'a sum without path',
      { op: 'group', group: { by: ['a'], metrics: [{ name: 't', fn: 'sum' }] } },
      'Aggregate "s" declares the invalid metric "t" path null.',
      'metric "t" path',
    ],
    [
      'rows that are not a list',
      { op: 'group', itemsPath: 'x', group: { by: ['a'] } },
      'Aggregate "s" expected an array at "x" for "itemsPath", found a number.',
      'itemsPath',
    ],
    [
      'a join type',
      { op: 'join', join: { type: 'outer' } },
      'Aggregate "s" declares the unsupported join type "outer"; expected "inner" or "left".',
      'join.type',
    ],
    [
      'a duplicate pivot key',
      { op: 'pivot', pivot: { keyFields: ['k'], valueField: 'v', rowsPath: 'rows' } },
      'Aggregate "s" produced the duplicate pivot key "a".',
      'pivot.keyFields',
    ],
  ])('fails on %s, naming its target', async (_label, data, message, target) => {
    const input = { x: 1, rows: [{ k: 'a' }, { k: 'a' }] };
    expect((await aggregate(data, input)).error).toBe(message);
    let thrown: { name?: string; target?: string } = {};
    await runStep('probe', data, JSON.stringify(input), {
      bodies: {
        probe: (engine, node, payload) =>
          aggregateStep(engine, node, payload, '').catch((error: unknown) => {
            thrown = error as typeof thrown;
            throw error;
          }),
      },
    });
    expect(thrown).toMatchObject({ name: 'DataNodeError', target });
  });

  it('a countIf predicate that does not compile gives its position', async () => {
    const run = await aggregate({ op: 'group', group: { by: ['a'], metrics: [{ name: 'n', fn: 'countIf', where: 'item. >' }] } }, []);
    expect(run.error).toMatch(/^Aggregate metric "n" where predicate is invalid at position \d+: /);
  });

  it.each([
    [100_000, true],
    [100_001, false],
  ])('a row list of %s elements is accepted: %s', async (length, accepted) => {
    const run = await aggregate(
      { op: 'group', group: { by: ['a'], metrics: [{ name: 'n', fn: 'count' }] } },
      new Array(length).fill({ a: 1 }),
    );
    if (accepted) expect(JSON.parse(run.output!)).toEqual([{ a: 1, n: length }]);
    else
      expect(run.error).toBe(`Aggregate "s" received ${length} elements at the payload root for "itemsPath", above the maximum of 100000.`);
  });
});
