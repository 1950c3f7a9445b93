import { ChangeDetectionStrategy, Component, computed, effect, inject, signal, untracked } from '@angular/core';
import { ModalFrame, NOT_AVAILABLE, ToastService } from '../../frame';
import { MarkdownPreviewService } from '../markdown-preview.service';
import { FIELD_GENERATOR } from '../field-generator';
import { LibraryFileService, MARKDOWN_ACCEPT } from '../library-file.service';
import { trimmedOrAbsent } from '../library-files.logic';
import {
  SKILL_DESCRIPTION_MAX,
  SKILL_NAME_MAX,
  SKILL_SOFT_CAP,
  parseSkillMd,
  serializeSkillMd,
  skillFileName,
} from '../skill-library.logic';
import { SkillEditorDialogService, SkillLibraryService } from '../skill-library.service';

const CONTENT_PLACEHOLDER = '# When to use this skill\n\n- Follow the team conventions for …\n- Prefer … over …';

function reason(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** Creates or edits one skill; a click beside the card or Escape closes it. */
@Component({
  selector: 'app-skill-editor-dialog',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [ModalFrame],
  host: { '(document:keydown.escape)': 'onEscape()' },
  styleUrls: ['../properties.css'],
  styles: `
    .zelkor-skill-editor {
      display: flex;
      flex-direction: column;
      gap: 0.5rem;
      padding: 1rem 1.25rem;
      overflow-y: auto;
    }
    .zelkor-skill-editor__foot {
      display: flex;
      gap: 0.4rem;
      justify-content: flex-end;
      padding: 0.75rem 1.25rem;
      border-top: 1px solid var(--p-content-border-color, rgba(128, 128, 128, 0.25));
    }
    .zelkor-skill-editor__foot > :first-child {
      margin-right: auto;
    }
  `,
  template: `
    @if (dialog.visible()) {
      <app-modal-frame
        [title]="title()"
        ariaLabel="Skill editor"
        width="min(720px, 100%)"
        height="auto"
        (closeRequest)="dialog.close()"
        (outsideClick)="dialog.close()"
      >
        <div class="zelkor-skill-editor">
          <p class="zelkor-props__hint">
            A skill is reusable markdown guidance that agents carry: attach it to agents and it is appended to their prompt. Markdown only,
            no scripts.
          </p>
          <label class="zelkor-props__label" for="skill-name">Name</label>
          <input
            id="skill-name"
            class="zelkor-props__input"
            placeholder="e.g. API documentation conventions"
            [attr.maxlength]="nameMax"
            [value]="name()"
            (input)="name.set($any($event.target).value)"
          />
          <label class="zelkor-props__label" for="skill-description">Description <span class="zelkor-props__hint">(optional)</span></label>
          <input
            id="skill-description"
            class="zelkor-props__input"
            placeholder="One line on when to attach this skill"
            [attr.maxlength]="descriptionMax"
            [value]="description()"
            (input)="description.set($any($event.target).value)"
          />
          <div class="zelkor-props__row">
            <label class="zelkor-props__label zelkor-props__grow" for="skill-content">Skill content (markdown)</label>
            <button
              type="button"
              class="zelkor-props__btn"
              [attr.title]="aiTitle()"
              [disabled]="!aiAvailable || drafting()"
              (click)="draft()"
            >
              {{ drafting() ? 'Drafting…' : 'AI' }}
            </button>
            <button
              type="button"
              class="zelkor-props__btn"
              [attr.title]="previewing() ? 'Edit markdown' : 'Preview markdown'"
              (click)="previewing.set(!previewing())"
            >
              {{ previewing() ? 'Edit' : 'Preview' }}
            </button>
          </div>
          @if (previewing()) {
            <div class="zelkor-props__preview" [innerHTML]="html()"></div>
          } @else {
            <textarea
              id="skill-content"
              class="zelkor-props__textarea"
              rows="12"
              spellcheck="true"
              [placeholder]="contentPlaceholder"
              [value]="content()"
              (input)="content.set($any($event.target).value)"
            ></textarea>
          }
          @if (content().length > softCap) {
            <p class="zelkor-props__warn">This skill is very long — it is appended to the agent's prompt on every model call.</p>
          }
        </div>
        <div class="zelkor-skill-editor__foot">
          <span class="zelkor-props__row">
            <button type="button" class="zelkor-props__btn" title="Import a SKILL.md file" (click)="importClicked(file)">Import</button>
            <button type="button" class="zelkor-props__btn" title="Export as SKILL.md" [disabled]="!complete()" (click)="exportSkill()">
              Export
            </button>
            <input
              #file
              type="file"
              class="zelkor-props__hidden"
              data-skill-editor-import
              [attr.accept]="accept"
              (change)="fileChosen(file)"
            />
          </span>
          <button type="button" class="zelkor-props__btn" (click)="dialog.close()">Cancel</button>
          <button type="button" class="zelkor-props__btn zelkor-props__btn--primary" [disabled]="!complete() || saving()" (click)="save()">
            {{ saving() ? 'Saving…' : 'Save skill' }}
          </button>
        </div>
      </app-modal-frame>
    }
  `,
})
export class SkillEditorDialog {
  readonly dialog = inject(SkillEditorDialogService);
  private readonly library = inject(SkillLibraryService);
  private readonly toast = inject(ToastService);
  private readonly files = inject(LibraryFileService);
  private readonly generator = inject(FIELD_GENERATOR);
  private readonly preview = inject(MarkdownPreviewService);

  readonly accept = MARKDOWN_ACCEPT;
  readonly nameMax = SKILL_NAME_MAX;
  readonly descriptionMax = SKILL_DESCRIPTION_MAX;
  readonly softCap = SKILL_SOFT_CAP;
  readonly contentPlaceholder = CONTENT_PLACEHOLDER;

  readonly name = signal('');
  readonly description = signal('');
  readonly content = signal('');
  readonly previewing = signal(false);
  readonly saving = signal(false);
  readonly drafting = signal(false);

  readonly title = computed(() => (this.dialog.editing() ? 'Edit skill' : 'New skill'));
  readonly complete = computed(() => this.name().trim() !== '' && this.content().trim() !== '');
  readonly html = computed(() => (this.previewing() ? this.preview.html(this.content()) : ''));
  readonly aiTitle = computed(() => {
    if (!this.generator.available) return NOT_AVAILABLE;
    return this.content().trim() === '' ? 'Draft this skill with AI' : 'Improve this skill with AI';
  });

  get aiAvailable(): boolean {
    return this.generator.available;
  }

  constructor() {
    // Every opening starts from the edited skill (empty for a new one), in edit mode.
    effect(() => {
      if (!this.dialog.visible()) return;
      const skill = this.dialog.editing();
      untracked(() => {
        this.name.set(skill?.name ?? '');
        this.description.set(skill?.description ?? '');
        this.content.set(skill?.content ?? '');
        this.previewing.set(false);
      });
    });
  }

  onEscape(): void {
    if (this.dialog.visible()) this.dialog.close();
  }

  async save(): Promise<void> {
    if (!this.complete() || this.saving()) return;
    const editing = this.dialog.editing();
    const name = this.name().trim();
    const description = trimmedOrAbsent(this.description());
    this.saving.set(true);
    try {
      if (editing) {
        const next = { ...editing, name, description, content: this.content() };
        if (description === undefined) delete next.description;
        await this.library.saveSkill(next);
      } else {
        await this.library.createSkill({ name, description, content: this.content() });
      }
      this.dialog.close();
    } catch (error) {
      this.toast.error('Save failed', reason(error));
    } finally {
      this.saving.set(false);
    }
  }

  async draft(): Promise<void> {
    if (!this.generator.available || this.drafting()) return;
    if (this.name().trim() === '') {
      this.toast.warning('Name the skill first', 'The AI drafts from the name and purpose.');
      return;
    }
    this.drafting.set(true);
    try {
      const text = await this.generator.generateSkill({ name: this.name(), description: this.description(), content: this.content() });
      if (text) this.content.set(text);
    } catch (error) {
      this.toast.error('Drafting failed', reason(error));
    } finally {
      this.drafting.set(false);
    }
  }

  exportSkill(): Promise<void> | undefined {
    if (!this.complete()) return undefined;
    const skill = { name: this.name().trim(), description: trimmedOrAbsent(this.description()), content: this.content() };
    return this.files.saveMarkdown('Export as SKILL.md', skillFileName(skill), serializeSkillMd(skill));
  }

  async importClicked(input: HTMLInputElement): Promise<void> {
    const text = await this.files.chooseMarkdown('Import a SKILL.md file', input);
    if (text !== null) this.fillFromFile(text);
  }

  async fileChosen(input: HTMLInputElement): Promise<void> {
    const text = await this.files.readChosen(input);
    if (text !== null) this.fillFromFile(text);
  }

  /** Fills the fields from a file without saving; a file without description keeps the one typed. */
  fillFromFile(text: string): void {
    const parsed = parseSkillMd(text);
    if (!parsed) {
      this.toast.warning('Nothing to import', 'That file has no skill content.');
      return;
    }
    this.name.set(parsed.name);
    this.content.set(parsed.content);
    if (parsed.description) this.description.set(parsed.description);
    this.previewing.set(false);
  }
}
