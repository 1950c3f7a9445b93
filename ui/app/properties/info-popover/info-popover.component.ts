import { ChangeDetectionStrategy, Component, OnDestroy, input, signal } from '@angular/core';

/** How long the popover stays after the pointer or focus leaves, so the pointer can cross over to it. */
export const INFO_POPOVER_HIDE_MS = 120;

/**
 * A small help button beside a row label: hovering or focusing it shows the heading and the projected
 * paragraphs; the popover stays while the pointer is over it. A click on the button does not reach the row.
 */
@Component({
  selector: 'app-info-popover',
  changeDetection: ChangeDetectionStrategy.OnPush,
  styles: `
    :host {
      position: relative;
      display: inline-flex;
      vertical-align: middle;
    }
    .zelkor-info__button {
      display: inline-flex;
      padding: 0 0.15rem;
      border: 0;
      background: none;
      color: var(--zelkor-text-muted);
      cursor: help;
    }
    .zelkor-info__popover {
      position: absolute;
      top: calc(100% + 4px);
      left: 0;
      z-index: 50;
      width: 18rem;
      padding: 0.6rem 0.75rem;
      border: 1px solid var(--p-content-border-color, rgba(128, 128, 128, 0.35));
      border-radius: 0.5rem;
      background: var(--p-content-background, var(--zelkor-overlay-bg));
      box-shadow: 0 8px 24px rgba(0, 0, 0, 0.3);
      color: var(--zelkor-text);
      font-size: 0.78rem;
      line-height: 1.45;
    }
    .zelkor-info__heading {
      margin: 0 0 0.35rem;
      font-size: 0.82rem;
      font-weight: 700;
    }
  `,
  template: `
    <button
      type="button"
      class="zelkor-info__button"
      [attr.aria-label]="label() + ' - more information'"
      [attr.aria-expanded]="open()"
      (click)="$event.stopPropagation()"
      (mouseenter)="show()"
      (mouseleave)="hideSoon()"
      (focus)="show()"
      (blur)="hideSoon()"
    >
      <i class="ti {{ icon() }}" aria-hidden="true"></i>
    </button>
    @if (open()) {
      <div class="zelkor-info__popover" role="tooltip" (mouseenter)="show()" (mouseleave)="hideSoon()">
        @if (heading()) {
          <p class="zelkor-info__heading">{{ heading() }}</p>
        }
        <ng-content />
      </div>
    }
  `,
})
export class InfoPopover implements OnDestroy {
  readonly label = input.required<string>();
  readonly heading = input('');
  readonly icon = input('ti-info-circle');

  readonly open = signal(false);
  private hideTimer: ReturnType<typeof setTimeout> | null = null;

  show(): void {
    this.cancelHide();
    this.open.set(true);
  }

  hideSoon(): void {
    this.cancelHide();
    this.hideTimer = setTimeout(() => {
      this.hideTimer = null;
      this.open.set(false);
    }, INFO_POPOVER_HIDE_MS);
  }

  ngOnDestroy(): void {
    this.cancelHide();
  }

  private cancelHide(): void {
    if (this.hideTimer !== null) clearTimeout(this.hideTimer);
    this.hideTimer = null;
  }
}
