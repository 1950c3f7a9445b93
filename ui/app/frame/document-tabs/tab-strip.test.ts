import { describe, expect, it } from 'vitest';
import { revealScroll } from './tab-strip.logic';

describe('revealScroll', () => {
  it.each([
    ['a tab in view keeps the offset', 100, { start: 150, size: 80 }, 100],
    ['a tab touching both edges keeps the offset', 100, { start: 100, size: 300 }, 100],
    ['a tab past the right edge scrolls until its end shows', 0, { start: 380, size: 80 }, 160],
    ['a tab before the left edge scrolls to its start', 200, { start: 40, size: 80 }, 40],
    ['a tab cut at the left edge scrolls to its start', 200, { start: 180, size: 80 }, 180],
    ['a tab wider than the view shows its start', 0, { start: 500, size: 400 }, 500],
    ['a fractional end rounds up, so the whole tab shows', 0, { start: 380.2, size: 80.5 }, 161],
    ['a fractional start rounds down', 200, { start: 40.7, size: 80 }, 40],
  ])('%s', (_label, scroll, item, expected) => {
    expect(revealScroll(scroll, 300, item)).toBe(expected);
  });
});
