import { DatePipe, NgComponentOutlet } from '@angular/common';
import { ChangeDetectionStrategy, Component, computed, forwardRef, inject, signal } from '@angular/core';
import { ConfirmDialogService, PanelCard, SettingsDialogService, ToastService, VersionHistoryDialogService } from '../../frame';
import { SettingsService } from '../../settings';
import { CLOUD_BACKUPS, CLOUD_DEPLOYMENTS, CLOUD_LIBRARY, type CloudBackupEntry } from '../cloud-state';
import { WORKFLOW_TEMPLATES, type WorkflowTemplate } from '../templates';
import { WorkflowVersionService } from '../workflow-version.service';
import type { WorkflowSpec } from '../workflow.model';
import { WORKFLOW_NAME_MAX_LENGTH, WorkflowService } from '../workflow.service';
import { deleteAsks, deleteMessage, restoreToast, workflowCount } from './workflows-panel.logic';

/** The "workflows" side tab: the saved library with open, history, rename and delete, and the templates. */
@Component({
  selector: 'app-workflows-panel',
  changeDetection: ChangeDetectionStrategy.OnPush,
  // The frame imports the workflow feature too, so its card is resolved lazily.
  imports: [DatePipe, NgComponentOutlet, forwardRef(() => PanelCard)],
  templateUrl: './workflows-panel.component.html',
  styleUrl: './workflows-panel.component.css',
})
export class WorkflowsPanel {
  readonly workflow = inject(WorkflowService);
  private readonly versions = inject(WorkflowVersionService);
  private readonly settings = inject(SettingsService);
  private readonly confirm = inject(ConfirmDialogService);
  private readonly toast = inject(ToastService);
  private readonly versionHistory = inject(VersionHistoryDialogService);
  private readonly settingsDialog = inject(SettingsDialogService);
  private readonly backup = inject(CLOUD_BACKUPS);
  private readonly cloud = inject(CLOUD_DEPLOYMENTS);
  /** Below the builder level the organisation's deployed workflows take the library's place. */
  private readonly cloudLibrary = inject(CLOUD_LIBRARY);
  readonly cloudLibraryView = computed(() => (this.cloudLibrary.cloudLibraryOnly() ? this.cloudLibrary.component : null));

  get templates(): readonly WorkflowTemplate[] {
    return WORKFLOW_TEMPLATES;
  }
  readonly templatesOpen = signal(true);
  readonly bannerDismissed = signal(false);
  readonly restoring = signal(false);

  readonly library = this.workflow.library;
  readonly deployed = this.versions.deployedWorkflowIds;

  private readonly restorable = computed<CloudBackupEntry[]>(() => [...this.backup.backups(), ...this.backup.tombstones()]);
  readonly showBanner = computed(
    () =>
      !this.bannerDismissed() &&
      this.workflow.libraryLoaded() &&
      this.library().length === 0 &&
      this.backup.loaded() &&
      this.restorable().length > 0,
  );
  readonly bannerTitle = computed(() => `${workflowCount(this.restorable().length)} in your cloud backup`);

  open(spec: WorkflowSpec): void {
    this.workflow.openWorkflow(spec.id);
  }

  openHistory(event: Event, spec: WorkflowSpec): void {
    event.stopPropagation();
    this.versionHistory.open(spec.id);
  }

  async rename(event: Event, spec: WorkflowSpec): Promise<void> {
    event.stopPropagation();
    const answer = await this.confirm.prompt({
      title: 'Rename workflow',
      message: 'Enter a new name for this workflow.',
      confirmLabel: 'Rename',
      cancelLabel: 'Cancel',
      label: 'Workflow name',
      initialValue: spec.name,
      maxLength: WORKFLOW_NAME_MAX_LENGTH,
    });
    if (answer === null) return;
    const name = await this.workflow.renameInLibrary(spec.id, answer);
    if (name !== null) this.toast.success(`Renamed to \u201c${name}\u201d`);
  }

  async remove(event: Event, spec: WorkflowSpec): Promise<void> {
    event.stopPropagation();
    const deployed = this.deployed().has(spec.id);
    if (deleteAsks(this.settings.confirmWorkflowDelete(), deployed)) {
      const yes = await this.confirm.confirm({
        title: 'Delete workflow?',
        message: deleteMessage(spec.name, deployed),
        confirmLabel: 'Delete',
        cancelLabel: 'Keep',
        tone: 'danger',
      });
      if (!yes) return;
    }
    // Asked whatever the local history says: a deployment made from another machine has no local deployed
    // version, and the cloud client checks its own status before tearing anything down.
    if (typeof this.cloud.purgeIfDeployed === 'function') {
      await this.cloud.purgeIfDeployed(spec.id).catch(() => false);
    }
    await this.workflow.removeFromLibrary(spec.id);
  }

  /** Builds the template and opens it as a new unsaved document. */
  async openTemplate(template: WorkflowTemplate): Promise<void> {
    try {
      this.workflow.importSpec(await template.build());
    } catch (error) {
      this.toast.error('Template could not be opened', error instanceof Error ? error.message : String(error));
    }
  }

  toggleTemplates(): void {
    this.templatesOpen.update((open) => !open);
  }

  dismissBanner(): void {
    this.bannerDismissed.set(true);
  }

  chooseBackups(): void {
    this.settingsDialog.open('cloud');
  }

  async restoreAll(): Promise<void> {
    if (this.restoring()) return;
    this.restoring.set(true);
    const entries = this.restorable();
    let restored = 0;
    const missing = new Set<string>();
    try {
      for (const entry of entries) {
        try {
          const result = await this.backup.restore(entry.workflowId, { collision: 'replace' });
          if (result.outcome === 'restored' || result.outcome === 'replaced') restored += 1;
          for (const name of result.missingConnections) missing.add(name);
        } catch {
          // Counted as failed below.
        }
      }
      const toast = restoreToast(restored, entries.length, [...missing]);
      this.toast.show({ severity: toast.severity, summary: toast.summary, detail: toast.detail });
    } finally {
      this.restoring.set(false);
      this.bannerDismissed.set(true);
    }
  }
}
