import { describe, expect, it } from 'vitest';
import { expressionVarRefs, isCredentialLikeName, resolveVariables, templateVarRefs, validateVariables } from './variables';
import { detectSecretKind } from './secret-formats';
import type { WorkflowSettings, WorkflowVariable } from './workflow.model';

const v = (name: string, type: string, value: unknown): WorkflowVariable => ({ name, type, value }) as unknown as WorkflowVariable;

const JWT = 'eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U';

describe('validateVariables: one entry', () => {
  it.each([
    ['a plain text', v('region', 'text', 'eu'), null],
    ['markdown', v('profile', 'markdown', '# Me'), null],
    ['tokens (not equal to token)', v('tokens', 'number', 3), null],
    ['a number as text with spaces', v('limit', 'number', ' 42 '), null],
    ['a boolean as TRUE', v('dryRun', 'boolean', 'TRUE'), null],
    ['a list as lines', v('boards', 'list', 'a\n\n b '), null],
    ['a list of strings', v('boards', 'list', ['a', 'b']), null],
    ['not an object', 'x', ['(unnamed)', 'A workflow variable must be an object.']],
    ['null', null, ['(unnamed)', 'A workflow variable must be an object.']],
    [
      'a name starting with a digit',
      v('1st', 'text', ''),
      [
        '1st',
        'Variable name "1st" is invalid: use letters, digits and underscores, starting with a letter or underscore (at most 64 characters).',
      ],
    ],
    ['an empty name', v('  ', 'text', ''), ['(unnamed)', expect.stringContaining('Variable name "" is invalid')]],
    ['a name of 65 characters', v('a'.repeat(65), 'text', ''), ['a'.repeat(65), expect.stringContaining('is invalid')]],
    [
      'api_key',
      v('api_key', 'text', 'x'),
      [
        'api_key',
        'Variable "api_key" is named like a credential. Variables are visible configuration; store secrets in a Connection instead.',
      ],
    ],
    ['apiKeyHint', v('apiKeyHint', 'text', 'x'), ['apiKeyHint', expect.stringContaining('named like a credential')]],
    ['token', v('Token', 'text', 'x'), ['Token', expect.stringContaining('named like a credential')]],
    ['client_secret', v('client_secret', 'text', 'x'), ['client_secret', expect.stringContaining('named like a credential')]],
    [
      'an unknown type',
      v('count', 'integer', 1),
      ['count', 'Variable "count" has no usable type; use one of text, markdown, number, boolean, list.'],
    ],
    ['an empty number text', v('limit', 'number', ''), ['limit', 'Variable "limit" does not hold a valid number value.']],
    ['an infinite number', v('limit', 'number', Number.POSITIVE_INFINITY), ['limit', expect.stringContaining('valid number')]],
    ['yes as a boolean', v('flag', 'boolean', 'yes'), ['flag', 'Variable "flag" does not hold a valid boolean value.']],
    ['a list with a number', v('boards', 'list', ['a', 1]), ['boards', 'Variable "boards" does not hold a valid list value.']],
    ['a number as text value', v('name', 'text', 5), ['name', 'Variable "name" does not hold a valid text value.']],
    [
      'a JSON Web Token in a text',
      v('note', 'text', `use ${JWT} here`),
      ['note', 'Variable "note" appears to hold a JSON Web Token. Store secrets in a Connection, never in a workflow variable.'],
    ],
    [
      'a GitHub token in a list',
      v('items', 'list', ['fine', `ghp_${'a1'.repeat(12)}`]),
      ['items', expect.stringContaining('a GitHub token')],
    ],
    [
      'a value over 65536 bytes',
      v('big', 'text', 'é'.repeat(40000)),
      ['big', 'Variable "big" is 80002 bytes, above the 65536-byte limit.'],
    ],
  ])('%s', (_label, entry, expected) => {
    const findings = validateVariables([entry]);
    if (expected === null) expect(findings).toEqual([]);
    else expect(findings).toEqual([{ name: expected[0], message: expected[1] }]);
  });
});

