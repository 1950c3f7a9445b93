import { ChangeDetectionStrategy, Component, computed, inject, signal, viewChild } from '@angular/core';
import { Popover } from 'primeng/popover';
import { InboxService } from './inbox.service';
import { NOTIFICATION_WORKSPACE } from './notification-workspace';
import { NotificationService } from './notification.service';
import {
  actionHint,
  actionIcon,
  badgeLabel,
  bellTooltip,
  unreachableNote,
  type AppNotification,
  type PendingAction,
} from './notifications.logic';

/**
 * The toolbar's bell: the badge of what waits and what is new, and a panel with "Needs your attention", the
 * recent notifications and notes on the cloud poll. It keeps only the decisions in flight.
 */
@Component({
  selector: 'app-notification-bell',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [Popover],
  templateUrl: './notification-bell.component.html',
  styleUrls: ['../../frame/toolbar/toolbar-button.css', './notification-bell.component.css'],
})
export class NotificationBell {
  readonly centre = inject(InboxService);
  readonly store = inject(NotificationService);
  private readonly workspace = inject(NOTIFICATION_WORKSPACE);
  readonly panel = viewChild.required<Popover>('panel');

  private readonly busyIds = signal<ReadonlySet<string>>(new Set());
  readonly signedIn = computed(() => this.workspace.signedIn());
  readonly badgeLabel = computed(() => badgeLabel(this.centre.badgeCount()));
  readonly bellIcon = 'ti ti-bell';
  readonly tooltip = computed(() => bellTooltip(this.centre.pendingActions().length, this.store.unreadCount()));
  readonly unreachableText = computed(() => unreachableNote(this.centre.unreachable().length));
  readonly anyFooterNote = computed(
    () => this.centre.pollError() !== null || this.centre.unreachable().length > 0 || this.centre.truncated() || !this.signedIn(),
  );

  toggle(event: Event): void {
    this.centre.toggle();
    this.panel().toggle(event);
  }

  /** The panel closed, also by a click outside. */
  onHide(): void {
    this.centre.close();
  }

  refresh(): void {
    void this.centre.refresh();
  }

  markAllRead(): void {
    this.centre.markAllRead();
  }

  dismiss(item: AppNotification, event: Event): void {
    event.stopPropagation();
    this.centre.dismiss(item.id);
  }

  openNotification(item: AppNotification): void {
    this.centre.navigateToNotification(item);
    this.panel().hide();
  }

  openAction(action: PendingAction): void {
    this.centre.navigateTo(action);
    this.panel().hide();
  }

  /** One decision per row: a second click while the first is being delivered does nothing. */
  async decide(action: PendingAction, approve: boolean, event: Event): Promise<void> {
    event.stopPropagation();
    if (this.isBusy(action)) return;
    this.busyIds.update((ids) => new Set([...ids, action.id]));
    try {
      await this.centre.resolve(action, approve);
    } finally {
      this.busyIds.update((ids) => {
        const next = new Set(ids);
        next.delete(action.id);
        return next;
      });
    }
  }

  isBusy(action: PendingAction): boolean {
    return this.busyIds().has(action.id);
  }

  actionHint(action: PendingAction): string {
    return actionHint(action);
  }

  actionIcon(action: PendingAction): string {
    return actionIcon(action.kind);
  }
}
