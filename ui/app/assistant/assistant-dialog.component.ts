import { ChangeDetectionStrategy, Component, inject } from '@angular/core';
import { ModalFrame } from '../frame';
import { WorkflowImportService } from '../workflow';
import { AssistantChat } from './assistant-chat.component';
import { AssistantChatService } from './assistant-chat.service';
import { AssistantDialogService } from './assistant-dialog.service';
import { shortDate, type ChatThread } from './chat.logic';
import { WorkflowAnalyzer } from './workflow-analyzer.service';

/** The assistant in a large dialog: the workflow's threads and tasks beside the chat. */
@Component({
  selector: 'app-assistant-dialog',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [ModalFrame, AssistantChat],
  host: { '(document:keydown.escape)': 'dismiss()' },
  styleUrl: './assistant-start.css',
  template: `
    @if (dialog.visible()) {
      <app-modal-frame title="AI Assistant" width="min(1100px, 100%)" (closeRequest)="dismiss()" (outsideClick)="dismiss()">
        <div class="zelkor-assistant-dialog">
          <aside class="zelkor-assistant-dialog__side">
            <div class="zelkor-assistant-dialog__side-head">
              <span class="zelkor-assistant-dialog__side-title"> Assistant </span>
              <button
                type="button"
                class="zelkor-assistant-icon"
                title="New chat"
                aria-label="New chat"
                [disabled]="chat.busy()"
                (click)="chat.newThread()"
              >
                <i class="ti ti-plus" aria-hidden="true"></i>
              </button>
            </div>
            <button
              type="button"
              class="zelkor-assistant-dialog__task"
              title="AI reviews this workflow and its recent runs"
              [disabled]="chat.busy()"
              (click)="analyzer.analyze()"
            >
              <i class="ti ti-report-analytics" aria-hidden="true"></i> Analyze workflow
            </button>
            <button
              type="button"
              class="zelkor-assistant-dialog__task"
              title="Convert an n8n, Flowise, or Dify export from your clipboard"
              [disabled]="chat.busy()"
              (click)="importer.importFromClipboardOrPrompt()"
            >
              <i class="ti ti-file-import" aria-hidden="true"></i> Import workflow
            </button>
            @if (chat.threads().length > 0) {
              <ul class="zelkor-assistant-dialog__threads">
                @for (thread of chat.threads(); track thread.id) {
                  <li
                    class="zelkor-assistant-dialog__thread"
                    [class.zelkor-assistant-dialog__thread--active]="chat.activeThread()?.id === thread.id"
                  >
                    <button type="button" class="zelkor-assistant-dialog__open" [disabled]="chat.busy()" (click)="chat.openThread(thread)">
                      <span class="zelkor-assistant-dialog__thread-title">{{ thread.title }}</span>
                      <span class="zelkor-assistant-dialog__thread-date">{{ date(thread) }}</span>
                    </button>
                    <button
                      type="button"
                      class="zelkor-assistant-icon"
                      [attr.title]="'Delete ' + thread.title"
                      [attr.aria-label]="'Delete ' + thread.title"
                      [disabled]="chat.busy()"
                      (click)="chat.deleteThread(thread)"
                    >
                      <i class="ti ti-trash" aria-hidden="true"></i>
                    </button>
                  </li>
                }
              </ul>
            } @else {
              <p class="zelkor-assistant-dialog__none">No chats yet for this workflow.</p>
            }
          </aside>
          <section class="zelkor-assistant-dialog__main">
            <header class="zelkor-assistant-dialog__main-head">{{ chat.activeThread()?.title ?? 'New chat' }}</header>
            @if (chat.activeThread()) {
              <app-assistant-chat [wide]="true" />
            } @else {
              <div class="zelkor-assistant-start">
                <i class="ti ti-sparkles" aria-hidden="true"></i>
                <h3>What would you like to do?</h3>
                <p>Start a new chat, analyze this workflow, or import one from another tool.</p>
                <button type="button" class="zelkor-assistant-start__button" (click)="chat.newThread()">New chat</button>
              </div>
            }
          </section>
        </div>
      </app-modal-frame>
    }
  `,
  styles: `
    .zelkor-assistant-dialog {
      display: flex;
      flex: 1;
      min-height: 0;
      font-size: 13px;
    }
    .zelkor-assistant-dialog__side {
      width: 240px;
      flex: none;
      display: flex;
      flex-direction: column;
      gap: 4px;
      padding: 10px;
      border-right: 1px solid var(--zelkor-border);
      overflow-y: auto;
    }
    .zelkor-assistant-dialog__side-head {
      display: flex;
      align-items: center;
      justify-content: space-between;
      padding: 2px 4px 6px;
    }
    .zelkor-assistant-dialog__side-title {
      font-weight: 700;
    }
    .zelkor-assistant-dialog__task {
      display: flex;
      align-items: center;
      gap: 8px;
      padding: 6px 8px;
      border: 1px solid var(--zelkor-border);
      border-radius: 6px;
      background: var(--zelkor-btn-base);
      color: var(--zelkor-text);
      font: inherit;
      cursor: pointer;
    }
    .zelkor-assistant-dialog__task:disabled {
      opacity: 0.5;
      cursor: default;
    }
    .zelkor-assistant-dialog__threads {
      list-style: none;
      margin: 8px 0 0;
      padding: 0;
    }
    .zelkor-assistant-dialog__thread {
      display: flex;
      align-items: center;
      border-radius: 6px;
    }
    .zelkor-assistant-dialog__thread--active,
    .zelkor-assistant-dialog__thread:hover {
      background: var(--zelkor-hover-bg);
    }
    .zelkor-assistant-dialog__open {
      flex: 1;
      min-width: 0;
      display: flex;
      flex-direction: column;
      padding: 6px 8px;
      border: 0;
      background: transparent;
      color: inherit;
      font: inherit;
      text-align: left;
      cursor: pointer;
    }
    .zelkor-assistant-dialog__thread-title {
      overflow: hidden;
      text-overflow: ellipsis;
      white-space: nowrap;
    }
    .zelkor-assistant-dialog__thread-date,
    .zelkor-assistant-dialog__none {
      font-size: 11px;
      color: var(--zelkor-text-muted);
    }
    .zelkor-assistant-dialog__none {
      padding: 8px 4px;
    }
    .zelkor-assistant-dialog__main {
      flex: 1;
      min-width: 0;
      display: flex;
      flex-direction: column;
    }
    .zelkor-assistant-dialog__main-head {
      padding: 10px 16px;
      font-weight: 600;
      border-bottom: 1px solid var(--zelkor-border);
    }
  `,
})
export class AssistantDialog {
  readonly dialog = inject(AssistantDialogService);
  readonly chat = inject(AssistantChatService);
  readonly analyzer = inject(WorkflowAnalyzer);
  readonly importer = inject(WorkflowImportService);

  date(thread: ChatThread): string {
    return shortDate(thread.updatedAt);
  }

  dismiss(): void {
    if (!this.dialog.visible() || this.chat.busy()) return;
    this.dialog.close();
  }
}
