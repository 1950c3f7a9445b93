import { ChangeDetectionStrategy, Component, DestroyRef, ElementRef, computed, inject, signal, viewChild } from '@angular/core';
import { FormsModule } from '@angular/forms';
import { CommandPaletteService, type BuilderMode } from '../frame';
import { AssistantChatService } from './assistant-chat.service';
import { AssistantDialogService } from './assistant-dialog.service';
import { AssistantService } from './assistant.service';

/** After a finished build the palette stays this long, so the summary can be read. */
export const PALETTE_CLOSE_DELAY_MS = 2600;

/** The one-line builder: describe a workflow, and the assistant builds it on the canvas. */
@Component({
  selector: 'app-command-palette',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [FormsModule],
  host: { '(document:keydown.escape)': 'onEscape()' },
  template: `
    @if (palette.visible()) {
      <div class="zelkor-palette__backdrop" role="presentation" (click)="onOutsideClick()">
        <div class="zelkor-palette" role="dialog" aria-label="Build with AI" (click)="$event.stopPropagation()">
          <div class="zelkor-palette__row">
            <i class="ti ti-sparkles zelkor-palette__icon" aria-hidden="true"></i>
            <textarea
              #input
              rows="1"
              class="zelkor-palette__input"
              placeholder="What would you like to build?"
              aria-label="What would you like to build?"
              [disabled]="builder.running()"
              [ngModel]="draft()"
              (ngModelChange)="draft.set($event)"
              (keydown)="onKeydown($event)"
            ></textarea>
            <div class="zelkor-palette__modes" role="radiogroup" aria-label="Build mode">
              @for (mode of modes; track mode.id) {
                <button
                  type="button"
                  role="radio"
                  class="zelkor-palette__mode"
                  [class.zelkor-palette__mode--active]="palette.mode() === mode.id"
                  [attr.aria-checked]="palette.mode() === mode.id"
                  [attr.title]="mode.tooltip"
                  (click)="setMode(mode.id)"
                >
                  {{ mode.label }}
                </button>
              }
            </div>
            @if (builder.running()) {
              <button type="button" class="zelkor-palette__send zelkor-palette__send--stop" title="Stop" aria-label="Stop" (click)="stop()">
                <i class="ti ti-player-stop-filled" aria-hidden="true"></i>
              </button>
            } @else {
              <button
                type="button"
                class="zelkor-palette__send"
                title="Build"
                aria-label="Build"
                [disabled]="draft().trim() === ''"
                (click)="submit()"
              >
                <i class="ti ti-arrow-up" aria-hidden="true"></i>
              </button>
            }
          </div>
          <div class="zelkor-palette__status zelkor-palette__status--{{ builder.status() }}" role="status">
            @switch (builder.status()) {
              @case ('thinking') {
                <i class="ti ti-loader-2 zelkor-palette__spin" aria-hidden="true"></i><span>Designing your workflow…</span>
              }
              @case ('applying') {
                <i class="ti ti-loader-2 zelkor-palette__spin" aria-hidden="true"></i><span>{{ applyingText() }}</span>
              }
              @case ('done') {
                <i class="ti ti-check" aria-hidden="true"></i><span>{{ builder.summary() || 'Workflow updated.' }}</span>
                @if (lastThreadId()) {
                  <button type="button" class="zelkor-palette__link" (click)="continueInChat()">Continue in chat</button>
                }
              }
              @case ('error') {
                <i class="ti ti-alert-triangle" aria-hidden="true"></i><span>{{ builder.error() }}</span>
                <button type="button" class="zelkor-palette__link" (click)="retry()">Retry</button>
              }
              @default {
                <span>Describe a workflow and the AI builds it on the canvas.</span>
              }
            }
          </div>
        </div>
      </div>
    }
  `,
  styles: `
    .zelkor-palette__backdrop {
      position: fixed;
      inset: 0;
      z-index: 70;
      display: flex;
      justify-content: center;
      align-items: flex-start;
      padding-top: 14vh;
      background: rgba(3, 7, 18, 0.35);
    }
    .zelkor-palette {
      width: min(680px, calc(100vw - 48px));
      border: 1px solid var(--zelkor-overlay-border);
      border-radius: 12px;
      background: var(--zelkor-overlay-bg);
      box-shadow: 0 24px 60px rgba(0, 0, 0, 0.4);
      color: var(--zelkor-text);
      font-size: 13px;
      overflow: hidden;
    }
    .zelkor-palette__row {
      display: flex;
      align-items: center;
      gap: 8px;
      padding: 10px 12px;
    }
    .zelkor-palette__icon {
      color: var(--zelkor-accent-blue);
      font-size: 18px;
    }
    .zelkor-palette__input {
      flex: 1;
      resize: none;
      border: 0;
      outline: none;
      background: transparent;
      color: var(--zelkor-text);
      font: inherit;
      font-size: 15px;
      field-sizing: content;
      max-height: 140px;
    }
    .zelkor-palette__modes {
      display: inline-flex;
      padding: 2px;
      border-radius: 8px;
      background: var(--zelkor-segment-bg);
    }
    .zelkor-palette__mode {
      border: 0;
      border-radius: 6px;
      padding: 3px 10px;
      background: transparent;
      color: var(--zelkor-text-muted);
      font: inherit;
      font-size: 12px;
      cursor: pointer;
    }
    .zelkor-palette__mode--active {
      background: var(--zelkor-segment-selected);
      color: var(--zelkor-text);
    }
    .zelkor-palette__send {
      width: 30px;
      height: 30px;
      display: grid;
      place-items: center;
      border: 0;
      border-radius: 8px;
      background: var(--zelkor-accent-blue);
      color: #fff;
      cursor: pointer;
    }
    .zelkor-palette__send:disabled {
      opacity: 0.45;
      cursor: default;
    }
    .zelkor-palette__send--stop {
      background: var(--zelkor-accent-red);
    }
    .zelkor-palette__status {
      display: flex;
      align-items: center;
      gap: 8px;
      padding: 8px 14px;
      border-top: 1px solid var(--zelkor-border);
      color: var(--zelkor-text-muted);
      font-size: 12px;
    }
    .zelkor-palette__status--error {
      color: var(--zelkor-accent-red);
    }
    .zelkor-palette__status--done .ti {
      color: var(--zelkor-accent-green);
    }
    .zelkor-palette__link {
      margin-left: auto;
      border: 0;
      background: transparent;
      color: var(--zelkor-accent-blue);
      font: inherit;
      cursor: pointer;
    }
    .zelkor-palette__spin {
      animation: zelkor-palette-spin 1s linear infinite;
    }
    @keyframes zelkor-palette-spin {
      to {
        transform: rotate(360deg);
      }
    }
  `,
})
export class CommandPalette {
  readonly palette = inject(CommandPaletteService);
  readonly builder = inject(AssistantService);
  private readonly chat = inject(AssistantChatService);
  private readonly dialog = inject(AssistantDialogService);
  private readonly input = viewChild<ElementRef<HTMLTextAreaElement>>('input');

