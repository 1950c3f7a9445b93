import { describe, expect, it } from 'vitest';
import { addWire, wireClipRect } from './render/wires';
import {
  clipSegment,
  cubicLength,
  cubicParamAtLength,
  cubicPoint,
  cubicSpansInRect,
  dashAlignedParam,
  subCubic,
  wireCubic,
  type Cubic,
  type Rect,
} from './viewport';

const VIEW: Rect = { minX: 0, minY: 0, maxX: 800, maxY: 600 };
const inside = (r: Rect, p: { x: number; y: number }, eps = 1e-6) =>
  p.x >= r.minX - eps && p.x <= r.maxX + eps && p.y >= r.minY - eps && p.y <= r.maxY + eps;

describe('clipSegment', () => {
  it.each([
    ['inside', [100, 100, 700, 500], [0, 1]],
    ['outside, to the left', [-500, 100, -10, 500], null],
    ['outside, beside the view along its diagonal', [900, -100, 1200, 300], null],
    ['crossing with both ends off screen', [-400, 300, 1200, 300], [0.25, 0.75]],
    ['entering from the top', [400, -600, 400, 600], [0.5, 1]],
    ['along an edge', [0, -100, 0, 700], [0.125, 0.875]],
    ['a point inside', [10, 10, 10, 10], [0, 1]],
    ['a point outside', [-10, 10, -10, 10], null],
  ] as const)('%s', (_, [x1, y1, x2, y2], expected) => {
    const span = clipSegment(x1, y1, x2, y2, VIEW);
    if (expected === null) expect(span).toBeNull();
    else {
      expect(span![0]).toBeCloseTo(expected[0]);
      expect(span![1]).toBeCloseTo(expected[1]);
    }
  });
});

describe('cubicSpansInRect', () => {
  const cases: [string, Cubic, 'whole' | 'none' | 'part'][] = [
    ['a short wire inside', wireCubic(100, 100, 400, 300), 'whole'],
    ['a wire far below the view', wireCubic(100, 2000, 700, 2400), 'none'],
    ['a long wire crossing with both ends off screen', wireCubic(-20000, 300, 20000, 310), 'part'],
    ['a wire entering from the left', wireCubic(-9000, 100, 300, 400), 'part'],
    ['a wire running back under the view', wireCubic(5000, -300, -4000, 900), 'part'],
  ];

  it.each(cases)('%s: every point of the curve inside the view lies in a span', (_, c, kind) => {
    const spans = cubicSpansInRect(c, VIEW, 48);
    const samples = 4000;
    for (let i = 0; i <= samples; i++) {
      const t = i / samples;
      if (inside(VIEW, cubicPoint(c, t))) expect(spans.some(([a, b]) => t >= a - 1e-9 && t <= b + 1e-9)).toBe(true);
    }
    if (kind === 'whole') expect(spans).toEqual([[0, 1]]);
    if (kind === 'none') expect(spans).toEqual([]);
    if (kind === 'part') {
      const covered = spans.reduce((sum, [a, b]) => sum + (b - a), 0);
      expect(covered).toBeGreaterThan(0);
      expect(covered).toBeLessThan(0.5);
    }
  });

  it('a piece of the curve is the same curve between its ends', () => {
    const c = wireCubic(-3000, 200, 4000, 900);
    const piece = subCubic(c, 0.3, 0.55);
    for (const u of [0, 0.25, 0.5, 1]) {
      const a = cubicPoint(piece, u);
      const b = cubicPoint(c, 0.3 + 0.25 * u);
      expect(a.x).toBeCloseTo(b.x, 6);
      expect(a.y).toBeCloseTo(b.y, 6);
    }
  });
});

describe('dash phase of a cut wire', () => {
  it('measures a straight run exactly and finds the parameter of a length', () => {
    const line: Cubic = { x0: 0, y0: 0, x1: 100, y1: 0, x2: 200, y2: 0, x3: 300, y3: 0 };
    expect(cubicLength(line)).toBeCloseTo(300, 6);
    expect(cubicParamAtLength(line, 150)).toBeCloseTo(0.5, 6);
  });

  it.each([
    [wireCubic(-20000, 300, 20000, 310), 0.47, 11 / 0.55],
    [wireCubic(5000, -300, -4000, 900), 0.6, 21],
    [wireCubic(0, 0, 400, 200), 0, 11],
  ])('moves the cut start back to a whole dash period (%#)', (c, t, period) => {
    const start = dashAlignedParam(c, t, period);
    expect(start).toBeLessThanOrEqual(t + 1e-12);
    const before = cubicLength(c, start);
    const periods = before / period;
    expect(Math.abs(periods - Math.round(periods))).toBeLessThan(1e-3);
    expect(cubicLength(c, t) - before).toBeLessThanOrEqual(period + 1e-6);
  });
});

/** Collects what a wire adds to its path. */
class PathLog {
  moves: [number, number][] = [];
  curves: number[][] = [];
  lines: [number, number][] = [];
  moveTo(x: number, y: number) {
    this.moves.push([x, y]);
  }
  lineTo(x: number, y: number) {
    this.lines.push([x, y]);
  }
  bezierCurveTo(...a: number[]) {
    this.curves.push(a);
  }
}

describe('addWire cut to the view', () => {
  const clip = wireClipRect(VIEW, 1);

  it.each([
    ['inside, as a curve', { x1: 100, y1: 100, x2: 500, y2: 300 }, true, 1],
    ['inside, as a line', { x1: 100, y1: 100, x2: 500, y2: 300 }, false, 1],
    ['outside, as a curve', { x1: 100, y1: 5000, x2: 500, y2: 5300 }, true, 0],
    ['outside, as a line', { x1: 100, y1: 5000, x2: 500, y2: 5300 }, false, 0],
    ['crossing with both ends off screen, as a curve', { x1: -30000, y1: 300, x2: 30000, y2: 320 }, true, 1],
    ['crossing with both ends off screen, as a line', { x1: -30000, y1: 300, x2: 30000, y2: 320 }, false, 1],
  ] as const)('%s', (_, ends, curve, pieces) => {
    const path = new PathLog();
    addWire(path as unknown as Path2D, ends, curve, clip);
    expect(path.moves).toHaveLength(pieces);
    for (const [x, y] of path.moves) {
      // A cut piece starts at most a little beyond the clip rectangle, never at a far-off end.
      if (pieces && (ends.x1 < -1000 || ends.x2 > 1000)) expect(Math.abs(x)).toBeLessThan(5000);
      expect(Number.isFinite(y)).toBe(true);
    }
  });

  it('draws a wire inside the view exactly as without a cut', () => {
    const cut = new PathLog();
    const whole = new PathLog();
    const ends = { x1: 100, y1: 100, x2: 500, y2: 300 };
    addWire(cut as unknown as Path2D, ends, true, clip, 11);
    addWire(whole as unknown as Path2D, ends, true, null);
    expect(cut).toEqual(whole);
  });

  it('a dashed straight wire starts a whole number of periods from its source', () => {
    const path = new PathLog();
    addWire(path as unknown as Path2D, { x1: -10003, y1: 300, x2: 10000, y2: 300 }, false, clip, 11);
    const [x] = path.moves[0]!;
    expect(x).toBeLessThanOrEqual(clip.minX);
    const periods = (x + 10003) / 11;
    expect(periods).toBeCloseTo(Math.round(periods), 6);
  });
});
