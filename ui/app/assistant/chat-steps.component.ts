import { ChangeDetectionStrategy, Component, DestroyRef, computed, effect, inject, input, signal } from '@angular/core';
import { formatDuration, plural, stepDuration, stepsTotal, type ChatStep } from './chat.logic';

export { formatDuration };

const STATUS_WORD = { running: 'Running', failed: 'Failed', done: 'Done' } as const;

/** The tool steps of a turn: always open while live (running times tick), else behind a summary line. */
@Component({
  selector: 'app-chat-steps',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    @if (!live()) {
      <button type="button" class="zelkor-steps__summary" [attr.aria-expanded]="open()" (click)="open.set(!open())">
        <i class="ti" [class.ti-chevron-right]="!open()" [class.ti-chevron-down]="open()" aria-hidden="true"></i>
        <span>Performed {{ count() }}</span>
        @if (failed() > 0) {
          <span class="zelkor-steps__failed">{{ failed() }} failed</span>
        }
        @if (total()) {
          <span class="zelkor-steps__time">{{ total() }}</span>
        }
      </button>
    }
    @if (live() || open()) {
      <ol class="zelkor-steps__list">
        @for (step of steps(); track step.id) {
          <li class="zelkor-step zelkor-step--{{ step.status }}">
            <button
              type="button"
              class="zelkor-step__row"
              [disabled]="!hasDetail(step)"
              [attr.aria-expanded]="hasDetail(step) ? expanded().has(step.id) : null"
              (click)="toggle(step.id)"
            >
              @switch (step.status) {
                @case ('running') {
                  <i class="ti ti-loader-2 zelkor-step__spin" aria-hidden="true"></i>
                }
                @case ('failed') {
                  <i class="ti ti-x zelkor-step__icon--failed" aria-hidden="true"></i>
                }
                @default {
                  <i class="ti ti-check zelkor-step__icon--done" aria-hidden="true"></i>
                }
              }
              <span class="zelkor-step__label" [class.zelkor-step__label--shimmer]="step.status === 'running'">{{ step.label }}</span>
              <span class="zelkor-step__status">{{ statusWord(step) }}</span>
              <span class="zelkor-step__time">{{ durationOf(step) }}</span>
            </button>
            @if (expanded().has(step.id)) {
              <div class="zelkor-step__detail">
                @if (step.error) {
                  <p class="zelkor-step__error">{{ step.error }}</p>
                }
                @if (step.args) {
                  <span class="zelkor-step__heading">Input</span>
                  <pre>{{ step.args }}</pre>
                }
                @if (step.result) {
                  <span class="zelkor-step__heading">Result</span>
                  <pre>{{ step.result }}</pre>
                }
              </div>
            }
          </li>
        }
      </ol>
    }
  `,
  styles: `
    :host {
      display: block;
      font-size: 12px;
    }
    .zelkor-steps__summary {
      display: inline-flex;
      align-items: center;
      gap: 6px;
      border: 0;
      background: transparent;
      color: var(--zelkor-text-muted);
      cursor: pointer;
      padding: 2px 0;
      font: inherit;
    }
    .zelkor-steps__failed {
      background: var(--zelkor-accent-red-soft);
      color: var(--zelkor-accent-red);
      border-radius: 8px;
      padding: 0 6px;
      font-weight: 600;
    }
    .zelkor-steps__list {
      list-style: none;
      margin: 4px 0;
      padding: 0;
      display: flex;
      flex-direction: column;
      gap: 2px;
    }
    .zelkor-step__row {
      display: grid;
      grid-template-columns: 16px 1fr auto auto;
      gap: 8px;
      align-items: center;
      width: 100%;
      border: 0;
      border-radius: 6px;
      background: transparent;
      color: var(--zelkor-text);
      padding: 3px 6px;
      text-align: left;
      font: inherit;
      cursor: pointer;
    }
    .zelkor-step__row:disabled {
      cursor: default;
    }
    .zelkor-step__row:not(:disabled):hover {
      background: var(--zelkor-hover-bg);
    }
    .zelkor-step__label {
      overflow: hidden;
      text-overflow: ellipsis;
      white-space: nowrap;
    }
    .zelkor-step__label--shimmer {
      animation: zelkor-shimmer 1.4s ease-in-out infinite;
    }
    .zelkor-step__status,
    .zelkor-step__time {
      color: var(--zelkor-text-muted);
      font-variant-numeric: tabular-nums;
    }
    .zelkor-step__icon--failed,
    .zelkor-step__error {
      color: var(--zelkor-accent-red);
    }
    .zelkor-step__icon--done {
      color: var(--zelkor-accent-green);
    }
    .zelkor-step__spin {
      animation: zelkor-spin 1s linear infinite;
    }
    .zelkor-step__detail {
      padding: 2px 8px 6px 30px;
    }
    .zelkor-step__detail pre {
      margin: 2px 0 6px;
      padding: 6px 8px;
      max-height: 180px;
      overflow: auto;
      border-radius: 6px;
      background: var(--zelkor-field-bg);
      white-space: pre-wrap;
      word-break: break-word;
    }
    .zelkor-step__heading {
      color: var(--zelkor-text-muted);
      font-weight: 600;
    }
    @keyframes zelkor-shimmer {
      50% {
        opacity: 0.45;
      }
    }
    @keyframes zelkor-spin {
      to {
        transform: rotate(360deg);
      }
    }
  `,
})
export class ChatSteps {
  readonly steps = input.required<readonly ChatStep[]>();
  readonly live = input(false);

  readonly open = signal(false);
  readonly expanded = signal<ReadonlySet<string>>(new Set());
  private readonly now = signal(Date.now());

  readonly count = computed(() => plural(this.steps().length, 'step'));
  readonly failed = computed(() => this.steps().filter((s) => s.status === 'failed').length);
  readonly total = computed(() => stepsTotal(this.steps()));

  constructor() {
    // Running times tick while the turn is live.
    let timer: ReturnType<typeof setInterval> | null = null;
    effect(() => {
      const ticking = this.live() && this.steps().some((s) => s.status === 'running');
      if (ticking && timer === null) timer = setInterval(() => this.now.set(Date.now()), 250);
      if (!ticking && timer !== null) {
        clearInterval(timer);
        timer = null;
      }
    });
    inject(DestroyRef).onDestroy(() => {
      if (timer !== null) clearInterval(timer);
    });
  }

  statusWord(step: ChatStep): string {
    return STATUS_WORD[step.status];
  }

  durationOf(step: ChatStep): string {
    if (step.status === 'running') return this.live() ? formatDuration(Math.max(0, this.now() - step.startedAt)) : '';
    return stepDuration(step);
  }

  hasDetail(step: ChatStep): boolean {
    return Boolean(step.args || step.result || step.error);
  }

  toggle(id: string): void {
    this.expanded.update((set) => {
      const next = new Set(set);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  }
}
