import { ChangeDetectionStrategy, Component, inject, makeEnvironmentProviders, type EnvironmentProviders } from '@angular/core';
import { CommandPaletteService, provideDialog } from '../frame';
import { AiReviewBar } from './ai-review-bar.component';
import { AssistantDialog } from './assistant-dialog.component';
import { AssistantDialogService } from './assistant-dialog.service';
import { CommandPalette } from './command-palette.component';
import { ProposalReviewDialog } from './proposal-review/proposal-review-dialog.component';
import { ProposalReviewDialogService } from './proposal-review-dialog.service';

/** The large assistant dialog, loaded and made only when it first opens, so the chat costs nothing at start. */
@Component({
  selector: 'app-assistant-dialog-outlet',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [AssistantDialog],
  template: `
    @if (dialog.visible()) {
      @defer (on immediate) {
        <app-assistant-dialog />
      }
    }
  `,
})
export class AssistantDialogOutlet {
  readonly dialog = inject(AssistantDialogService);
}

/** The command palette, made each time it opens. */
@Component({
  selector: 'app-command-palette-outlet',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [CommandPalette],
  template: `
    @if (palette.visible()) {
      @defer (on immediate) {
        <app-command-palette />
      }
    }
  `,
})
export class CommandPaletteOutlet {
  readonly palette = inject(CommandPaletteService);
}

/** The review of a workflow's change proposals, loaded the first time it opens. */
@Component({
  selector: 'app-proposal-review-dialog-outlet',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [ProposalReviewDialog],
  template: `
    @if (review.visible()) {
      @defer (on immediate) {
        <app-proposal-review-dialog />
      }
    }
  `,
})
export class ProposalReviewDialogOutlet {
  readonly review = inject(ProposalReviewDialogService);
}

/** The review bar of the assistant's canvas edits, the large assistant dialog, the command palette and the proposal review. */
export function provideAssistantDialogs(): EnvironmentProviders {
  return makeEnvironmentProviders([
    provideDialog(AiReviewBar),
    provideDialog(AssistantDialogOutlet),
    provideDialog(CommandPaletteOutlet),
    provideDialog(ProposalReviewDialogOutlet),
  ]);
}
