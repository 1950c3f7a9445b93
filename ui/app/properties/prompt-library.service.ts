import { Injectable, computed, inject, signal } from '@angular/core';
import { StorageService } from '../workflow';
import {
  allTagsOf,
  builtInPrompts,
  duplicateInput,
  forkInput,
  isBuiltInPromptId,
  newPromptRecord,
  parsePromptMd,
  type LibraryPrompt,
  type PromptInput,
} from './prompt-library.logic';

/** The user's reusable agent system prompts (store "prompts") beside one read-only built-in per agent type. */
@Injectable({ providedIn: 'root' })
export class PromptLibraryService {
  private readonly storage = inject(StorageService);
  private readonly userPrompts = signal<LibraryPrompt[]>([]);

  readonly prompts = this.userPrompts.asReadonly();
  readonly builtIns: readonly LibraryPrompt[] = builtInPrompts();
  readonly all = computed<readonly LibraryPrompt[]>(() => [...this.builtIns, ...this.userPrompts()]);
  readonly byId = computed(() => new Map(this.all().map((p) => [p.id, p] as const)));
  readonly byPreset = computed(() => {
    const map = new Map<string, LibraryPrompt[]>();
    for (const p of this.all()) {
      const key = p.presetId ?? '';
      map.set(key, [...(map.get(key) ?? []), p]);
    }
    return map;
  });
  readonly allTags = computed(() => allTagsOf(this.all()));

  constructor() {
    void this.refresh();
  }

  /** Reloads the user prompts; a store failure gives an empty list. */
  async refresh(): Promise<void> {
    try {
      this.userPrompts.set(await this.storage.listPrompts<LibraryPrompt>());
    } catch {
      this.userPrompts.set([]);
    }
  }

  async createPrompt(input: PromptInput): Promise<LibraryPrompt> {
    const prompt = newPromptRecord(input);
    await this.storage.savePrompt(prompt);
    await this.refresh();
    return prompt;
  }

  /** Built-ins are refused silently. */
  async savePrompt(prompt: LibraryPrompt): Promise<void> {
    if (prompt.builtIn || isBuiltInPromptId(prompt.id)) return;
    await this.storage.savePrompt({ ...prompt, updatedAt: Date.now() });
    await this.refresh();
  }

  async deletePrompt(id: string): Promise<void> {
    if (isBuiltInPromptId(id)) return;
    await this.storage.removePrompt(id);
    await this.refresh();
  }

  duplicatePrompt(prompt: LibraryPrompt): Promise<LibraryPrompt> {
    return this.createPrompt(duplicateInput(prompt));
  }

  fork(prompt: LibraryPrompt): Promise<LibraryPrompt> {
    return this.createPrompt(forkInput(prompt));
  }

  /** The new prompt, or null when the file has nothing readable (nothing is created then). */
  async importPromptMd(text: string): Promise<LibraryPrompt | null> {
    const parsed = parsePromptMd(text);
    return parsed ? this.createPrompt(parsed) : null;
  }

  /** Counts a use of a user prompt; built-ins are not counted. */
  async markUsed(id: string): Promise<void> {
    if (isBuiltInPromptId(id)) return;
    const prompt = this.userPrompts().find((p) => p.id === id);
    if (!prompt) return;
    await this.storage.savePrompt({ ...prompt, usageCount: (prompt.usageCount ?? 0) + 1, lastUsedAt: Date.now() });
    await this.refresh();
  }
}
