import { DatePipe } from '@angular/common';
import { ChangeDetectionStrategy, Component, computed, effect, inject, signal, untracked } from '@angular/core';
import { ConfirmDialogService, ModalFrame, ToastService, VersionHistoryDialogService } from '../../frame';
import { diffSpecs } from '../spec-diff';
import type { WorkflowVersion } from '../storage.service';
import { WorkflowVersionService } from '../workflow-version.service';
import { WorkflowService } from '../workflow.service';
import { changeCount, historySubtitle, versionLook } from './version-history.logic';

/** The versions of one saved workflow: what each differs from the library copy, a read-only preview, a restore. */
@Component({
  selector: 'app-version-history-dialog',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [DatePipe, ModalFrame],
  host: { '(document:keydown.escape)': 'onEscape($event)' },
  templateUrl: './version-history-dialog.component.html',
  styleUrl: './version-history-dialog.component.css',
})
export class VersionHistoryDialog {
  private readonly dialog = inject(VersionHistoryDialogService);
  private readonly versions = inject(WorkflowVersionService);
  private readonly workflow = inject(WorkflowService);
  private readonly confirm = inject(ConfirmDialogService);
  private readonly toast = inject(ToastService);

  private readonly pickedId = signal<string | null>(null);
  private readonly readFailed = signal(false);
  readonly restoring = signal(false);

  readonly workflowId = this.dialog.workflowId;
  readonly visible = computed(() => this.dialog.visible() && this.workflowId() !== null);
  /** The version service holds one workflow's list; until it holds this one's, the dialog is loading. */
  readonly loading = computed(() => !this.readFailed() && (this.versions.loading() || this.versions.workflowId() !== this.workflowId()));
  readonly list = computed<readonly WorkflowVersion[]>(() => (this.loading() || this.readFailed() ? [] : this.versions.versions()));
  readonly current = computed(() => this.workflow.library().find((spec) => spec.id === this.workflowId()) ?? null);
  readonly subtitle = computed(() => historySubtitle(this.current()?.name));
  readonly selected = computed(() => {
    const list = this.list();
    return list.find((v) => v.id === this.pickedId()) ?? list[0] ?? null;
  });
  /** From the version to the library copy, so each line says what restoring would undo. */
  readonly changes = computed(() => {
    const version = this.selected();
    const current = this.current();
    return version && current ? diffSpecs(version.spec, current) : [];
  });
  readonly changeCount = computed(() => changeCount(this.changes().length));
  readonly canRestore = computed(() => this.current() !== null && this.changes().length > 0 && !this.restoring());
  readonly look = versionLook;

  constructor() {
    // Each opening reads the workflow's versions afresh and starts from the newest.
    effect(() => {
      const id = this.workflowId();
      if (!this.dialog.visible() || id === null) return;
      untracked(() => {
        this.pickedId.set(null);
        this.readFailed.set(false);
        void this.load(id);
      });
    });
  }

  pick(version: WorkflowVersion): void {
    this.pickedId.set(version.id);
  }

  preview(): void {
    const version = this.selected();
    if (!version) return;
    this.workflow.openVersionSnapshot(version.spec);
    this.close();
  }

  async restore(): Promise<void> {
    const version = this.selected();
    if (!version || !this.canRestore()) return;
    const yes = await this.confirm.confirm({
      title: 'Restore this version?',
      message: 'The current workflow will be saved as a safety version before this snapshot becomes current.',
      confirmLabel: 'Restore',
      cancelLabel: 'Cancel',
    });
    if (!yes) return;
    this.restoring.set(true);
    try {
      // A failed restore has said why in its own toast.
      if (!(await this.workflow.restoreVersion(version))) return;
      this.pickedId.set(null);
      await this.load(version.workflowId);
      this.toast.success('Version restored', 'The selected snapshot is now the current workflow.');
    } finally {
      this.restoring.set(false);
    }
  }

  close(): void {
    this.dialog.close();
  }

  /** Escape closes, unless it answers the confirm question on top. */
  onEscape(event: Event): void {
    if (!this.visible() || event.defaultPrevented || this.confirm.active()) return;
    this.close();
  }

  onBackdropClick(): void {
    if (!this.confirm.active()) this.close();
  }

  private async load(workflowId: string): Promise<void> {
    try {
      await this.versions.load(workflowId);
    } catch {
      if (this.workflowId() !== workflowId) return;
      this.readFailed.set(true);
      this.toast.error('Version history unavailable', 'The saved versions of this workflow could not be read.');
    }
  }
}
