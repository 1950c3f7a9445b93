import { ChangeDetectionStrategy, Component, ElementRef, afterNextRender, input, output, viewChild } from '@angular/core';
import { ModalBackdrop } from './modal-backdrop.component';

/**
 * The frame of a large modal view: a dimmed backdrop, a card with a title, an optional line under it, header
 * actions (elements marked `modalActions`) and a close button, and the body. Its owner decides when it shows and
 * what a close or a click beside the card does.
 */
@Component({
  selector: 'app-modal-frame',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [ModalBackdrop],
  template: `
    <app-modal-backdrop [layer]="layer()" (outsideClick)="outsideClick.emit()">
      <div
        #card
        class="zelkor-modal__card"
        role="dialog"
        aria-modal="true"
        tabindex="-1"
        [attr.aria-label]="ariaLabel() ?? title()"
        [style.width]="width()"
        [style.height]="height()"
        (click)="$event.stopPropagation()"
      >
        <header class="zelkor-modal__header">
          <div class="zelkor-modal__heading">
            <h2 class="zelkor-modal__title">{{ title() }}</h2>
            @if (subtitle()) {
              <p class="zelkor-modal__subtitle">{{ subtitle() }}</p>
            }
          </div>
          <div class="zelkor-modal__actions"><ng-content select="[modalActions]" /></div>
          <button
            type="button"
            class="zelkor-modal__close"
            [attr.title]="closeTitle()"
            [attr.aria-label]="closeLabel()"
            (click)="closeRequest.emit()"
          >
            <i class="ti ti-x" aria-hidden="true"></i>
          </button>
        </header>
        <div class="zelkor-modal__body"><ng-content /></div>
      </div>
    </app-modal-backdrop>
  `,
  styles: `
    .zelkor-modal__card {
      display: flex;
      flex-direction: column;
      max-height: calc(100vh - 48px);
      outline: none;
      overflow: hidden;
      border: 1px solid var(--p-content-border-color, var(--zelkor-overlay-border));
      border-radius: 8px;
      background: var(--p-content-background, var(--zelkor-overlay-bg));
      box-shadow: 0 24px 60px rgba(0, 0, 0, 0.4);
      color: var(--zelkor-text);
    }
    .zelkor-modal__header {
      display: flex;
      align-items: center;
      gap: 12px;
      padding: 14px 16px 14px 20px;
      border-bottom: 1px solid var(--p-content-border-color, var(--zelkor-overlay-border));
    }
    .zelkor-modal__heading {
      flex: 1;
      min-width: 0;
    }
    .zelkor-modal__title {
      margin: 0;
      font-size: 15px;
      font-weight: 700;
      letter-spacing: -0.01em;
    }
    .zelkor-modal__subtitle {
      margin: 3px 0 0;
      font-size: 12px;
      line-height: 1.45;
      color: var(--zelkor-text-muted);
    }
    .zelkor-modal__actions {
      display: flex;
      gap: 8px;
    }
    .zelkor-modal__close {
      width: 28px;
      height: 28px;
      border: 0;
      border-radius: 6px;
      display: grid;
      place-items: center;
      cursor: pointer;
      background: transparent;
      color: var(--zelkor-text-muted);
    }
    .zelkor-modal__close:hover {
      background: rgba(128, 128, 128, 0.08);
      color: var(--zelkor-text);
    }
    .zelkor-modal__body {
      flex: 1;
      min-height: 0;
      overflow: hidden;
      display: flex;
      flex-direction: column;
    }
  `,
})
export class ModalFrame {
  private readonly card = viewChild<ElementRef<HTMLElement>>('card');

  readonly title = input.required<string>();
  readonly subtitle = input('');
  readonly width = input('min(1240px, 100%)');
  readonly height = input('min(820px, calc(100vh - 48px))');
  readonly closeTitle = input('Close (Esc)');
  readonly closeLabel = input('Close');
  /** Stacking order of the backdrop (see `ModalBackdrop`). */
  readonly layer = input(75);
  /** The card's accessible name when it is not the title. */
  readonly ariaLabel = input<string | null>(null);
  /** The close button was pressed. */
  readonly closeRequest = output<void>();
  /** A click landed beside the card. */
  readonly outsideClick = output<void>();

  constructor() {
    // The frame is created when its view opens: the focus moves into it, so keys reach the view.
    afterNextRender(() => this.card()?.nativeElement.focus());
  }
}
