import { describe, expect, it } from 'vitest';
import {
  concurrencyEntry,
  concurrencyShown,
  continueOnErrorShown,
  responseKeyShown,
  textField,
  timeoutHoursEntry,
  timeoutHoursShown,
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
