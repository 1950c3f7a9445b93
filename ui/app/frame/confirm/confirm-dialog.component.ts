import { ChangeDetectionStrategy, Component, ElementRef, computed, effect, inject, viewChild } from '@angular/core';
import { ModalBackdrop } from '../dialogs/modal-backdrop.component';
import { ConfirmDialogService, isConfirmBlocked } from './confirm-dialog.service';

/** The one modal question of the workspace. */
@Component({
  selector: 'app-confirm-dialog',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [ModalBackdrop],
  host: {
    '(document:keydown.escape)': 'onEscape($event)',
    '(document:keydown.enter)': 'onEnter($event)',
  },
  template: `
    @if (active(); as request) {
      <app-modal-backdrop [layer]="85" (outsideClick)="dialog.cancel()">
        <div
          #card
          class="zelkor-confirm__card"
          role="dialog"
          aria-modal="true"
          [attr.aria-label]="request.title"
          (click)="$event.stopPropagation()"
        >
          <h2 class="zelkor-confirm__title">{{ request.title }}</h2>
          <p class="zelkor-confirm__message">{{ request.message }}</p>
          @if (request.input; as input) {
            <input
              #field
              class="zelkor-confirm__input"
              type="text"
              [value]="inputValue()"
              [attr.placeholder]="input.placeholder ?? null"
              [attr.aria-label]="input.label ?? request.title"
              [attr.maxlength]="input.maxLength ?? null"
              [required]="input.required !== false"
              (input)="onInput($event)"
              (keydown)="onInputKeydown($event)"
            />
          }
          <div class="zelkor-confirm__footer">
            <button type="button" class="zelkor-confirm__btn zelkor-confirm__btn--text" (click)="dialog.cancel()">
              {{ request.cancelLabel }}
            </button>
            @if (request.alternateLabel) {
              <button type="button" class="zelkor-confirm__btn zelkor-confirm__btn--outlined" (click)="dialog.alternate()">
                {{ request.alternateLabel }}
              </button>
            }
            <button
              type="button"
              class="zelkor-confirm__btn zelkor-confirm__btn--filled"
              [class.zelkor-confirm__btn--danger]="request.tone === 'danger'"
              [disabled]="confirmDisabled()"
              (click)="dialog.accept()"
            >
              {{ request.confirmLabel }}
            </button>
          </div>
        </div>
      </app-modal-backdrop>
    }
  `,
  styles: `
    .zelkor-confirm__card {
      width: min(420px, 100%);
      padding: 20px;
      border-radius: 8px;
      border: 1px solid var(--p-content-border-color, var(--zelkor-overlay-border));
      background: var(--p-content-background, var(--zelkor-overlay-bg));
      box-shadow: 0 24px 60px rgba(0, 0, 0, 0.4);
      color: var(--zelkor-text);
    }
    .zelkor-confirm__title {
      margin: 0;
      font-size: 15px;
      font-weight: 700;
      letter-spacing: -0.01em;
    }
    .zelkor-confirm__message {
      margin: 6px 0 0;
      font-size: 12px;
      line-height: 1.55;
      color: var(--zelkor-text-muted);
      white-space: pre-line;
    }
    .zelkor-confirm__input {
      display: block;
      width: 100%;
      margin-top: 16px;
      padding: 8px 10px;
      border-radius: 6px;
      font: inherit;
      font-size: 13px;
      line-height: 1.4;
      outline: none;
      background: var(--zelkor-field-bg);
      color: var(--zelkor-field-text);
      border: 1px solid var(--zelkor-field-border);
      transition:
        background-color 0.15s,
        border-color 0.15s;
      user-select: text;
      -webkit-user-select: text;
    }
    .zelkor-confirm__input::placeholder {
      color: var(--zelkor-field-placeholder);
    }
    .zelkor-confirm__input:hover {
      background: var(--zelkor-field-bg-hover);
      border-color: var(--zelkor-field-border-hover);
    }
    .zelkor-confirm__input:focus {
      background: var(--zelkor-field-bg-focus);
      border-color: var(--p-primary-color, #8578f6);
    }
    .zelkor-confirm__input:disabled {
      background: var(--zelkor-field-bg-disabled);
      color: var(--zelkor-field-text-disabled);
    }
    .zelkor-confirm__footer {
      display: flex;
      justify-content: flex-end;
      gap: 8px;
      margin-top: 20px;
    }
    .zelkor-confirm__btn {
      min-width: 84px;
      padding: 6px 12px;
      border-radius: 6px;
      font: inherit;
      font-size: 12.5px;
      font-weight: 600;
      cursor: pointer;
      border: 1px solid transparent;
      background: transparent;
      color: var(--zelkor-text-muted);
    }
    .zelkor-confirm__btn--text:hover {
      background: var(--zelkor-hover-bg);
      color: var(--zelkor-text);
    }
    .zelkor-confirm__btn--outlined {
      border-color: var(--p-primary-color, #8578f6);
      color: var(--p-primary-color, #8578f6);
    }
    .zelkor-confirm__btn--filled {
      background: var(--p-primary-color, #8578f6);
      color: #fff;
    }
    .zelkor-confirm__btn--danger {
      background: var(--zelkor-accent-red);
    }
    .zelkor-confirm__btn:disabled {
      opacity: 0.5;
      cursor: default;
    }
  `,
})
export class ConfirmDialog {
  protected readonly dialog = inject(ConfirmDialogService);
  private readonly card = viewChild<ElementRef<HTMLElement>>('card');

  readonly active = this.dialog.active;
  readonly inputValue = computed(() => this.active()?.inputValue ?? '');
  readonly confirmDisabled = computed(() => isConfirmBlocked(this.active()));
  /** Identity of the shown question, so typing does not move the focus again. */
  private readonly shownSettle = computed(() => this.active()?.settle ?? null);

  constructor() {
    effect(() => {
      if (!this.shownSettle()) return;
      // Two frames: the card is rendered and laid out before the focus moves into it.
      requestAnimationFrame(() => requestAnimationFrame(() => this.focusInitial()));
    });
  }

  onInput(event: Event): void {
    this.dialog.setInputValue((event.target as HTMLInputElement).value);
  }

  onInputKeydown(event: KeyboardEvent): void {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    if (!this.confirmDisabled()) this.dialog.accept();
  }

  /** Escape answers the question; the event is marked handled so an expanded panel behind stays open. */
  onEscape(event?: Event): void {
    if (!this.active()) return;
    event?.preventDefault();
    this.dialog.cancel();
  }

  onEnter(event: Event): void {
    if (!this.active()) return;
    const target = event.target as Element | null;
    const card = this.card()?.nativeElement;
    if (target && card?.contains(target) && (target.closest('button') || target.closest('input'))) return;
    event.preventDefault();
    if (!this.confirmDisabled()) this.dialog.accept();
  }

  focusInput(): boolean {
    const field = this.card()?.nativeElement.querySelector<HTMLInputElement>('input');
    field?.focus();
    return !!field;
  }

  focusAcceptButton(): void {
    const buttons = this.card()?.nativeElement.querySelectorAll<HTMLButtonElement>('.zelkor-confirm__footer button');
    buttons?.[buttons.length - 1]?.focus();
  }

  private focusInitial(): void {
    if (!this.active()) return;
    if (this.active()?.input) this.focusInput();
    else this.focusAcceptButton();
  }
}
