import { Injectable, Injector, computed, inject, signal } from '@angular/core';
import { ToastService } from '../frame';
import { WorkflowService, checkWorkflowSpecShape, type RestoreCollision, type RestoreOutcome, type WorkflowSpec } from '../workflow';
import { CloudAccountService } from './cloud-account.service';
import { CloudDeployService } from './cloud-deploy.service';
import type { CloudCallResult } from './cloud-endpoints.logic';
import { ZELKOR_CLOUD_NOT_CONFIGURED } from './cloud-transports';
import { joinDeployments, readDeploymentRows, type Deployment, type DeploymentRow } from './deployments.logic';
import { payloadList, payloadText } from './cloud-endpoints.logic';

export const UNREADABLE_DEPLOYED_SPEC = 'The deployed workflow could not be read.';

const ACTIONS = {
  undeploy: {
    success: 'Deployment stopped',
    detail: 'Scheduled runs are cancelled. Run history and usage are kept.',
    failure: 'Could not stop the deployment',
  },
  purge: {
    success: 'Deployment purged',
    detail: 'The portal is offline and the cloud copy of its history is gone.',
    failure: 'Could not purge the deployment',
  },
} as const;

const errorText = (error: unknown): string => (error instanceof Error ? error.message : String(error));

/** The error of a failed managed-cloud answer, in the list's own words. */
function failure(result: CloudCallResult): Error | null {
  if (result.ok === 'unsupported') return new Error(ZELKOR_CLOUD_NOT_CONFIGURED);
  if (result.ok === false) return new Error(result.error);
  return null;
}

/** Everything the managed cloud runs for the active owner, whatever deploy provider is chosen. */
@Injectable({ providedIn: 'root' })
export class DeploymentsService {
  private readonly cloud = inject(CloudDeployService);
  private readonly toast = inject(ToastService);
  // The account and the library reach this service while they start; both are looked up when used.
  private readonly injector = inject(Injector);

  private readonly rowsState = signal<DeploymentRow[]>([]);
  private readonly monthState = signal('');
  private readonly loadingState = signal(false);
  private readonly loadedState = signal(false);
  private readonly errorState = signal<string | null>(null);
  private readonly busyState = signal<string | null>(null);
  /** Only the latest refresh's answer is applied. */
  private generation = 0;

  readonly rows = this.rowsState.asReadonly();
  readonly month = this.monthState.asReadonly();
  readonly loading = this.loadingState.asReadonly();
  readonly loaded = this.loadedState.asReadonly();
  readonly error = this.errorState.asReadonly();
  readonly busyWorkflowId = this.busyState.asReadonly();
  readonly deployments = computed<Deployment[]>(() => joinDeployments(this.rowsState(), this.injector.get(WorkflowService).library()));
  readonly orphanCount = computed(() => this.deployments().filter((d) => d.orphan).length);
  readonly hasArmedCron = computed(() => this.rowsState().some((row) => row.cronArmed));

  async refresh(): Promise<void> {
    const generation = ++this.generation;
    if (!this.injector.get(CloudAccountService).signedIn()) {
      this.rowsState.set([]);
      this.errorState.set(null);
      this.loadedState.set(true);
      return;
    }
    this.loadingState.set(true);
    this.errorState.set(null);
    try {
      const result = await this.call('list-deployments', '');
      if (generation !== this.generation) return;
      const failed = failure(result);
      if (failed) throw failed;
      const value = result.ok === true ? result.value : null;
      this.rowsState.set(readDeploymentRows(payloadList(value, 'deployments') ?? []));
      this.monthState.set(payloadText(value, 'month') ?? '');
    } catch (error) {
      if (generation === this.generation) this.errorState.set(errorText(error));
    } finally {
      if (generation === this.generation) {
        this.loadingState.set(false);
        this.loadedState.set(true);
      }
    }
  }

  /** After an owner switch: nothing of the previous owner stays. */
  async resetForOwner(): Promise<void> {
    this.generation += 1;
    this.rowsState.set([]);
    this.monthState.set('');
    this.errorState.set(null);
    this.busyState.set(null);
    this.loadingState.set(false);
    this.loadedState.set(false);
    await this.refresh();
  }

  /**
   * The deployed spec, checked like a workflow file before anything opens, restores or saves it; null with a
   * toast, or quietly for a caller to whom "nothing deployed" is an answer.
   */
  async readDeployedSpec(workflowId: string, options: { quiet?: boolean } = {}): Promise<WorkflowSpec | null> {
    try {
      const result = await this.call('read-spec', workflowId);
      if (result.ok === false && result.status === 404) throw new Error('Nothing is deployed for this workflow any more.');
      const failed = failure(result);
      if (failed) throw failed;
      const value = result.ok === true ? result.value : null;
      const shape = checkWorkflowSpecShape(value);
      if (!shape.ok || typeof shape.spec.id !== 'string') throw new Error(UNREADABLE_DEPLOYED_SPEC);
      return shape.spec;
    } catch (error) {
      if (!options.quiet) this.toast.error('Could not read the deployed workflow', errorText(error));
      return null;
    }
  }

  async restoreToLibrary(workflowId: string, collision: RestoreCollision = 'ask'): Promise<RestoreOutcome> {
    this.busyState.set(workflowId);
    try {
      const spec = await this.readDeployedSpec(workflowId);
      if (!spec) return 'failed';
      const outcome = await this.injector.get(WorkflowService).restoreSpec(spec, collision);
      if (outcome === 'restored' || outcome === 'replaced') {
        this.toast.success(
          outcome === 'restored' ? 'Restored to your library' : 'Local copy replaced',
          `"${spec.name}" is back in your workflow library.`,
        );
      }
      return outcome;
    } finally {
      this.busyState.set(null);
    }
  }

  undeploy(workflowId: string): Promise<boolean> {
    return this.act('undeploy', workflowId);
  }

  purge(workflowId: string): Promise<boolean> {
    return this.act('purge', workflowId);
  }

  private async act(action: keyof typeof ACTIONS, workflowId: string): Promise<boolean> {
    const texts = ACTIONS[action];
    this.busyState.set(workflowId);
    try {
      const failed = failure(await this.call(action, workflowId));
      if (failed) throw failed;
      this.rowsState.update((rows) => rows.filter((row) => row.workflowId !== workflowId));
      this.toast.success(texts.success, texts.detail);
      return true;
    } catch (error) {
      this.toast.error(texts.failure, errorText(error));
      return false;
    } finally {
      this.busyState.set(null);
    }
  }

  private call(operation: string, workflowId: string): Promise<CloudCallResult> {
    return this.cloud.callManagedCloud('Deployments', operation, { workflowId });
  }
}
