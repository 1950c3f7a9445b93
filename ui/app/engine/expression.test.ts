import { describe, expect, it } from 'vitest';
import { canonicalJson, compareNumericAware, fnv1a32Hex, hashValue } from './canonical-json';
import { compileExpression, validateExpression, type EvaluationContext } from './expression';
import { extractArray, getPath, mergeJson, renderTemplate } from './templates';

const payload = {
  status: 'ok',
  items: [
    { id: 'a1', amount: 5 },
    { id: 'b2', amount: 'x' },
    { id: 'c3', amount: 2.5 },
  ],
  xs: [3, null, 'a', 1],
  nested: { deep: { value: 42 } },
};
const context: EvaluationContext = {
  $: payload,
  $text: JSON.stringify(payload),
  vars: { region: 'eu', limit: 3 },
  nowMs: 1_700_000_000_000,
  lookups: { countries: { de: 'Germany', '1': 'one' } },
};

const run = (source: string, ctx: EvaluationContext = context) => compileExpression(source).evaluate(ctx);

describe('operators', () => {
  const cases: [string, unknown][] = [
    ["1 + '1'", null],
    ["'a' + 'b'", 'ab'],
    ['7 / 0', null],
    ['7 % 0', null],
    ['7 % 3', 1],
    ['2 * 3 - 1', 5],
    ['-(3)', -3],
    ["-'x'", null],
    ['0 * -1', 0],
    ['status', 'ok'],
    ['$.status', 'ok'],
    ['items[0].id', 'a1'],
    ["items['0'].id", null],
    ["items['0']", null],
    ['xs[true]', null],
    ["items['x']", null],
    ["nested['deep'].value", 42],
    ['items[1.5]', null],
    ['nested.deep.value', 42],
    ['missing.field.more', null],
    ['[1,2] == [1,2]', true],
    ["{'a':1} == {'a':1}", true],
    ["{'a':1} == {'a':1, 'b':2}", false],
    ["'b' in {'b':1}", true],
    ["'toString' in {'b':1}", false],
    ['2 in [1,2]', true],
    ["'ell' in 'hello'", true],
    ['1 in 5', false],
    ["1 < 2 && 'a' < 'b'", true],
    ["1 < '2'", false],
    ['null || 0', false],
    ["'x' && 1", true],
    ['not true', false],
    ['!0', true],
    ['true ? 1 : 2', 1],
    ['false ? 1 : true ? 2 : 3', 2],
    ['1 or 0 and 0', true],
    ['vars.region', 'eu'],
    ['$text == $text', true],
    ['item', null],
    ['index', null],
    ['[1, "two", {"k": [null]}]', [1, 'two', { k: [null] }]],
    ['1e300 * 1e300', null],
    ['items.__proto__', null],
    ['$.constructor', null],
    ["nested['__proto__']", null],
  ];
  it.each(cases)('%s', (source, expected) => expect(run(source)).toEqual(expected));

  it('gives every referenced root path once, up to the first computed index', () => {
    expect(
      compileExpression("status == 'ok' && items[0].id != items[index].id && $.nested.deep.value > vars.limit && status").references,
    ).toEqual(['status', 'items.0.id', 'items', 'nested.deep.value']);
  });
});

