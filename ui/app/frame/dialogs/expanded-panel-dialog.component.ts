import { ChangeDetectionStrategy, Component, ElementRef, afterRenderEffect, computed, inject, input, viewChild } from '@angular/core';
import { ConfirmDialogService } from '../confirm/confirm-dialog.service';
import { PanelExpandService } from './dialog-state.service';

/** The modal frame of an expanded side panel. */
@Component({
  selector: 'app-expanded-panel-dialog',
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: { '(document:keydown.escape)': 'onEscape($event)' },
  template: `
    @if (visible()) {
      <div class="zelkor-xpanel__backdrop" role="presentation" (click)="onBackdropClick()">
        <div
          #card
          class="zelkor-xpanel__card"
          role="dialog"
          aria-modal="true"
          tabindex="-1"
          [attr.aria-label]="title()"
          [style.width]="width()"
          [style.height]="height()"
          (click)="$event.stopPropagation()"
        >
          <header class="zelkor-xpanel__header">
            <div class="zelkor-xpanel__heading">
              <h2 class="zelkor-xpanel__title">{{ title() }}</h2>
              @if (subtitle()) {
                <p class="zelkor-xpanel__subtitle">{{ subtitle() }}</p>
              }
            </div>
            <div class="zelkor-xpanel__actions"><ng-content select="[xpanelActions]" /></div>
            <button type="button" class="zelkor-xpanel__close" title="Collapse to side panel (Esc)" aria-label="Close" (click)="close()">
              <i class="ti ti-x" aria-hidden="true"></i>
            </button>
          </header>
          <div class="zelkor-xpanel__body"><ng-content /></div>
        </div>
      </div>
    }
  `,
  styles: `
    .zelkor-xpanel__backdrop {
      position: fixed;
      inset: 0;
      z-index: 75;
      display: flex;
      align-items: center;
      justify-content: center;
      padding: 24px;
      background: rgba(3, 7, 18, 0.5);
      backdrop-filter: blur(3px);
      -webkit-backdrop-filter: blur(3px);
    }
    .zelkor-xpanel__card {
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
    .zelkor-xpanel__header {
      display: flex;
      align-items: center;
      gap: 12px;
      padding: 14px 16px 14px 20px;
      border-bottom: 1px solid var(--p-content-border-color, var(--zelkor-overlay-border));
    }
    .zelkor-xpanel__heading {
      flex: 1;
      min-width: 0;
    }
    .zelkor-xpanel__title {
      margin: 0;
      font-size: 15px;
      font-weight: 700;
      letter-spacing: -0.01em;
    }
    .zelkor-xpanel__subtitle {
      margin: 3px 0 0;
      font-size: 12px;
      line-height: 1.45;
      color: var(--zelkor-text-muted);
    }
    .zelkor-xpanel__actions {
      display: flex;
      gap: 8px;
    }
    .zelkor-xpanel__close {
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
    .zelkor-xpanel__close:hover {
      background: rgba(128, 128, 128, 0.08);
      color: var(--zelkor-text);
    }
    .zelkor-xpanel__body {
      flex: 1;
      min-height: 0;
      overflow: hidden;
      display: flex;
      flex-direction: column;
    }
  `,
})
export class ExpandedPanelDialog {
  private readonly expand = inject(PanelExpandService);
  private readonly confirm = inject(ConfirmDialogService);
  private readonly card = viewChild<ElementRef<HTMLElement>>('card');

  readonly panelId = input.required<string>();
  readonly title = input.required<string>();
  readonly subtitle = input('');
  readonly width = input('min(1240px, 100%)');
  readonly height = input('min(820px, calc(100vh - 48px))');
  readonly blockClose = input(false);

  readonly visible = computed(() => this.expand.expanded() === this.panelId());

  constructor() {
    afterRenderEffect(() => {
      if (this.visible()) this.card()?.nativeElement.focus();
    });
  }

  /** Escape closes the view unless closing is blocked or a confirm question is open (Escape answers it). */
  onEscape(event: Event): void {
    if (!this.visible() || event.defaultPrevented) return;
    if (this.blockClose() || this.confirm.active()) return;
    this.expand.close();
  }

  onBackdropClick(): void {
    if (this.blockClose() || this.confirm.active()) return;
    this.expand.close();
  }

  close(): void {
    this.expand.close();
  }
}
