import { ChangeDetectionStrategy, Component, input } from '@angular/core';

/** A clickable row of the side panels' lists; the list attaches its own click handling to the host. */
@Component({
  selector: 'app-panel-card',
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: {
    role: 'button',
    tabindex: '0',
    class: 'zelkor-card',
    '[class.zelkor-card--active]': 'active()',
    '[class.zelkor-card--compact]': 'compact()',
  },
  template: `
    <ng-content select="[card-icon]" />
    <div class="zelkor-card__meta"><ng-content select="[card-meta]" /></div>
    <div class="zelkor-card__actions"><ng-content select="[card-actions]" /></div>
  `,
  styles: `
    :host {
      display: flex;
      align-items: flex-start;
      gap: 0.5rem;
      width: 100%;
      padding: 0.45rem 0.55rem;
      border-radius: 0.55rem;
      border: 0;
      text-align: left;
      cursor: pointer;
      background: rgba(128, 128, 128, 0.04);
      transition:
        background-color 0.15s,
        color 0.15s;
    }
    :host(:hover) {
      background: rgba(128, 128, 128, 0.08);
    }
    :host(.zelkor-card--active) {
      background: rgba(133, 120, 246, 0.12);
    }
    :host(.zelkor-card--active:hover) {
      background: rgba(133, 120, 246, 0.16);
    }
    @supports (color: color-mix(in srgb, red, blue)) {
      :host {
        background: color-mix(in srgb, var(--zelkor-text) 4%, transparent);
      }
      :host(:hover) {
        background: color-mix(in srgb, var(--zelkor-text) 8%, transparent);
      }
      :host(.zelkor-card--active) {
        background: color-mix(in srgb, var(--p-primary-color, #8578f6) 12%, transparent);
      }
      :host(.zelkor-card--active:hover) {
        background: color-mix(in srgb, var(--p-primary-color, #8578f6) 16%, transparent);
      }
    }
    :host(.zelkor-card--compact) {
      padding: 0.35rem 0.45rem;
      gap: 0.4rem;
    }
    :host ::ng-deep [card-icon] {
      margin-top: 0.1rem;
      font-size: 0.95rem;
      color: var(--zelkor-card-icon-color, var(--zelkor-text-muted));
    }
    :host(:hover) ::ng-deep [card-icon] {
      color: var(--zelkor-card-icon-hover-color, var(--zelkor-text));
    }
    .zelkor-card__meta {
      flex: 1;
      min-width: 0;
      display: flex;
      flex-direction: column;
      gap: 0.1rem;
    }
    .zelkor-card__actions {
      display: flex;
      gap: 0.2rem;
      max-width: 0;
      opacity: 0;
      overflow: hidden;
      transition:
        max-width 0.15s,
        opacity 0.15s;
    }
    :host(:hover) .zelkor-card__actions,
    :host(:focus-within) .zelkor-card__actions {
      max-width: 12rem;
      opacity: 1;
    }
  `,
})
export class PanelCard {
  readonly active = input(false);
  readonly compact = input(false);
}
