import { ChangeDetectionStrategy, Component, inject } from '@angular/core';
import { AssistantChat } from './assistant-chat.component';
import { AssistantChatService } from './assistant-chat.service';
import { AssistantDialogService } from './assistant-dialog.service';
import { plural, shortDate, type ChatThread } from './chat.logic';

/** The Assistant side tab: the open thread, else the workflow's threads, else a start. */
@Component({
  selector: 'app-assistant-panel',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [AssistantChat],
  styleUrl: './assistant-start.css',
  template: `
    <div class="zelkor-assistant-panel">
      <header class="zelkor-assistant-panel__header">
        @if (chat.activeThread(); as thread) {
          <button
            type="button"
            class="zelkor-assistant-panel__back"
            [attr.title]="thread.title"
            aria-label="Back to chats"
            [disabled]="chat.busy()"
            (click)="chat.closeThread()"
          >
            <i class="ti ti-arrow-left" aria-hidden="true"></i>
            <span>{{ thread.title }}</span>
          </button>
        } @else {
          <span class="zelkor-assistant-panel__title">Assistant</span>
          <button type="button" class="zelkor-assistant-icon" title="New chat" aria-label="New chat" (click)="chat.newThread()">
            <i class="ti ti-plus" aria-hidden="true"></i>
          </button>
        }
        <button
          type="button"
          class="zelkor-assistant-icon"
          title="Expand to full view"
          aria-label="Expand to full view"
          (click)="dialog.open()"
        >
          <i class="ti ti-arrows-maximize" aria-hidden="true"></i>
        </button>
      </header>
      @if (chat.activeThread()) {
        <app-assistant-chat />
      } @else if (chat.threads().length > 0) {
        <ul class="zelkor-assistant-panel__threads">
          @for (thread of chat.threads(); track thread.id) {
            <li class="zelkor-thread">
              <button type="button" class="zelkor-thread__open" (click)="chat.openThread(thread)">
                <span class="zelkor-thread__title">{{ thread.title }}</span>
                <span class="zelkor-thread__meta">{{ meta(thread) }}</span>
              </button>
              <button
                type="button"
                class="zelkor-assistant-icon"
                [attr.title]="'Delete ' + thread.title"
                [attr.aria-label]="'Delete ' + thread.title"
                (click)="chat.deleteThread(thread)"
              >
                <i class="ti ti-trash" aria-hidden="true"></i>
              </button>
            </li>
          }
        </ul>
      } @else {
        <div class="zelkor-assistant-start">
          <i class="ti ti-sparkles" aria-hidden="true"></i>
          <h3>Build with AI</h3>
          <p>Ask questions, plan changes, or let the agent build workflows on your canvas.</p>
          <button type="button" class="zelkor-assistant-start__button" (click)="chat.newThread()">New chat</button>
        </div>
      }
    </div>
  `,
  styles: `
    :host {
      display: block;
    }
    /* Fills the pane's view (below the tabs, above the status bar), so the composer sits at the foot. */
    .zelkor-assistant-panel {
      display: flex;
      flex-direction: column;
      min-height: calc(100vh - 150px);
      color: var(--zelkor-text);
      font-size: 13px;
    }
    .zelkor-assistant-panel__header {
      position: sticky;
      top: -8px;
      z-index: 1;
      background: var(--zelkor-glass-bg);
      display: flex;
      align-items: center;
      gap: 4px;
      padding: 8px 10px;
      border-bottom: 1px solid var(--zelkor-border);
    }
    .zelkor-assistant-panel__title {
      flex: 1;
      font-weight: 700;
    }
    .zelkor-assistant-panel__back {
      flex: 1;
      min-width: 0;
      display: flex;
      align-items: center;
      gap: 6px;
      border: 0;
      background: transparent;
      color: inherit;
      font: inherit;
      font-weight: 600;
      cursor: pointer;
      text-align: left;
    }
    .zelkor-assistant-panel__back span {
      overflow: hidden;
      text-overflow: ellipsis;
      white-space: nowrap;
    }
    .zelkor-assistant-panel__threads {
      list-style: none;
      margin: 0;
      padding: 6px;
      overflow-y: auto;
    }
    .zelkor-thread {
      display: flex;
      align-items: center;
      border-radius: 8px;
    }
    .zelkor-thread:hover {
      background: var(--zelkor-hover-bg);
    }
    .zelkor-thread__open {
      flex: 1;
      min-width: 0;
      display: flex;
      flex-direction: column;
      gap: 2px;
      padding: 8px;
      border: 0;
      background: transparent;
      color: inherit;
      font: inherit;
      text-align: left;
      cursor: pointer;
    }
    .zelkor-thread__title {
      overflow: hidden;
      text-overflow: ellipsis;
      white-space: nowrap;
      font-weight: 600;
    }
    .zelkor-thread__meta {
      font-size: 11px;
      color: var(--zelkor-text-muted);
    }
  `,
})
export class AssistantPanel {
  readonly chat = inject(AssistantChatService);
  readonly dialog = inject(AssistantDialogService);

  meta(thread: ChatThread): string {
    return `${plural(thread.turns.length, 'message')} · ${shortDate(thread.updatedAt)}`;
  }
}
