import { ChangeDetectionStrategy, Component, input } from '@angular/core';
import { formatEvalDuration } from '../eval-stats.logic';
import type { EvalResult } from '../evals.logic';

/** The line of one scored result: status, case, model, score, duration and cost. */
@Component({
  selector: 'app-eval-result-head',
  changeDetection: ChangeDetectionStrategy.OnPush,
  styleUrls: ['../evals.css'],
  styles: `
    :host {
      display: contents;
    }
  `,
  template: `
    <i [class]="icon() + ' zelkor-evals__status--' + result().status" aria-hidden="true"></i>
    <span class="zelkor-evals__grow">{{ name() }}</span>
    @if (result().model; as model) {
      <span class="zelkor-evals__badge">{{ model }}</span>
    }
    <span class="zelkor-evals__meta">
      @if (result().score; as score) {
        score {{ score.toFixed(2) }} ·
      } @else if (result().score === 0) {
        score 0.00 ·
      }
      {{ duration(result().durationMs) }}
      @if (result().costUsd !== undefined) {
        · \${{ result().costUsd!.toFixed(4) }}
      }
    </span>
  `,
})
export class EvalResultHead {
  readonly result = input.required<EvalResult>();
  readonly name = input.required<string>();
  readonly icon = input.required<string>();
  readonly duration = formatEvalDuration;
}
