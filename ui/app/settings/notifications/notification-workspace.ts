import { InjectionToken } from '@angular/core';
import { DEFAULT_POLL_TIMING, type LocalGates, type PollTiming } from './notifications.logic';

/** A managed-cloud call's uniform result, as the cloud client gives it. */
export type ManagedCloudResult =
  { ok: true; status: number; value: unknown } | { ok: false; status: number; error: string } | { ok: 'unsupported' };

/**
 * What the notifications need of the run controller, the open documents and the cloud; the root binds it, so the
 * settings import none of them. Read inside signals' computations, so the signals behind it are tracked.
 */
export interface NotificationWorkspace {
  /** Signed in to the managed cloud. */
  signedIn(): boolean;
  /** The managed cloud's base URL; empty when none is set. */
  cloudBaseUrl(): string;
  /** The active organisation, null for the personal account. */
  ownerId(): string | null;
  /** One call of the managed cloud's endpoint table ("list-notifications", "approve"). */
  callManagedCloud(
    operation: 'list-notifications' | 'approve',
    args: { workflowId: string; since?: string },
    payload?: unknown,
  ): Promise<ManagedCloudResult>;
  /** The run controller's pending approvals, questions and waits. */
  localGates(): LocalGates;
  /** Whether the run controller follows a deployed run (it has a remote approval sender). */
  followsDeployedRun(): boolean;
  /** Decides a controller approval; false when the controller has none with that id. */
  decideLocalApproval(requestId: string, approved: boolean): boolean;
  /** The active document's workflow, null and "Untitled workflow" when none is open. */
  activeWorkflow(): { workflowId: string | null; workflowName: string };
  /** Deployments listed in the cloud with no workflow in the local library. */
  orphanDeployments(): readonly { workflowId: string; workflowName: string }[];
}

/** Until the root binds it: signed out, personal, nothing waiting, so only what is added by hand shows. */
const DETACHED_WORKSPACE: NotificationWorkspace = {
  signedIn: () => false,
  cloudBaseUrl: () => '',
  ownerId: () => null,
  callManagedCloud: async () => ({ ok: 'unsupported' }),
  localGates: () => ({ approvals: [], questions: [], waits: [] }),
  followsDeployedRun: () => false,
  decideLocalApproval: () => false,
  activeWorkflow: () => ({ workflowId: null, workflowName: 'Untitled workflow' }),
  orphanDeployments: () => [],
};

export const NOTIFICATION_WORKSPACE = new InjectionToken<NotificationWorkspace>('NOTIFICATION_WORKSPACE', {
  providedIn: 'root',
  factory: () => DETACHED_WORKSPACE,
});

/** The deployed-run poll's timing: 20 s between polls, 30 s after a failure doubling up to 5 min. */
export const NOTIFICATION_POLL = new InjectionToken<PollTiming>('zelkor.notifications.poll', {
  providedIn: 'root',
  factory: () => DEFAULT_POLL_TIMING,
});
