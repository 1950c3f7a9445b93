import { DatePipe, NgTemplateOutlet } from '@angular/common';
import {
  ChangeDetectionStrategy,
  Component,
  DestroyRef,
  ElementRef,
  Injector,
  afterNextRender,
  computed,
  effect,
  inject,
  signal,
  untracked,
  viewChild,
} from '@angular/core';
import { ConfirmDialogService, ExpandedPanelDialog, PanelExpandService, ToastService } from '../../frame';
import { AgentConfig } from '../agent-config/agent-config.component';
import { LibraryFileService, MARKDOWN_ACCEPT } from '../library-file.service';
import { trimmedOrAbsent } from '../library-files.logic';
import { MarkdownPreviewService } from '../markdown-preview.service';
import { PromptEditingService } from '../prompt-editing.service';
import {
  PROMPT_PLACEHOLDER_TEXT,
  PROMPT_SNIPPETS,
  applyNeedsConfirm,
  countsLine,
  insertAt,
  presetLabel,
  presetOptions,
  promptCounts,
  promptFileName,
  promptFromAgent,
  promptMatches,
  promptPlaceholders,
  serializePromptMd,
  tagsFromText,
  type LibraryPrompt,
} from '../prompt-library.logic';
import { PromptLibraryService } from '../prompt-library.service';
import { TextValue } from '../text-value.directive';

export type EditorMode = 'edit' | 'split' | 'preview';

/** Runs `task` once the next frame has painted (at once after a timer where no frames are drawn). */
function afterFramePainted(task: () => void): void {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(task, 0));
  else setTimeout(task, 0);
}

/** The full view of the Prompt tab: the prompt library, a larger editor with preview, and the agent configuration. */
@Component({
  selector: 'app-prompt-dialog',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [AgentConfig, DatePipe, ExpandedPanelDialog, NgTemplateOutlet, TextValue],
  templateUrl: './prompt-dialog.component.html',
  styleUrls: ['../properties.css', './prompt-dialog.component.css'],
})
export class PromptDialog {
  readonly editing = inject(PromptEditingService);
  readonly library = inject(PromptLibraryService);
  private readonly expand = inject(PanelExpandService);
  private readonly confirm = inject(ConfirmDialogService);
  private readonly toast = inject(ToastService);
  private readonly files = inject(LibraryFileService);
  private readonly injector = inject(Injector);
  private readonly preview = inject(MarkdownPreviewService);

  private readonly editor = viewChild<ElementRef<HTMLTextAreaElement>>('editor');

  readonly accept = MARKDOWN_ACCEPT;
  readonly snippets = PROMPT_SNIPPETS;
  readonly placeholder = PROMPT_PLACEHOLDER_TEXT;
  readonly presets = presetOptions();
  readonly modes: { id: EditorMode; label: string }[] = [
    { id: 'edit', label: 'Edit' },
    { id: 'split', label: 'Split' },
    { id: 'preview', label: 'Preview' },
  ];
  readonly mode = signal<EditorMode>('split');

  readonly subtitle = computed(() => this.editing.agent()?.name ?? 'No agent selected — browsing the prompt library');
  /**
   * The prompt the preview shows. It follows the editor once the next frame has painted, so a keystroke paints
   * without waiting for the Markdown of a long prompt, and keystrokes within one frame render it once.
   */
  private readonly previewed = signal(untracked(() => this.editing.prompt()));
  readonly html = computed(() => (this.mode() === 'edit' ? '' : this.preview.html(this.previewed())));
  readonly placeholders = computed(() => promptPlaceholders(this.editing.prompt()));
  readonly counts = computed(() => promptCounts(this.editing.prompt()));
  readonly countsText = computed(() => countsLine(this.counts()));

  // Library filters
  readonly search = signal('');
  readonly presetFilter = signal<string | null>(null);
  readonly tagFilter = signal<string | null>(null);
  readonly filtering = computed(() => this.search() !== '' || this.presetFilter() !== null || this.tagFilter() !== null);
  private readonly matching = computed(() => {
    const filters = { search: this.search(), presetFilter: this.presetFilter(), tagFilter: this.tagFilter() };
    return this.library.all().filter((p) => promptMatches(p, filters));
  });
  readonly mine = computed(() => this.matching().filter((p) => !p.builtIn));
  readonly builtIn = computed(() => this.matching().filter((p) => p.builtIn));

  // Detail form
  readonly editingPrompt = signal<LibraryPrompt | null>(null);
  readonly creatingNew = signal(false);
  readonly formOpen = computed(() => this.creatingNew() || this.editingPrompt() !== null);
  readonly formName = signal('');
  readonly formDescription = signal('');
  readonly formPreset = signal('');
  readonly formTags = signal('');

  constructor() {
    let pending = false;
    let destroyed = false;
    inject(DestroyRef).onDestroy(() => (destroyed = true));
    effect(() => {
      this.editing.prompt();
      if (pending) return;
      pending = true;
      afterFramePainted(() => {
        pending = false;
        if (!destroyed) this.previewed.set(untracked(() => this.editing.prompt()));
      });
    });
    effect(() => {
      const open = this.expand.isOpen('prompt');
      untracked(() => {
        if (open) void this.library.refresh();
        else this.closeForm();
      });
    });
  }

  braced(name: string): string {
    return `{{${name}}}`;
  }

  presetLabelOf(id: string | undefined): string {
    return presetLabel(id);
  }

