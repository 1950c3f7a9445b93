import { ChangeDetectionStrategy, Component, computed, inject, signal } from '@angular/core';
import { NOTIFICATION_WORKSPACE } from './notification-workspace';
import { NotificationService } from './notification.service';
import { MUTABLE_NOTIFICATION_KINDS } from './notifications.logic';

let instances = 0;

/** "Notifications" on the Cloud page: one switch per kind the user may mute. */
@Component({
  selector: 'app-notification-settings',
  changeDetection: ChangeDetectionStrategy.OnPush,
  templateUrl: './notification-settings.component.html',
  styleUrls: ['../../frame/section-controls.css', './notification-settings.component.css'],
})
export class NotificationSettings {
  private readonly notifications = inject(NotificationService);
  private readonly workspace = inject(NOTIFICATION_WORKSPACE);

  readonly open = signal(false);
  // A copy per section: the template iterates its own list.
  readonly kinds = [...MUTABLE_NOTIFICATION_KINDS];
  /** Each instance's checkbox ids are its own, so two sections never share a label target. */
  readonly idPrefix = `zelkor-notify-${++instances}`;
  readonly signedIn = computed(() => this.workspace.signedIn());

  enabled(kind: string): boolean {
    return !this.notifications.isMuted(kind);
  }

  setEnabled(kind: string, on: boolean): void {
    this.notifications.setMuted(kind, !on);
  }

  onCheckbox(kind: string, value: unknown): void {
    this.setEnabled(kind, value === true);
  }

  onToggle(event: Event): void {
    this.open.set((event.target as HTMLDetailsElement).open);
  }
}
