import { DestroyRef, Injectable, Injector, computed, effect, inject, signal, untracked } from '@angular/core';
import { ToastService } from '../frame';
import { PreferenceStore } from '../shell';
import {
  StorageService,
  WorkflowService,
  checkWorkflowSpecShape,
  type RestoreCollision,
  type RestoreOutcome,
  type WorkflowSpec,
} from '../workflow';
import {
  backupHash,
  buildBackupBody,
  readBackupConnections,
  readBackupRows,
  uploadRefusal,
  type BackupConnection,
  type BackupRow,
  type UploadOutcome,
} from './backup.logic';
import { CloudAccountService } from './cloud-account.service';
import { CloudDeployService } from './cloud-deploy.service';
import { payloadField, payloadNumber, type CloudCallArgs, type CloudCallResult } from './cloud-endpoints.logic';
import { ZELKOR_CLOUD_NOT_CONFIGURED } from './cloud-transports';

/** The stored bookkeeping of one workflow's last upload. */
interface BackupState {
  workflowId: string;
  lastUploadedHash: string;
  revision: number;
  uploadedAt: string;
}

export interface BackupDownload {
  spec: WorkflowSpec;
  connections: BackupConnection[];
}

const UPLOAD_DELAY_MS = 8000;
const DISABLED_KEY = 'backupDisabled';
const UNREADABLE_BACKUP = 'The backup could not be read.';
const errorText = (error: unknown): string => (error instanceof Error ? error.message : String(error));

/** The error of a failed answer, or null for a success. */
function failure(result: CloudCallResult): Error | null {
  if (result.ok === 'unsupported') return new Error(ZELKOR_CLOUD_NOT_CONFIGURED);
  if (result.ok === false) return new Error(result.error);
  return null;
}

/**
 * Keeps a copy of every library workflow in the signed-in account, uploaded after 8 s of quiet, and the list of
 * those copies for the settings' backup section. Only the workflow and its connections' names travel.
 */
@Injectable({ providedIn: 'root' })
export class WorkflowBackupService {
  private readonly cloud = inject(CloudDeployService);
  private readonly toast = inject(ToastService);
  private readonly preferences = inject(PreferenceStore);
  private readonly storage = inject(StorageService);
  // The library and the account reach the cloud client while they start; both are looked up when used.
  private readonly injector = inject(Injector);
  private get workflow(): WorkflowService {
    return this.injector.get(WorkflowService);
  }
  private get account(): CloudAccountService {
    return this.injector.get(CloudAccountService);
  }

  private readonly rowsState = signal<BackupRow[]>([]);
  private readonly capState = signal(0);
  private readonly usedState = signal(0);
  private readonly revisionsKeptState = signal(0);
  private readonly loadingState = signal(false);
  private readonly loadedState = signal(false);
  private readonly errorState = signal<string | null>(null);
  private readonly availableState = signal(true);
  private readonly uploadingState = signal(false);
  private readonly conflictsState = signal<ReadonlySet<string>>(new Set());
  private readonly disabledState = signal(
    this.preferences.load<string>(DISABLED_KEY, 'false', (v): v is string => typeof v === 'string') === 'true',
  );

  private timer: ReturnType<typeof setTimeout> | null = null;
  private running = false;
  /** Ids whose last upload failed: retried on the next run even when unchanged. */
  readonly pending = new Set<string>();
  /** Only the latest refresh's answer is applied. */
  private generation = 0;
  private latestRead: Promise<void> = Promise.resolve();

  readonly rows = this.rowsState.asReadonly();
  readonly cap = this.capState.asReadonly();
  readonly used = this.usedState.asReadonly();
  readonly revisionsKept = this.revisionsKeptState.asReadonly();
  readonly loading = this.loadingState.asReadonly();
  readonly loaded = this.loadedState.asReadonly();
  readonly error = this.errorState.asReadonly();
  readonly available = this.availableState.asReadonly();
  readonly uploading = this.uploadingState.asReadonly();
  readonly conflicts = this.conflictsState.asReadonly();
  readonly disabled = this.disabledState.asReadonly();

  readonly signedIn = computed(() => this.account.signedIn());
  readonly active = computed(() => !this.disabledState() && this.signedIn());
  readonly backups = computed(() => this.rowsState().filter((row) => row.deletedAt === null));
  readonly tombstones = computed(() => this.rowsState().filter((row) => row.deletedAt !== null));
  readonly hasAnyBackup = computed(() => this.rowsState().length > 0);

  constructor() {
    // A pending upload must not outlive the app (or a test bed): its timer would reach a destroyed injector.
    inject(DestroyRef).onDestroy(() => {
      if (this.timer !== null) clearTimeout(this.timer);
      this.timer = null;
    });
    effect(() => {
      const active = this.active();
      const library = this.workflow.library();
      untracked(() => this.schedule(active, library));
    });
    effect(() => {
      const disabled = this.disabledState();
      untracked(() => this.preferences.save(DISABLED_KEY, disabled ? 'true' : 'false'));
    });
    let wasSignedIn: boolean | null = null;
    effect(() => {
      const signedIn = this.signedIn();
      if (signedIn === wasSignedIn) return;
      wasSignedIn = signedIn;
      untracked(() => (signedIn ? void this.refresh() : this.clearLocalView()));
    });
  }

