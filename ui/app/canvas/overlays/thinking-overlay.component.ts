import { ChangeDetectionStrategy, Component, ElementRef, computed, effect, input, signal, viewChild } from '@angular/core';
import { renderMarkdown } from '../../shell';
import type { ThinkingOverlayInput } from './overlays.logic';

/** The model's streamed reasoning under an agent: a shimmer while streaming, then a collapsible box. */
@Component({
  selector: 'app-thinking-overlay',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    @let o = overlay();
    <div class="zelkor-thinking" [style.left.px]="o.x" [style.top.px]="o.y" [style.width.px]="o.width">
      @if (o.streaming) {
        <span class="zelkor-thinking__live"
          ><i class="ti ti-brain" aria-hidden="true"></i> <span class="zelkor-thinking__shimmer">Thinking…</span></span
        >
      } @else {
        <button
          type="button"
          class="zelkor-thinking__toggle"
          [attr.aria-expanded]="open()"
          [attr.aria-controls]="regionId()"
          (click)="toggle()"
        >
          <i class="ti ti-brain" aria-hidden="true"></i> Thinking
          <i class="ti" [class.ti-chevron-down]="!open()" [class.ti-chevron-up]="open()" aria-hidden="true"></i>
        </button>
        @if (open()) {
          <div
            #body
            class="zelkor-thinking__body"
            role="region"
            aria-label="Model reasoning"
            [attr.id]="regionId()"
            [class.zelkor-thinking__body--faded]="scrolled()"
            (scroll)="onScroll($event)"
            [innerHTML]="html()"
          ></div>
        }
      }
    </div>
  `,
  styles: `
    .zelkor-thinking {
      position: absolute;
      pointer-events: auto;
      font-size: 12px;
      color: var(--zelkor-text-muted, #94a3b8);
    }
    .zelkor-thinking__live,
    .zelkor-thinking__toggle {
      display: inline-flex;
      align-items: center;
      gap: 5px;
      padding: 2px 6px;
    }
    .zelkor-thinking__toggle {
      border: 0;
      border-radius: 5px;
      background: var(--zelkor-overlay-bg, rgba(22, 27, 39, 0.9));
      color: inherit;
      font: inherit;
      cursor: pointer;
    }
    .zelkor-thinking__shimmer {
      background: linear-gradient(90deg, currentColor 0%, var(--zelkor-text, #e2e8f0) 50%, currentColor 100%);
      background-size: 200% 100%;
      -webkit-background-clip: text;
      background-clip: text;
      color: transparent;
      animation: zelkor-shimmer 1.6s linear infinite;
    }
    @keyframes zelkor-shimmer {
      to {
        background-position: -200% 0;
      }
    }
    @media (prefers-reduced-motion: reduce) {
      .zelkor-thinking__shimmer {
        animation: none;
        color: inherit;
      }
    }
    .zelkor-thinking__body {
      margin-top: 4px;
      max-height: 180px;
      overflow-y: auto;
      padding: 6px 8px;
      border-radius: 6px;
      background: var(--zelkor-overlay-bg, rgba(22, 27, 39, 0.95));
      border: 1px solid var(--zelkor-overlay-border, rgba(255, 255, 255, 0.1));
      color: var(--zelkor-text, #e2e8f0);
    }
    .zelkor-thinking__body--faded {
      mask-image: linear-gradient(to bottom, transparent 0, #000 24px);
    }
  `,
})
export class ThinkingOverlay {
  readonly overlay = input.required<ThinkingOverlayInput>();
  readonly open = signal(false);
  readonly scrolled = signal(false);
  readonly regionId = computed(() => 'zelkor-thinking-' + this.overlay().nodeId);
  readonly html = computed(() => renderMarkdown(this.overlay().text));
  private readonly body = viewChild<ElementRef<HTMLElement>>('body');

  constructor() {
    // Collapses whenever streaming stops (and while it runs).
    effect(() => {
      this.overlay().streaming;
      this.open.set(false);
    });
    effect(() => {
      const el = this.body()?.nativeElement;
      if (el) el.scrollTop = 0;
    });
  }

  toggle(): void {
    this.open.update((v) => !v);
    this.scrolled.set(false);
  }

  onScroll(e: Event): void {
    this.scrolled.set((e.target as HTMLElement).scrollTop > 0);
  }
}
