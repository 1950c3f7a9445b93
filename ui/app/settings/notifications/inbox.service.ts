import { Injectable, computed, inject, signal } from '@angular/core';
import { ToastService } from '../../frame';
import { DeployedNotificationsService } from './deployed-notifications.service';
import { NOTIFICATION_WORKSPACE } from './notification-workspace';
import { NotificationService } from './notification.service';
import {
  joinPendingActions,
  nothingToApproveDetail,
  recentNotifications,
  type AppNotification,
  type PendingAction,
} from './notifications.logic';

/** Where a notification points: a workflow, a run, and whether the run is a deployed one. */
export interface DeepLink {
  workflowId?: string;
  runId?: string;
  deployed: boolean;
}

/**
 * What waits for the user (local and deployed gates) joined with the feed: the bell's badge, its lists, the
 * decisions taken from it and the hand-over of a clicked item to the navigation hook the root sets.
 */
@Injectable({ providedIn: 'root' })
export class InboxService {
  private readonly store = inject(NotificationService);
  private readonly deployed = inject(DeployedNotificationsService);
  private readonly workspace = inject(NOTIFICATION_WORKSPACE);
  private readonly toast = inject(ToastService);

  private readonly openState = signal(false);
  readonly open = this.openState.asReadonly();
  deepLinkHandler: ((link: DeepLink) => void) | null = null;

  readonly feed = this.store.feed;
  readonly unreachable = this.deployed.unreachable;
  readonly truncated = this.deployed.truncated;
  readonly pollError = this.deployed.error;
  readonly refreshing = this.deployed.loading;

  readonly pendingActions = computed<PendingAction[]>(() =>
    joinPendingActions(
      this.workspace.localGates(),
      this.workspace.activeWorkflow(),
      this.workspace.followsDeployedRun(),
      this.deployed.pending(),
    ),
  );
  readonly badgeCount = computed(() => this.pendingActions().length + this.store.unreadCount());
  readonly hasProblem = computed(() => this.store.hasUnreadProblem() || this.pendingActions().length > 0);
  readonly recent = computed<AppNotification[]>(() =>
    recentNotifications(this.store.feed(), this.workspace.orphanDeployments(), this.store.isMuted('orphan-deployment'), Date.now()),
  );

  /** Opening the panel marks the whole feed read. */
  toggle(): void {
    const next = !this.openState();
    this.openState.set(next);
    if (next) this.store.markAllRead();
  }

  close(): void {
    this.openState.set(false);
  }

  markAllRead(): void {
    this.store.markAllRead();
  }

  dismiss(id: string): void {
    this.store.dismiss(id);
  }

  refresh(): Promise<void> {
    return this.deployed.refresh();
  }

  /**
   * Decides an approval wherever it waits: the run controller first (it passes a followed deployed run's
   * decision on itself), else the cloud. Any other row is opened instead, and gives false.
   */
  async resolve(action: PendingAction, approve: boolean): Promise<boolean> {
    if (action.kind !== 'approval') {
      this.navigateTo(action);
      return false;
    }
    if (this.workspace.decideLocalApproval(action.id, approve)) return true;
    const delivered = await this.deployed.resolveApproval(action, approve);
    // A delivery that failed puts the row back, and the poll's note tells of it: the gate is still waiting.
    const stillWaiting = this.deployed.pending().some((row) => row.id === action.id);
    if (!delivered && !stillWaiting) this.toast.warning('Nothing to approve', nothingToApproveDetail(action.nodeName));
    return delivered;
  }

  navigateToNotification(item: AppNotification): void {
    this.follow(item.workflowId, item.runId, item.origin === 'deployed');
  }

  navigateTo(action: PendingAction): void {
    this.follow(action.workflowId, action.runId, action.origin === 'deployed');
  }

  private follow(workflowId: string | null, runId: string | undefined, deployed: boolean): void {
    this.close();
    this.deepLinkHandler?.({
      ...(workflowId !== null ? { workflowId } : {}),
      ...(runId !== undefined ? { runId } : {}),
      deployed,
    });
  }
}
