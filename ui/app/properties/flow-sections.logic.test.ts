import { describe, expect, it } from 'vitest';
import {
  concurrencyEntry,
  concurrencyShown,
  continueOnErrorShown,
  responseKeyShown,
  textField,
  timeoutHoursEntry,
  timeoutHoursShown,
  openTargetOf,
  workflowChoice,
  workflowOptions,
} from './flow-sections.logic';

describe('flow step fields', () => {
  it.each([
    [null, 1],
    [undefined, 1],
    [0, 1],
    [3, 3],
    [2.6, 3],
    [12, 8],
    [Number.NaN, 1],
  ])('concurrency %j stores %d', (value, expected) => {
    expect(concurrencyEntry(value)).toBe(expected);
  });

  it.each([
    [null, 0],
    [-2, 0],
    [0, 0],
    [1.5, 1.5],
    [48, 48],
  ])('timeout hours %j stores %d', (value, expected) => {
    expect(timeoutHoursEntry(value)).toBe(expected);
  });

  it.each([
    [{}, { concurrency: 1, continueOnError: true, timeoutHours: 0, responseKey: 'userResponse', message: '' }],
    [
      { concurrency: 4, continueOnError: false, timeoutHours: 6, responseKey: 'answer', message: 'Sign it' },
      { concurrency: 4, continueOnError: false, timeoutHours: 6, responseKey: 'answer', message: 'Sign it' },
    ],
    [
      { continueOnError: 'no', responseKey: '' },
      { concurrency: 1, continueOnError: true, timeoutHours: 0, responseKey: '', message: '' },
    ],
  ])('data %j shows %j', (data, shown) => {
    expect({
      concurrency: concurrencyShown(data),
      continueOnError: continueOnErrorShown(data),
      timeoutHours: timeoutHoursShown(data),
      responseKey: responseKeyShown(data),
      message: textField(data, 'message'),
    }).toEqual(shown);
  });
});

describe('execute-workflow target', () => {
  const library = [
    { id: 'wf-a', name: 'Alpha' },
    { id: 'wf-b', name: 'Beta' },
  ];
  const snapshots = [
    { id: 'wf-b', name: 'Beta old' },
    { id: 'wf-s', name: 'Snap' },
  ];

  it.each([
    [{}, []],
    [{ workflowId: 'wf-a' }, []],
    [{ workflowId: 'wf-gone', workflowName: 'Gone' }, [{ value: 'wf-gone', label: 'Gone (unavailable)', embeddedOnly: true }]],
    [{ workflowId: 'wf-gone' }, [{ value: 'wf-gone', label: 'wf-gone (unavailable)', embeddedOnly: true }]],
  ])('options for %j end with %j', (current, extra) => {
    expect(workflowOptions(library, snapshots, current)).toEqual([
      { value: 'wf-a', label: 'Alpha', embeddedOnly: false },
      { value: 'wf-b', label: 'Beta', embeddedOnly: false },
      { value: 'wf-s', label: 'Snap (embedded snapshot)', embeddedOnly: true },
      ...extra,
    ]);
  });

  it.each([
    ['wf-b', { workflowId: 'wf-b', workflowName: 'Beta' }, 'library'],
    ['wf-s', { workflowId: 'wf-s', workflowName: 'Snap' }, 'snapshot'],
    ['wf-gone', { workflowId: undefined, workflowName: undefined }, 'unavailable'],
  ])('choosing %s stores %j and opens from the %s', (id, stored, target) => {
    expect(workflowChoice(id, library, snapshots)).toEqual(stored);
    expect(openTargetOf(id, library, snapshots)).toBe(target);
  });
});
