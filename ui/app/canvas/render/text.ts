/** Text on the canvas: widths measured once per font and text, cut to fit, and context state set only on change. */
import { MEASURE_CACHE_LIMIT } from './constants';

const measureCache = new Map<string, number>();

/** The width of the text in the font, remembered across frames. */
export function measure(ctx: CanvasRenderingContext2D, font: string, text: string): number {
  const key = font + '\n' + text;
  let width = measureCache.get(key);
  if (width === undefined) {
    if (measureCache.size > MEASURE_CACHE_LIMIT) measureCache.clear();
    ctx.font = font;
    width = ctx.measureText(text).width;
    measureCache.set(key, width);
  }
  return width;
}

/** The text cut (with "…") to fit `maxWidth` in the font. */
export function fitText(ctx: CanvasRenderingContext2D, font: string, text: string, maxWidth: number): string {
  if (maxWidth <= 0) return '';
  if (measure(ctx, font, text) <= maxWidth) return text;
  let lo = 0;
  let hi = text.length;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (measure(ctx, font, text.slice(0, mid) + '…') <= maxWidth) lo = mid;
    else hi = mid - 1;
  }
  return lo === 0 ? '' : text.slice(0, lo) + '…';
}

/** Sets context state only when it changes: a font or colour write costs a parse even when it is the same. */
export class Pen {
  private font = '';
  private fill: string | CanvasGradient | CanvasPattern = '';
  private align = '';
  constructor(readonly ctx: CanvasRenderingContext2D) {}
  setFont(font: string): void {
    if (font !== this.font) {
      this.ctx.font = font;
      this.font = font;
    }
  }
  setFill(style: string): void {
    if (style !== this.fill) {
      this.ctx.fillStyle = style;
      this.fill = style;
    }
  }
  setAlign(align: CanvasTextAlign): void {
    if (align !== this.align) {
      this.ctx.textAlign = align;
      this.align = align;
    }
  }
  /** After something else wrote the context directly. */
  forget(): void {
    this.font = '';
    this.fill = '';
    this.align = '';
  }
}
