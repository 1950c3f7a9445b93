import { describe, expect, it } from 'vitest';
import { ENV_FIELDS, counterCountText, counterFamilies, counterNameCount, rollupPreview } from './privacy.logic';

describe('what the privacy page lists', () => {
  it('the four single counters, then the five keyed families with their sizes', () => {
    expect(counterFamilies().map((f) => [f.family, f.names])).toEqual([
      ['session.started', 1],
      ['run.started', 1],
      ['run.completed', 1],
      ['run.error', 1],
      ['node.created', 28],
      ['panel.opened', 11],
      ['assistant.invoked', 3],
      ['deploy.started', 3],
      ['error', 10],
    ]);
  });

  it('every family has its own label, and the families add up to the 59 counter names', () => {
    const families = counterFamilies();
    expect(families.every((f) => f.label !== f.family)).toBe(true);
    expect(families.reduce((sum, f) => sum + f.names, 0)).toBe(counterNameCount());
    expect(counterNameCount()).toBe(59);
  });

  it('names the six environment facts in order', () => {
    expect(ENV_FIELDS.map((f) => f.key)).toEqual(['locale', 'timezone', 'platform', 'osVersion', 'appVersion', 'runtimeMode']);
  });

  it.each([
    [1, '1 counter'],
    [28, '28 counters'],
  ])('%d reads %j', (n, text) => {
    expect(counterCountText(n)).toBe(text);
  });

  it.each([
    ['none', null, ''],
    ['a rollup', { installId: 'x', counts: { a: 1 } }, '{\n  "installId": "x",\n  "counts": {\n    "a": 1\n  }\n}'],
    ['one that cannot be written', { big: 1n }, ''],
  ])('the preview of %s', (_label, rollup, text) => {
    expect(rollupPreview(rollup)).toBe(text);
  });
});
