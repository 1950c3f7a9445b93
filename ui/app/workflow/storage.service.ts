import { Injectable, InjectionToken, inject } from '@angular/core';
import { USAGE_COUNTERS } from '../shell';
import {
  CHAT_THREADS_PER_WORKFLOW,
  DEFAULT_STATE_BOUNDS,
  EVAL_RUNS_PER_SUITE,
  USAGE_MAX_AGE_MS,
  USAGE_MAX_ROWS,
  VERSIONS_PER_WORKFLOW,
  belongsTo,
  clampStateListLimit,
  compareDesc,
  evictionOrder,
  isLive,
  normalizeConnectionRow,
  ownerStamp,
  retentionBoundMessage,
  stateReading,
  stateOwnerKey,
  stateScopeOf,
  ttlFor,
  utf8Length,
  valueTooLargeMessage,
  workflowKeyOf,
  type ConnectionRow,
  type OwnerId,
  type StateBounds,
  type StateReading,
  type StoreName,
  type WorkflowStateEntry,
} from './storage.logic';
import { inTransaction, openStorageDatabase, request, walkCursor } from './storage.schema';
import type { WorkflowSpec } from './workflow.model';

/** The database factory; tests give each case a fresh one. */
export const STORAGE_IDB_FACTORY = new InjectionToken<IDBFactory | null>('STORAGE_IDB_FACTORY', {
  providedIn: 'root',
  factory: () => (typeof indexedDB === 'undefined' ? null : indexedDB),
});

/**
 * Who owns the rows being read and written: the active organisation id, or null for the personal owner. The
 * root binds the cloud's active owner; unbound (tests of this row), everything is personal.
 */
export const STORAGE_OWNER = new InjectionToken<() => OwnerId>('STORAGE_OWNER', {
  providedIn: 'root',
  factory: () => () => null,
});

/** Milliseconds since the epoch, for retention, time to live and version times; replaceable in tests. */
export const STORAGE_CLOCK = new InjectionToken<() => number>('STORAGE_CLOCK', {
  providedIn: 'root',
  factory: () => () => Date.now(),
});

/** A refusal of a state write that is not a database failure (size and retention bounds). */
export class StateBoundError extends Error {
  override readonly name = 'StateBoundError';
}

/** Rows of the stores filled by other features; the storage only relies on these fields. */
export interface RunRecordRow {
  summary: { id: string; workflowId?: string | null; startedAt: number | string; [key: string]: unknown };
  [key: string]: unknown;
}
export interface UsageRow {
  runId: string;
  workflowId?: string | null;
  startedAt: number;
  [key: string]: unknown;
}
export interface EvalSuiteRow {
  id: string;
  workflowId?: string | null;
  updatedAt: string | number;
  [key: string]: unknown;
}
export interface EvalRunRow {
  id: string;
  suiteId: string;
  workflowId?: string | null;
  startedAt: string | number;
  [key: string]: unknown;
}
export interface ChatThreadRow {
  id: string;
  workflowId?: string | null;
  updatedAt: string | number;
  [key: string]: unknown;
}
export interface LibraryRow {
  id: string;
  updatedAt: string | number;
  [key: string]: unknown;
}
export interface ConnectorRow {
  id: string;
  installedAt?: string;
  [key: string]: unknown;
}
export interface BackupStateRow {
  workflowId: string;
  [key: string]: unknown;
}

/** Triggers of a recorded version. */
export type VersionTrigger = 'manual' | 'autosave' | 'restore' | 'deploy';

/** A full copy of a saved spec, recorded on save or deploy. */
export interface WorkflowVersion {
  id: string;
  workflowId: string;
  savedAt: string;
  trigger: VersionTrigger;
  deployed?: true;
  spec: WorkflowSpec;
  ownerId?: string | null;
}

/** A file produced by a run. */
export interface RunArtifactRef {
  id: string;
  name: string;
  mimeType: string;
  sizeBytes: number;
}
export interface RunArtifact {
  ref: RunArtifactRef;
  nodeId: string;
  createdAt: number;
  bytes: Uint8Array;
}
interface RunArtifactRow extends RunArtifactRef {
  runId: string;
  nodeId: string;
  createdAt: number;
  bytes: Uint8Array;
}

type Row = Record<string, unknown>;

