import {
  ChangeDetectionStrategy,
  Component,
  DestroyRef,
  ElementRef,
  computed,
  effect,
  inject,
  input,
  signal,
  viewChild,
} from '@angular/core';
import { nextSegments } from './chat.logic';

/** The model's thinking while it streams: a ticking header and a window that follows the newest text. */
@Component({
  selector: 'app-thinking-bubble',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <div class="zelkor-thinking" role="status">
      <div class="zelkor-thinking__header">
        <i class="ti ti-brain" [class.zelkor-thinking__pulse]="endedAt() === null" aria-hidden="true"></i>
        <span>{{ endedAt() === null ? 'Thinking' : 'Thought' }}</span>
        <span class="zelkor-thinking__time">{{ seconds() }}s</span>
      </div>
      <div #window class="zelkor-thinking__window">
        @for (segment of segments(); track $index) {
          <span>{{ segment }}</span>
        }
      </div>
    </div>
  `,
  styles: `
    .zelkor-thinking {
      border: 1px solid var(--zelkor-border);
      border-radius: 8px;
      background: var(--zelkor-card-bg);
      font-size: 12px;
      overflow: hidden;
    }
    .zelkor-thinking__header {
      display: flex;
      align-items: center;
      gap: 6px;
      padding: 6px 10px;
      color: var(--zelkor-text-muted);
      font-weight: 600;
    }
    .zelkor-thinking__time {
      margin-left: auto;
      font-variant-numeric: tabular-nums;
      font-weight: 400;
    }
    .zelkor-thinking__pulse {
      animation: zelkor-pulse 1.2s ease-in-out infinite;
    }
    .zelkor-thinking__window {
      max-height: 96px;
      overflow-y: auto;
      padding: 0 10px 8px;
      white-space: pre-wrap;
      color: var(--zelkor-text-muted);
      line-height: 1.5;
    }
    @keyframes zelkor-pulse {
      50% {
        opacity: 0.4;
      }
    }
  `,
})
export class ThinkingBubble {
  readonly text = input.required<string>();
  readonly startedAt = input<number | null>(null);
  readonly endedAt = input<number | null>(null);

  private readonly window = viewChild<ElementRef<HTMLElement>>('window');
  readonly segments = signal<string[]>([]);
  private readonly now = signal(Date.now());
  readonly seconds = computed(() => {
    const start = this.startedAt();
    return start === null ? 0 : Math.max(0, Math.floor(((this.endedAt() ?? this.now()) - start) / 1000));
  });

  constructor() {
    let frame: number | null = null;
    // New text joins on the next frame, so a burst of small pieces is one render.
    effect(() => {
      this.text();
      if (frame !== null) return;
      frame = requestAnimationFrame(() => {
        frame = null;
        this.segments.update((segments) => nextSegments(segments, this.text()));
        const el = this.window()?.nativeElement;
        if (el) el.scrollTop = el.scrollHeight;
      });
    });
    const timer = setInterval(() => {
      if (this.endedAt() === null) this.now.set(Date.now());
    }, 500);
    inject(DestroyRef).onDestroy(() => {
      clearInterval(timer);
      if (frame !== null) cancelAnimationFrame(frame);
    });
  }
}
