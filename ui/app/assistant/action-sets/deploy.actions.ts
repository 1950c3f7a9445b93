import { Injectable, Injector, inject } from '@angular/core';
import { CloudDeployService, DeploymentsService, WorkflowBackupService, type BackupRow } from '../../cloud';
import { HOST_BRIDGE } from '../../shell';
import { WorkflowService, WorkflowVersionService } from '../../workflow';
import { failure, success, type ActionArgs, type StudioAction } from '../studio-actions.logic';
import { givenNumber, givenText, quoted, stringParam } from './action-args.logic';

const workflowIdParam = (description: string) => ({ workflowId: stringParam(description, true) });

/** The id in single quotes for a question, or "the workflow" without one. */
const idText = (a: ActionArgs) => {
  const id = givenText(a, 'workflowId');
  return id === undefined ? 'the workflow' : `'${id}'`;
};

function backupEntry(row: BackupRow) {
  const deleted = row.deletedAt !== null;
  return {
    workflowId: row.workflowId,
    name: row.name,
    revision: row.revision,
    sizeBytes: row.sizeBytes,
    savedAt: row.savedAt,
    deleted,
    daysUntilRemoved: deleted ? row.daysRemaining : null,
  };
}

/**
 * The workflow set's cloud actions: the deploy target and pushing the active workflow, the deployments of the
 * account and the cloud backups of the library. Everything they change is outside the canvas.
 */
@Injectable({ providedIn: 'root' })
export class WorkflowCloudActions {
  private readonly injector = inject(Injector);
  private readonly workflow = inject(WorkflowService);
  private readonly bridge = inject(HOST_BRIDGE);
  // Resolved on an action's first call: building the set for the registry creates no service a turn does not use.
  private get cloud() {
    return this.injector.get(CloudDeployService);
  }
  private get deployments() {
    return this.injector.get(DeploymentsService);
  }
  private get backup() {
    return this.injector.get(WorkflowBackupService);
  }
  private get versions() {
    return this.injector.get(WorkflowVersionService);
  }

  /** When this workflow's deployed version was saved, among the versions already loaded for it. */
  private lastDeployedAt(workflowId: string | null): string | null {
    if (!workflowId) return null;
    return this.versions.versions().find((v) => v.workflowId === workflowId && v.deployed === true)?.savedAt ?? null;
  }

