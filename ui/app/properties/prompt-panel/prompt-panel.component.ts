import { ChangeDetectionStrategy, Component, computed, inject, signal } from '@angular/core';
import { PanelExpandService } from '../../frame';
import { AgentConfig } from '../agent-config/agent-config.component';
import { PROMPT_PLACEHOLDER_TEXT } from '../prompt-library.logic';
import { MarkdownPreviewService } from '../markdown-preview.service';
import { PromptEditingService } from '../prompt-editing.service';
import { TextValue } from '../text-value.directive';

/** The Prompt tab: the selected agent's system prompt in a compact editor, its configuration below. */
@Component({
  selector: 'app-prompt-panel',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [AgentConfig, TextValue],
  styleUrls: ['../properties.css'],
  styles: `
    :host {
      display: block;
      height: 100%;
      overflow-y: auto;
    }
    .zelkor-prompt-panel__head {
      display: flex;
      align-items: center;
      gap: 0.4rem;
      font-weight: 600;
    }
    .zelkor-prompt-panel__name {
      flex: 1;
      overflow: hidden;
      text-overflow: ellipsis;
      white-space: nowrap;
    }
  `,
  template: `
    @if (editing.agent(); as agent) {
      <div class="zelkor-props zelkor-prompt-panel">
        <div class="zelkor-prompt-panel__head">
          <i [class]="agent.icon" aria-hidden="true"></i>
          <span class="zelkor-prompt-panel__name">{{ agent.name }}</span>
          <button
            type="button"
            class="zelkor-props__icon-btn"
            aria-label="AI"
            [attr.title]="editing.aiTitle()"
            [disabled]="!editing.aiAvailable || editing.aiBusy()"
            (click)="editing.write()"
          >
            <i class="ti" [class.ti-sparkles]="!editing.aiBusy()" [class.ti-loader-2]="editing.aiBusy()" aria-hidden="true"></i>
          </button>
          <button
            type="button"
            class="zelkor-props__icon-btn"
            aria-label="Preview"
            [attr.title]="previewing() ? 'Edit markdown' : 'Preview markdown'"
            (click)="previewing.set(!previewing())"
          >
            <i class="ti" [class.ti-eye]="!previewing()" [class.ti-pencil]="previewing()" aria-hidden="true"></i>
          </button>
          <button
            type="button"
            class="zelkor-props__icon-btn"
            aria-label="Expand"
            title="Expand to full view — prompt library and a bigger editor"
            (click)="expand.open('prompt')"
          >
            <i class="ti ti-arrows-maximize" aria-hidden="true"></i>
          </button>
        </div>
        <section class="zelkor-props__section">
          <label class="zelkor-props__heading" for="panel-prompt">System prompt (markdown)</label>
          @if (previewing()) {
            <div class="zelkor-props__preview zelkor-prompt-panel__preview" [innerHTML]="html()"></div>
          } @else {
            <textarea
              #box
              id="panel-prompt"
              class="zelkor-props__textarea"
              rows="12"
              spellcheck="true"
              [placeholder]="placeholder"
              [zelkorTextValue]="editing.prompt()"
              (input)="editing.setPrompt(box.value)"
            ></textarea>
          }
          <p class="zelkor-props__hint">{{ inputHint }}</p>
        </section>
        <app-agent-config [agent]="agent" scope="panel" />
      </div>
    } @else {
      <div class="zelkor-props__empty">
        <span>Select an agent to edit its prompt.</span>
        <button type="button" class="zelkor-props__btn" title="Browse the prompt library" (click)="expand.open('prompt')">
          Browse prompt library
        </button>
      </div>
    }
  `,
})
export class PromptPanel {
  readonly editing = inject(PromptEditingService);
  readonly expand = inject(PanelExpandService);
  private readonly preview = inject(MarkdownPreviewService);
  readonly previewing = signal(false);
  readonly html = computed(() => this.preview.html(this.editing.prompt()));
  readonly placeholder = PROMPT_PLACEHOLDER_TEXT;
  readonly inputHint = '{{input}} interpolates the incoming task.';
}
