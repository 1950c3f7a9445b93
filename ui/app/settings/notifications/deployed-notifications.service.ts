import { DestroyRef, Injectable, inject, signal, untracked } from '@angular/core';
import { NOTIFICATION_POLL, NOTIFICATION_WORKSPACE, type ManagedCloudResult } from './notification-workspace';
import { NotificationService } from './notification.service';
import {
  UNREADABLE_ANSWER,
  answerNotifications,
  backoffDelay,
  pendingOfAnswer,
  readNotificationAnswer,
  type PendingAction,
} from './notifications.logic';

/** Said for an "unsupported" answer: no endpoint or no cloud base address. */
export const CLOUD_NOT_CONFIGURED = 'Zelkor Cloud is not configured.';

function failureText(result: Exclude<ManagedCloudResult, { ok: true }>): string {
  return result.ok === 'unsupported' ? CLOUD_NOT_CONFIGURED : result.error;
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/**
 * Polls the managed cloud while the user is signed in: deployed runs' outcomes, deployment issues and proposal
 * decisions go into the feed, gates of deployed runs that wait for a person into `pending`, and approvals go
 * back to the cloud. It never shows toasts itself.
 */
@Injectable({ providedIn: 'root' })
export class DeployedNotificationsService {
  private readonly workspace = inject(NOTIFICATION_WORKSPACE);
  private readonly timing = inject(NOTIFICATION_POLL);
  private readonly notifications = inject(NotificationService);

  private readonly pendingState = signal<readonly PendingAction[]>([]);
  private readonly unreachableState = signal<readonly string[]>([]);
  private readonly truncatedState = signal(false);
  private readonly errorState = signal<string | null>(null);
  private readonly loadingState = signal(false);

  readonly pending = this.pendingState.asReadonly();
  readonly unreachable = this.unreachableState.asReadonly();
  readonly truncated = this.truncatedState.asReadonly();
  readonly error = this.errorState.asReadonly();
  readonly loading = this.loadingState.asReadonly();

  private timer: ReturnType<typeof setTimeout> | null = null;
  consecutiveFailures = 0;
  /** Polling is wanted (between `start` and `stop`). */
  active = false;
  private inFlight = false;
  /** Moves on every owner reset, so an answer or a failed delivery of the previous owner changes nothing. */
  private generation = 0;

  /** Called from the root's effect on the signed-in state: what the poll reads must not become its dependency. */
  start(): void {
    untracked(() => {
      this.active = true;
      this.consecutiveFailures = 0;
      if (!this.eligible()) {
        this.cancelTimer();
        return;
      }
      void this.pollNow();
    });
  }

  stop(): void {
    this.active = false;
    this.cancelTimer();
    untracked(() => this.pendingState.set([]));
  }

  /** One poll now, also while not active; the next failure backs off from the first delay again. */
  async refresh(): Promise<void> {
    this.consecutiveFailures = 0;
    await this.pollNow();
  }

  /** After an owner switch (the feed is reset first): nothing of the previous owner stays. */
  resetForOwner(): void {
    this.generation += 1;
    this.consecutiveFailures = 0;
    this.pendingState.set([]);
    this.unreachableState.set([]);
    this.truncatedState.set(false);
    this.errorState.set(null);
    if (this.active) void this.pollNow();
  }

  /**
   * Sends a decision on a deployed run's approval. The row leaves the list at once; true when the cloud handed
   * it to the waiting run. A failed delivery puts the rows back.
   */
  async resolveApproval(action: PendingAction, approved: boolean): Promise<boolean> {
    if (!action.workflowId) return false;
    const generation = this.generation;
    const before = this.pendingState();
    this.pendingState.set(before.filter((row) => row.id !== action.id));
    try {
      const result = await this.workspace.callManagedCloud(
        'approve',
        { workflowId: action.workflowId },
        { requestId: action.id, approved },
      );
      if (result.ok !== true) throw new Error(failureText(result));
      const value = result.value;
      return typeof value === 'object' && value !== null && (value as Record<string, unknown>)['delivered'] === true;
    } catch (error) {
      if (generation === this.generation) {
        this.pendingState.set(before);
        this.errorState.set(messageOf(error));
      }
      return false;
    }
  }

  async pollNow(): Promise<void> {
    this.cancelTimer();
    if (!this.eligible()) return;
    if (this.inFlight) {
      this.arm(this.timing.intervalMs);
      return;
    }
    this.inFlight = true;
    this.loadingState.set(true);
    const generation = this.generation;
    let stale = false;
    try {
      const since = String(this.notifications.readAt());
      const result = await this.workspace.callManagedCloud('list-notifications', { workflowId: '', since });
      stale = generation !== this.generation;
      if (stale) return;
      if (result.ok !== true) throw new Error(failureText(result));
      const answer = readNotificationAnswer(result.value);
      if (!answer) throw new Error(UNREADABLE_ANSWER);
      const items = answerNotifications(answer, Date.now());
      if (items.length > 0) this.notifications.add(items);
      this.pendingState.set(pendingOfAnswer(answer));
      this.unreachableState.set(answer.unreachable);
      this.truncatedState.set(answer.truncated);
      this.consecutiveFailures = 0;
      this.errorState.set(null);
      this.arm(this.timing.intervalMs);
    } catch (error) {
      stale = generation !== this.generation;
      if (stale) return;
      this.consecutiveFailures += 1;
      this.errorState.set(messageOf(error));
      this.arm(backoffDelay(this.timing, this.consecutiveFailures));
    } finally {
      this.inFlight = false;
      this.loadingState.set(false);
      // The owner changed while this poll was out: its answer is dropped and the new owner is asked at once.
      if (stale && this.active) void this.pollNow();
    }
  }

  private eligible(): boolean {
    return this.workspace.signedIn() && this.workspace.cloudBaseUrl() !== '';
  }

  // A poll pending when the app (or a test bed) goes must not reach a destroyed injector.
  private readonly stopOnDestroy = inject(DestroyRef).onDestroy(() => this.cancelTimer());

  private arm(delayMs: number): void {
    this.cancelTimer();
    if (!this.active) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.pollNow();
    }, delayMs);
  }

  private cancelTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
