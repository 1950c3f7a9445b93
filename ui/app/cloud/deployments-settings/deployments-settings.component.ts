import { DatePipe } from '@angular/common';
import { ChangeDetectionStrategy, Component, computed, effect, inject, signal, untracked } from '@angular/core';
import { ConfirmDialogService, ToastService } from '../../frame';
import { DesktopBridgeService, hostErrorText } from '../../shell';
import { LIBRARY_DOWNLOAD } from '../../workflow';
import { CloudAccountService } from '../cloud-account.service';
import { CloudDeployService } from '../cloud-deploy.service';
import {
  deploymentsSummary,
  orphanNote,
  purgeQuestion,
  runsText,
  safeWorkflowFileName,
  stopQuestion,
  updatedAfterDeploy,
  type Deployment,
} from '../deployments.logic';
import { DeploymentsService } from '../deployments.service';

/** "Deployed in your account": everything the managed cloud runs for the user, with or without a local copy. */
@Component({
  selector: 'app-deployments-settings',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [DatePipe],
  templateUrl: './deployments-settings.component.html',
  styleUrls: ['../../frame/section-controls.css', './deployments-settings.component.css'],
})
export class DeploymentsSettings {
  readonly deployments = inject(DeploymentsService);
  readonly account = inject(CloudAccountService);
  private readonly cloud = inject(CloudDeployService);
  private readonly confirmDialog = inject(ConfirmDialogService);
  private readonly toast = inject(ToastService);
  private readonly desktopBridge = inject(DesktopBridgeService);
  private readonly download_ = inject(LIBRARY_DOWNLOAD);

  private readonly attempted = signal(false);
  /** The user's own choice once they toggled the disclosure. */
  private readonly toggled = signal<boolean | null>(null);

  readonly rows = this.deployments.deployments;
  readonly needsAttention = computed(() => this.deployments.orphanCount() > 0 || this.deployments.error() !== null);
  readonly open = computed(() => this.toggled() ?? this.needsAttention());
  readonly summary = computed(() => deploymentsSummary(this.deployments.loaded(), this.rows()));
  readonly orphanNote = computed(() => orphanNote(this.deployments.orphanCount()));
  updatedAfterDeploy(row: Deployment): boolean {
    return updatedAfterDeploy(row);
  }

  runsText(runs: number): string | null {
    return runsText(runs);
  }

  constructor() {
    effect(() => {
      if (!this.account.signedIn() || this.attempted()) return;
      untracked(() => {
        this.attempted.set(true);
        void this.deployments.refresh();
      });
    });
  }

  toggle(): void {
    this.toggled.set(!this.open());
  }

  refresh(): void {
    this.attempted.set(true);
    void this.deployments.refresh();
  }

  busy(row: Deployment): boolean {
    return this.deployments.busyWorkflowId() === row.workflowId;
  }

  portalUrl(row: Deployment): string {
    return `${this.cloud.zelkorCloudUrl()}/p/${row.portalSlug ?? ''}`;
  }

  async openPortal(row: Deployment): Promise<void> {
    const url = this.portalUrl(row);
    try {
      await this.desktopBridge.openUrl(url);
    } catch {
      this.toast.error('Could not open the portal', url);
    }
  }

  async download(row: Deployment): Promise<void> {
    const spec = await this.deployments.readDeployedSpec(row.workflowId);
    if (!spec) return;
    if (this.desktopBridge.isDesktop) {
      try {
        const path = await this.desktopBridge.saveWorkflowFileDialog(spec);
        if (path) this.toast.success('Workflow saved', path);
      } catch (error) {
        this.toast.error('Could not save the file', hostErrorText(error));
      }
      return;
    }
    const name = safeWorkflowFileName(spec.name);
    this.download_(name, JSON.stringify(spec, null, 2));
    this.toast.success('Workflow downloaded', name);
  }

  restore(row: Deployment): void {
    void this.deployments.restoreToLibrary(row.workflowId, 'ask');
  }

  async stop(row: Deployment): Promise<void> {
    const ok = await this.confirmDialog.confirm({
      title: 'Stop this deployment?',
      message: stopQuestion(row),
      confirmLabel: 'Stop deployment',
      cancelLabel: 'Leave running',
      tone: 'danger',
    });
    if (ok) await this.deployments.undeploy(row.workflowId);
  }

  async purge(row: Deployment): Promise<void> {
    const ok = await this.confirmDialog.confirm({
      title: 'Delete this deployment and its cloud history?',
      message: purgeQuestion(row),
      confirmLabel: 'Delete everything',
      cancelLabel: 'Cancel',
      tone: 'danger',
    });
    if (ok) await this.deployments.purge(row.workflowId);
  }
}
