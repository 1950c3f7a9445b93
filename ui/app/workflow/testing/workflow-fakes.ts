import { signal, type Provider } from '@angular/core';
import { TestBed } from '@angular/core/testing';
import { vi } from 'vitest';
import { ConfirmDialogService } from '../../frame';
import { LOCAL_STORAGE, USAGE_COUNTERS } from '../../shell';
import { FakeHostBridge, MemoryStorage, provideFakeHostBridge } from '../../shell/testing';
import { StorageService, type VersionTrigger } from '../storage.service';
import { WorkflowVersionService } from '../workflow-version.service';
import type { WorkflowGraph, WorkflowSpec } from '../workflow.model';

/**
 * The workflow rows of the browser database in memory. `hold()` makes the next writes wait until `release()`,
 * so a test can edit while a save is being written; `failWrites` makes every write reject.
 */
export class MemoryWorkflowStorage {
  readonly rows = new Map<string, WorkflowSpec>();
  failWrites = false;
  failReads = false;
  writes = 0;
  private gate: { promise: Promise<void>; open: () => void } | null = null;

  hold(): void {
    let open!: () => void;
    const promise = new Promise<void>((resolve) => (open = resolve));
    this.gate = { promise, open };
  }

  release(): void {
    this.gate?.open();
    this.gate = null;
  }

  async listWorkflows(): Promise<WorkflowSpec[]> {
    if (this.failReads) throw new Error('IndexedDB request failed.');
    return [...this.rows.values()].map((s) => structuredClone(s));
  }

  async saveWorkflow(spec: WorkflowSpec): Promise<void> {
    const copy = structuredClone(spec);
    if (this.gate) await this.gate.promise;
    if (this.failWrites) throw new Error('IndexedDB request failed.');
    this.writes += 1;
    this.rows.set(copy.id, copy);
  }

  async removeWorkflow(id: string): Promise<void> {
    if (this.failWrites) throw new Error('IndexedDB request failed.');
    this.rows.delete(id);
  }

  async removeBackupState(): Promise<void> {}
  async listWorkflowVersions(): Promise<never[]> {
    return [];
  }
  async listDeployedWorkflowIds(): Promise<Set<string>> {
    return new Set();
  }
}

/** Records the versions the store asks for. */
export class RecordingVersions {
  readonly recorded: { id: string; trigger: VersionTrigger }[] = [];
  readonly deleted: string[] = [];
  readonly deployed = signal<ReadonlySet<string>>(new Set());
  readonly deployedWorkflowIds = this.deployed.asReadonly();
  failRecord = false;

  async recordSave(spec: WorkflowSpec, trigger: VersionTrigger): Promise<void> {
    if (this.failRecord) throw new Error('IndexedDB request failed.');
    this.recorded.push({ id: spec.id, trigger });
  }

  async deleteForWorkflow(id: string): Promise<void> {
    this.deleted.push(id);
  }
}

export interface WorkflowTestBed {
  storage: MemoryWorkflowStorage;
  versions: RecordingVersions;
  host: FakeHostBridge;
  layout: MemoryStorage;
  /** Answers of the next name/rename prompts, in order (null = cancelled). */
  promptAnswers: (string | null)[];
  /** Answers of the next confirms, in order. */
  confirmAnswers: boolean[];
  prompts: { title: string }[];
  confirms: { title: string; message: string }[];
  count: ReturnType<typeof vi.fn<(name: string) => void>>;
}

/** Configures TestBed with the in-memory database, a recording version history and scripted dialogs. */
export function setupWorkflowTestBed(
  options: { desktop?: boolean; layout?: MemoryStorage; storage?: MemoryWorkflowStorage; providers?: Provider[] } = {},
): WorkflowTestBed {
  const layout = options.layout ?? new MemoryStorage();
  const storage = options.storage ?? new MemoryWorkflowStorage();
  const versions = new RecordingVersions();
  const host = new FakeHostBridge({ isDesktop: options.desktop ?? false });
  host.handle('has_provider_key', false);
  const count = vi.fn<(name: string) => void>();
  TestBed.configureTestingModule({
    providers: [
      provideFakeHostBridge(host),
      { provide: LOCAL_STORAGE, useValue: layout },
      { provide: USAGE_COUNTERS, useValue: { count, recordError: () => undefined } },
      { provide: StorageService, useValue: storage },
      { provide: WorkflowVersionService, useValue: versions },
      ...(options.providers ?? []),
    ],
  });
  const bed: WorkflowTestBed = {
    storage,
    versions,
    host,
    layout,
    promptAnswers: [],
    confirmAnswers: [],
    prompts: [],
    confirms: [],
    count,
  };
  const dialog = TestBed.inject(ConfirmDialogService);
  vi.spyOn(dialog, 'prompt').mockImplementation(async (o) => {
    bed.prompts.push({ title: o.title });
    return bed.promptAnswers.length > 0 ? (bed.promptAnswers.shift() as string | null) : null;
  });
  vi.spyOn(dialog, 'confirm').mockImplementation(async (o) => {
    bed.confirms.push({ title: o.title, message: o.message });
    return bed.confirmAnswers.shift() ?? false;
  });
  return bed;
}

/** Ends a test that used `setupWorkflowTestBed`. */
export function teardownWorkflowTestBed(): void {
  TestBed.resetTestingModule();
  vi.restoreAllMocks();
}

/** A small valid graph: one manual trigger. */
export function oneNodeGraph(id = 'n1'): WorkflowGraph {
  return {
    nodes: [
      {
        id,
        name: 'Start',
        kind: 'manual-trigger',
        category: 'trigger',
        icon: 'ti ti-player-play',
        position: { x: 0, y: 0 },
        ports: [{ id: `${id}-out`, name: 'Out', role: 'message-out' }],
        data: {},
      },
    ],
    connections: [],
  };
}

/** A saved spec with the given id, name and save time. */
export function savedSpec(id: string, name: string, savedAt = '2026-03-01T09:00:00.000Z', graph = oneNodeGraph()): WorkflowSpec {
  return { version: 1, id, name, graph, savedAt };
}
