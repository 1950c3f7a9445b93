import { MemoryWorkflowStorage } from '../../workflow/testing/workflow-fakes';

type Row = { id: string; updatedAt: string | number; [key: string]: unknown };

/** The workflow rows plus the prompt and skill stores, in memory; `failLibraryReads` makes their reads reject. */
export class MemoryLibraryStorage extends MemoryWorkflowStorage {
  readonly prompts = new Map<string, Row>();
  readonly skills = new Map<string, Row>();
  failLibraryReads = false;

  private listOf<T>(rows: Map<string, Row>): T[] {
    if (this.failLibraryReads) throw new Error('IndexedDB request failed.');
    return [...rows.values()]
      .map((r) => structuredClone(r) as unknown as T)
      .sort((a, b) => Number((b as Row).updatedAt) - Number((a as Row).updatedAt));
  }

  async listPrompts<T>(): Promise<T[]> {
    return this.listOf<T>(this.prompts);
  }
  async savePrompt(row: Row): Promise<void> {
    this.prompts.set(row.id, structuredClone(row));
  }
  async removePrompt(id: string): Promise<void> {
    this.prompts.delete(id);
  }
  async listSkills<T>(): Promise<T[]> {
    return this.listOf<T>(this.skills);
  }
  async saveSkill(row: Row): Promise<void> {
    this.skills.set(row.id, structuredClone(row));
  }
  async removeSkill(id: string): Promise<void> {
    this.skills.delete(id);
  }
}
