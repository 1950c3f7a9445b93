import { ChangeDetectionStrategy, Component, computed, inject, input } from '@angular/core';
import { ConfirmDialogService } from '../confirm/confirm-dialog.service';
import { PanelExpandService } from './dialog-state.service';
import { ModalFrame } from './modal-frame.component';

/** The modal frame of an expanded side panel. */
@Component({
  selector: 'app-expanded-panel-dialog',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [ModalFrame],
  host: { '(document:keydown.escape)': 'onEscape($event)' },
  template: `
    @if (visible()) {
      <app-modal-frame
        [title]="title()"
        [subtitle]="subtitle()"
        [width]="width()"
        [height]="height()"
        closeTitle="Collapse to side panel (Esc)"
        (closeRequest)="close()"
        (outsideClick)="onBackdropClick()"
      >
        <ng-container ngProjectAs="[modalActions]"><ng-content select="[xpanelActions]" /></ng-container>
        <ng-content />
      </app-modal-frame>
    }
  `,
})
export class ExpandedPanelDialog {
  private readonly expand = inject(PanelExpandService);
  private readonly confirm = inject(ConfirmDialogService);

  readonly panelId = input.required<string>();
  readonly title = input.required<string>();
  readonly subtitle = input('');
  readonly width = input('min(1240px, 100%)');
  readonly height = input('min(820px, calc(100vh - 48px))');
  readonly blockClose = input(false);

  readonly visible = computed(() => this.expand.expanded() === this.panelId());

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
