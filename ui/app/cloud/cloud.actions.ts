import { inject, makeEnvironmentProviders, type EnvironmentProviders } from '@angular/core';
import {
  CloudDialogService,
  PanelLayoutService,
  SettingsDialogService,
  TOOLBAR_ACCOUNT,
  ToastService,
  isBuilt,
  provideActions,
  type AnyAppAction,
  type ToolbarAccount,
} from '../frame';
import { SettingsService } from '../settings';
import { HOSTED_SIGN_IN, PreferenceStore, hostErrorText } from '../shell';
import { WorkflowService, WorkflowVersionService } from '../workflow';
import { CloudAccountService } from './cloud-account.service';
import { CloudDeployService } from './cloud-deploy.service';
import { OwnerSwitchService } from './owner-switch.service';
import { PortalService } from './portal.service';

/** Whether the cloud's deploy and account services are both built. */
function cloudReady(): boolean {
  return isBuilt(inject(CloudDeployService)) && isBuilt(inject(CloudAccountService));
}

/** Signs in through the account (device flow or hosted page); a sign-in that cannot start is a warning. */
function signInFlow(): () => Promise<void> {
  const account = inject(CloudAccountService);
  const toast = inject(ToastService);
  return async () => {
    try {
      await account.signIn();
    } catch (error) {
      toast.warning('Sign-in is not available', hostErrorText(error));
    }
  };
}

/**
 * The cloud's part of the toolbar: the Cloud and Portal buttons, the sign-in entry of File > Preferences,
 * and the account shown at the toolbar's end.
 */
export function provideCloudActions(): EnvironmentProviders {
  return makeEnvironmentProviders([
    provideActions((): AnyAppAction[] => {
      const workflow = inject(WorkflowService);
      const versions = inject(WorkflowVersionService);
      const cloud = inject(CloudDeployService);
      const account = inject(CloudAccountService);
      const portal = inject(PortalService);
      const settings = inject(SettingsService);
      const settingsDialog = inject(SettingsDialogService);
      const cloudDialog = inject(CloudDialogService);
      const panels = inject(PanelLayoutService);
      const signInClient = inject(HOSTED_SIGN_IN);
      const preferences = inject(PreferenceStore);
      const signIn = signInFlow();
      const ready = cloudReady();
      // Signing in needs the account alone, not the deploy service.
      const accountReady = isBuilt(account);

      const deployed = () => {
        const id = workflow.activeDoc()?.workflowId ?? null;
        if (!id) return false;
        const status = cloud.deployedStatusFor(id);
        return status ? status.hasWorkflow : versions.deployedWorkflowIds().has(id);
      };
      // The cloud window needs a provider, and the provider what it connects with; the settings come first.
      const openCloud = () => {
        const provider = settings.cloudProvider();
        const workerUrl = preferences.load('cloudWorkerUrl', '', (v): v is string => typeof v === 'string').trim();
        const needsSettings =
          provider === null || (provider === 'cloudflare' && !workerUrl) || (provider === 'zelkor' && !account.signedIn());
        if (needsSettings) settingsDialog.open('cloud');
        else cloudDialog.open();
      };

      return [
        {
          id: 'cloud.open',
          label: 'Cloud',
          icon: () => (cloud.connected() || deployed() ? 'ti ti-cloud-check' : 'ti ti-cloud'),
          tone: () => (cloud.connected() || deployed() ? 'live' : null),
          available: ready,
          title: () =>
            cloud.connected() ? 'Cloud monitor connected' : deployed() ? 'Workflow is deployed to the cloud' : 'Cloud deploy & monitor',
          run: openCloud,
          placements: [{ place: 'toolbar-end', group: 10, order: 10 }],
        },
        {
          id: 'cloud.portal',
          label: 'Portal',
          icon: () => (portal.published() ? 'ti ti-world-check' : 'ti ti-world-share'),
          tone: () => (portal.published() ? 'live' : null),
          visible: () => portal.hasPortalTrigger(),
          title: () => (portal.published() ? 'Portal is live' : 'Publish this workflow'),
          run: () => {
            panels.expandRight();
            panels.setActive('right', 'portal');
          },
          placements: [{ place: 'toolbar-end', group: 10, order: 20 }],
        },
        {
          id: 'cloud.signIn',
          label: 'Sign-in',
          icon: 'ti ti-login',
          available: accountReady,
          visible: () => !account.signedIn(),
          run: signIn,
          placements: [{ place: 'preferences', group: 10, order: 20 }],
        },
        {
          id: 'cloud.account',
          label: 'Account',
          icon: 'ti ti-user-circle',
          available: accountReady,
          visible: () => account.signedIn(),
          run: () => {
            if (!signInClient.user()) settingsDialog.open('cloud');
            else signInClient.openUserProfile();
          },
          placements: [{ place: 'preferences', group: 10, order: 20 }],
        },
      ];
    }),
    {
      provide: TOOLBAR_ACCOUNT,
      useFactory: (): ToolbarAccount => {
        const account = inject(CloudAccountService);
        const owners = inject(OwnerSwitchService);
        // The flow shows its own failures, so nothing waits on it.
        const signIn = signInFlow();
        return {
          available: isBuilt(account),
          signedIn: account.signedIn,
          email: account.email,
          avatarUrl: account.avatarUrl,
          owners: owners.owners,
          activeOwner: owners.activeOwner$,
          canSwitch: owners.canSwitch,
          switchOwner: (orgId) => void owners.switchTo(orgId),
          signIn: () => void signIn(),
          signOut: () => void account.signOut(),
        };
      },
    },
  ]);
}
