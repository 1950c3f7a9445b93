import {
  ChangeDetectionStrategy,
  Component,
  ElementRef,
  afterNextRender,
  computed,
  inject,
  input,
  linkedSignal,
  output,
} from '@angular/core';
import { renderMarkdown } from '../../shell';
import { answerToSend, questionWidth, type QuestionOverlayInput } from './overlays.logic';

/** The answer box under a node that asks the user a question during a run. */
@Component({
  selector: 'app-ask-user-overlay',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    @let o = overlay();
    <div class="zelkor-ask" [style.left.px]="o.x" [style.top.px]="o.y" [style.width.px]="width()" (pointerdown)="$event.stopPropagation()">
      <div class="zelkor-ask__head"><i class="ti ti-help-circle" aria-hidden="true"></i> {{ o.nodeName }}</div>
      <div class="zelkor-ask__question" [innerHTML]="questionHtml()"></div>
      <textarea
        class="zelkor-ask__input"
        rows="2"
        placeholder="Type your answer…"
        [attr.aria-label]="'Answer for ' + o.nodeName"
        [value]="draft()"
        (input)="onInput($any($event.target).value)"
        (keydown)="onKey($event)"
      ></textarea>
      <div class="zelkor-ask__foot">
        <span class="zelkor-ask__hint">Ctrl+Enter</span>
        <button type="button" class="zelkor-ask__send" [disabled]="!sendable()" (click)="send()">Send</button>
      </div>
    </div>
  `,
  styles: `
    .zelkor-ask {
      position: absolute;
      pointer-events: auto;
      padding: 8px;
      border-radius: 8px;
      font-size: 12px;
      background: var(--zelkor-overlay-bg, #161b27);
      color: var(--zelkor-text, #e2e8f0);
      border: 1px solid var(--p-primary-color, #818cf8);
      box-shadow: 0 8px 24px rgba(0, 0, 0, 0.35);
    }
    .zelkor-ask__head {
      display: flex;
      align-items: center;
      gap: 6px;
      font-weight: 600;
    }
    .zelkor-ask__question {
      margin: 4px 0 6px;
    }
    .zelkor-ask__input {
      width: 100%;
      box-sizing: border-box;
      resize: vertical;
      font: inherit;
      color: inherit;
      background: transparent;
      border: 1px solid var(--zelkor-overlay-border, rgba(255, 255, 255, 0.15));
      border-radius: 5px;
      padding: 4px 6px;
    }
    .zelkor-ask__foot {
      display: flex;
      justify-content: flex-end;
      align-items: center;
      gap: 8px;
      margin-top: 6px;
    }
    .zelkor-ask__hint {
      color: var(--zelkor-text-muted, #94a3b8);
      font-size: 11px;
    }
    .zelkor-ask__send {
      border: 0;
      border-radius: 5px;
      padding: 3px 10px;
      font: inherit;
      cursor: pointer;
      background: var(--p-primary-color, #818cf8);
      color: #fff;
    }
    .zelkor-ask__send:disabled {
      opacity: 0.45;
      cursor: default;
    }
  `,
})
export class AskUserOverlay {
  readonly overlay = input.required<QuestionOverlayInput>();
  readonly draftChange = output<string>();
  readonly answer = output<string>();
  private readonly el = inject<ElementRef<HTMLElement>>(ElementRef);
  readonly width = computed(() => questionWidth(this.overlay().width));
  readonly questionHtml = computed(() => renderMarkdown(this.overlay().question));
  /** The run controller's draft, followed by what is typed here. */
  readonly draft = linkedSignal(() => this.overlay().draft);
  readonly sendable = computed(() => answerToSend(this.draft()) !== null);

  constructor() {
    afterNextRender(() => this.el.nativeElement.querySelector('textarea')?.focus());
  }

  onKey(e: KeyboardEvent): void {
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      this.send();
    }
  }

  onInput(value: string): void {
    this.draft.set(value);
    this.draftChange.emit(value);
  }

  send(): void {
    const text = answerToSend(this.draft());
    if (text !== null) this.answer.emit(text);
  }
}