  readonly modes: readonly { id: BuilderMode; label: string; tooltip: string }[] = [
    { id: 'plan', label: 'Plan', tooltip: 'Plan: the AI drafts a complete plan, then applies it' },
    { id: 'agent', label: 'Agent', tooltip: 'Agent: the AI edits the canvas live, step by step' },
  ];

  readonly draft = signal('');
  readonly lastThreadId = signal<string | null>(null);
  readonly applyingText = computed(() => {
    const progress = this.builder.progress();
    return progress ? `Building on canvas — ${progress.applied} / ${progress.total}` : 'Building on canvas…';
  });
  private closeTimer: ReturnType<typeof setTimeout> | null = null;

  constructor() {
    // The palette is made each time it opens.
    this.builder.reset();
    this.focus();
    inject(DestroyRef).onDestroy(() => this.clearCloseTimer());
  }

  setMode(mode: BuilderMode): void {
    if (this.builder.running()) return;
    this.palette.setMode(mode);
  }

  onKeydown(event: KeyboardEvent): void {
    if (event.key === 'Enter' && !event.shiftKey && !event.isComposing) {
      event.preventDefault();
      void this.submit();
    }
  }

  onEscape(): void {
    if (!this.palette.visible()) return;
    if (this.builder.running()) this.builder.cancel();
    this.close();
  }

  onOutsideClick(): void {
    if (!this.builder.running()) this.close();
  }

  async submit(): Promise<void> {
    const request = this.draft().trim();
    if (request === '' || this.builder.running()) return;
    this.lastThreadId.set(null);
    this.clearCloseTimer();
    const mode = this.palette.mode();
    await this.builder.run(request, mode);
    if (this.builder.status() !== 'done') return;
    this.draft.set('');
    const thread = await this.chat.recordExternalExchange({
      request,
      mode,
      summary: this.builder.summary() || 'Workflow updated.',
      model: this.builder.resolveModel(),
    });
    this.lastThreadId.set(thread.id);
    this.closeTimer = setTimeout(() => {
      this.closeTimer = null;
      if (this.builder.status() === 'done' && this.palette.visible()) this.close();
    }, PALETTE_CLOSE_DELAY_MS);
  }

  stop(): void {
    this.builder.cancel();
  }

  retry(): void {
    this.builder.reset();
    this.focus();
  }

  async continueInChat(): Promise<void> {
    const id = this.lastThreadId();
    this.close();
    if (!id) return;
    await this.chat.openThreadById(id);
    this.dialog.open();
  }

  private close(): void {
    this.clearCloseTimer();
    this.palette.close();
  }

  private clearCloseTimer(): void {
    if (this.closeTimer !== null) clearTimeout(this.closeTimer);
    this.closeTimer = null;
  }

  private focus(): void {
    requestAnimationFrame(() => this.input()?.nativeElement.focus());
  }
}
