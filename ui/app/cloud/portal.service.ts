import { Injectable, Injector, computed, effect, inject, signal, untracked } from '@angular/core';
import { ToastService } from '../frame';
import { APP_VERSION } from '../settings';
import { WorkflowService } from '../workflow';
import { payloadField, payloadText } from './cloud-endpoints.logic';
import { CloudDeployService } from './cloud-deploy.service';
import {
  hasPortalTrigger,
  isOlderBuild,
  mergePortalValidation,
  portalBlocker,
  readPortalRecord,
  readPortalRuns,
  readPortalValidation,
  validatePortal,
  type PortalBlocker,
  type PortalRecord,
  type PortalRun,
  type PortalValidation,
} from './portal.logic';

const REFUSED = 'The worker refused the request.';
const errorText = (error: unknown): string => (error instanceof Error ? error.message : String(error));

/**
 * The publish state of the active workflow's visitor portal: its record on the worker, the checks before
 * publishing, access keys and the visitors' runs. A minted key lives only here, in memory, until dismissed or
 * until another workflow becomes active.
 */
@Injectable({ providedIn: 'root' })
export class PortalService {
  readonly available: boolean = true;
  private readonly cloud = inject(CloudDeployService);
  private readonly toast = inject(ToastService);
  // The workflow store reaches the cloud client while it starts; it is looked up when used.
  private readonly injector = inject(Injector);
  private get workflow(): WorkflowService {
    return this.injector.get(WorkflowService);
  }

  private readonly recordState = signal<PortalRecord | null>(null);
  private readonly remoteValidationState = signal<PortalValidation | null>(null);
  private readonly runsState = signal<PortalRun[]>([]);
  private readonly busyState = signal(false);
  private readonly unreachableState = signal(false);
  /** The key just minted and the workflow it belongs to. */
  private readonly mintedState = signal<{ workflowId: string; secret: string } | null>(null);
  private readonly workerBuildState = signal<string | null>(null);

  readonly record = this.recordState.asReadonly();
  readonly remoteValidation = this.remoteValidationState.asReadonly();
  readonly runs = this.runsState.asReadonly();
  readonly busy = this.busyState.asReadonly();
  readonly unreachable = this.unreachableState.asReadonly();
  readonly workerBuild = this.workerBuildState.asReadonly();

  readonly workflowId = computed(() => this.workflow.activeDoc()?.workflowId ?? null);
  readonly mintedSecret = computed(() => {
    const minted = this.mintedState();
    return minted && minted.workflowId === this.workflowId() ? minted.secret : null;
  });
  readonly hasPortalTrigger = computed(() => hasPortalTrigger(this.workflow.activeGraph()));
  readonly localValidation = computed(() => (this.hasPortalTrigger() ? validatePortal(this.workflow.activeGraph()) : null));
  readonly validation = computed(() => mergePortalValidation(this.localValidation(), this.remoteValidationState()));
  readonly published = computed(() => this.recordState() !== null);
  readonly url = computed(() => this.cloud.portalUrl(this.recordState()?.slug));
  readonly stale = computed(() => {
    const build = this.workerBuildState();
    return this.cloud.provider() !== 'zelkor' && build !== null && isOlderBuild(build, APP_VERSION);
  });
  readonly blocker = computed<PortalBlocker | null>(() =>
    portalBlocker({
      provider: this.cloud.provider(),
      configured: this.cloud.configured(),
      readOnly: this.workflow.activeReadOnly(),
      workflowId: this.workflowId(),
      errors: this.validation()?.errors.length ?? 0,
    }),
  );

  constructor() {
    // A key shown once belongs to the workflow it was made for: once another workflow is active it is gone.
    effect(() => {
      const workflowId = this.workflowId();
      untracked(() => {
        if (this.mintedState()?.workflowId !== workflowId) this.mintedState.set(null);
      });
    });
  }

  /** Forgets what the worker said of the previous workflow. */
  clear(): void {
    this.recordState.set(null);
    this.remoteValidationState.set(null);
    this.runsState.set([]);
    this.workerBuildState.set(null);
  }