  actions(): StudioAction[] {
    const write = { access: 'write', risk: 'confirm', minLevel: 'builder' } as const;
    return [
      {
        id: 'deploy_read_state',
        label: 'Read the deployment state',
        description: 'Returns the cloud target and deployment state of the active workflow.',
        surface: 'deploy',
        access: 'read',
        risk: 'silent',
        minLevel: 'operator',
        activity: () => 'Reading the deployment state',
        run: () => {
          const workflowId = this.workflow.activeDoc()?.workflowId ?? null;
          return success({
            provider: this.cloud.provider(),
            configured: this.cloud.configured(),
            workerUrl: this.cloud.effectiveWorkerUrl() || null,
            monitor: this.cloud.connection(),
            deploying: this.cloud.deploying() || this.cloud.pushing(),
            workflowId,
            lastDeployedAt: this.lastDeployedAt(workflowId),
            desktop: this.bridge.isDesktop,
          });
        },
      },
      {
        ...write,
        id: 'deploy_workflow',
        label: 'Deploy the active workflow',
        description: 'Pushes the active workflow to the configured cloud runtime.',
        surface: 'deploy',
        activity: () => `Deploying ${quoted(this.workflow.activeName())}`,
        confirmSummary: () =>
          `Deploy ${quoted(this.workflow.activeName())} to ${this.cloud.effectiveWorkerUrl() || 'the configured cloud runtime'}? It becomes live for triggers and schedules.`,
        run: async () => {
          const doc = this.workflow.activeDoc();
          if (!doc) return failure('No workflow document is open.');
          if (doc.readOnly) return failure('This is a read-only preview; restore it before deploying.');
          if (!doc.workflowId) return failure('Save the workflow before deploying it.');
          if (this.cloud.provider() === null) return failure('Pick a cloud provider in Settings, Cloud before deploying.');
          if (!this.cloud.configured()) return failure('The cloud provider is not configured yet, so there is nowhere to deploy.');
          if (!(await this.cloud.pushWorkflow()))
            return failure('The deploy was rejected; the toast and Problems console have the reason.');
          return success({ workflowId: doc.workflowId, workerUrl: this.cloud.effectiveWorkerUrl() }, { revertable: false });
        },
      },
      {
        ...write,
        id: 'deploy_provision_worker',
        label: 'Provision the worker',
        description: 'Deploys the bring-your-own worker itself.',
        surface: 'deploy',
        requiresDesktop: true,
        activity: () => 'Deploying the Cloudflare worker',
        confirmSummary: () =>
          'Run wrangler to deploy the Cloudflare worker from your local cloud/ folder? This changes live infrastructure in your Cloudflare account.',
        run: () => {
          if (this.cloud.deploying()) return failure('A worker deployment is already running.');
          // The deployment reports its progress in the console; whether it began is known at once.
          void this.cloud.deploy();
          if (!this.cloud.deploying()) return failure('The worker deployment did not start; the toast has the reason.');
          return success({ started: true }, { revertable: false });
        },
      },
      {
        id: 'deployment_list',
        label: 'List cloud deployments',
        description: 'Lists the workflows deployed in the cloud account.',
        surface: 'deploy',
        access: 'read',
        risk: 'silent',
        minLevel: 'operator',
        activity: () => 'Listing cloud deployments',
        run: async () => {
          await this.deployments.refresh();
          const list = this.deployments.deployments();
          const error = this.deployments.error();
          if (error && list.length === 0) return failure(error);
          return success({
            month: this.deployments.month(),
            deployments: list.map((d) => ({
              workflowId: d.workflowId,
              name: d.workflowName,
              deployedAt: d.deployedAt,
              cronArmed: d.cronArmed,
              portalSlug: d.portalSlug,
              runsThisMonth: d.runsThisMonth,
              hasLocalCopy: !d.orphan,
            })),
          });
        },
      },
      {
        id: 'backup_list',
        label: 'List cloud backups',
        description: 'Lists cloud backups, deleted ones included.',
        surface: 'workflows',
        access: 'read',
        risk: 'silent',
        minLevel: 'builder',
        activity: () => 'Listing cloud backups',
        run: async () => {
          await this.backup.refresh();
          if (!this.backup.available()) return failure('This deployment has no cloud backup storage.');
          const error = this.backup.error();
          if (error && this.backup.rows().length === 0) return failure(error);
          const cap = this.backup.cap();
          return success({
            backingUp: this.backup.active(),
            // Whether a further workflow can still be backed up: the account's cap (0 when unknown) not reached.
            writable: this.backup.active() && (cap === 0 || this.backup.used() < cap),
            cap,
            backups: this.backup.backups().map(backupEntry),
            deletedButRestorable: this.backup.tombstones().map(backupEntry),
          });
        },
      },
      {
        ...write,
        id: 'backup_restore',
        label: 'Restore a workflow from backup',
        description: 'Restores a workflow from the cloud backup, replacing a local one with the same id.',
        surface: 'workflows',
        params: {
          ...workflowIdParam('Id of the backed-up workflow, from backup_list.'),
          revision: { type: 'number', description: 'The revision to restore (default the newest).' },
        },
        activity: () => 'Restoring from cloud backup',
        confirmSummary: (a) => `Restore ${idText(a)} from your cloud backup? A local workflow with the same id is replaced.`,
        run: async (a) => {
          const workflowId = givenText(a, 'workflowId');
          if (workflowId === undefined) return failure('Missing the workflow id.');
          const given = givenNumber(a, 'revision');
          const revision = given === undefined ? undefined : Math.max(1, Math.round(given));
          const restored = await this.backup.restore(workflowId, { ...(revision !== undefined ? { revision } : {}), collision: 'replace' });
          if (restored.outcome === 'failed') return failure('The backup could not be restored.');
          return success({ workflowId, outcome: restored.outcome, reconnectRequired: restored.missingConnections }, { revertable: false });
        },
      },
      {
        ...write,
        id: 'deployment_undeploy',
        label: 'Stop a cloud deployment',
        description: 'Stops a cloud deployment (history is kept).',
        surface: 'deploy',
        params: workflowIdParam('Id of the deployed workflow, from deployment_list.'),
        activity: () => 'Stopping a cloud deployment',
        confirmSummary: (a) =>
          `Stop the cloud deployment of ${idText(a)}? Scheduled runs stop and any published page goes offline. Run history is kept.`,
        run: async (a) => {
          const workflowId = givenText(a, 'workflowId');
          if (workflowId === undefined) return failure('Missing the workflow id.');
          if (!(await this.deployments.undeploy(workflowId))) {
            return failure('The deployment was not stopped. A run may still be in progress.');
          }
          return success({ workflowId, stopped: true }, { revertable: false });
        },
      },
      {
        ...write,
        id: 'backup_delete',
        label: 'Delete a cloud backup',
        description: 'Marks a cloud backup deleted (restorable for 30 days).',
        surface: 'workflows',
        params: workflowIdParam('Id of the backed-up workflow, from backup_list.'),
        activity: () => 'Deleting a cloud backup',
        confirmSummary: (a) => `Delete the cloud backup of ${idText(a)}? It stays restorable for 30 days. The local copy is not touched.`,
        run: async (a) => {
          const workflowId = givenText(a, 'workflowId');
          if (workflowId === undefined) return failure('Missing the workflow id.');
          if (!(await this.backup.deleteBackup(workflowId))) return failure('The backup was not deleted.');
          return success({ workflowId, purged: false }, { revertable: false });
        },
      },
      {
        ...write,
        id: 'backup_purge',
        label: 'Permanently delete a cloud backup',
        description: 'Destroys every stored copy of an already deleted backup.',
        surface: 'workflows',
        params: workflowIdParam('Id of the deleted backup, from backup_list.'),
        activity: () => 'Permanently deleting a cloud backup',
        confirmSummary: (a) => `Permanently destroy every stored copy of ${idText(a)}? This cannot be undone.`,
        run: async (a) => {
          const workflowId = givenText(a, 'workflowId');
          if (workflowId === undefined) return failure('Missing the workflow id.');
          if (!(await this.backup.deleteBackup(workflowId, { purge: true }))) {
            return failure('The backup was not purged. It has to be deleted before it can be purged.');
          }
          return success({ workflowId, purged: true }, { revertable: false });
        },
      },
    ];
  }
}
