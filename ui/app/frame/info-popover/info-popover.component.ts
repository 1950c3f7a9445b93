import { ChangeDetectionStrategy, Component, DestroyRef, ElementRef, inject, input, signal, viewChild } from '@angular/core';

/** How long the popover stays after the pointer or focus leaves, so the pointer can move onto it. */
export const INFO_POPOVER_HIDE_MS = 120;

let nextId = 0;

/**
 * A small help icon beside a label. Hover or focus shows the projected paragraphs (with an optional heading)
 * at the icon; they stay while the pointer is over them and hide shortly after it leaves. An outside click
 * does not close it, and a click on the icon does not reach the row around it.
 */
@Component({
  selector: 'app-info-popover',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <button
      #trigger
      type="button"
      class="zelkor-info-popover__trigger"
      [attr.aria-label]="label() + ' - more information'"
      [attr.aria-describedby]="open() ? popoverId : null"
      (pointerenter)="show()"
      (pointerleave)="scheduleHide()"
      (focus)="show()"
      (blur)="scheduleHide()"
      (click)="$event.stopPropagation()"
    >
      <i [class]="'ti ' + icon()" aria-hidden="true"></i>
    </button>
    @if (open()) {
      <div
        class="zelkor-info-popover"
        role="tooltip"
        [id]="popoverId"
        [style.left.px]="position().left"
        [style.top.px]="position().top"
        (pointerenter)="cancelHide()"
        (pointerleave)="scheduleHide()"
      >
        @if (heading()) {
          <div class="zelkor-info-popover__heading">{{ heading() }}</div>
        }
        <div class="zelkor-info-popover__body"><ng-content /></div>
      </div>
    }
  `,
  styles: `
    :host {
      display: inline-flex;
      vertical-align: middle;
    }
    .zelkor-info-popover__trigger {
      display: inline-grid;
      place-items: center;
      width: 18px;
      height: 18px;
      padding: 0;
      border: 0;
      border-radius: 50%;
      background: transparent;
      color: var(--zelkor-text-muted);
      cursor: help;
      font-size: 14px;
    }
    .zelkor-info-popover__trigger:hover,
    .zelkor-info-popover__trigger:focus-visible {
      color: var(--zelkor-text);
    }
    /* The look comes from the global popover styles; this places it and fades it in. */
    .zelkor-info-popover {
      position: fixed;
      z-index: 10000;
      color: var(--zelkor-text);
      text-align: left;
      animation: zelkor-info-popover-in 0.12s ease-out;
    }
    @keyframes zelkor-info-popover-in {
      from {
        opacity: 0;
        transform: translateY(-2px);
      }
    }
    @media (prefers-reduced-motion: reduce) {
      .zelkor-info-popover {
        animation: none;
      }
    }
    .zelkor-info-popover__heading {
      margin-bottom: 0.35rem;
    }
  `,
})
export class InfoPopover {
  readonly label = input.required<string>();
  readonly heading = input('');
  readonly icon = input('ti-info-circle');

  readonly popoverId = `zelkor-info-popover-${++nextId}`;
  readonly open = signal(false);
  readonly position = signal({ left: 0, top: 0 });
  private readonly trigger = viewChild.required<ElementRef<HTMLElement>>('trigger');
  private hideTimer: ReturnType<typeof setTimeout> | null = null;

  constructor() {
    inject(DestroyRef).onDestroy(() => this.cancelHide());
  }

  show(): void {
    this.cancelHide();
    const rect = this.trigger().nativeElement.getBoundingClientRect();
    const width = typeof window === 'undefined' ? Infinity : window.innerWidth;
    // Below the icon, kept inside the window on the right (16rem is about 256 px).
    this.position.set({ left: Math.max(8, Math.min(rect.left, width - 264)), top: rect.bottom + 6 });
    this.open.set(true);
  }

  scheduleHide(): void {
    this.cancelHide();
    this.hideTimer = setTimeout(() => {
      this.hideTimer = null;
      this.open.set(false);
    }, INFO_POPOVER_HIDE_MS);
  }

  cancelHide(): void {
    if (this.hideTimer !== null) clearTimeout(this.hideTimer);
    this.hideTimer = null;
  }
}
