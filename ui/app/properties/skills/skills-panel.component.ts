import { DatePipe } from '@angular/common';
import { ChangeDetectionStrategy, Component, computed, inject } from '@angular/core';
import { ConfirmDialogService, ToastService } from '../../frame';
import { WorkflowService } from '../../workflow';
import { LibraryFileService, MARKDOWN_ACCEPT } from '../library-file.service';
import { serializeSkillMd, skillFileName, skillUseCount, usedByLabel, type Skill } from '../skill-library.logic';
import { SkillEditorDialogService, SkillLibraryService } from '../skill-library.service';

/** The Skills tab: the skill library as cards, with import, export, duplicate and delete. */
@Component({
  selector: 'app-skills-panel',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [DatePipe],
  styleUrls: ['../properties.css'],
  styles: `
    :host {
      display: block;
      height: 100%;
      overflow-y: auto;
    }
    .zelkor-skills__card {
      display: flex;
      align-items: flex-start;
      gap: 0.4rem;
      padding: 0.45rem 0.55rem;
      border-radius: 0.55rem;
      background: rgba(128, 128, 128, 0.06);
      cursor: pointer;
    }
    .zelkor-skills__card:hover,
    .zelkor-skills__card:focus-visible {
      background: rgba(128, 128, 128, 0.14);
    }
    .zelkor-skills__meta {
      flex: 1;
      min-width: 0;
    }
    .zelkor-skills__name {
      font-weight: 600;
    }
    .zelkor-skills__badge {
      color: var(--p-primary-color, #8578f6);
      font-size: 0.72rem;
    }
  `,
  template: `
    <div class="zelkor-props zelkor-skills">
      <h3 class="zelkor-props__heading">
        <span class="zelkor-props__grow">Skill library</span>
        <button type="button" class="zelkor-props__icon-btn" aria-label="Import" title="Import SKILL.md" (click)="importClicked(file)">
          <i class="ti ti-file-import" aria-hidden="true"></i>
        </button>
        <button type="button" class="zelkor-props__btn" (click)="editor.openNew()">
          <i class="ti ti-plus" aria-hidden="true"></i>New skill
        </button>
        <input #file type="file" class="zelkor-props__hidden" data-skill-import [attr.accept]="accept" (change)="fileChosen(file)" />
      </h3>
      @for (skill of library.skills(); track skill.id) {
        <div
          class="zelkor-skills__card"
          role="button"
          tabindex="0"
          [attr.data-skill-id]="skill.id"
          (click)="editor.openEdit(skill)"
          (keydown.enter)="editor.openEdit(skill)"
        >
          <div class="zelkor-skills__meta">
            <div class="zelkor-skills__name">{{ skill.name }}</div>
            <div class="zelkor-props__hint">
              @if (skill.description) {
                {{ skill.description }}
              } @else {
                updated {{ skill.updatedAt | date: 'MMM d, HH:mm' }}
              }
            </div>
            @if (uses().get(skill.id); as n) {
              <div class="zelkor-skills__badge">{{ usedBy(n) }}</div>
            }
          </div>
          <button
            type="button"
            class="zelkor-props__icon-btn"
            aria-label="Export"
            title="Export SKILL.md"
            (click)="$event.stopPropagation(); exportSkill(skill)"
            (keydown.enter)="$event.stopPropagation()"
          >
            <i class="ti ti-download" aria-hidden="true"></i>
          </button>
          <button
            type="button"
            class="zelkor-props__icon-btn"
            aria-label="Duplicate"
            title="Duplicate skill"
            (click)="$event.stopPropagation(); library.duplicateSkill(skill)"
            (keydown.enter)="$event.stopPropagation()"
          >
            <i class="ti ti-copy" aria-hidden="true"></i>
          </button>
          <button
            type="button"
            class="zelkor-props__icon-btn"
            aria-label="Delete"
            title="Delete skill"
            (click)="$event.stopPropagation(); remove(skill)"
            (keydown.enter)="$event.stopPropagation()"
          >
            <i class="ti ti-trash" aria-hidden="true"></i>
          </button>
        </div>
      } @empty {
        <p class="zelkor-props__hint">
          No skills yet. A skill is reusable markdown guidance (conventions, tool-usage instructions, domain rules) you attach to agents
          from their Prompt panel.
        </p>
      }
    </div>
  `,
})
export class SkillsPanel {
  readonly library = inject(SkillLibraryService);
  readonly editor = inject(SkillEditorDialogService);
  private readonly workflow = inject(WorkflowService);
  private readonly confirm = inject(ConfirmDialogService);
  private readonly toast = inject(ToastService);
  private readonly files = inject(LibraryFileService);

  readonly accept = MARKDOWN_ACCEPT;
  /** Skill id → the number of attached entries on the active canvas. */
  readonly uses = computed(() => {
    const graph = this.workflow.graph();
    return new Map(this.library.skills().map((s) => [s.id, skillUseCount(graph, s.id)] as const));
  });

  usedBy(n: number): string {
    return usedByLabel(n);
  }

  exportSkill(skill: Skill): Promise<void> {
    return this.files.saveMarkdown('Export SKILL.md', skillFileName(skill), serializeSkillMd(skill));
  }

  async remove(skill: Skill): Promise<void> {
    const yes = await this.confirm.confirm({
      title: 'Delete skill?',
      message: `"${skill.name}" will be removed from the library. Agents already using it keep their embedded copy.`,
      confirmLabel: 'Delete',
      tone: 'danger',
    });
    if (yes) await this.library.deleteSkill(skill.id);
  }

  async importClicked(input: HTMLInputElement): Promise<void> {
    const text = await this.files.chooseMarkdown('Import SKILL.md', input);
    if (text !== null) await this.importText(text);
  }

  async fileChosen(input: HTMLInputElement): Promise<void> {
    const text = await this.files.readChosen(input);
    if (text !== null) await this.importText(text);
  }

  private async importText(text: string): Promise<void> {
    const created = await this.library.importSkillMd(text);
    if (created) this.toast.success('Skill imported', `"${created.name}" was added to the library.`);
    else this.toast.warning('Nothing to import', 'That file has no skill content.');
  }
}
