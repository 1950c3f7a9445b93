import { describe, expect, it } from 'vitest';
import type { WorkflowSpec } from '../workflow/logic';
import { classifyRefusal, mergeProposal, promptChanges, readProposal, readProposals, type ChangeProposal } from './proposals.logic';

const proposal = (proposalId: string, status: ChangeProposal['status'], revision = 1): ChangeProposal => ({
  proposalId,
  workflowId: 'wf-1',
  status,
  revision,
  createdAt: '2026-01-01T00:00:00Z',
});

describe('proposal rows', () => {
  it('reads the cloud rows and drops rows without an id', () => {
    expect(
      readProposals([
        { proposalId: 'p1', workflowId: 'wf-1', status: 'rejected', revision: 2, createdAt: 'x', reason: 'No' },
        { proposalId: 'p2', status: 'weird' },
        { status: 'pending' },
      ]),
    ).toEqual([
      { proposalId: 'p1', workflowId: 'wf-1', status: 'rejected', revision: 2, createdAt: 'x', reason: 'No' },
      { proposalId: 'p2', workflowId: '', status: 'pending', revision: 0, createdAt: '' },
    ]);
    expect(readProposal('p1')).toBeNull();
  });

  it.each([
    {
      name: 'a new proposal supersedes the pending one',
      rows: [proposal('p1', 'pending'), proposal('p0', 'rejected')],
      incoming: proposal('p2', 'pending'),
      statuses: ['p2:pending', 'p1:superseded', 'p0:rejected'],
    },
    {
      name: 'a decided proposal is replaced in place',
      rows: [proposal('p2', 'pending'), proposal('p1', 'superseded')],
      incoming: proposal('p2', 'published', 2),
      statuses: ['p2:published', 'p1:superseded'],
    },
    { name: 'an empty queue', rows: [], incoming: proposal('p1', 'pending'), statuses: ['p1:pending'] },
  ])('$name', ({ rows, incoming, statuses }) => {
    expect(mergeProposal(rows, incoming).map((p) => `${p.proposalId}:${p.status}`)).toEqual(statuses);
  });
});

describe('refused submissions', () => {
  it.each([
    [
      { code: 'proposal_scope', violations: ['a', 'b', 3, 'c'] },
      { ok: false, kind: 'scope', violations: ['a', 'b', 'c'], violationCount: 3 },
    ],
    [
      { code: 'proposal_scope', violations: ['a'], violationCount: 7 },
      { ok: false, kind: 'scope', violations: ['a'], violationCount: 7 },
    ],
    [
      { code: 'proposal_stale', liveSpecHash: 'abc' },
      { ok: false, kind: 'stale', liveSpecHash: 'abc' },
    ],
    [{ code: 'proposal_stale' }, { ok: false, kind: 'stale', liveSpecHash: '' }],
    [
      { code: 'proposal_conflict', revision: 4 },
      { ok: false, kind: 'conflict', revision: 4 },
    ],
    [{ code: 'proposal_conflict' }, { ok: false, kind: 'conflict', revision: 0 }],
    [{ code: 'nope' }, { ok: false, kind: 'failed', error: 'HTTP 400' }],
    [null, { ok: false, kind: 'failed', error: 'HTTP 400' }],
  ])('%j', (detail, result) => {
    expect(classifyRefusal(detail, 'HTTP 400')).toEqual(result);
  });
});

describe('prompt changes', () => {
  const agent = (id: string, name: string, prompt: string, kind = 'agent') => ({
    id,
    name,
    kind,
    category: 'agent',
    icon: '',
    position: { x: 0, y: 0 },
    ports: [],
    data: { prompt },
  });
  const spec = (nodes: unknown[]) =>
    ({ version: 1, id: 'wf-1', name: 'W', graph: { nodes, connections: [] }, savedAt: '' }) as unknown as WorkflowSpec;

  it('lists agents in both versions whose prompt differs, by the proposed name', () => {
    const deployed = spec([
      agent('a', 'Agent', 'old'),
      agent('b', 'Same', 'x'),
      agent('c', 'Gone', 'y'),
      agent('d', 'Was a step', 'z', 'transform'),
    ]);
    const proposed = spec([
      agent('a', 'Agent (renamed)', 'new'),
      agent('b', 'Same', 'x'),
      agent('n', 'New', 'w'),
      agent('d', 'Now an agent', 'q'),
    ]);
    expect(promptChanges(deployed, proposed)).toEqual([{ nodeName: 'Agent (renamed)', before: 'old', after: 'new' }]);
  });
});
