import { MemoryWorkflowStorage } from '../../workflow/testing/workflow-fakes';

type Row = { id: string; workflowId?: string | null; updatedAt: string | number; [key: string]: unknown };

/** The workflow rows in memory plus chat threads stamped with the owner `owner()` names at write time. */
export class MemoryChatStorage extends MemoryWorkflowStorage {
  readonly threads = new Map<string, Row & { ownerId: string | null }>();
  owner: () => string | null = () => null;
  failChatReads = false;
  failChatWrites = false;

  async listChatThreads(workflowId: string | null): Promise<Row[]> {
    if (this.failChatReads) throw new Error('IndexedDB request failed.');
    const owner = this.owner();
    return [...this.threads.values()]
      .filter((t) => t.ownerId === owner && (t.workflowId ?? null) === workflowId)
      .sort((a, b) => Number(b.updatedAt) - Number(a.updatedAt))
      .map((t) => structuredClone(t));
  }

  async getChatThread(id: string): Promise<Row | undefined> {
    const row = this.threads.get(id);
    return row && row.ownerId === this.owner() ? structuredClone(row) : undefined;
  }

  async saveChatThread(thread: Row): Promise<void> {
    if (this.failChatWrites) throw new Error('IndexedDB request failed.');
    this.threads.set(thread.id, { ...structuredClone(thread), ownerId: this.owner() });
  }

  async removeChatThread(id: string): Promise<void> {
    if (this.threads.get(id)?.ownerId === this.owner()) this.threads.delete(id);
  }
}
