/** Where the tab strip scrolls to show a tab. No Angular, no DOM. */

/** A span along the strip, in the row's content coordinates. */
export interface Span {
  readonly start: number;
  readonly size: number;
}

/**
 * The scroll offset that shows `item` whole within a view of `viewSize` now at `scroll`: unchanged when it is in
 * view, else the nearest edge; an item wider than the view shows its start. Offsets are whole pixels (a browser
 * drops the fraction), rounded so that the item's edge lands inside the view.
 */
export function revealScroll(scroll: number, viewSize: number, item: Span): number {
  const end = item.start + item.size;
  if (item.start < scroll || item.size > viewSize) return Math.max(0, Math.floor(item.start));
  if (end > scroll + viewSize) return Math.ceil(end - viewSize);
  return scroll;
}
