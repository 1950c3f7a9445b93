import { DatePipe } from '@angular/common';
import { ChangeDetectionStrategy, Component, effect, inject, untracked } from '@angular/core';
import { PanelExpandService, PanelLayoutService } from '../../frame';
import { EvalSuiteEditor } from '../eval-editor';
import { EvalModelRow } from '../parts/eval-model-row.component';
import { EvalResultHead } from '../parts/eval-result-head.component';
import { MATCHER_OPTIONS, evalPassCounts, type EvalResultStatus } from '../evals.logic';

/** The Evals tab: suites of the active workflow, one suite's cases and runs, and one run's scored results. */
@Component({
  selector: 'app-evals-panel',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [DatePipe, EvalModelRow, EvalResultHead],
  templateUrl: './evals-panel.component.html',
  styleUrls: ['../evals.css'],
  styles: `
    :host {
      display: block;
      height: 100%;
      overflow-y: auto;
    }
  `,
})
export class EvalsPanel extends EvalSuiteEditor {
  private readonly expandService = inject(PanelExpandService);
  private readonly layout = inject(PanelLayoutService);
  readonly matchers = MATCHER_OPTIONS;
  readonly passCounts = evalPassCounts;

  constructor() {
    super();
    // Follows the active document while the tab is shown.
    effect(() => {
      const shown = this.layout.activeLeft() === 'evals' || this.layout.activeRight() === 'evals';
      const workflowId = this.workflow.activeDoc()?.workflowId ?? null;
      if (!shown) return;
      untracked(() => {
        void this.evals.refresh(workflowId);
        const selected = this.selectedSuite();
        if (selected && selected.workflowId !== workflowId) this.closeSuite();
      });
    });
  }

  expand(): void {
    this.expandService.open('evals');
  }

  closeRun(): void {
    this.selectedRun.set(null);
  }

  resultIcon(status: EvalResultStatus | string): string {
    switch (status) {
      case 'passed':
        return 'ti ti-circle-check';
      case 'failed':
        return 'ti ti-circle-x';
      default:
        return 'ti ti-alert-triangle';
    }
  }

  value(event: Event): string {
    return (event.target as HTMLInputElement).value;
  }
}
