import { ChangeDetectionStrategy, Component, computed, input, signal } from '@angular/core';
import { renderMarkdown } from '../shell';
import { thoughtLabel } from './chat.logic';

/** A finished turn's thinking, collapsed behind "Thought for …". */
@Component({
  selector: 'app-chat-thought',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <button type="button" class="zelkor-thought__header" [attr.aria-expanded]="open()" (click)="open.set(!open())">
      <i class="ti ti-brain" aria-hidden="true"></i>
      <span>{{ label() }}</span>
      <i class="ti" [class.ti-chevron-right]="!open()" [class.ti-chevron-down]="open()" aria-hidden="true"></i>
    </button>
    @if (open()) {
      <div class="zelkor-thought__text zelkor-markdown" [innerHTML]="html()"></div>
    }
  `,
  styles: `
    :host {
      display: block;
      font-size: 12px;
    }
    .zelkor-thought__header {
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
    .zelkor-thought__text {
      margin: 4px 0 6px;
      padding: 6px 10px;
      border-left: 2px solid var(--zelkor-border);
      color: var(--zelkor-text-muted);
    }
  `,
})
export class ChatThought {
  readonly text = input.required<string>();
  readonly durationMs = input<number | undefined>(undefined);
  readonly open = signal(false);
  readonly label = computed(() => thoughtLabel(this.durationMs()));
  readonly html = computed(() => renderMarkdown(this.text()));
}