  setPresetFilter(value: string): void {
    this.presetFilter.set(value === '' ? null : value);
  }

  toggleTag(tag: string): void {
    this.tagFilter.set(this.tagFilter() === tag ? null : tag);
  }

  clearFilters(): void {
    this.search.set('');
    this.presetFilter.set(null);
    this.tagFilter.set(null);
  }

  // Editor

  setMode(mode: EditorMode): void {
    this.mode.set(mode);
  }

  /** Replaces the selection (or inserts at the caret) and puts the caret after the text; without an editor in view, appends. */
  insertAtCaret(text: string): void {
    const box = this.editor()?.nativeElement;
    const current = this.editing.prompt();
    if (!box) {
      this.editing.setPrompt(current + text);
      return;
    }
    const next = insertAt(current, text, box.selectionStart, box.selectionEnd);
    box.value = next.text;
    this.editing.setPrompt(next.text);
    box.focus();
    box.setSelectionRange(next.caret, next.caret);
    // The render that follows writes the same text again; the caret is put back after it.
    afterNextRender(
      () => {
        box.focus();
        box.setSelectionRange(next.caret, next.caret);
      },
      { injector: this.injector },
    );
  }

  // Entry actions

  async apply(entry: LibraryPrompt): Promise<void> {
    const agent = this.editing.agent();
    if (!agent) return;
    if (applyNeedsConfirm(this.editing.prompt(), entry.content)) {
      const yes = await this.confirm.confirm({
        title: 'Replace this prompt?',
        message: `"${entry.name}" will overwrite the current prompt for ${agent.name}. This can be undone from the canvas.`,
        confirmLabel: 'Replace',
        tone: 'danger',
      });
      if (!yes) return;
    }
    this.editing.setPrompt(entry.content);
    await this.library.markUsed(entry.id);
  }

  async insert(entry: LibraryPrompt): Promise<void> {
    if (!this.editing.agent()) return;
    this.insertAtCaret(`${entry.content.trim()}\n\n`);
    await this.library.markUsed(entry.id);
  }

  async fork(entry: LibraryPrompt): Promise<void> {
    const created = await this.library.fork(entry);
    this.toast.success(entry.builtIn ? 'Forked to your library' : 'Duplicated', created.name);
  }

  async remove(entry: LibraryPrompt): Promise<void> {
    const yes = await this.confirm.confirm({
      title: 'Delete prompt?',
      message: `"${entry.name}" will be removed from your library. Agents already using it keep their copy.`,
      confirmLabel: 'Delete',
      tone: 'danger',
    });
    if (!yes) return;
    await this.library.deletePrompt(entry.id);
    if (this.editingPrompt()?.id === entry.id) this.closeForm();
  }

  exportEntry(entry: LibraryPrompt): Promise<void> {
    return this.files.saveMarkdown('Export as PROMPT.md', promptFileName(entry), serializePromptMd(entry));
  }

  async importClicked(input: HTMLInputElement): Promise<void> {
    const text = await this.files.chooseMarkdown('Import a PROMPT.md file', input);
    if (text !== null) await this.importText(text);
  }

  async fileChosen(input: HTMLInputElement): Promise<void> {
    const text = await this.files.readChosen(input);
    if (text !== null) await this.importText(text);
  }

  private async importText(text: string): Promise<void> {
    const created = await this.library.importPromptMd(text);
    if (created) this.toast.success('Prompt imported', created.name);
    else this.toast.error('Could not import', 'The file had no readable prompt content.');
  }

  // Detail form

  newPrompt(): void {
    this.openForm(null, { name: '', preset: '' });
  }

  saveCurrent(): void {
    const agent = this.editing.agent();
    const from = agent && promptFromAgent(agent);
    if (!from) return;
    this.openForm(null, { name: from.name, preset: from.presetId ?? '' });
  }

  editDetails(entry: LibraryPrompt): void {
    this.openForm(entry, {
      name: entry.name,
      description: entry.description,
      preset: entry.presetId ?? '',
      tags: (entry.tags ?? []).join(', '),
    });
  }

  private openForm(entry: LibraryPrompt | null, fields: { name: string; description?: string; preset: string; tags?: string }): void {
    this.editingPrompt.set(entry);
    this.creatingNew.set(entry === null);
    this.formName.set(fields.name);
    this.formDescription.set(fields.description ?? '');
    this.formPreset.set(fields.preset);
    this.formTags.set(fields.tags ?? '');
  }

  closeForm(): void {
    this.editingPrompt.set(null);
    this.creatingNew.set(false);
  }

  async submitForm(): Promise<void> {
    const name = this.formName().trim();
    if (name === '') return;
    const tags = tagsFromText(this.formTags());
    const description = trimmedOrAbsent(this.formDescription());
    const presetId = this.formPreset() || undefined;
    const entry = this.editingPrompt();
    if (entry) {
      const updated: LibraryPrompt = { ...entry, name, description, presetId, tags: tags.length > 0 ? tags : undefined };
      for (const key of ['description', 'presetId', 'tags'] as const) if (updated[key] === undefined) delete updated[key];
      await this.library.savePrompt(updated);
      this.toast.success('Prompt updated', entry.name);
    } else {
      const content = this.editing.prompt();
      if (content.trim() === '') {
        this.toast.warning('Nothing to save', 'The prompt editor is empty.');
        return;
      }
      const created = await this.library.createPrompt({ name, description, content, presetId, tags });
      this.toast.success('Saved to library', created.name);
    }
    this.closeForm();
  }
}