  async refresh(): Promise<void> {
    const workflowId = this.workflowId();
    if (!workflowId) {
      this.recordState.set(null);
      this.remoteValidationState.set(null);
      this.runsState.set([]);
      return;
    }
    this.busyState.set(true);
    try {
      const answer = await this.cloud.fetchPortal(workflowId);
      if (this.workflowId() !== workflowId) return;
      this.unreachableState.set(answer === null);
      const record = readPortalRecord(payloadField(answer, 'record'));
      this.recordState.set(record);
      this.remoteValidationState.set(readPortalValidation(payloadField(answer, 'validation')));
      this.workerBuildState.set(payloadText(answer, 'workerBuild') || null);
      if (record) await this.refreshRuns();
      else this.runsState.set([]);
    } catch {
      this.recordState.set(null);
      this.remoteValidationState.set(null);
    } finally {
      this.busyState.set(false);
    }
  }

  async refreshRuns(): Promise<void> {
    const workflowId = this.workflowId();
    if (!workflowId) return;
    try {
      const runs = await this.cloud.listPortalRuns(workflowId);
      if (runs !== null && this.workflowId() === workflowId) this.runsState.set(readPortalRuns(runs));
    } catch {
      // The runs list is a view; the portal itself is unaffected.
    }
  }

  async publish(): Promise<boolean> {
    if (this.workflow.activeReadOnly()) {
      this.toast.warning('Preview is read-only', 'Restore this version before publishing it.');
      return false;
    }
    const workflowId = this.workflowId();
    if (!workflowId) {
      this.toast.warning('Save this workflow first', 'A portal needs a saved workflow to publish.');
      return false;
    }
    this.busyState.set(true);
    try {
      // The push reports its own outcome.
      await this.cloud.pushWorkflow();
      const answer = await this.cloud.publishPortal(workflowId);
      if (answer === null) {
        this.toast.error('Worker unreachable', 'Check your worker URL in Settings → Cloud.');
        return false;
      }
      const validation = readPortalValidation(payloadField(answer, 'validation'));
      if (payloadField(answer, 'ok') === false) {
        this.toast.error('Could not publish', payloadText(answer, 'error') || 'The worker refused the portal.');
        this.remoteValidationState.set(validation);
        return false;
      }
      const record = readPortalRecord(payloadField(answer, 'record'));
      this.recordState.set(record);
      this.remoteValidationState.set(validation);
      const url = this.cloud.portalUrl(record?.slug);
      this.toast.success('Portal is live', url ?? 'Your workflow is published.');
      return true;
    } catch (error) {
      this.toast.error('Could not publish', errorText(error));
      return false;
    } finally {
      this.busyState.set(false);
    }
  }

  async unpublish(): Promise<boolean> {
    const workflowId = this.workflowId();
    try {
      const answer = workflowId ? await this.cloud.unpublishPortal(workflowId) : null;
      if (payloadField(answer, 'ok') !== true) throw new Error(REFUSED);
      this.recordState.set(null);
      this.runsState.set([]);
      this.toast.success('Portal is offline', 'The address no longer serves this workflow.');
      return true;
    } catch (error) {
      this.toast.error('Could not unpublish', errorText(error));
      return false;
    }
  }

  async mintToken(label: string): Promise<boolean> {
    const workflowId = this.workflowId();
    try {
      const answer = workflowId ? await this.cloud.mintPortalToken(workflowId, label) : null;
      const secret = payloadText(answer, 'secret');
      if (payloadField(answer, 'ok') !== true || !secret) throw new Error(payloadText(answer, 'error') || REFUSED);
      if (!workflowId) return false;
      this.mintedState.set({ workflowId, secret });
      await this.refresh();
      return true;
    } catch (error) {
      this.toast.error('Could not create an access key', errorText(error));
      return false;
    }
  }

  async revokeToken(tokenId: string): Promise<boolean> {
    const workflowId = this.workflowId();
    try {
      const answer = workflowId ? await this.cloud.revokePortalToken(workflowId, tokenId) : null;
      if (payloadField(answer, 'ok') !== true) throw new Error(REFUSED);
      this.toast.success('Access key revoked', 'It can no longer reach this portal.');
      await this.refresh();
      return true;
    } catch (error) {
      this.toast.error('Could not revoke the key', errorText(error));
      return false;
    }
  }

  dismissMintedSecret(): void {
    this.mintedState.set(null);
  }
}