/**
 * The only owner of the web view's browser database: saved workflows and versions, runs and their artifacts,
 * usage, evaluations, chat threads, skills, prompts, connections, connectors, durable workflow state and the
 * cloud-backup bookkeeping. Owned rows are stamped with the active owner and hidden from every other owner;
 * retention and state bounds are applied here.
 */
@Injectable({ providedIn: 'root' })
export class StorageService {
  private readonly factory = inject(STORAGE_IDB_FACTORY);
  private readonly owner = inject(STORAGE_OWNER);
  private readonly now = inject(STORAGE_CLOCK);
  private readonly counters = inject(USAGE_COUNTERS);

  private opening: Promise<IDBDatabase> | null = null;
  private bounds: StateBounds = { ...DEFAULT_STATE_BOUNDS };
  /** Keys and bytes per owner and scope, so most state writes need not load their scope. */
  private readonly scopeStats = new Map<string, { keys: number; bytes: number }>();

  /** The current state bounds (a copy). */
  get stateBounds(): StateBounds {
    return { ...this.bounds };
  }

  // --- Workflows -------------------------------------------------------------------------------------

  listWorkflows(): Promise<WorkflowSpec[]> {
    return this.op(async (db) => (await this.ownedRows<Row>(db, 'workflows')).map(withoutOwner) as unknown as WorkflowSpec[]);
  }

  getWorkflow(id: string): Promise<WorkflowSpec | undefined> {
    return this.op(async (db) => {
      const row = await this.ownedRow<Row>(db, 'workflows', id);
      return row ? (withoutOwner(row) as unknown as WorkflowSpec) : undefined;
    });
  }

  saveWorkflow(spec: WorkflowSpec): Promise<void> {
    return this.op((db) => this.putOwned(db, 'workflows', { ...spec }));
  }

  /** Deletes the workflow whatever its owner: an id names one workflow, and removal must not depend on who is active. */
  removeWorkflow(id: string): Promise<void> {
    return this.op((db) => this.remove(db, 'workflows', id));
  }

  // --- Runs and artifacts ----------------------------------------------------------------------------

  /** Runs of one workflow (null: unsaved drafts), or all runs without an argument; newest first. */
  listRuns<T extends RunRecordRow = RunRecordRow>(workflowId?: string | null): Promise<T[]> {
    return this.op(async (db) => {
      const rows =
        workflowId === undefined
          ? await this.ownedRows<T>(db, 'runs')
          : await this.ownedRows<T>(db, 'runs', 'by-workflow', workflowKeyOf(workflowId));
      return rows.sort((a, b) => compareDesc(a.summary.startedAt, b.summary.startedAt));
    });
  }

  getRun<T extends RunRecordRow = RunRecordRow>(runId: string): Promise<T | undefined> {
    return this.op((db) => this.ownedRow<T>(db, 'runs', runId));
  }

  saveRun(run: RunRecordRow): Promise<void> {
    return this.op((db) => this.putOwned(db, 'runs', { ...run, workflowKey: workflowKeyOf(run.summary?.workflowId) }));
  }

  /** Deletes the current owner's run and its artifacts. */
  removeRun(runId: string): Promise<void> {
    return this.op(async (db) => {
      const removed = await this.deleteOwned(db, 'runs', runId);
      if (removed) await this.deleteArtifactsOf(db, [runId]);
    });
  }

  /**
   * Keeps the `keep` newest runs of the workflow and deletes the others, plus every run started before now minus
   * `maxAgeMs` when given; their artifacts go too. Only the current owner's runs are considered. Gives the
   * deleted run ids.
   */
  pruneRuns(workflowId: string | null, keep: number, maxAgeMs: number | null = null): Promise<string[]> {
    return this.op(async (db) => {
      const owner = this.owner();
      const cutoff = maxAgeMs === null || !Number.isFinite(maxAgeMs) ? null : this.now() - maxAgeMs;
      const doomed: string[] = [];
      await inTransaction(db, 'runs', 'readwrite', async (tx) => {
        const store = tx.objectStore('runs');
        const rows = ((await request(store.index('by-workflow').getAll(workflowKeyOf(workflowId)))) as RunRecordRow[])
          .filter((row) => belongsTo(row, owner))
          .sort((a, b) => compareDesc(a.summary.startedAt, b.summary.startedAt));
        rows.forEach((row, index) => {
          const started = startedMs(row.summary.startedAt);
          if (index >= Math.max(0, keep) || (cutoff !== null && started !== null && started < cutoff)) doomed.push(row.summary.id);
        });
        await Promise.all(doomed.map((id) => request(store.delete(id))));
      });
      if (doomed.length > 0) await this.deleteArtifactsOf(db, doomed);
      return doomed;
    });
  }

