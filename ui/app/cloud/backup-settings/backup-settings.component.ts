import { DatePipe } from '@angular/common';
import { ChangeDetectionStrategy, Component, computed, effect, inject, signal, untracked } from '@angular/core';
import { ConfirmDialogService, ToastService, VersionHistoryDialogService } from '../../frame';
import { WorkflowService } from '../../workflow';
import {
  backupSummary,
  backupUsageLine,
  daysLeftText,
  formatBackupSize,
  restoredDetail,
  turnOffMessage,
  type BackupRow,
} from '../backup.logic';
import { WorkflowBackupService } from '../workflow-backup.service';

/** The Cloud backup section of the settings' Cloud page: the switch, the stored copies and what to do with each. */
@Component({
  selector: 'app-backup-settings',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [DatePipe],
  templateUrl: './backup-settings.component.html',
  styleUrls: [
    '../../frame/section-controls.css',
    '../deployments-settings/deployments-settings.component.css',
    './backup-settings.component.css',
  ],
})
export class BackupSettings {
  readonly backup = inject(WorkflowBackupService);
  private readonly workflow = inject(WorkflowService);
  private readonly versionHistory = inject(VersionHistoryDialogService);
  private readonly confirm = inject(ConfirmDialogService);
  private readonly toast = inject(ToastService);

  private readonly userOpen = signal<boolean | null>(null);
  readonly busyId = signal<string | null>(null);
  private attempted = false;

  readonly shown = computed(() => this.backup.signedIn() && this.backup.available());
  readonly on = computed(() => !this.backup.disabled());
  readonly needsAttention = computed(() => this.backup.error() !== null || this.backup.disabled() || this.backup.conflicts().size > 0);
  readonly open = computed(() => this.userOpen() ?? this.needsAttention());
  readonly summary = computed(() =>
    backupSummary({
      disabled: this.backup.disabled(),
      loaded: this.backup.loaded(),
      used: this.backup.used(),
      cap: this.backup.cap(),
      rows: this.backup.rows(),
    }),
  );
  readonly usageLine = computed(() => {
    const backedUp = new Set(this.backup.backups().map((row) => row.workflowId));
    return backupUsageLine({
      used: this.backup.used(),
      cap: this.backup.cap(),
      revisionsKept: this.backup.revisionsKept(),
      rows: this.backup.rows(),
      waiting: this.workflow.library().filter((spec) => !backedUp.has(spec.id)).length,
    });
  });

  constructor() {
    effect(() => {
      if (!this.backup.signedIn() || this.attempted) return;
      this.attempted = true;
      untracked(() => void this.backup.refresh());
    });
  }

  size(bytes: number): string {
    return formatBackupSize(bytes);
  }

  daysLeft(days: number): string {
    return daysLeftText(days);
  }

  toggleOpen(): void {
    this.userOpen.set(!this.open());
  }

  async backUpNow(): Promise<void> {
    await this.backup.uploadAll();
    await this.backup.refresh();
  }

  refresh(): void {
    void this.backup.refresh();
  }

  async setEnabled(enabled: boolean): Promise<void> {
    if (enabled) {
      this.backup.enable();
      await this.backup.uploadAll();
      return;
    }
    const yes = await this.confirm.confirm({
      title: 'Turn off cloud backup and delete every copy?',
      message: turnOffMessage(this.backup.rows().length),
      confirmLabel: 'Turn off and delete',
      cancelLabel: 'Keep backing up',
      tone: 'danger',
    });
    if (yes) await this.backup.disableAndDeleteAll();
  }

  compare(row: BackupRow): void {
    this.versionHistory.open(row.workflowId);
  }

  async restore(row: BackupRow): Promise<void> {
    this.busyId.set(row.workflowId);
    try {
      const result = await this.backup.restore(row.workflowId);
      if (result.outcome === 'restored' || result.outcome === 'replaced') {
        this.toast.success('Restored to your library', restoredDetail(row.name, result.missingConnections));
      }
    } finally {
      this.busyId.set(null);
    }
  }

  async remove(row: BackupRow): Promise<void> {
    const yes = await this.confirm.confirm({
      title: 'Delete this backup?',
      message: `The cloud copy of "${row.name}" is marked deleted. It stays restorable for 30 days, then it is removed for good. Your local copy is not touched.`,
      confirmLabel: 'Delete backup',
      cancelLabel: 'Keep it',
      tone: 'danger',
    });
    if (yes) await this.withBusy(row, () => this.backup.deleteBackup(row.workflowId));
  }

  async purge(row: BackupRow): Promise<void> {
    const yes = await this.confirm.confirm({
      title: `Permanently delete the backup of "${row.name}"?`,
      message: `Every stored copy of "${row.name}" is destroyed immediately, including its earlier revisions. This cannot be undone. Your local copy is not touched.`,
      confirmLabel: 'Delete permanently',
      cancelLabel: 'Cancel',
      tone: 'danger',
    });
    if (yes) await this.withBusy(row, () => this.backup.deleteBackup(row.workflowId, { purge: true }));
  }

  private async withBusy(row: BackupRow, action: () => Promise<unknown>): Promise<void> {
    this.busyId.set(row.workflowId);
    try {
      await action();
    } finally {
      this.busyId.set(null);
    }
  }
}
