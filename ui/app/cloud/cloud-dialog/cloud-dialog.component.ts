import { DatePipe } from '@angular/common';
import { ChangeDetectionStrategy, Component, ElementRef, computed, effect, inject, signal, untracked } from '@angular/core';
import { ConnectionStore } from '../../connections';
import { CloudDialogService, ConfirmDialogService, ModalFrame, SettingsDialogService } from '../../frame';
import { SettingsService } from '../../settings';
import { WorkflowService, WorkflowVersionService, diffSpecs, type WorkflowVersion } from '../../workflow';
import { CloudAccountService } from '../cloud-account.service';
import { CloudDeployService } from '../cloud-deploy.service';
import { CLOUD_PROVIDERS } from '../cloud-providers.logic';
import { cycleFocusIndex, deployBlockedAction, deployBlockedMessage, deployBlockedReason, summarizeDeploy } from '../deploy.logic';
import { portabilityFindings, type CapabilityFinding } from '../portability.logic';
import { CLOUD_DIALOG_LINKS } from './cloud-dialog-links';

const FOCUSABLE =
  'button:not([disabled]), a[href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

const plural = (n: number, one: string, many: string): string => `${n} ${n === 1 ? one : many}`;

/** Where the active workflow goes, what goes live, what would stop it, and the deploy and live-monitor controls. */
@Component({
  selector: 'app-cloud-dialog',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [ModalFrame, DatePipe],
  templateUrl: './cloud-dialog.component.html',
  styleUrls: ['../../frame/section-controls.css', './cloud-dialog.component.css'],
  host: { '(document:keydown.escape)': 'onEscape()' },
})
export class CloudDialog {
  readonly dialog = inject(CloudDialogService);
  readonly cloud = inject(CloudDeployService);
  private readonly account = inject(CloudAccountService);
  private readonly settings = inject(SettingsService);
  private readonly settingsDialog = inject(SettingsDialogService);
  private readonly workflow = inject(WorkflowService);
  private readonly versions = inject(WorkflowVersionService);
  private readonly connectionStore = inject(ConnectionStore);
  private readonly confirmDialog = inject(ConfirmDialogService);
  private readonly links = inject(CLOUD_DIALOG_LINKS);
  private readonly host = inject<ElementRef<HTMLElement>>(ElementRef);

  private readonly connectionsState = signal<readonly unknown[]>([]);
  private returnFocus: HTMLElement | null = null;

  readonly title = computed(() => `Deploy "${this.workflow.activeName()}"`);
  readonly provider = computed(() => this.settings.cloudProvider() ?? 'cloudflare');
  readonly providerLabel = computed(() => CLOUD_PROVIDERS[this.provider()].label);
  readonly targetEndpoint = computed(() => {
    const base = this.cloud.effectiveWorkerUrl();
    if (!base) return null;
    try {
      return new URL(base).host;
    } catch {
      return base;
    }
  });
  readonly workflowId = computed(() => this.workflow.activeDoc()?.workflowId ?? null);
  readonly deployedStatus = computed(() => {
    const id = this.workflowId();
    return id ? this.cloud.deployedStatusFor(id) : null;
  });
  readonly activeSpec = computed(() => {
    this.workflow.activeDoc();
    return untracked(() => this.workflow.exportActiveSpec());
  });
  readonly deploySummary = computed(() => {
    const spec = this.activeSpec();
    return spec ? summarizeDeploy(spec) : null;
  });
  private readonly deployedVersions = computed<WorkflowVersion[]>(() =>
    this.versions.workflowId() === this.workflowId() ? this.versions.versions().filter((v) => v.deployed === true) : [],
  );
  readonly deployedSnapshot = computed(() => this.deployedVersions()[0] ?? null);
  readonly previousDeployed = computed(() => this.deployedVersions()[1] ?? null);
  readonly deployDiff = computed(() => {
    const snapshot = this.deployedSnapshot();
    const spec = this.activeSpec();
    return snapshot && spec ? diffSpecs(snapshot.spec, spec) : null;
  });
  readonly hasUnsavedEdits = computed(() => this.workflow.isDirty() && this.workflowId() !== null);
  readonly preflightFindings = computed<CapabilityFinding[]>(() => {
    const spec = this.activeSpec();
    return spec ? portabilityFindings(spec, CLOUD_PROVIDERS[this.provider()].capabilities, this.connectionsState()) : [];
  });
  readonly preflightErrors = computed(() => this.preflightFindings().filter((f) => f.severity === 'error'));
  readonly preflightWarnings = computed(() => this.preflightFindings().filter((f) => f.severity === 'warning'));
  readonly findings = computed(() => (this.cloud.lastPushFindings().length > 0 ? this.cloud.lastPushFindings() : this.preflightFindings()));
  readonly findingsHeading = computed(() =>
    this.preflightErrors().length > 0
      ? plural(this.preflightErrors().length, 'blocking problem', 'blocking problems')
      : plural(this.findings().length, 'warning', 'warnings'),
  );
  readonly deployBlockedReason = computed(() =>
    deployBlockedReason({
      pushing: this.cloud.pushing(),
      readOnly: this.workflow.activeReadOnly(),
      hasWorkflowId: this.workflowId() !== null,
      providerChosen: this.settings.cloudProvider() !== null,
      configured: this.cloud.configured(),
      provider: this.provider(),
      signedIn: this.account.signedIn(),
      preflightErrors: this.preflightErrors().length,
    }),
  );
  readonly deployBlockedMessage = computed(() => {
    const reason = this.deployBlockedReason();
    return reason ? deployBlockedMessage(reason, this.providerLabel(), this.preflightErrors().length) : null;
  });
  readonly deployBlockedAction = computed(() => {
    const reason = this.deployBlockedReason();
    return reason ? deployBlockedAction(reason) : null;
  });
  readonly deployLabel = computed(() => {
    switch (this.cloud.pushPhase()) {
      case 'connections':
        return 'Syncing connections';
      case 'validating':
        return 'Validating';
      case 'uploading':
        return 'Uploading';
      default:
        return this.provider() === 'zelkor' ? 'Publish workflow' : 'Deploy workflow';
    }
  });
  readonly proposalPending = computed(() => this.links.proposalPending());
  readonly agentsLine = computed(() => {
    const summary = this.deploySummary();
    if (!summary) return '';
    const embedded =
      summary.subWorkflows > 0 ? ` including ${plural(summary.subWorkflows, 'embedded workflow', 'embedded workflows')}` : '';
    return `${plural(summary.agents, 'agent', 'agents')}${embedded}`;
  });
  readonly plural = plural;