  putRunArtifact(runId: string, artifact: RunArtifact): Promise<void> {
    return this.op((db) =>
      inTransaction(db, 'run-artifacts', 'readwrite', async (tx) => {
        const row: RunArtifactRow = {
          runId,
          id: artifact.ref.id,
          name: artifact.ref.name,
          mimeType: artifact.ref.mimeType,
          sizeBytes: artifact.ref.sizeBytes,
          nodeId: artifact.nodeId,
          createdAt: artifact.createdAt,
          bytes: new Uint8Array(artifact.bytes),
        };
        await request(tx.objectStore('run-artifacts').put(row));
      }),
    );
  }

  getRunArtifact(runId: string, artifactId: string): Promise<RunArtifact | undefined> {
    return this.op(async (db) => {
      const row = await this.read<RunArtifactRow>(db, 'run-artifacts', [runId, artifactId]);
      return row ? artifactOf(row) : undefined;
    });
  }

  /** The refs of a run's artifacts, oldest first, ties by id. */
  listRunArtifacts(runId: string): Promise<RunArtifactRef[]> {
    return this.op(async (db) => {
      const rows = await this.readAll<RunArtifactRow>(db, 'run-artifacts', 'by-run', runId);
      rows.sort((a, b) => a.createdAt - b.createdAt || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
      return rows.map((row) => artifactOf(row).ref);
    });
  }

  deleteRunArtifacts(runIds: readonly string[]): Promise<void> {
    return this.op((db) => this.deleteArtifactsOf(db, runIds));
  }

  // --- Usage -----------------------------------------------------------------------------------------

  listUsage<T extends UsageRow = UsageRow>(since = 0): Promise<T[]> {
    return this.op(async (db) => {
      const rows = await this.ownedRows<T>(db, 'usage');
      return rows.filter((row) => row.startedAt >= since).sort((a, b) => compareDesc(a.startedAt, b.startedAt));
    });
  }

  /** Saves a usage row, then deletes the current owner's rows older than 366 days and all but the 5000 newest. */
  saveUsage(row: UsageRow): Promise<void> {
    return this.op(async (db) => {
      await this.putOwned(db, 'usage', { ...row, workflowKey: workflowKeyOf(row.workflowId) });
      const owner = this.owner();
      const cutoff = this.now() - USAGE_MAX_AGE_MS;
      await inTransaction(db, 'usage', 'readwrite', async (tx) => {
        const store = tx.objectStore('usage');
        const rows = ((await request(store.getAll())) as UsageRow[]).filter((r) => belongsTo(r, owner));
        const old = rows.filter((r) => r.startedAt < cutoff);
        const rest = rows.filter((r) => !(r.startedAt < cutoff));
        const overflow = rest.sort((a, b) => compareDesc(a.startedAt, b.startedAt)).slice(USAGE_MAX_ROWS);
        await Promise.all([...old, ...overflow].map((r) => request(store.delete(r.runId))));
      });
    });
  }

  // --- Evaluations -----------------------------------------------------------------------------------

  listEvalSuites<T extends EvalSuiteRow = EvalSuiteRow>(workflowId: string | null): Promise<T[]> {
    return this.op(async (db) =>
      (await this.readAll<T>(db, 'eval-suites', 'by-workflow', workflowKeyOf(workflowId))).sort((a, b) =>
        compareDesc(a.updatedAt, b.updatedAt),
      ),
    );
  }

  saveEvalSuite(suite: EvalSuiteRow): Promise<void> {
    return this.op((db) => this.put(db, 'eval-suites', { ...suite, workflowKey: workflowKeyOf(suite.workflowId) }));
  }

  /** Deletes the suite, then all its evaluation runs. */
  removeEvalSuite(suiteId: string): Promise<void> {
    return this.op(async (db) => {
      await this.remove(db, 'eval-suites', suiteId);
      await inTransaction(db, 'eval-runs', 'readwrite', async (tx) => {
        const store = tx.objectStore('eval-runs');
        const keys = await request(store.index('by-suite').getAllKeys(suiteId));
        await Promise.all(keys.map((key) => request(store.delete(key))));
      });
    });
  }

  listEvalRuns<T extends EvalRunRow = EvalRunRow>(suiteId: string): Promise<T[]> {
    return this.op(async (db) =>
      (await this.readAll<T>(db, 'eval-runs', 'by-suite', suiteId)).sort((a, b) => compareDesc(a.startedAt, b.startedAt)),
    );
  }

  /** Saves an evaluation run, then keeps the 50 newest runs of its suite. */
  saveEvalRun(run: EvalRunRow): Promise<void> {
    return this.op(async (db) => {
      await this.put(db, 'eval-runs', { ...run, workflowKey: workflowKeyOf(run.workflowId) });
      await this.pruneIndexed<EvalRunRow>(db, 'eval-runs', 'by-suite', run.suiteId, EVAL_RUNS_PER_SUITE, (r) => r.startedAt);
    });
  }

  removeEvalRun(id: string): Promise<void> {
    return this.op((db) => this.remove(db, 'eval-runs', id));
  }

  // --- Chat threads ----------------------------------------------------------------------------------

  listChatThreads<T extends ChatThreadRow = ChatThreadRow>(workflowId: string | null): Promise<T[]> {
    return this.op(async (db) =>
      (await this.ownedRows<T>(db, 'chat-threads', 'by-workflow', workflowKeyOf(workflowId))).sort((a, b) =>
        compareDesc(a.updatedAt, b.updatedAt),
      ),
    );
  }

  getChatThread<T extends ChatThreadRow = ChatThreadRow>(id: string): Promise<T | undefined> {
    return this.op((db) => this.ownedRow<T>(db, 'chat-threads', id));
  }

  /** Saves a thread under the current owner, then keeps that owner's 50 newest threads of its workflow. */
  saveChatThread(thread: ChatThreadRow): Promise<void> {
    return this.op(async (db) => {
      const owner = this.owner();
      const workflowKey = workflowKeyOf(thread.workflowId);
      // Another owner's thread under the same id is never overwritten.
      const existing = await this.read<ChatThreadRow>(db, 'chat-threads', thread.id);
      if (existing !== undefined && !belongsTo(existing, owner)) return;
      await this.putOwned(db, 'chat-threads', { ...thread, workflowKey });
      await this.pruneIndexed<ChatThreadRow>(
        db,
        'chat-threads',
        'by-workflow',
        workflowKey,
        CHAT_THREADS_PER_WORKFLOW,
        (r) => r.updatedAt,
        (r) => belongsTo(r, owner),
      );
    });
  }

  removeChatThread(id: string): Promise<void> {
    return this.op(async (db) => {
      await this.deleteOwned(db, 'chat-threads', id);
    });
  }

  // --- Skills and prompts ----------------------------------------------------------------------------

  listSkills<T extends LibraryRow = LibraryRow>(): Promise<T[]> {
    return this.op(async (db) => (await this.readAll<T>(db, 'skills')).sort((a, b) => compareDesc(a.updatedAt, b.updatedAt)));
  }

  saveSkill(skill: LibraryRow): Promise<void> {
    return this.op((db) => this.put(db, 'skills', { ...skill }));
  }

  removeSkill(id: string): Promise<void> {
    return this.op((db) => this.remove(db, 'skills', id));
  }

  listPrompts<T extends LibraryRow = LibraryRow>(): Promise<T[]> {
    return this.op(async (db) => (await this.readAll<T>(db, 'prompts')).sort((a, b) => compareDesc(a.updatedAt, b.updatedAt)));
  }

  savePrompt(prompt: LibraryRow): Promise<void> {
    return this.op((db) => this.put(db, 'prompts', { ...prompt }));
  }

  removePrompt(id: string): Promise<void> {
    return this.op((db) => this.remove(db, 'prompts', id));
  }

  // --- Workflow versions -----------------------------------------------------------------------------

  /** The current owner's versions of a workflow, newest first. */
  listWorkflowVersions(workflowId: string): Promise<WorkflowVersion[]> {
    return this.op(async (db) =>
      (await this.ownedRows<WorkflowVersion>(db, 'workflow-versions', 'by-workflow', workflowId)).sort((a, b) =>
        compareDesc(a.savedAt, b.savedAt),
      ),
    );
  }

  /** Ids of the workflows with a version marked deployed (current owner). */
  listDeployedWorkflowIds(): Promise<Set<string>> {
    return this.op(async (db) => {
      const rows = await this.ownedRows<WorkflowVersion>(db, 'workflow-versions');
      return new Set(rows.filter((row) => row.deployed === true).map((row) => row.workflowId));
    });
  }

  /** Saves a version, then keeps the 100 newest non-deployed versions of that workflow; deployed ones all stay. */
  saveWorkflowVersion(version: WorkflowVersion): Promise<void> {
    return this.op(async (db) => {
      await this.putOwned(db, 'workflow-versions', { ...version });
      const owner = this.owner();
      await inTransaction(db, 'workflow-versions', 'readwrite', async (tx) => {
        const store = tx.objectStore('workflow-versions');
        const rows = ((await request(store.index('by-workflow').getAll(version.workflowId))) as WorkflowVersion[]).filter((r) =>
          belongsTo(r, owner),
        );
        const overflow = rows
          .filter((r) => r.deployed !== true)
          .sort((a, b) => compareDesc(a.savedAt, b.savedAt))
          .slice(VERSIONS_PER_WORKFLOW);
        await Promise.all(overflow.map((r) => request(store.delete(r.id))));
      });
    });
  }

  removeWorkflowVersion(id: string): Promise<void> {
    return this.op((db) => this.deleteOwned(db, 'workflow-versions', id).then(() => undefined));
  }

  /** Deletes every version of the workflow that the current owner can see. */
  removeWorkflowVersions(workflowId: string): Promise<void> {
    return this.op((db) =>
      inTransaction(db, 'workflow-versions', 'readwrite', async (tx) => {
        const store = tx.objectStore('workflow-versions');
        const owner = this.owner();
        const rows = (await request(store.index('by-workflow').getAll(workflowId))) as WorkflowVersion[];
        await Promise.all(rows.filter((r) => belongsTo(r, owner)).map((r) => request(store.delete(r.id))));
      }),
    );
  }

  // --- Cloud backup bookkeeping ----------------------------------------------------------------------

  listBackupState<T extends BackupStateRow = BackupStateRow>(): Promise<T[]> {
    return this.op((db) => this.ownedRows<T>(db, 'workflow-backup-state'));
  }

  getBackupState<T extends BackupStateRow = BackupStateRow>(workflowId: string): Promise<T | undefined> {
    return this.op((db) => this.ownedRow<T>(db, 'workflow-backup-state', workflowId));
  }

  saveBackupState(row: BackupStateRow): Promise<void> {
    return this.op((db) => this.putOwned(db, 'workflow-backup-state', { ...row }));
  }

  removeBackupState(workflowId: string): Promise<void> {
    return this.op((db) => this.deleteOwned(db, 'workflow-backup-state', workflowId).then(() => undefined));
  }

  /** Deletes every backup row of every owner: a reset of the backup bookkeeping starts it afresh for all. */
  clearBackupState(): Promise<void> {
    return this.op((db) =>
      inTransaction(db, 'workflow-backup-state', 'readwrite', async (tx) => {
        await request(tx.objectStore('workflow-backup-state').clear());
      }),
    );
  }

  // --- Connections and connectors --------------------------------------------------------------------

  listConnections<T extends ConnectionRow = ConnectionRow>(): Promise<T[]> {
    return this.op(async (db) => (await this.readAll<T>(db, 'connections')).sort((a, b) => compareDesc(a.updatedAt, b.updatedAt)));
  }

  getConnection<T extends ConnectionRow = ConnectionRow>(id: string): Promise<T | undefined> {
    return this.op((db) => this.read<T>(db, 'connections', id));
  }

  /** Stores exactly the known fields of a connection; anything else is dropped. */
  saveConnection(record: ConnectionRow): Promise<void> {
    return this.op((db) => this.put(db, 'connections', normalizeConnectionRow(record)));
  }

  removeConnection(id: string): Promise<void> {
    return this.op((db) => this.remove(db, 'connections', id));
  }

  listConnectors<T extends ConnectorRow = ConnectorRow>(): Promise<T[]> {
    return this.op(async (db) =>
      (await this.readAll<T>(db, 'connectors')).sort((a, b) => compareDesc(a.installedAt ?? '', b.installedAt ?? '')),
    );
  }

  saveConnector(row: ConnectorRow): Promise<void> {
    return this.op((db) => this.put(db, 'connectors', { ...row }));
  }

  removeConnector(id: string): Promise<void> {
    return this.op((db) => this.remove(db, 'connectors', id));
  }

  // --- Durable workflow state ------------------------------------------------------------------------

  /** The live entry of the current owner, or nothing. */
  getState(key: string): Promise<StateReading | undefined> {
    return this.op(async (db) => {
      const owner = this.owner();
      const row = await this.read<WorkflowStateEntry>(db, 'workflow-state', [stateOwnerKey(owner), key]);
      return row && belongsTo(row, owner) && isLive(row, this.now()) ? stateReading(row) : undefined;
    });
  }

  /** `maxValueBytes` raises the per-value bound for one call (fixtures hold whole responses). */
  setState(key: string, value: string, options: { ttlSec?: number; maxValueBytes?: number } = {}): Promise<void> {
    return this.op(async (db) => {
      await this.writeState(db, key, value, options.ttlSec, null, options.maxValueBytes);
    });
  }

  /**
   * Writes only when the live value equals `expected`, or, with nothing expected, when no live entry exists.
   * The comparison and the write share one transaction.
   */
  compareAndSetState(key: string, expected: string | undefined | null, value: string, options: { ttlSec?: number } = {}): Promise<boolean> {
    return this.op((db) => this.writeState(db, key, value, options.ttlSec, { expected: expected ?? undefined }));
  }

  /** Deletes the current owner's entry; another owner's entry under the same key is a row of its own. */
  deleteState(key: string): Promise<void> {
    return this.op(async (db) => {
      const owner = this.owner();
      const statsKey = this.statsKey(owner, stateScopeOf(key));
      const primary = [stateOwnerKey(owner), key];
      await inTransaction(db, 'workflow-state', 'readwrite', async (tx) => {
        const store = tx.objectStore('workflow-state');
        const row = (await request(store.get(primary))) as WorkflowStateEntry | undefined;
        if (!row || !belongsTo(row, owner)) return;
        await request(store.delete(primary));
        const stats = this.scopeStats.get(statsKey);
        if (stats) {
          stats.keys = Math.max(0, stats.keys - 1);
          stats.bytes = Math.max(0, stats.bytes - row.bytes);
        }
      });
    });
  }

  /** The current owner's live entries whose key starts with `prefix`, in key order, at most `limit` (1..1000). */
  listState(prefix: string, limit?: number): Promise<StateReading[]> {
    return this.op(async (db) => {
      const max = clampStateListLimit(limit);
      const owner = this.owner();
      const ownerKey = stateOwnerKey(owner);
      const now = this.now();
      const out: StateReading[] = [];
      await inTransaction(db, 'workflow-state', 'readonly', async (tx) => {
        // Rows sort by owner, then key: the owner's keys from the prefix on, until one no longer starts with it.
        const range = IDBKeyRange.lowerBound([ownerKey, prefix]);
        await walkCursor(tx.objectStore('workflow-state').openCursor(range), (cursor) => {
          const row = cursor.value as WorkflowStateEntry;
          if (row.ownerKey !== ownerKey || !row.key.startsWith(prefix)) return false;
          if (belongsTo(row, owner) && isLive(row, now)) out.push(stateReading(row));
          return out.length < max;
        });
      });
      return out;
    });
  }

  /** Replaces any of the bounds and forgets the cached scope counts. */
  setStateBounds(bounds: Partial<StateBounds>): void {
    this.bounds = { ...this.bounds, ...definedOnly(bounds) };
    this.scopeStats.clear();
  }

  private async writeState(
    db: IDBDatabase,
    key: string,
    value: string,
    ttlSec: number | undefined,
    compare: { expected: string | undefined } | null,
    maxValueBytes?: number,
  ): Promise<boolean> {
    const bytes = utf8Length(value);
    const bounds = maxValueBytes === undefined ? this.bounds : { ...this.bounds, maxValueBytes };
    if (compare === null && bytes > bounds.maxValueBytes) throw new StateBoundError(valueTooLargeMessage(key, bytes, bounds.maxValueBytes));
    const owner = this.owner();
    const scope = stateScopeOf(key);
    const statsKey = this.statsKey(owner, scope);
    try {
      return await inTransaction(db, 'workflow-state', 'readwrite', async (tx) => {
        const store = tx.objectStore('workflow-state');
        const now = this.now();
        const existing = (await request(store.get([stateOwnerKey(owner), key]))) as WorkflowStateEntry | undefined;
        const own = existing && belongsTo(existing, owner) ? existing : undefined;
        const live = own && isLive(own, now) ? own : undefined;
        if (compare !== null) {
          const matches = compare.expected === undefined ? live === undefined : live?.value === compare.expected;
          if (!matches) return false;
          if (bytes > bounds.maxValueBytes) throw new StateBoundError(valueTooLargeMessage(key, bytes, bounds.maxValueBytes));
        }
        let counts: { keys: number; bytes: number } | undefined;
        const cached = this.scopeStats.get(statsKey);
        if (cached) {
          const next = { keys: cached.keys + (own ? 0 : 1), bytes: cached.bytes - (own?.bytes ?? 0) + bytes };
          if (next.keys <= bounds.maxKeys && next.bytes <= bounds.maxTotalBytes) counts = next;
        }
        if (!counts) counts = await this.makeRoom(store, owner, scope, key, bytes, now, bounds);
        const ttl = ttlFor(key, ttlSec);
        const row: WorkflowStateEntry = {
          key,
          workflowKey: scope,
          value,
          updatedAt: now,
          bytes,
          expiresAt: ttl === null ? null : now + ttl * 1000,
          ownerId: ownerStamp(owner),
          ownerKey: stateOwnerKey(owner),
        };
        await request(store.put(row));
        this.scopeStats.set(statsKey, counts);
        return true;
      });
    } catch (error) {
      this.scopeStats.delete(statsKey);
      throw error;
    }
  }

  /**
   * Loads the scope, deletes the owner's expired rows on the way and evicts the oldest evictable entries until
   * the write fits; gives the counts after the write.
   */
  private async makeRoom(
    store: IDBObjectStore,
    owner: OwnerId,
    scope: string,
    key: string,
    bytes: number,
    now: number,
    bounds: StateBounds,
  ): Promise<{ keys: number; bytes: number }> {
    const rows = (await request(store.index('by-workflow').getAll(scope))) as WorkflowStateEntry[];
    const others: WorkflowStateEntry[] = [];
    const deletions: Promise<unknown>[] = [];
    for (const row of rows) {
      if (!belongsTo(row, owner)) continue;
      if (!isLive(row, now)) deletions.push(request(store.delete([row.ownerKey, row.key])));
      else if (row.key !== key) others.push(row);
    }
    await Promise.all(deletions);
    let keys = others.length + 1;
    let total = others.reduce((sum, row) => sum + row.bytes, 0) + bytes;
    const candidates = evictionOrder(others);
    while (keys > bounds.maxKeys || total > bounds.maxTotalBytes) {
      const victim = candidates.shift();
      if (!victim) throw new StateBoundError(retentionBoundMessage(scope, bounds));
      await request(store.delete([victim.ownerKey, victim.key]));
      keys -= 1;
      total -= victim.bytes;
    }
    return { keys, bytes: total };
  }

  // --- Plumbing --------------------------------------------------------------------------------------

  private statsKey(owner: OwnerId, scope: string): string {
    return `${ownerStamp(owner) ?? ''}\u0000${scope}`;
  }

  /**
   * Opens the database on first use; later operations share the open. A failed open is forgotten, so the next
   * operation tries again instead of leaving storage off for the rest of the session.
   */
  private database(): Promise<IDBDatabase> {
    if (!this.opening) {
      this.opening = openStorageDatabase(this.factory).then((db) => {
        db.onversionchange = () => {
          db.close();
          this.opening = null;
        };
        return db;
      });
      this.opening.catch(() => {
        this.opening = null;
      });
    }
    return this.opening;
  }

  /** Runs one operation; a database failure counts one storage error before it is passed on. */
  private async op<T>(body: (db: IDBDatabase) => Promise<T>): Promise<T> {
    try {
      return await body(await this.database());
    } catch (error) {
      if (!(error instanceof StateBoundError)) this.counters.recordError('storage');
      throw error;
    }
  }

  private read<T>(db: IDBDatabase, store: StoreName, key: IDBValidKey): Promise<T | undefined> {
    return inTransaction(db, store, 'readonly', (tx) => request(tx.objectStore(store).get(key)) as Promise<T | undefined>);
  }

  private readAll<T>(db: IDBDatabase, store: StoreName, index?: string, key?: IDBValidKey): Promise<T[]> {
    return inTransaction(db, store, 'readonly', async (tx) => {
      const source = index ? tx.objectStore(store).index(index) : tx.objectStore(store);
      return (await request(source.getAll(key))) as T[];
    });
  }

  private async ownedRows<T>(db: IDBDatabase, store: StoreName, index?: string, key?: IDBValidKey): Promise<T[]> {
    const owner = this.owner();
    return (await this.readAll<T>(db, store, index, key)).filter((row) => belongsTo(row, owner));
  }

  private async ownedRow<T>(db: IDBDatabase, store: StoreName, key: IDBValidKey): Promise<T | undefined> {
    const row = await this.read<T>(db, store, key);
    return row !== undefined && belongsTo(row, this.owner()) ? row : undefined;
  }

  private put(db: IDBDatabase, store: StoreName, row: object): Promise<void> {
    return inTransaction(db, store, 'readwrite', async (tx) => {
      await request(tx.objectStore(store).put(row));
    });
  }

  private putOwned(db: IDBDatabase, store: StoreName, row: Row): Promise<void> {
    return this.put(db, store, { ...row, ownerId: ownerStamp(this.owner()) });
  }

  private remove(db: IDBDatabase, store: StoreName, key: IDBValidKey): Promise<void> {
    return inTransaction(db, store, 'readwrite', async (tx) => {
      await request(tx.objectStore(store).delete(key));
    });
  }

  /** Deletes a row of an owned store only when it belongs to the current owner; true when one was deleted. */
  private deleteOwned(db: IDBDatabase, store: StoreName, key: IDBValidKey): Promise<boolean> {
    const owner = this.owner();
    return inTransaction(db, store, 'readwrite', async (tx) => {
      const os = tx.objectStore(store);
      const row = await request(os.get(key));
      if (row === undefined || !belongsTo(row, owner)) return false;
      await request(os.delete(key));
      return true;
    });
  }

  private deleteArtifactsOf(db: IDBDatabase, runIds: readonly string[]): Promise<void> {
    return inTransaction(db, 'run-artifacts', 'readwrite', async (tx) => {
      const store = tx.objectStore('run-artifacts');
      for (const runId of runIds) {
        const keys = await request(store.index('by-run').getAllKeys(runId));
        await Promise.all(keys.map((key) => request(store.delete(key))));
      }
    });
  }

  private pruneIndexed<T extends { id: string }>(
    db: IDBDatabase,
    store: StoreName,
    index: string,
    key: string,
    keep: number,
    sortKey: (row: T) => string | number,
    include: (row: T) => boolean = () => true,
  ): Promise<void> {
    return inTransaction(db, store, 'readwrite', async (tx) => {
      const os = tx.objectStore(store);
      const rows = ((await request(os.index(index).getAll(key))) as T[]).filter(include);
      const overflow = rows.sort((a, b) => compareDesc(sortKey(a), sortKey(b))).slice(keep);
      await Promise.all(overflow.map((row) => request(os.delete(row.id))));
    });
  }
}

function withoutOwner(row: Row): Row {
  const { ownerId: _owner, ...rest } = row;
  return rest;
}

function artifactOf(row: RunArtifactRow): RunArtifact {
  return {
    ref: { id: row.id, name: row.name, mimeType: row.mimeType, sizeBytes: row.sizeBytes },
    nodeId: row.nodeId,
    createdAt: row.createdAt,
    bytes: row.bytes,
  };
}

function startedMs(value: number | string): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  const ms = Date.parse(value);
  return Number.isFinite(ms) ? ms : null;
}

function definedOnly(bounds: Partial<StateBounds>): Partial<StateBounds> {
  const out: Partial<StateBounds> = {};
  for (const key of ['maxValueBytes', 'maxKeys', 'maxTotalBytes'] as const) {
    const value = bounds[key];
    if (typeof value === 'number' && Number.isFinite(value) && value >= 0) out[key] = value;
  }
  return out;
}