describe('functions', () => {
  const cases: [string, unknown][] = [
    ["upper('ab')", 'AB'],
    ['upper(1)', null],
    ["concat('a', 'b', 'c')", 'abc'],
    ["concat('a', 1)", null],
    ["substr('abcdef', -2, 5)", 'ef'],
    ["substr('abcdef', 1, 0)", ''],
    ["substr('abcdef', -10, 2)", 'ab'],
    ["replace('a-b-c', '-', '+')", 'a+b+c'],
    ["replace('abc', '', 'x')", 'abc'],
    ["split('a,b', ',')", ['a', 'b']],
    ["join([1, 'x', null, true, {'b':1,'a':2}], '|')", '1|x||true|{"a":2,"b":1}'],
    ["padStart('7', 3, '0')", '007'],
    ["padStart('7', 5000, '0')", null],
    ["padStart('abc', 2, '0')", 'abc'],
    ['round(2.5, 0)', 3],
    ['round(-2.5, 0)', -3],
    ['round(1.005, 2)', 1.01],
    ['round(1.005, 20)', 1.005],
    ['round(-0.4, 0)', 0],
    ['round(1e300, 15)', 1e300],
    ['round(-1e300, 2)', -1e300],
    ['round(123456789012345678, 0)', 123456789012345678],
    ['min(3, [1, 2])', 1],
    ["max(3, 'x')", null],
    ["toNumber(' 12.5 ')", 12.5],
    ["toNumber('.5e1')", 5],
    ["toNumber('12abc')", null],
    ['toNumber(true)', 1],
    ["toInt('-7.9')", -7],
    ['coalesce(null, null, 3)', 3],
    ['ifNull(null, 2)', 2],
    ["isEmpty('  ')", true],
    ['isEmpty({})', true],
    ["toBool(' Off ')", false],
    ["toBool('yes')", true],
    ['toString({"b":1,"a":[true,null]})', '{"a":[true,null],"b":1}'],
    ['toString(null)', null],
    ['len({"a":1,"b":2})', 2],
    ['first([])', null],
    ['last([1,2])', 2],
    ['slice([1,2,3,4], -3, -1)', [2, 3]],
    ['flatten([[1],[2,[3]],4])', [1, 2, [3], 4]],
    ['keys({"a":1})', ['a']],
    ['now()', 1_700_000_000_000],
    ["parseDate('2024-02-30')", null],
    ["parseDate('2024-01-01T10:00+02:00')", Date.UTC(2024, 0, 1, 8, 0)],
    ["parseDate('2024-01-01 10:00:05.123456Z')", Date.UTC(2024, 0, 1, 10, 0, 5, 123)],
    ["formatDate('2024-03-05T07:08:09Z', 'datetime')", '2024-03-05 07:08:09'],
    ["formatDate(0, 'iso')", '1970-01-01T00:00:00.000Z'],
    ["formatDate(1500, 'epoch')", 1],
    ["formatDate(0, 'weekday')", null],
    ["dateDiffDays('2024-01-03', '2024-01-01')", 2],
    ["addDays('2024-01-01', 1)", Date.UTC(2024, 0, 2)],
    ["lookup('countries', 'de')", 'Germany'],
    ["lookup('countries', 1)", 'one'],
    ["lookup('countries', 'toString')", null],
    ["jsonPath($, 'nested.deep.value')", 42],
    ["jsonPath($, 'items.1.id')", 'b2'],
    ['parseJson(\'{"a":[1]}\')', { a: [1] }],
    ["parseJson('nope')", null],
    ["containsAny('hello world', ['', 'wor'])", true],
    ["extractNumbers('Paid 1,200.50 and 3 items')", ['1,200.50', '3']],
    ["htmlToText('<p>Hi <b>there</b></p>')", 'Hi **there**'],
    ["sum($.items, 'item.amount')", 7.5],
    ["avg([], 'item')", null],
    ["avg($.items, 'item.amount')", 3.75],
    ["map($.items, 'item.id')", ['a1', 'b2', 'c3']],
    ["filter($.items, 'isNull(toNumber(item.amount))')", [{ id: 'b2', amount: 'x' }]],
    ["countIf($.items, 'index > 0')", 2],
    ["sort($.xs, 'item')", [null, 1, 3, 'a']],
    ["distinct([1, 1, '1', [1], [1]], 'item')", [1, '1', [1]]],
    ["distinctBy($.items, 'len(item.id)')", [{ id: 'a1', amount: 5 }]],
    ["map([1,2], 'bad syntax (')", null],
    ["hash({'b':1,'a':[true,null]}) == hash({'a':[true,null],'b':1})", true],
  ];
  it.each(cases)('%s', (source, expected) => expect(run(source)).toEqual(expected));

  it('min and max take arrays of any length', () => {
    const xs = Array.from({ length: 300_000 }, (_, i) => i - 7);
    expect(run('min($.xs)', { $: { xs } })).toBe(-7);
    expect(run('max($.xs, 1)', { $: { xs } })).toBe(299_992);
  });
});

describe('errors', () => {
  const cases: [string, string][] = [
    ['a = 1', "Unexpected character '=' (use '==' to compare)"],
    ['', 'Expression source is empty'],
    ['x'.repeat(4097), 'Expression source is 4097 characters, above the maximum of 4096'],
    ['('.repeat(65) + '1' + ')'.repeat(65), 'Expression nesting exceeds the maximum depth of 64'],
    ["'open", 'Unterminated string literal'],
    ["'\\q'", "Invalid escape sequence '\\q'"],
    ["'\\u12g4'", "Invalid unicode escape '\\u12g4'"],
    ['1e999', "Number literal '1e999' is out of range"],
    ['nothing(1)', "Unknown function 'nothing'"],
    ['vars(1)', "'vars' cannot be called as a function"],
    ['upper()', 'upper() expects 1 argument, received 0'],
    ["replace('a')", 'replace() expects 3 arguments, received 1'],
    ['concat()', 'concat() expects at least 1 argument, received 0'],
    ['in', "Unexpected operator 'in'"],
    ['a$b', "Unknown identifier 'a$b'"],
    ['1 +', 'Unexpected end of expression'],
    ['(1', "Expected ')' but found end of expression"],
    ['a.', "Expected a field name after '.' but found end of expression"],
    ['{a: 1}', "Expected a quoted object key but found 'a'"],
    ['1 2', 'Unexpected number 2'],
    ["1 'x'", "Unexpected string 'x'"],
  ];
  it.each(cases)('%s', (source, message) => {
    const result = validateExpression(source);
    expect(result.ok).toBe(false);
    expect(result.ok === false && result.error).toBe(message);
  });

  it('stops at the evaluation limits', () => {
    const many = { xs: Array.from({ length: 60000 }, (_, i) => i) };
    expect(() => run("map($.xs, 'item + 1')", { $: many })).toThrow('Expression evaluation exceeded the maximum of 100000 evaluated nodes');
    expect(validateExpression('1 + 1')).toEqual({ ok: true });
    expect(validateExpression(42 as unknown as string)).toEqual({ ok: false, error: 'Expression source must be a string' });
  });
});

