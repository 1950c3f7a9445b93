import { Injectable, computed, inject, signal } from '@angular/core';
import { StorageService, type WorkflowGraph } from '../workflow';
import { newSkillRecord, parseSkillMd, syncAttachedSkills, type Skill, type SkillInput } from './skill-library.logic';

/** The skill library (store "skills"), and the refresh of agents' snapshots before a workflow leaves the editor. */
@Injectable({ providedIn: 'root' })
export class SkillLibraryService {
  private readonly storage = inject(StorageService);
  private readonly list = signal<Skill[]>([]);

  readonly skills = this.list.asReadonly();
  readonly byId = computed(() => new Map(this.list().map((s) => [s.id, s] as const)));

  constructor() {
    void this.refresh();
  }

  async refresh(): Promise<void> {
    try {
      this.list.set(await this.storage.listSkills<Skill>());
    } catch {
      this.list.set([]);
    }
  }

  async createSkill(input: SkillInput): Promise<Skill> {
    const skill = newSkillRecord(input);
    await this.storage.saveSkill(skill);
    await this.refresh();
    return skill;
  }

  async saveSkill(skill: Skill): Promise<void> {
    await this.storage.saveSkill({ ...skill, updatedAt: Date.now() });
    await this.refresh();
  }

  /** Agents keep the snapshots they carry. */
  async deleteSkill(id: string): Promise<void> {
    await this.storage.removeSkill(id);
    await this.refresh();
  }

  duplicateSkill(skill: Skill): Promise<Skill> {
    return this.createSkill({ name: `${skill.name} (copy)`, description: skill.description, content: skill.content });
  }

  async importSkillMd(text: string): Promise<Skill | null> {
    const parsed = parseSkillMd(text);
    return parsed ? this.createSkill(parsed) : null;
  }

  /** Changes `graph` in place: pass a copy. */
  syncAttachedSkills(graph: WorkflowGraph): void {
    syncAttachedSkills(graph, this.byId());
  }
}

/** The skill editor: shown, and the skill it edits (none for a new one). */
@Injectable({ providedIn: 'root' })
export class SkillEditorDialogService {
  readonly visible = signal(false);
  readonly editing = signal<Skill | null>(null);

  openNew(): void {
    this.editing.set(null);
    this.visible.set(true);
  }

  openEdit(skill: Skill): void {
    this.editing.set(skill);
    this.visible.set(true);
  }

  close(): void {
    this.visible.set(false);
    this.editing.set(null);
  }
}
