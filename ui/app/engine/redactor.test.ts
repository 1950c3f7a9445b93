import { describe, expect, it } from 'vitest';
import { fnv1a32Hex } from './canonical-json';
import { createRunRedactor, pathRuleSegments } from './redactor';
import type { RunEvent } from './run-events';

describe('redaction rules', () => {
  it('collects the problems of the rules in order', () => {
    const rules = [
      { kind: 'key' },
      { kind: 'regex', value: 'x' },
      { kind: 'pattern', value: 'a'.repeat(257) },
      { kind: 'pattern', value: '(a)\\1' },
      { kind: 'pattern', value: '(?=a)b' },
      ...Array.from({ length: 59 }, () => ({ kind: 'key', value: 'k' })),
      { kind: 'key', value: 'late' },
    ];
    const errors = createRunRedactor({ rules }).ruleErrors;
    expect(errors.slice(0, 3)).toEqual([
      'redaction rule 1: ignored, missing value',
      "redaction rule 2: ignored, unknown kind 'regex'",
      'redaction rule 3 (pattern): rejected, source is 257 characters, limit is 256',
    ]);
    expect(errors[3]).toMatch(/^redaction rule 4 \(pattern\): rejected, .*\\1/);
    expect(errors[4]).toMatch(/^redaction rule 5 \(pattern\): rejected, .*\(\?=/);
    expect(errors[5]).toBe('redaction rule 65: ignored, more than 64 rules supplied');
    expect(errors).toHaveLength(6);
  });

  it.each([
    ['$.items[0].token', ['items', '0', 'token']],
    ['a..b', ['a', 'b']],
    ['$', []],
  ])('path %s has segments %j', (value, segments) => {
    expect(pathRuleSegments(value)).toEqual(segments);
  });
});

describe('scrub', () => {
  it('masks a secret of 8 characters everywhere, also inside JSON, and ignores one of 7', () => {
    const r = createRunRedactor({ literals: ['abcdefg', 'S3cr3t-8'] });
    expect(r.scrub('x S3cr3t-8 y abcdefg')).toBe('x [redacted] y abcdefg');
    expect(JSON.parse(r.scrub('{"a":"Bearer S3cr3t-8","b":["S3cr3t-8"]}'))).toEqual({ a: 'Bearer [redacted]', b: ['[redacted]'] });
    r.addLiterals(['S3cr3t-8-longer', 'short']);
    expect(r.scrub('S3cr3t-8-longer')).toBe('[redacted]');
    expect(r('S3cr3t-8')).toBe('[redacted]');
  });

  it.each([
    [
      'a key rule masks fields of that name in any case at any depth',
      [{ kind: 'key', value: 'password' }],
      { Password: 'p', deep: [{ PASSWORD: { x: 1 } }], other: 'o' },
      { Password: '[redacted]', deep: [{ PASSWORD: '[redacted]' }], other: 'o' },
    ],
    [
      'a path rule masks only that element',
      [{ kind: 'path', value: '$.items[0].token' }],
      { items: [{ token: 't0' }, { token: 't1' }] },
      { items: [{ token: '[redacted]' }, { token: 't1' }] },
    ],
    [
      'a wildcard path segment matches any one segment',
      [{ kind: 'path', value: 'items.*.token', replace: 'hash' }],
      { items: [{ token: 't0' }], token: 'top' },
      { items: [{ token: `fnv1a:${fnv1a32Hex('"t0"')}` }], token: 'top' },
    ],
    [
      'a drop rule on an array element leaves null',
      [{ kind: 'path', value: 'list.1', replace: 'drop' }],
      { list: ['a', 'b', 'c'] },
      { list: ['a', null, 'c'] },
    ],
    ['a drop rule on a field removes it', [{ kind: 'key', value: 'ssn', replace: 'drop' }], { ssn: '1', n: 2 }, { n: 2 }],
    [
      'a pattern rule masks a matching text value',
      [{ kind: 'pattern', value: '^\\d{4}-\\d{4}$' }],
      { card: '1234-5678', note: 'x 1234-5678' },
      { card: '[redacted]', note: 'x 1234-5678' },
    ],
    ['a marker is left alone', [{ kind: 'key', value: 'a', replace: 'hash' }], { a: '[redacted]' }, { a: '[redacted]' }],
  ])('%s', (_label, rules, input, expected) => {
    expect(JSON.parse(createRunRedactor({ rules }).scrub(JSON.stringify(input)))).toEqual(expected);
  });

  it.each([
    ['mask', 'id 12 and 345', 'id [redacted] and [redacted]'],
    // A matched text hashes as the text value it is, so it equals the hash a structural rule gives the same value.
    ['hash', 'id 12', `id fnv1a:${fnv1a32Hex('"12"')}`],
    ['drop', 'id 12 and 345', 'id  and '],
  ])('a textual pattern pass with %s', (replace, text, expected) => {
    expect(createRunRedactor({ rules: [{ kind: 'pattern', value: '\\d+', replace }] }).scrub(text)).toBe(expected);
  });

  it('an empty match advances; non-texts become text; an empty text stays empty', () => {
    const r = createRunRedactor({ rules: [{ kind: 'pattern', value: 'x*' }] });
    expect(r.scrub('axb')).toBe('a[redacted]b');
    expect(r.scrub(42)).toBe('42');
    expect(r.scrub('')).toBe('');
  });

  it('a pattern pass that runs past 100 ms masks the whole text and says so', () => {
    let clock = 0;
    const r = createRunRedactor({ rules: [{ kind: 'pattern', value: 'a', replace: 'hash' }], now: () => (clock += 60) });
    const text = 'ab'.repeat(200);
    expect(r.scrub(text)).toBe('[redacted]');
    expect(r.ruleErrors).toEqual(['redaction rule 1 (pattern): gave up after 100 ms; the text was masked']);
    r.scrub(text);
    expect(r.ruleErrors).toHaveLength(1);
    // Under 64 matches the budget is not consulted.
    expect(r.scrub('a b')).toMatch(/^fnv1a:[0-9a-f]{8} b$/);
  });
});

describe('stored events', () => {
  it('copies type and nodeId, hides output and body of no-persist nodes, scrubs everything else to depth', () => {
    const r = createRunRedactor({ noPersistNodeIds: ['n1'], literals: ['topsecret!'] });
    const event = {
      type: 'node-completed',
      runId: 'run-1',
      nodeId: 'n1',
      output: 'topsecret!',
      error: 'failed with topsecret!',
      nested: { list: ['topsecret!', 3, true] },
      at: 5,
    } as unknown as RunEvent;
    expect(r.event(event)).toEqual({
      type: 'node-completed',
      runId: 'run-1',
      nodeId: 'n1',
      output: '[not persisted]',
      error: 'failed with [redacted]',
      nested: { list: ['[redacted]', 3, true] },
      at: 5,
    });
    const other = r.event({ type: 'http-response', runId: 'r', nodeId: 'n2', body: '{"k":"topsecret!"}' } as unknown as RunEvent);
    expect(JSON.parse(other['body'] as string)).toEqual({ k: '[redacted]' });
  });
});
