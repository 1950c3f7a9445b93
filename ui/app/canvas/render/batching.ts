/**
 * Batching for the node drawing: nodes whose drawings cannot touch are drawn together, one path per style, which
 * costs a fraction of drawing node after node and gives the same picture.
 */
import type { Rect } from '../viewport';
import { RUN_CELL_SIZE, RUN_MAX_CELLS } from './constants';

/** Items by key in first-seen order; items whose key is null or undefined are left out. */
export function groupBy<T>(items: readonly T[], key: (item: T) => string | null | undefined): Map<string, T[]> {
  const map = new Map<string, T[]>();
  for (const item of items) {
    const k = key(item);
    if (k == null) continue;
    const list = map.get(k);
    if (list) list.push(item);
    else map.set(k, [item]);
  }
  return map;
}

/** A cell's key in the overlap walk; two cells that share one only cost extra overlap tests. */
const cellKey = (cx: number, cy: number) => cx * 100003 + cy;

/**
 * Splits nodes (in list order) into runs whose drawings do not touch one another. Within a run every layer can be
 * drawn for all nodes at once (one path per style) and the picture is the same as drawing node after node; runs
 * are drawn in order, so later nodes still cover earlier ones where they overlap.
 */
export function nonOverlappingRuns<T>(items: readonly T[], reach: (item: T) => Rect): T[][] {
  const runs: T[][] = [];
  let run: T[] = [];
  let cells = new Map<number, Rect[]>();
  const size = RUN_CELL_SIZE;
  for (const item of items) {
    const r = reach(item);
    const x0 = Math.floor(r.minX / size);
    const x1 = Math.floor(r.maxX / size);
    const y0 = Math.floor(r.minY / size);
    const y1 = Math.floor(r.maxY / size);
    let clash = false;
    for (let cx = x0; cx <= x1 && !clash; cx++) {
      for (let cy = y0; cy <= y1 && !clash; cy++) {
        for (const o of cells.get(cellKey(cx, cy)) ?? []) {
          if (o.minX <= r.maxX && o.maxX >= r.minX && o.minY <= r.maxY && o.maxY >= r.minY) {
            clash = true;
            break;
          }
        }
      }
    }
    if (clash) {
      runs.push(run);
      run = [];
      cells = new Map();
    }
    run.push(item);
    // A reach too wide for the cell walk (a huge node) gets a run of its own.
    if ((x1 - x0 + 1) * (y1 - y0 + 1) > RUN_MAX_CELLS) {
      runs.push(run);
      run = [];
      cells = new Map();
      continue;
    }
    for (let cx = x0; cx <= x1; cx++) {
      for (let cy = y0; cy <= y1; cy++) {
        const key = cellKey(cx, cy);
        const list = cells.get(key);
        if (list) list.push(r);
        else cells.set(key, [r]);
      }
    }
  }
  if (run.length) runs.push(run);
  return runs;
}