describe('templates', () => {
  const cases: [string, string, string][] = [
    ['Hi {{name}}, {{missing}}', '{"name":"Ann"}', 'Hi Ann, {{missing}}'],
    ['{{input}}', '', '(no input provided)'],
    ['{{ input }}!', 'raw', 'raw!'],
    ['{{vars.region}} {{ vars.limit }}', 'x', 'eu 3'],
    ['{{obj}} {{list.1}}', '{"obj":{"a":1},"list":[1,2]}', '{"a":1} 2'],
    ['{{__proto__}} {{constructor}}', '{}', '{{__proto__}} {{constructor}}'],
    ['{{a}}', 'not json', '{{a}}'],
  ];
  it.each(cases)('%s with %s', (template, payloadText, expected) =>
    expect(renderTemplate(template, payloadText, { vars: { region: 'eu', limit: 3 } })).toBe(expected),
  );

  it('getPath reads own properties and integer array keys only', () => {
    expect(getPath({ a: [{ b: 1 }] }, 'a.0.b')).toBe(1);
    expect(getPath({ a: [1] }, 'a.x')).toBeUndefined();
    expect(getPath({}, 'constructor')).toBeUndefined();
    expect(getPath({}, '__proto__')).toBeUndefined();
  });

  it('mergeJson and extractArray', () => {
    expect(mergeJson('{"a":1,"b":1}', '{"b":2}')).toBe('{"a":1,"b":2}');
    expect(mergeJson('{"a":1}', '  ')).toBe('{"a":1}');
    expect(mergeJson('[1]', '{"b":2}')).toBe('{"b":2}');
    expect(extractArray('{"data":{"rows":[1]}}', 'data.rows')).toEqual([1]);
    expect(extractArray('{"only":[1,2],"n":3}')).toEqual([1, 2]);
    expect(extractArray('Here you go: [{"a":1}] and ] noise')).toEqual([{ a: 1 }]);
    expect(extractArray('no array')).toBeNull();
  });
});

describe('canonical JSON and hashes', () => {
  it('sorts keys, drops missing fields, writes shortest numbers', () => {
    expect(canonicalJson({ b: 1, a: [true, null] })).toBe('{"a":[true,null],"b":1}');
    expect(canonicalJson({ x: undefined, y: () => 1, z: -0, n: NaN, big: 10n })).toBe('{"big":"10","n":null,"z":0}');
    expect(canonicalJson(new Date(0))).toBe('"1970-01-01T00:00:00.000Z"');
    const cyclic: Record<string, unknown> = {};
    cyclic['self'] = cyclic;
    expect(() => canonicalJson(cyclic)).toThrow('canonicalJson: circular structure');
    expect(canonicalJson({ a: [1], b: [1] })).toBe('{"a":[1],"b":[1]}');
  });

  it('FNV-1a over UTF-8 bytes', () => {
    expect(fnv1a32Hex('')).toBe('811c9dc5');
    expect(fnv1a32Hex('a')).toBe('e40c292c');
    expect(fnv1a32Hex('foobar')).toBe('bf9cf968');
    // Over the UTF-8 bytes C3 A9; over the one UTF-16 code unit it would be 6c0b6c44.
    expect(fnv1a32Hex('é')).toBe('1e9de8c1');
    expect(fnv1a32Hex('😀')).toBe('33a29608');
    expect(hashValue({ b: 1, a: 2 })).toBe(fnv1a32Hex('{"a":2,"b":1}'));
  });

  it('compareNumericAware', () => {
    expect(compareNumericAware('10', '9')).toBe(1);
    expect(compareNumericAware('10', '9a')).toBe(-1);
    expect(compareNumericAware(null, '')).toBe(0);
    expect(compareNumericAware('-1.5', '.5')).toBe(-1);
  });
});