  /** Restarts the 8-second wait; when it ends and backup is still on, the library of that moment is uploaded. */
  schedule(active: boolean, library: readonly WorkflowSpec[]): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    if (!active || library.length === 0) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      if (this.active()) void this.runUploads(this.workflow.library());
    }, UPLOAD_DELAY_MS);
  }

  async runUploads(list: readonly WorkflowSpec[]): Promise<void> {
    if (this.running || !this.active()) return;
    this.running = true;
    this.uploadingState.set(true);
    try {
      for (const spec of list) {
        if ((await this.uploadOne(spec)) === 'cap-reached') break;
      }
    } finally {
      this.running = false;
      this.uploadingState.set(false);
    }
  }

  async uploadAll(): Promise<void> {
    await this.runUploads(this.workflow.library());
  }

  async uploadOne(spec: WorkflowSpec): Promise<UploadOutcome> {
    if (!this.active()) return 'skipped';
    const body = buildBackupBody(spec, await this.connectionNames());
    const hash = backupHash(spec);
    const state = await this.readState(spec.id);
    if (state && state.lastUploadedHash === hash && !this.pending.has(spec.id)) return 'unchanged';
    let result: CloudCallResult;
    try {
      result = await this.call('backup-upload', { workflowId: spec.id, ifMatch: state?.revision ?? null }, body);
    } catch {
      this.pending.add(spec.id);
      return 'failed';
    }
    if (result.ok === 'unsupported') {
      this.pending.add(spec.id);
      return 'failed';
    }
    if (result.ok === false) {
      switch (uploadRefusal(result.detail)) {
        case 'backup_conflict': {
          this.conflictsState.update((set) => new Set(set).add(spec.id));
          const revision = payloadField(result.detail, 'revision');
          // The next upload then goes out with the cloud's revision and replaces that copy.
          if (state && typeof revision === 'number' && Number.isInteger(revision)) await this.writeState({ ...state, revision });
          return 'conflict';
        }
        case 'backup_too_large':
          this.pending.delete(spec.id);
          return 'too-large';
        case 'backup_cap':
          return 'cap-reached';
        default:
          this.pending.add(spec.id);
          return 'failed';
      }
    }
    this.pending.delete(spec.id);
    this.conflictsState.update((set) => {
      if (!set.has(spec.id)) return set;
      const next = new Set(set);
      next.delete(spec.id);
      return next;
    });
    await this.writeState({
      workflowId: spec.id,
      lastUploadedHash: hash,
      revision: payloadNumber(result.value, 'revision') ?? 1,
      uploadedAt: new Date().toISOString(),
    });
    return 'uploaded';
  }

  /** Resolves once the newest list read has settled: one started meanwhile holds the answer the caller waits for. */
  async refresh(): Promise<void> {
    let read = this.readList();
    this.latestRead = read;
    await read;
    while (this.latestRead !== read) {
      read = this.latestRead;
      await read;
    }
  }

  private async readList(): Promise<void> {
    const generation = ++this.generation;
    if (!this.signedIn()) {
      this.clearLocalView();
      return;
    }
    this.loadingState.set(true);
    this.errorState.set(null);
    try {
      const result = await this.call('backup-list', { workflowId: '' });
      if (generation !== this.generation) return;
      if (result.ok === false && result.status === 501) {
        this.availableState.set(false);
        this.rowsState.set([]);
        return;
      }
      const failed = failure(result);
      if (failed) throw failed;
      const value = result.ok === true ? result.value : null;
      this.availableState.set(true);
      this.rowsState.set(readBackupRows(payloadField(value, 'backups')));
      this.capState.set(payloadNumber(value, 'cap') ?? 0);
      this.usedState.set(payloadNumber(value, 'used') ?? 0);
      this.revisionsKeptState.set(payloadNumber(value, 'revisionsKept') ?? 0);
    } catch (error) {
      if (generation === this.generation) this.errorState.set(errorText(error));
    } finally {
      if (generation === this.generation) {
        this.loadingState.set(false);
        this.loadedState.set(true);
      }
    }
  }

  /** After an owner switch: the previous owner's list and marks go before the new owner's list is read. */
  async resetForOwner(): Promise<void> {
    this.generation += 1;
    this.rowsState.set([]);
    this.conflictsState.set(new Set());
    this.pending.clear();
    this.errorState.set(null);
    this.usedState.set(0);
    this.loadingState.set(false);
    this.loadedState.set(false);
    await this.refresh();
  }

  async revisions(workflowId: string): Promise<{ current: number; revisions: number[] } | null> {
    try {
      const result = await this.call('backup-revisions', { workflowId });
      if (result.ok !== true) return null;
      return result.value as { current: number; revisions: number[] };
    } catch {
      return null;
    }
  }

  /** One revision, its spec checked like a workflow file; null with a toast. */
  async download(workflowId: string, revision: number): Promise<BackupDownload | null> {
    try {
      const result = await this.call('backup-download', { workflowId, revision });
      const failed = failure(result);
      if (failed) throw failed;
      const value = result.ok === true ? result.value : null;
      if (payloadField(value, 'ok') === false) throw new Error(String(payloadField(value, 'error') ?? UNREADABLE_BACKUP));
      const shape = checkWorkflowSpecShape(payloadField(value, 'spec'));
      if (!shape.ok || typeof shape.spec.id !== 'string' || shape.spec.id === '') throw new Error(UNREADABLE_BACKUP);
      return { spec: shape.spec, connections: readBackupConnections(value) };
    } catch (error) {
      this.toast.error('Could not read the backup', errorText(error));
      return null;
    }
  }

  async restore(
    workflowId: string,
    options: { revision?: number; collision?: RestoreCollision } = {},
  ): Promise<{ outcome: RestoreOutcome; missingConnections: string[] }> {
    const revision = options.revision ?? this.rowsState().find((row) => row.workflowId === workflowId)?.revision ?? 1;
    const download = await this.download(workflowId, revision);
    if (!download) return { outcome: 'failed', missingConnections: [] };
    const outcome = await this.workflow.restoreSpec(download.spec, options.collision ?? 'ask');
    if (outcome === 'failed' || outcome === 'kept-local') return { outcome, missingConnections: [] };
    const restored = this.workflow.library().find((spec) => spec.id === download.spec.id) ?? download.spec;
    // The restored copy is what the cloud holds: it is not uploaded again until it changes.
    await this.writeState({
      workflowId: download.spec.id,
      lastUploadedHash: backupHash(restored),
      revision,
      uploadedAt: new Date().toISOString(),
    });
    return { outcome, missingConnections: await this.missingConnections(download.connections) };
  }

  async deleteBackup(workflowId: string, options: { purge?: boolean } = {}): Promise<boolean> {
    try {
      const result = await this.call('backup-delete', { workflowId, purge: options.purge === true });
      const failed = failure(result);
      if (failed) throw failed;
      if (result.ok === true && payloadField(result.value, 'ok') === false)
        throw new Error(String(payloadField(result.value, 'error') ?? ''));
      if (options.purge) await this.storage.removeBackupState(workflowId).catch(() => undefined);
      await this.refresh();
      return true;
    } catch (error) {
      this.toast.error(options.purge ? 'Could not purge the backup' : 'Could not delete the backup', errorText(error));
      return false;
    }
  }

  async disableAndDeleteAll(): Promise<boolean> {
    this.disabledState.set(true);
    try {
      const result = await this.call('backup-delete-all', { workflowId: '' });
      const failed = failure(result);
      if (failed) throw failed;
      if (result.ok === true && payloadField(result.value, 'ok') === false)
        throw new Error(String(payloadField(result.value, 'error') ?? ''));
      await this.storage.clearBackupState().catch(() => undefined);
      this.rowsState.set([]);
      this.usedState.set(0);
      this.toast.success('Cloud backup off', 'Every stored copy has been deleted.');
      return true;
    } catch (error) {
      this.toast.error('Could not delete your backups', errorText(error));
      return false;
    }
  }

  enable(): void {
    this.disabledState.set(false);
  }

  clearLocalView(): void {
    this.rowsState.set([]);
    this.errorState.set(null);
    this.usedState.set(0);
    this.loadedState.set(true);
  }

  /** The names of a backup's connections that the local store lacks; [] when the store cannot be read. */
  async missingConnections(connections: readonly BackupConnection[]): Promise<string[]> {
    try {
      const known = new Set((await this.storage.listConnections()).map((row) => row.id));
      return connections.filter((c) => !known.has(c.id)).map((c) => c.name);
    } catch {
      return [];
    }
  }

  private async connectionNames(): Promise<Map<string, string>> {
    try {
      const rows = await this.storage.listConnections();
      return new Map(rows.map((row) => [row.id, typeof row['name'] === 'string' ? row['name'] : row.id]));
    } catch {
      return new Map();
    }
  }

  private async readState(workflowId: string): Promise<BackupState | null> {
    try {
      const row = await this.storage.getBackupState(workflowId);
      return row && typeof row['lastUploadedHash'] === 'string'
        ? {
            workflowId,
            lastUploadedHash: row['lastUploadedHash'],
            revision: Number(row['revision']) || 0,
            uploadedAt: String(row['uploadedAt'] ?? ''),
          }
        : null;
    } catch {
      return null;
    }
  }

  private async writeState(state: BackupState): Promise<void> {
    try {
      await this.storage.saveBackupState({ ...state });
    } catch {
      // The next run uploads again; nothing else depends on the bookkeeping.
    }
  }

  private call(operation: string, args: CloudCallArgs, payload?: unknown): Promise<CloudCallResult> {
    return this.cloud.callManagedCloud('Cloud backup', operation, args, payload);
  }
}
