import { Injectable } from '@angular/core';

const ICON_FONT = 'tabler-icons';

/**
 * Colours and icon glyphs as the page's styles resolve them, read through hidden probe elements, so the canvas
 * draws with the same theme variables and icon font as the rest of the page.
 */
@Injectable()
export class CanvasStyleResolver {
  private colorProbe: HTMLElement | null = null;
  private iconProbe: HTMLElement | null = null;
  private readonly colorCache = new Map<string, string>();
  private readonly iconCache = new Map<string, { glyph: string; font: string }>();

  /** Puts the probes into the canvas's host element. */
  attach(host: HTMLElement): void {
    this.colorProbe = document.createElement('span');
    this.iconProbe = document.createElement('i');
    for (const probe of [this.colorProbe, this.iconProbe]) {
      probe.setAttribute('aria-hidden', 'true');
      probe.style.cssText = 'position:absolute;visibility:hidden;pointer-events:none;left:-9999px;top:-9999px';
      host.appendChild(probe);
    }
  }

  detach(): void {
    this.colorProbe?.remove();
    this.iconProbe?.remove();
  }

  /** Forgets what was resolved, so a theme change is read anew. */
  clear(): void {
    this.colorCache.clear();
    this.iconCache.clear();
  }

  /** A CSS colour expression as the computed colour; empty when the page cannot resolve it. */
  color(expression: string): string {
    const cached = this.colorCache.get(expression);
    if (cached !== undefined) return cached;
    let value = '';
    if (this.colorProbe) {
      this.colorProbe.style.color = '';
      this.colorProbe.style.color = expression;
      value = this.colorProbe.style.color ? getComputedStyle(this.colorProbe).color : '';
    }
    this.colorCache.set(expression, value);
    return value;
  }

  /** An icon class ("ti ti-robot") as its glyph and font family. */
  icon(iconClass: string): { glyph: string; font: string } {
    const cached = this.iconCache.get(iconClass);
    if (cached) return cached;
    let result = { glyph: '', font: ICON_FONT };
    if (this.iconProbe) {
      this.iconProbe.className = iconClass;
      const before = getComputedStyle(this.iconProbe, '::before');
      const content = before.content;
      const glyph = content && content !== 'none' && content !== 'normal' ? content.replace(/^["']|["']$/g, '') : '';
      result = { glyph, font: before.fontFamily || ICON_FONT };
    }
    this.iconCache.set(iconClass, result);
    return result;
  }
}
