import { describe, expect, it } from 'vitest';
import type { Rect } from '../viewport';
import { nonOverlappingRuns } from './batching';

const box = (x: number, y: number, w = 100, h = 50): Rect => ({ minX: x, minY: y, maxX: x + w, maxY: y + h });

describe('nonOverlappingRuns', () => {
  it.each([
    ['apart', [box(0, 0), box(200, 0), box(0, 200)], [3]],
    ['the second on the first', [box(0, 0), box(50, 20), box(400, 0)], [1, 2]],
    ['touching edges count as overlapping', [box(0, 0), box(100, 0)], [1, 1]],
    ['a later clash starts a new run, earlier ones are forgotten', [box(0, 0), box(500, 0), box(520, 10), box(0, 0)], [2, 2]],
    ['across cell borders', [box(300, 300), box(330, 330)], [1, 1]],
    ['a node wider than the cell walk ends its run', [box(0, 0), box(-50000, 1000, 100000, 50), box(0, 1010)], [2, 1]],
    ['none', [], []],
  ] as const)('%s', (_, rects, sizes) => {
    const runs = nonOverlappingRuns([...rects], (r) => r);
    expect(runs.map((r) => r.length)).toEqual(sizes);
    expect(runs.flat()).toEqual(rects);
  });
});
