import { ChangeDetectionStrategy, Component, input, output } from '@angular/core';

/** The dimmed, blurred layer under a modal card; the card inside stops its own clicks from reaching it. */
@Component({
  selector: 'app-modal-backdrop',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <div class="zelkor-modal__backdrop" role="presentation" [style.z-index]="layer()" (click)="outsideClick.emit()">
      <ng-content />
    </div>
  `,
  styles: `
    .zelkor-modal__backdrop {
      position: fixed;
      inset: 0;
      display: flex;
      align-items: center;
      justify-content: center;
      padding: 24px;
      background: rgba(3, 7, 18, 0.5);
      backdrop-filter: blur(3px);
      -webkit-backdrop-filter: blur(3px);
    }
  `,
})
export class ModalBackdrop {
  /** Stacking order: large views at 75, the confirm question above them at 85. */
  readonly layer = input(75);
  /** A click landed beside the card. */
  readonly outsideClick = output<void>();
}
