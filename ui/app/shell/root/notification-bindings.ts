import { Injector, inject, makeEnvironmentProviders, type EnvironmentProviders } from '@angular/core';
import { ActiveOwnerService, CloudAccountService, CloudDeployService, DeploymentsService } from '../../cloud';
import { RUN_OUTCOME_FEED, RunService } from '../../runs';
import {
  NOTIFICATION_WORKSPACE,
  NotificationService,
  cloudBaseUrl,
  localRunNotification,
  type ManagedCloudResult,
  type NotificationWorkspace,
} from '../../settings';
import { WorkflowService } from '../../workflow';
import { PreferenceStore } from '..';

/**
 * The notifications read the run controller, the open documents, the deployments list and the cloud account
 * through one token, and the controller's finished runs go into the feed. Everything is looked up on use: the
 * run controller itself takes the feed, so holding it here at creation would close a loop.
 */
export function provideNotificationBindings(): EnvironmentProviders {
  return makeEnvironmentProviders([
    {
      provide: NOTIFICATION_WORKSPACE,
      useFactory: (): NotificationWorkspace => {
        const injector = inject(Injector);
        const get = <T>(token: new (...args: never[]) => T): T => injector.get(token);
        return {
          signedIn: () => get(CloudAccountService).signedIn(),
          cloudBaseUrl: () => cloudBaseUrl(get(PreferenceStore)),
          ownerId: () => get(ActiveOwnerService).activeOrgId(),
          callManagedCloud: async (operation, args, payload): Promise<ManagedCloudResult> => {
            const result = await get(CloudDeployService).callManagedCloud('DeployedNotificationsService', operation, args, payload);
            return result.ok === false ? { ok: false, status: result.status, error: result.error } : result;
          },
          localGates: () => {
            const runs = get(RunService);
            return { approvals: runs.pendingApprovals(), questions: runs.pendingQuestions(), waits: runs.pendingWaits() };
          },
          followsDeployedRun: () => get(RunService).remoteApprovalSender !== null,
          decideLocalApproval: (requestId, approved) => {
            const runs = get(RunService);
            if (!runs.pendingApprovals().some((a) => a.requestId === requestId)) return false;
            runs.resolveApproval(requestId, approved);
            return true;
          },
          activeWorkflow: () => {
            const doc = get(WorkflowService).activeDoc();
            return doc ? { workflowId: doc.workflowId, workflowName: doc.name } : { workflowId: null, workflowName: 'Untitled workflow' };
          },
          orphanDeployments: () =>
            get(DeploymentsService)
              .deployments()
              .filter((d) => d.orphan)
              .map((d) => ({ workflowId: d.workflowId, workflowName: d.workflowName })),
        };
      },
    },
    {
      provide: RUN_OUTCOME_FEED,
      useFactory: () => {
        const injector = inject(Injector);
        return (outcome: Parameters<typeof localRunNotification>[0]) => {
          const item = localRunNotification(outcome);
          if (item) injector.get(NotificationService).addOne(item);
        };
      },
    },
  ]);
}