describe('validateVariables: the list', () => {
  it('accepts absence', () => {
    expect(validateVariables(undefined)).toEqual([]);
    expect(validateVariables(null)).toEqual([]);
  });
  it('refuses a value that is not a list', () => {
    expect(validateVariables({})).toEqual([{ name: '(variables)', message: 'Workflow variables must be a list.' }]);
  });
  it('flags a duplicate only on the second entry', () => {
    expect(validateVariables([v('region', 'text', 'a'), v(' region ', 'text', 'b')])).toEqual([
      { name: 'region', message: 'Variable "region" is declared more than once.' },
    ]);
  });
  it('counts over 100 entries once and keeps checking', () => {
    const list = Array.from({ length: 101 }, (_, i) => v(`v${i}`, 'number', i));
    list.push(v('bad name', 'text', ''));
    const findings = validateVariables(list);
    expect(findings[0]).toEqual({
      name: '(variables)',
      message: 'A workflow declares at most 100 variables; this one declares 102.',
    });
    expect(findings.map((f) => f.name)).toEqual(['(variables)', 'bad name']);
  });
  it('limits the total size', () => {
    const list = Array.from({ length: 5 }, (_, i) => v(`v${i}`, 'text', 'x'.repeat(60000)));
    expect(validateVariables(list)).toEqual([
      { name: '(variables)', message: 'Workflow variables total 300010 bytes, above the 262144-byte limit.' },
    ]);
  });
});

describe('resolveVariables', () => {
  const settings = (variables: unknown[]): WorkflowSettings => ({ variables: variables as WorkflowVariable[] });

  it('resolves each type', () => {
    expect(
      resolveVariables(
        settings([
          v('n', 'number', ' 42 '),
          v('b', 'boolean', 'TRUE'),
          v('f', 'boolean', false),
          v('l', 'list', 'a\r\n\n b '),
          v('t', 'text', ' keep spaces '),
        ]),
      ),
    ).toEqual({ n: 42, b: true, f: false, l: ['a', 'b'], t: ' keep spaces ' });
  });

  it('leaves out both entries of a name declared twice, and only those', () => {
    expect(resolveVariables(settings([v('region', 'text', 'a'), v('region', 'text', 'b'), v('x', 'text', 'y')]))).toEqual({ x: 'y' });
  });

  it('resolves all 101 valid variables despite the count finding', () => {
    const list = Array.from({ length: 101 }, (_, i) => v(`v${i}`, 'number', i));
    expect(Object.keys(resolveVariables(settings(list)))).toHaveLength(101);
  });

  it('a variable whose name is an object built-in (__proto__, constructor) resolves as its own entry', () => {
    const out = resolveVariables(settings([v('__proto__', 'list', ['a']), v('constructor', 'text', 'c')]));
    expect(Object.keys(out)).toEqual(['__proto__', 'constructor']);
    expect(Object.getOwnPropertyDescriptor(out, '__proto__')?.value).toEqual(['a']);
    expect(Object.getPrototypeOf(out)).toBe(Object.prototype);
  });

  it('leaves out refused entries and copies lists', () => {
    const source = ['a'];
    const out = resolveVariables(settings([v('api_key', 'text', 'x'), v('l', 'list', source), v('y', 'boolean', 'yes')]));
    expect(out).toEqual({ l: ['a'] });
    expect(out['l']).not.toBe(source);
  });

  it('gives an empty map without a list', () => {
    expect(resolveVariables(undefined)).toEqual({});
    expect(resolveVariables({})).toEqual({});
  });
});

describe('variable references', () => {
  it.each([
    ['Hello {{vars.name}} and {{ vars.city }}, {{vars.name}}', ['name', 'city']],
    ['{{ input }} {{vars}} {{ vars.}}', []],
    ['{{vars.a_1}}{{vars.B}}', ['a_1', 'B']],
  ])('template %s', (text, expected) => {
    expect(templateVarRefs(text)).toEqual(expected);
  });

  it.each([
    ['vars.limit > 3 && vars.dryRun', ['limit', 'dryRun']],
    ['input.vars.x + myvars.y + $vars.z + _vars.w', []],
    ['(vars.a)+[vars.b]', ['a', 'b']],
    ['vars.a + vars.a', ['a']],
  ])('expression %s', (text, expected) => {
    expect(expressionVarRefs(text)).toEqual(expected);
  });
});

describe('credential names and secret formats', () => {
  it.each([
    ['password', true],
    ['db-passwd', true],
    ['AccessToken', true],
    ['privateKeyPath', true],
    ['tokens', false],
    ['tokenizer', false],
    ['region', false],
  ])('%s credential-like: %s', (name, expected) => {
    expect(isCredentialLikeName(name)).toBe(expected);
  });

  it.each([
    [`sk-${'a'.repeat(20)}`, 'an OpenAI or Anthropic style key'],
    [`key AKIA${'A'.repeat(16)} here`, 'an AWS access key id'],
    [`xoxb-${'1'.repeat(12)}`, 'a Slack token'],
    ['-----BEGIN RSA PRIVATE KEY-----', 'a PEM private key'],
    [JWT, 'a JSON Web Token'],
    ['plain words, sk-short', undefined],
    ['task-abcdefghijklmnopqrstuvwxyz', undefined],
  ])('%s', (text, expected) => {
    expect(detectSecretKind(text)).toBe(expected);
  });
});
