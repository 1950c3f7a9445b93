/**
 * Change proposals: the cloud's rows read defensively, a new row merged into a workflow's queue, a refused
 * submission classified, and what a proposal changes in the agents' prompts.
 */
import { payloadField, payloadList, payloadNumber, payloadText } from '../cloud/logic';
import type { WorkflowSpec } from '../workflow/logic';

export type ProposalStatus = 'pending' | 'published' | 'rejected' | 'superseded';

export interface ChangeProposal {
  proposalId: string;
  workflowId: string;
  status: ProposalStatus;
  revision: number;
  createdAt: string;
  reason?: string;
}

export type ProposalResult =
  | { ok: true; proposal: ChangeProposal }
  | { ok: false; kind: 'scope'; violations: string[]; violationCount: number }
  | { ok: false; kind: 'stale'; liveSpecHash: string }
  | { ok: false; kind: 'conflict'; revision: number }
  | { ok: false; kind: 'failed'; error: string };

const STATUSES: readonly ProposalStatus[] = ['pending', 'published', 'rejected', 'superseded'];

/** A proposal as the cloud returns it, or null without an id. An unknown status reads as pending. */
export function readProposal(value: unknown): ChangeProposal | null {
  const proposalId = payloadText(value, 'proposalId');
  if (!proposalId) return null;
  const status = payloadField(value, 'status');
  const reason = payloadText(value, 'reason');
  return {
    proposalId,
    workflowId: payloadText(value, 'workflowId') ?? '',
    status: STATUSES.includes(status as ProposalStatus) ? (status as ProposalStatus) : 'pending',
    revision: payloadNumber(value, 'revision') ?? 0,
    createdAt: payloadText(value, 'createdAt') ?? '',
    ...(reason ? { reason } : {}),
  };
}

export function readProposals(value: unknown): ChangeProposal[] {
  return (Array.isArray(value) ? value : []).map(readProposal).filter((p): p is ChangeProposal => p !== null);
}

/** One pending proposal per workflow: a new row goes first and turns the earlier pending rows into "superseded". */
export function mergeProposal(rows: readonly ChangeProposal[], proposal: ChangeProposal): ChangeProposal[] {
  if (rows.some((row) => row.proposalId === proposal.proposalId)) {
    return rows.map((row) => (row.proposalId === proposal.proposalId ? proposal : row));
  }
  return [proposal, ...rows.map((row) => (row.status === 'pending' ? { ...row, status: 'superseded' as const } : row))];
}

/** A refused submission by the answer's detail code; anything else fails with the answer's error. */
export function classifyRefusal(detail: unknown, error: string): Exclude<ProposalResult, { ok: true }> {
  switch (payloadText(detail, 'code')) {
    case 'proposal_scope': {
      const violations = (payloadList(detail, 'violations') ?? []).filter((v): v is string => typeof v === 'string');
      return { ok: false, kind: 'scope', violations, violationCount: payloadNumber(detail, 'violationCount') ?? violations.length };
    }
    case 'proposal_stale':
      return { ok: false, kind: 'stale', liveSpecHash: payloadText(detail, 'liveSpecHash') ?? '' };
    case 'proposal_conflict':
      return { ok: false, kind: 'conflict', revision: payloadNumber(detail, 'revision') ?? 0 };
    default:
      return { ok: false, kind: 'failed', error };
  }
}

export interface PromptChange {
  nodeName: string;
  before: string;
  after: string;
}

const promptOf = (data: unknown): string => payloadText(data, 'prompt') ?? '';

/** Every agent of the proposal that is an agent in the deployed workflow too, with another prompt. */
export function promptChanges(deployed: WorkflowSpec, proposed: WorkflowSpec): PromptChange[] {
  const before = new Map(deployed.graph.nodes.filter((n) => n.kind === 'agent').map((n) => [n.id, promptOf(n.data)]));
  const changes: PromptChange[] = [];
  for (const node of proposed.graph.nodes) {
    if (node.kind !== 'agent' || !before.has(node.id)) continue;
    const old = before.get(node.id) ?? '';
    const now = promptOf(node.data);
    if (old !== now) changes.push({ nodeName: node.name, before: old, after: now });
  }
  return changes;
}

export const PROPOSAL_STATUS_VIEW: Readonly<Record<ProposalStatus, { label: string; icon: string }>> = {
  pending: { label: 'Awaiting review', icon: 'ti ti-clock-hour-4' },
  published: { label: 'Published', icon: 'ti ti-cloud-check' },
  rejected: { label: 'Rejected', icon: 'ti ti-circle-x' },
  superseded: { label: 'Replaced', icon: 'ti ti-exchange' },
};

export const changesText = (n: number): string => `${n} ${n === 1 ? 'change' : 'changes'}`;
