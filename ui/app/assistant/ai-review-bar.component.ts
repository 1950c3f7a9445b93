import { ChangeDetectionStrategy, Component, computed, inject } from '@angular/core';
import { AiEditSession } from './ai-edit-session.service';

/** Offers Revert or Keep for the assistant's last canvas edit, at the bottom centre of the workspace. */
@Component({
  selector: 'app-ai-review-bar',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    @if (session.pendingReview(); as edit) {
      <div class="zelkor-ai-review" role="status">
        <i class="ti ti-sparkles" aria-hidden="true"></i>
        <span class="zelkor-ai-review__text"> AI edited the canvas {{ count() }}</span>
        <button type="button" class="zelkor-ai-review__revert" (click)="session.revert()">
          <i class="ti ti-arrow-back" aria-hidden="true"></i> Revert
        </button>
        <button type="button" class="zelkor-ai-review__keep" (click)="session.keep()">Keep</button>
      </div>
    }
  `,
  styles: `
    .zelkor-ai-review {
      position: fixed;
      left: 50%;
      bottom: 40px;
      transform: translateX(-50%);
      z-index: 40;
      display: flex;
      align-items: center;
      gap: 10px;
      padding: 8px 12px;
      border-radius: 10px;
      background: var(--p-content-background, #1f2937);
      color: var(--p-text-color, #f3f4f6);
      border: 1px solid var(--p-content-border-color, #374151);
      box-shadow: 0 6px 20px rgb(0 0 0 / 0.3);
      font-size: 13px;
    }
    .zelkor-ai-review .ti-sparkles {
      color: var(--p-primary-color, #818cf8);
    }
    .zelkor-ai-review button {
      border: 1px solid var(--p-content-border-color, #4b5563);
      background: transparent;
      color: inherit;
      border-radius: 6px;
      padding: 3px 10px;
      cursor: pointer;
      font: inherit;
    }
    .zelkor-ai-review__keep {
      background: var(--p-primary-color, #6366f1) !important;
      border-color: transparent !important;
      color: var(--p-primary-contrast-color, #fff) !important;
    }
  `,
})
export class AiReviewBar {
  readonly session = inject(AiEditSession);
  readonly count = computed(() => {
    const n = this.session.pendingReview()?.ops.length ?? 0;
    return `(${n} ${n === 1 ? 'change' : 'changes'})`;
  });
}
