import { describe, expect, it } from 'vitest';
import type { WorkflowVariable } from '../workflow/logic';
import { issueName, issuesByName, resetValue, storedVariables, typedValue, valueText, withNewVariable } from './workflow-variables.logic';

const v = (name: string, type: WorkflowVariable['type'] = 'text', value: WorkflowVariable['value'] = ''): WorkflowVariable => ({
  name,
  type,
  value,
});

describe('workflow variables editor', () => {
  it.each([
    ['an empty list', [], 'variable1'],
    ['two, one named variable3', [v('a'), v('variable3')], 'variable4'],
    ['two, none taken', [v('a'), v('b')], 'variable3'],
    ['taken names in a row', [v('variable2'), v('variable3'), v('variable4')], 'variable5'],
  ])('adding to %s names it %s', (_, list, name) => {
    const next = withNewVariable(list);
    expect(next.at(-1)).toEqual({ name, type: 'text', value: '' });
    expect(next).toHaveLength(list.length + 1);
  });

  it.each([
    ['text', ''],
    ['markdown', ''],
    ['number', 0],
    ['boolean', false],
    ['list', []],
  ] as const)('a change to %s resets the value to %j', (type, value) => {
    expect(resetValue(type)).toEqual(value);
  });

  it.each([
    ['number', '12.5', 12.5],
    ['number', ' 7 ', 7],
    ['number', '12,5', '12,5'],
    ['number', '  ', ''],
    ['number', 'Infinity', 'Infinity'],
    ['text', ' kept as typed ', ' kept as typed '],
    ['markdown', '# A\n', '# A\n'],
    ['list', ' a \n\n b\n', ['a', 'b']],
  ] as const)('typing into a %s value: %j stores %j', (type, text, stored) => {
    expect(typedValue(type, text)).toEqual(stored);
  });

  it.each([
    [['a', 'b'], false, 'a, b'],
    [['a', 'b'], true, 'a\nb'],
    [12.5, false, '12.5'],
    [true, false, 'true'],
    [undefined, false, ''],
  ])('%j shown as %j', (value, multiline, text) => {
    expect(valueText(value, multiline)).toBe(text);
  });

  it('issues are filed by trimmed name: a duplicate name shows on both, a number typed with a comma is named', () => {
    const list = [v('dup'), v(' dup '), v('variable2', 'number', typedValue('number', '12,5'))];
    const issues = issuesByName(list);
    expect(issues.get(issueName(list[0]))).toEqual(issues.get(issueName(list[1])));
    expect(issues.get('dup')?.join(' ')).toContain('more than once');
    expect(issues.get('variable2')).toEqual(['Variable "variable2" does not hold a valid number value.']);
    expect(issueName(v('  '))).toBe('(unnamed)');
  });

  it('an empty list is stored as no list', () => {
    expect(storedVariables([])).toBeUndefined();
    expect(storedVariables([v('a')])).toEqual([v('a')]);
  });
});
