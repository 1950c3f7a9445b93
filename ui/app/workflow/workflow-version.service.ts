import { Injectable, inject, signal } from '@angular/core';
import { newVersionId } from './ids';
import { diffSpecs, specsEqual, type SpecChange } from './spec-diff';
import { STORAGE_CLOCK, StorageService, type VersionTrigger, type WorkflowVersion } from './storage.service';
import type { WorkflowSpec } from './workflow.model';

/** Autosaves within this time of an autosaved newest version replace it instead of adding one. */
export const AUTOSAVE_MERGE_WINDOW_MS = 1_800_000;

/**
 * The version history of saved workflows: every save that changed something structural records a full copy,
 * autosaves within 30 minutes merge into one version, and deployments mark the version that went out.
 */
@Injectable({ providedIn: 'root' })
export class WorkflowVersionService {
  private readonly storage = inject(StorageService);
  private readonly now = inject(STORAGE_CLOCK);

  private readonly versionsState = signal<WorkflowVersion[]>([]);
  private readonly loadingState = signal(false);
  private readonly workflowIdState = signal<string | null>(null);
  private readonly deployedState = signal<ReadonlySet<string>>(new Set());

  /** The loaded workflow's versions, newest first. */
  readonly versions = this.versionsState.asReadonly();
  readonly loading = this.loadingState.asReadonly();
  readonly workflowId = this.workflowIdState.asReadonly();
  /** Workflows that have a deployed version. */
  readonly deployedWorkflowIds = this.deployedState.asReadonly();

  constructor() {
    this.storage.listDeployedWorkflowIds().then(
      (ids) => this.deployedState.update((known) => new Set([...known, ...ids])),
      () => undefined,
    );
  }

  /** Reads a workflow's versions; a read that ends after another workflow was loaded is dropped. */
  async load(workflowId: string): Promise<void> {
    // Another workflow's versions are never shown under this id while its own are read.
    if (this.workflowIdState() !== workflowId) this.versionsState.set([]);
    this.workflowIdState.set(workflowId);
    this.loadingState.set(true);
    try {
      const rows = await this.storage.listWorkflowVersions(workflowId);
      if (this.workflowIdState() === workflowId) this.versionsState.set(rows);
    } finally {
      if (this.workflowIdState() === workflowId) this.loadingState.set(false);
    }
  }

  /** Records a version of a save, unless nothing structural changed since the newest one. */
  async recordSave(spec: WorkflowSpec, trigger: VersionTrigger): Promise<WorkflowVersion> {
    const newest = (await this.storage.listWorkflowVersions(spec.id))[0];
    if (newest && specsEqual(newest.spec, spec)) return newest;
    const now = this.now();
    const merge =
      newest !== undefined &&
      trigger === 'autosave' &&
      newest.trigger === 'autosave' &&
      newest.deployed !== true &&
      now - Date.parse(newest.savedAt) < AUTOSAVE_MERGE_WINDOW_MS;
    const at = recordTime(now, newest);
    const version = versionOf(spec, merge ? newest.id : newVersionId(spec.id, at), at, trigger);
    await this.storage.saveWorkflowVersion(version);
    await this.reloadIfLoaded(spec.id);
    return version;
  }

  /** Marks the newest version deployed when it equals the spec, else records a new deployed version. */
  async recordDeploy(spec: WorkflowSpec): Promise<WorkflowVersion> {
    const newest = (await this.storage.listWorkflowVersions(spec.id))[0];
    const now = this.now();
    const version: WorkflowVersion =
      newest && specsEqual(newest.spec, spec)
        ? { ...withoutOwner(newest), trigger: 'deploy', deployed: true }
        : { ...versionOf(spec, newVersionId(spec.id, now), recordTime(now, newest), 'deploy'), deployed: true };
    await this.storage.saveWorkflowVersion(version);
    this.markDeployed(spec.id);
    await this.reloadIfLoaded(spec.id);
    return version;
  }

  /** Removes every version of the workflow. */
  async deleteForWorkflow(workflowId: string): Promise<void> {
    await this.storage.removeWorkflowVersions(workflowId);
    this.unmarkDeployed(workflowId);
    if (this.workflowIdState() === workflowId) this.versionsState.set([]);
  }

  markDeployed(workflowId: string): void {
    this.deployedState.update((ids) => new Set([...ids, workflowId]));
  }

  unmarkDeployed(workflowId: string): void {
    this.deployedState.update((ids) => new Set([...ids].filter((id) => id !== workflowId)));
  }

  diffSpecs(oldSpec: WorkflowSpec, newSpec: WorkflowSpec): SpecChange[] {
    return diffSpecs(oldSpec, newSpec);
  }

  specsEqual(a: WorkflowSpec, b: WorkflowSpec): boolean {
    return specsEqual(a, b);
  }

  private async reloadIfLoaded(workflowId: string): Promise<void> {
    if (this.workflowIdState() === workflowId) await this.load(workflowId);
  }
}

/**
 * The time a new version is recorded at: now, but always after the newest version, because the list is ordered
 * by that time alone and two saves in one millisecond (a restore right after its safety copy) would otherwise
 * tie and leave the older one on top.
 */
function recordTime(now: number, newest: WorkflowVersion | undefined): number {
  const last = newest ? Date.parse(newest.savedAt) : Number.NaN;
  return Number.isFinite(last) && last >= now ? last + 1 : now;
}

function versionOf(spec: WorkflowSpec, id: string, now: number, trigger: VersionTrigger): WorkflowVersion {
  const savedAt = new Date(now).toISOString();
  return { id, workflowId: spec.id, savedAt, trigger, spec: { ...structuredClone(spec), savedAt } };
}

function withoutOwner(version: WorkflowVersion): WorkflowVersion {
  const { ownerId: _owner, ...rest } = version;
  return rest;
}
