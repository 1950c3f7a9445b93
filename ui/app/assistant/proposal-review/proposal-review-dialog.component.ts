import { DatePipe } from '@angular/common';
import { ChangeDetectionStrategy, Component, computed, effect, inject, signal, untracked } from '@angular/core';
import { CapabilityService, DeploymentsService } from '../../cloud';
import { ConfirmDialogService, ModalFrame } from '../../frame';
import { renderMarkdown } from '../../shell';
import { diffSpecs, type WorkflowSpec } from '../../workflow';
import { ProposalReviewDialogService } from '../proposal-review-dialog.service';
import { PROPOSAL_STATUS_VIEW, changesText, promptChanges, type ChangeProposal, type ProposalStatus } from '../proposals.logic';
import { ProposalsService, type ProposalDetail } from '../proposals.service';

/** A workflow's submitted changes, the selected one compared with what is deployed, and the deployer's decision. */
@Component({
  selector: 'app-proposal-review-dialog',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [ModalFrame, DatePipe],
  templateUrl: './proposal-review-dialog.component.html',
  styleUrls: ['../../frame/section-controls.css', './proposal-review-dialog.component.css'],
  host: { '(document:keydown.escape)': 'close()' },
})
export class ProposalReviewDialog {
  readonly dialog = inject(ProposalReviewDialogService);
  readonly proposals = inject(ProposalsService);
  private readonly deployments = inject(DeploymentsService);
  private readonly capability = inject(CapabilityService);
  private readonly confirm = inject(ConfirmDialogService);

  readonly selectedId = signal<string | null>(null);
  readonly detail = signal<ProposalDetail | null>(null);
  readonly liveSpec = signal<WorkflowSpec | null>(null);
  readonly loadingDetail = signal(false);
  /** Only the latest selection's answer is shown. */
  private selection = 0;

  readonly canDecide = computed(() => this.capability.can('deploy.push'));
  readonly selected = computed(() => this.proposals.proposals().find((p) => p.proposalId === this.selectedId()) ?? null);
  readonly diff = computed(() => {
    const detail = this.detail();
    const live = this.liveSpec();
    return detail && live ? diffSpecs(live, detail.spec) : [];
  });
  readonly changesLine = computed(() => changesText(this.diff().length));
  readonly promptChanges = computed(() => {
    const detail = this.detail();
    const live = this.liveSpec();
    return detail && live
      ? promptChanges(live, detail.spec).map((change) => ({
          ...change,
          beforeHtml: renderMarkdown(change.before),
          afterHtml: renderMarkdown(change.after),
        }))
      : [];
  });
  readonly decidable = computed(() => this.canDecide() && this.selected()?.status === 'pending');
  readonly deciding = computed(() => this.proposals.busyProposalId() !== null);

  constructor() {
    effect(() => {
      const visible = this.dialog.visible();
      const workflowId = this.dialog.workflowId();
      if (visible && workflowId) untracked(() => void this.load(workflowId));
    });
  }

  private async load(workflowId: string): Promise<void> {
    this.selection += 1;
    this.selectedId.set(null);
    this.detail.set(null);
    this.liveSpec.set(null);
    const [, live] = await Promise.all([
      this.proposals.refresh(workflowId),
      this.deployments.readDeployedSpec(workflowId, { quiet: true }),
    ]);
    this.liveSpec.set(live);
    const pending = this.proposals.pending();
    if (pending && this.selectedId() === null) await this.select(pending);
  }

  statusView(status: ProposalStatus): { label: string; icon: string } {
    return PROPOSAL_STATUS_VIEW[status];
  }

  async select(proposal: ChangeProposal): Promise<void> {
    const ticket = ++this.selection;
    this.selectedId.set(proposal.proposalId);
    this.detail.set(null);
    this.loadingDetail.set(true);
    try {
      const detail = await this.proposals.detail(proposal.workflowId || this.dialog.workflowId() || '', proposal.proposalId);
      if (ticket === this.selection) this.detail.set(detail);
    } finally {
      if (ticket === this.selection) this.loadingDetail.set(false);
    }
  }

  async publish(): Promise<void> {
    const proposal = this.selected();
    if (!proposal) return;
    const yes = await this.confirm.confirm({
      title: 'Publish this change?',
      message: 'The deployed workflow is replaced with this version, and the next run - including a scheduled one - uses it.',
      confirmLabel: 'Publish',
      cancelLabel: 'Cancel',
    });
    if (!yes) return;
    await this.proposals.publish(this.withWorkflow(proposal));
    await this.reload();
  }

  async reject(): Promise<void> {
    const proposal = this.selected();
    if (!proposal) return;
    const reason = await this.confirm.prompt({
      title: 'Reject this change?',
      message: 'The author is told, and their version is kept so they can revise it.',
      confirmLabel: 'Reject',
      cancelLabel: 'Cancel',
      tone: 'danger',
      label: 'Rejection reason',
      placeholder: 'Why (optional)',
      maxLength: 2000,
      required: false,
    });
    if (reason === null) return;
    await this.proposals.reject(this.withWorkflow(proposal), reason || undefined);
    await this.reload();
  }

  close(): void {
    this.dialog.close();
  }

  private withWorkflow(proposal: ChangeProposal): ChangeProposal {
    return proposal.workflowId ? proposal : { ...proposal, workflowId: this.dialog.workflowId() ?? '' };
  }

  private async reload(): Promise<void> {
    const workflowId = this.dialog.workflowId();
    if (workflowId) await this.load(workflowId);
  }
}