  constructor() {
    effect(() => {
      if (!this.dialog.visible()) return;
      untracked(() => this.onOpen());
    });
  }

  private onOpen(): void {
    this.returnFocus = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const zelkor = this.provider() === 'zelkor';
    if (zelkor) void this.account.refresh();
    this.cloud.clearStatus();
    const id = this.workflowId();
    if (id) {
      void this.cloud.refreshStatus(id);
      void this.versions.load(id).catch(() => undefined);
      if (zelkor) void this.links.refreshProposals(id);
    }
    this.cloud.clearPushFindings();
    this.connectionStore.list().then(
      (list) => this.connectionsState.set(list),
      () => this.connectionsState.set([]),
    );
  }

  close(): void {
    this.dialog.close();
    const target = this.returnFocus;
    this.returnFocus = null;
    target?.focus();
  }

  async deploy(): Promise<void> {
    if (this.deployBlockedReason() !== null) return;
    const pushed = await this.cloud.pushWorkflow();
    if (pushed && !this.cloud.connected()) void this.cloud.connect();
  }

  openCloudSettings(): void {
    this.close();
    this.settingsDialog.open('cloud');
  }

  revealFinding(finding: CapabilityFinding): void {
    if (!finding.nodeId) return;
    this.links.selectNode(finding.nodeId);
    this.close();
  }

  saveWorkflow(): void {
    void this.workflow.saveActive('manual');
  }

  reviewProposals(): void {
    this.links.reviewProposals();
  }

  refreshStatus(): void {
    const id = this.workflowId();
    if (id) void this.cloud.refreshStatus(id);
  }

  toggleMonitor(): void {
    if (this.cloud.connected()) this.cloud.disconnect();
    else void this.cloud.connect();
  }

  async redeployPrevious(): Promise<void> {
    const previous = this.previousDeployed();
    if (!previous) return;
    const ok = await this.confirmDialog.confirm({
      title: 'Redeploy the previous version?',
      message: `The snapshot from ${new Date(previous.savedAt).toLocaleString()} replaces what is running in the cloud. Your canvas is left exactly as it is - this deploys the snapshot, it does not restore it locally.`,
      confirmLabel: 'Redeploy',
    });
    if (ok) await this.cloud.pushWorkflow(previous.spec);
  }

  async removeFromCloud(): Promise<void> {
    const id = this.workflowId();
    if (!id) return;
    const ok = await this.confirmDialog.confirm({
      title: 'Remove from cloud?',
      message: `"${this.cloud.workflowName(id)}" will stop running in the cloud immediately - scheduled triggers, manual runs and the live monitor all need a fresh push afterward. Its published portal is taken offline, and the cloud copy of its run history and usage is deleted. Your local workflow, connections and account usage totals are untouched.`,
      confirmLabel: 'Remove',
      tone: 'danger',
    });
    if (ok) await this.cloud.removeWorkflow(id);
  }

  onBackdropClick(): void {
    if (!this.cloud.pushing()) this.close();
  }

  onEscape(): void {
    // A confirm question on top answers Escape itself.
    if (!this.dialog.visible() || this.confirmDialog.active() || this.cloud.pushing()) return;
    this.close();
  }

  /** Tab and Shift+Tab stay inside the card. */
  onCardKeydown(event: KeyboardEvent): void {
    if (event.key !== 'Tab') return;
    const card = this.host.nativeElement.querySelector<HTMLElement>('.zelkor-modal__card');
    if (!card) return;
    const focusable = [...card.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
      (el) => el.getClientRects().length > 0 || el === document.activeElement,
    );
    const next = cycleFocusIndex(focusable.length, focusable.indexOf(document.activeElement as HTMLElement), event.shiftKey);
    if (next < 0) return;
    event.preventDefault();
    focusable[next].focus();
  }
}
