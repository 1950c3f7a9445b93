import type { RunFileFacility, RunFileRef, StoredRunFile } from '../run-files';

/** A run's files in a map, for engine tests; counts the loads of the list. */
export class MemoryRunFiles implements RunFileFacility {
  readonly files = new Map<string, StoredRunFile>();
  lists = 0;

  async put(runId: string, file: StoredRunFile): Promise<void> {
    this.files.set(`${runId}/${file.ref.id}`, { ...file, ref: { ...file.ref } });
  }

  async get(runId: string, id: string): Promise<StoredRunFile | undefined> {
    return this.files.get(`${runId}/${id}`);
  }

  async list(runId: string): Promise<RunFileRef[]> {
    this.lists += 1;
    return [...this.files.entries()].filter(([key]) => key.startsWith(`${runId}/`)).map(([, file]) => ({ ...file.ref }));
  }

  /** Stores a file directly, as an earlier step of the run would have. */
  seed(runId: string, ref: RunFileRef, bytes: Uint8Array = new Uint8Array(ref.sizeBytes)): RunFileRef {
    this.files.set(`${runId}/${ref.id}`, { ref, nodeId: 'earlier', createdAt: 0, bytes });
    return ref;
  }
}
