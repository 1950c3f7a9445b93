import { describe, expect, it } from 'vitest';
import { runStep } from '../testing/run-step';
import { castValue, NO_VALUE } from './transform.step';

const transform = (data: Record<string, unknown>, input: unknown) => runStep('transform', data, JSON.stringify(input));

describe('transform', () => {
  const rows = {
    rows: [
      { price: '12.9', name: 'a' },
      { price: 'abc', name: 'b' },
    ],
  };

  it.each([
    ['an items path without mode maps every row', { itemsPath: 'rows' }, [{ p: 12 }, {}]],
    ['mode "record" transforms the rows value as one record', { itemsPath: 'rows', mode: 'record' }, {}],
    ['a result key wraps the list', { itemsPath: 'rows', resultKey: 'out' }, { out: [{ p: 12 }, {}] }],
  ])('%s', async (_label, extra, expected) => {
    const run = await transform({ fields: [{ target: 'p', expression: 'item.price', cast: 'integer' }], ...extra }, rows);
    expect(JSON.parse(run.output!)).toEqual(expected);
  });

  it('applies the default to a null result before the cast, and fails a required field left without a value', async () => {
    const withDefault = await transform(
      { itemsPath: 'rows', fields: [{ target: 'p', expression: 'item.missing', default: '7.5', cast: 'number' }] },
      rows,
    );
    expect(JSON.parse(withDefault.output!)).toEqual([{ p: 7.5 }, { p: 7.5 }]);
    const required = await transform(
      { itemsPath: 'rows', fields: [{ target: 'p', expression: 'item.price', cast: 'integer', required: true }] },
      rows,
    );
    expect(required.error).toBe('Transform "p" produced no value.');
  });

  it('keeps the other fields with passthrough, creates nested targets, and writes "__proto__" as a field', async () => {
    const run = await transform(
      {
        passthrough: true,
        fields: [
          { target: 'a.b.c', expression: 'item.name' },
          { target: '__proto__.polluted', expression: '"yes"' },
        ],
      },
      { name: 'n', keep: 1 },
    );
    const out = JSON.parse(run.output!);
    expect(out).toEqual({ name: 'n', keep: 1, a: { b: { c: 'n' } }, ['__proto__']: { polluted: 'yes' } });
    expect(Object.prototype.hasOwnProperty.call(out, '__proto__')).toBe(true);
    expect(({} as Record<string, unknown>)['polluted']).toBeUndefined();
  });

  it('evaluates against lookups', async () => {
    const run = await transform(
      { lookups: { region: { de: 'Europe' } }, fields: [{ target: 'r', expression: 'lookup("region", $.c)' }] },
      { c: 'de' },
    );
    expect(JSON.parse(run.output!)).toEqual({ r: 'Europe' });
  });

  it.each([
    ['no fields', {}, 'Transform "s" declares no fields; 1 to 200 are required.', 'fields'],
    [
      '201 fields',
      { fields: Array.from({ length: 201 }, (_, i) => ({ target: `f${i}`, expression: '1' })) },
      'Transform "s" declares 201 fields, above the maximum of 200.',
      'fields',
    ],
    [
      'an empty segment',
      { fields: [{ target: 'a..b', expression: '1' }] },
      'Transform "s" declares the invalid target path "a..b".',
      'a..b',
    ],
    ['no target', { fields: [{ expression: '1' }] }, 'Transform "s" declares the invalid target path null.', ''],
    [
      'an expression that does not compile',
      { fields: [{ target: 'x', expression: '1 +' }] },
      /^Transform "x" expression is invalid at position \d+: /,
      'x',
    ],
    [
      'array mode over a non-array',
      { mode: 'array', itemsPath: 'rows', fields: [{ target: 'x', expression: '1' }] },
      'Transform "s" expected an array at "rows", found an object.',
      'itemsPath',
    ],
  ])('fails on %s naming its target', async (_label, data, message, target) => {
    const run = await runStep('transform', data, JSON.stringify({ rows: {} }));
    if (typeof message === 'string') expect(run.error).toBe(message);
    else expect(run.error).toMatch(message);
    expect(await thrownTarget(data)).toBe(target);
  });

  it.each([
    [100_000, true],
    [100_001, false],
  ])('an array of %s elements is accepted: %s', async (length, accepted) => {
    const run = await transform({ itemsPath: 'rows', fields: [{ target: 'x', expression: 'index' }] }, { rows: new Array(length).fill(0) });
    if (accepted) expect(JSON.parse(run.output!)).toHaveLength(length);
    else expect(run.error).toBe(`Transform "s" received ${length} elements at "rows", above the maximum of 100000.`);
  });
});

/** The `target` of the DataNodeError the step throws, seen through a body that catches it. */
async function thrownTarget(data: Record<string, unknown>): Promise<string | undefined> {
  const { transformStep } = await import('./transform.step');
  let target: string | undefined;
  await runStep('probe', data, JSON.stringify({ rows: {} }), {
    bodies: {
      probe: async (engine, node, payload) => {
        try {
          return await transformStep(engine, { ...node, kind: 'transform' }, payload, '');
        } catch (error) {
          target = (error as { target?: string }).target;
          expect((error as Error).name).toBe('DataNodeError');
          throw error;
        }
      },
    },
  });
  return target;
}

describe('casts', () => {
  it.each([
    ['string', 12.5, '12.5'],
    ['string', true, 'true'],
    ['string', { b: 1, a: [2] }, '{"a":[2],"b":1}'],
    ['string', null, null],
    ['number', ' -1.5e2 ', -150],
    ['number', '.5', 0.5],
    ['number', '1,5', null],
    ['number', false, 0],
    ['integer', '12.9', 12],
    ['integer', '-12.9', -12],
    ['integer', 'abc', null],
    ['boolean', ' YES ', true],
    ['boolean', 'off', false],
    ['boolean', 0, false],
    ['boolean', 'maybe', null],
    ['date-iso', '2026-01-15T12:00:00Z', '2026-01-15T12:00:00.000Z'],
    ['date-iso', 'not a date', null],
    ['upper', 'x', NO_VALUE],
  ])('%s of %j is %j', (cast, value, expected) => expect(castValue(value, cast)).toEqual(expected));
});
