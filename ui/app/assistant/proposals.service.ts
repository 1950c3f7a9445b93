import { Injectable, computed, inject, signal } from '@angular/core';
import {
  CloudDeployService,
  DeploymentsService,
  ZELKOR_CLOUD_NOT_CONFIGURED,
  payloadField,
  payloadNumber,
  type CloudCallResult,
} from '../cloud';
import { ToastService } from '../frame';
import { checkWorkflowSpecShape, type WorkflowSpec } from '../workflow';
import { classifyRefusal, mergeProposal, readProposal, readProposals, type ChangeProposal, type ProposalResult } from './proposals.logic';

export type { ChangeProposal, ProposalResult } from './proposals.logic';

/** A proposal with the workflow it would deploy, its spec checked like a workflow file. */
export interface ProposalDetail {
  proposal: ChangeProposal;
  spec: WorkflowSpec;
  connections: unknown[];
}

const NO_STORED_COPY = 'This proposal no longer has a stored copy.';
const errorText = (error: unknown): string => (error instanceof Error ? error.message : String(error));

function failure(result: CloudCallResult): Error | null {
  if (result.ok === 'unsupported') return new Error(ZELKOR_CLOUD_NOT_CONFIGURED);
  if (result.ok === false) return new Error(result.error);
  return null;
}

const DECISIONS = {
  publish: {
    operation: 'proposal-publish',
    success: ['Proposal published', 'The deployed workflow now carries this change.'],
    failure: 'Could not publish the proposal',
  },
  reject: {
    operation: 'proposal-reject',
    success: ['Proposal rejected', 'The author is notified. Their copy is kept.'],
    failure: 'Could not reject the proposal',
  },
} as const;

/** The managed cloud's queue of change proposals of one workflow: submit, list, read, publish and reject. */
@Injectable({ providedIn: 'root' })
export class ProposalsService {
  readonly available: boolean = true;
  private readonly cloud = inject(CloudDeployService);
  private readonly deployments = inject(DeploymentsService);
  private readonly toast = inject(ToastService);

  private readonly proposalsState = signal<ChangeProposal[]>([]);
  private readonly workflowIdState = signal<string | null>(null);
  private readonly proposalsKeptState = signal(0);
  private readonly loadingState = signal(false);
  private readonly submittingState = signal(false);
  private readonly busyState = signal<string | null>(null);
  private readonly errorState = signal<string | null>(null);

  readonly proposals = this.proposalsState.asReadonly();
  readonly workflowId = this.workflowIdState.asReadonly();
  readonly proposalsKept = this.proposalsKeptState.asReadonly();
  readonly loading = this.loadingState.asReadonly();
  readonly submitting = this.submittingState.asReadonly();
  readonly busyProposalId = this.busyState.asReadonly();
  readonly error = this.errorState.asReadonly();
  readonly pending = computed(() => this.proposalsState().find((p) => p.status === 'pending') ?? null);

  async submit(spec: unknown, connections: unknown[] = []): Promise<ProposalResult> {
    if (this.submittingState()) return { ok: false, kind: 'failed', error: 'A proposal is already being submitted.' };
    this.submittingState.set(true);
    try {
      const workflowId = payloadField(spec, 'id');
      if (typeof workflowId !== 'string' || workflowId === '') throw new Error('Save this workflow before proposing a change.');
      const liveSpec = await this.deployments.readDeployedSpec(workflowId, { quiet: true });
      const result = await this.call('proposal-create', { workflowId }, { spec, connections, ...(liveSpec ? { liveSpec } : {}) });
      if (result.ok === 'unsupported') return { ok: false, kind: 'failed', error: ZELKOR_CLOUD_NOT_CONFIGURED };
      if (result.ok === false) return classifyRefusal(result.detail, result.error);
      const proposal = readProposal(payloadField(result.value, 'proposal'));
      if (!proposal) return { ok: false, kind: 'failed', error: 'The proposal could not be read back.' };
      if (this.workflowIdState() === workflowId) this.proposalsState.update((rows) => mergeProposal(rows, proposal));
      return { ok: true, proposal };
    } catch (error) {
      return { ok: false, kind: 'failed', error: errorText(error) };
    } finally {
      this.submittingState.set(false);
    }
  }

  async refresh(workflowId: string): Promise<void> {
    if (!workflowId) return;
    this.loadingState.set(true);
    this.errorState.set(null);
    try {
      const result = await this.call('proposal-list', { workflowId });
      const failed = failure(result);
      if (failed) throw failed;
      const value = result.ok === true ? result.value : null;
      this.workflowIdState.set(workflowId);
      this.proposalsState.set(readProposals(payloadField(value, 'proposals')));
      this.proposalsKeptState.set(payloadNumber(value, 'proposalsKept') ?? 0);
    } catch (error) {
      this.errorState.set(errorText(error));
    } finally {
      this.loadingState.set(false);
    }
  }

  /** The proposal and the workflow it carries; null with a toast when it cannot be read. */
  async detail(workflowId: string, proposalId: string): Promise<ProposalDetail | null> {
    try {
      const result = await this.call('proposal-detail', { workflowId, proposalId });
      const failed = failure(result);
      if (failed) throw failed;
      const value = result.ok === true ? result.value : null;
      const proposal = readProposal(payloadField(value, 'proposal'));
      const spec = payloadField(value, 'spec');
      if (!proposal || spec === null || spec === undefined) throw new Error(NO_STORED_COPY);
      const shape = checkWorkflowSpecShape(spec);
      if (!shape.ok) throw new Error('The proposed workflow could not be read.');
      const listed = payloadField(value, 'connections');
      return { proposal, spec: shape.spec, connections: Array.isArray(listed) ? listed : [] };
    } catch (error) {
      this.toast.error('Could not open the proposal', errorText(error));
      return null;
    }
  }

  publish(proposal: ChangeProposal): Promise<boolean> {
    return this.decide('publish', proposal);
  }

  reject(proposal: ChangeProposal, reason?: string): Promise<boolean> {
    return this.decide('reject', proposal, reason);
  }

  private async decide(decision: keyof typeof DECISIONS, proposal: ChangeProposal, reason?: string): Promise<boolean> {
    const texts = DECISIONS[decision];
    this.busyState.set(proposal.proposalId);
    try {
      const result = await this.call(
        texts.operation,
        { workflowId: proposal.workflowId, proposalId: proposal.proposalId },
        { revision: proposal.revision, ...(reason ? { reason } : {}) },
      );
      const failed = failure(result);
      if (failed) throw failed;
      const merged = readProposal(payloadField(result.ok === true ? result.value : null, 'proposal'));
      if (merged) this.proposalsState.update((rows) => mergeProposal(rows, merged));
      this.toast.success(texts.success[0], texts.success[1]);
      return true;
    } catch (error) {
      this.toast.error(texts.failure, errorText(error));
      await this.refresh(proposal.workflowId);
      return false;
    } finally {
      this.busyState.set(null);
    }
  }

  private call(operation: string, args: { workflowId: string; proposalId?: string }, payload?: unknown): Promise<CloudCallResult> {
    return this.cloud.callManagedCloud('Change proposals', operation, args, payload);
  }
}
