import { DestroyRef, Injectable, inject, signal } from '@angular/core';
import { DelayedExpressionCheck, expressionIssueText, type ExpressionIssue } from './logic';

/**
 * The delayed check of one form's expression fields, provided by the form so each form (panel, dialog) has
 * its own. A section calls `schedule` after storing the text; the form resets it when another node is shown.
 */
@Injectable()
export class ExpressionCheckService {
  private readonly issuesState = signal<Readonly<Record<string, ExpressionIssue>>>({});
  readonly issues = this.issuesState.asReadonly();
  private readonly check = new DelayedExpressionCheck((issues) => this.issuesState.set(issues));

  constructor() {
    inject(DestroyRef).onDestroy(() => this.check.cancelAll());
  }

  /** Check `text` under `key` once typing pauses. `mayBeEmpty` for fields where blank means "none". */
  schedule(key: string, text: string, mayBeEmpty = false): void {
    this.check.schedule(key, text, mayBeEmpty);
  }

  /** The line under a field, or null. */
  issueText(key: string): string | null {
    const issue = this.issuesState()[key];
    return issue ? expressionIssueText(issue) : null;
  }

  /** Another node, or a validated row removed or moved. */
  reset(): void {
    this.check.reset();
  }
}
