import { TestBed } from '@angular/core/testing';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { ActiveOwnerService } from '../cloud';
import { CloudApiStandIn, FakeSignInClient, type RecordedRequest, type ScriptedReply } from '../cloud/testing';
import { ToastService } from '../frame';
import { HOSTED_SIGN_IN, LOCAL_STORAGE } from '../shell';
import { FakeHostBridge, MemoryStorage, provideFakeHostBridge } from '../shell/testing';
import { ProposalReviewDialogService } from './proposal-review-dialog.service';
import { ProposalsService } from './proposals.service';
import type { ChangeProposal } from './proposals.logic';

const managed = new CloudApiStandIn();
let base = '';
beforeAll(async () => {
  base = await managed.start();
});
afterAll(() => managed.stop());
beforeEach(() => {
  managed.requests.length = 0;
});
afterEach(() => {
  TestBed.resetTestingModule();
  vi.restoreAllMocks();
});

const SPEC = { version: 1, id: 'wf-1', name: 'Orders', graph: { nodes: [], connections: [] }, savedAt: '2026-01-01T00:00:00.000Z' };
const LIVE = { ...SPEC, name: 'Orders (live)' };
const row = (proposalId: string, status: ChangeProposal['status'], revision = 1): ChangeProposal => ({
  proposalId,
  workflowId: 'wf-1',
  status,
  revision,
  createdAt: '2026-01-02T10:00:00Z',
});

function routes(table: Record<string, ScriptedReply>): (r: RecordedRequest) => ScriptedReply {
  return (r) => table[`${r.method} ${r.path}`] ?? { status: 404, body: { error: 'no route' } };
}

function setUp() {
  const storage = new MemoryStorage();
  storage.setItem('zelkor.layout.zelkorCloudUrl', JSON.stringify(base));
  const hosted = new FakeSignInClient();
  hosted.user.set({ id: 'user_1' } as never);
  TestBed.configureTestingModule({
    providers: [
      provideFakeHostBridge(new FakeHostBridge({ isDesktop: false })),
      { provide: LOCAL_STORAGE, useValue: storage },
      { provide: HOSTED_SIGN_IN, useValue: hosted },
    ],
  });
  const owners = TestBed.inject(ActiveOwnerService);
  owners.adoptOwners([{ orgId: 'org_1', label: 'Acme' }]);
  owners.setActiveOrg('org_1');
  return { proposals: TestBed.inject(ProposalsService), toast: TestBed.inject(ToastService) };
}

const lastToast = (toast: ToastService) => {
  const entry = toast.entries().at(-1);
  return entry ? [entry.severity, entry.summary, entry.detail] : null;
};
/** What this service sent: the account's own start-up reads (profile, backup list) left out. */
const ours = () => managed.requests.filter((r) => r.path.startsWith('/api/proposals') || r.path.startsWith('/agents/'));
const calls = () => ours().map((r) => `${r.method} ${r.path}`);

describe('ProposalsService.submit', () => {
  it('sends the spec, its connections and what is deployed, with the bearer and the owner', async () => {
    managed.reply = routes({
      'GET /agents/workflow-agent/wf-1/workflow': { status: 200, body: { spec: LIVE } },
      'POST /api/proposals/wf-1': { status: 200, body: { proposal: row('p1', 'pending') } },
    });
    const { proposals } = setUp();
    expect(await proposals.submit(SPEC, [{ id: 'crm', name: 'CRM' }])).toEqual({ ok: true, proposal: row('p1', 'pending') });
    expect(calls()).toEqual(['GET /agents/workflow-agent/wf-1/workflow', 'POST /api/proposals/wf-1']);
    const sent = ours()[1];
    expect([sent.headers['authorization'], sent.headers['x-zelkor-owner']]).toEqual(['Bearer hosted-token', 'org_1']);
    expect(JSON.parse(sent.body ?? '')).toEqual({ spec: SPEC, connections: [{ id: 'crm', name: 'CRM' }], liveSpec: LIVE });
    expect(proposals.submitting()).toBe(false);
  });

  it('a workflow never deployed goes without a live spec and without a toast', async () => {
    managed.reply = routes({ 'POST /api/proposals/wf-1': { status: 200, body: { proposal: row('p1', 'pending') } } });
    const { proposals, toast } = setUp();
    expect((await proposals.submit(SPEC)).ok).toBe(true);
    expect(JSON.parse(ours()[1].body ?? '')).toEqual({ spec: SPEC, connections: [] });
    expect(toast.entries()).toEqual([]);
  });

  it.each([
    {
      name: 'a scope refusal',
      reply: { status: 403, body: { error: 'Out of scope', code: 'proposal_scope', violations: ['a', 'b', 'c'] } },
      result: { ok: false, kind: 'scope', violations: ['a', 'b', 'c'], violationCount: 3 },
    },
    {
      name: 'a stale live spec',
      reply: { status: 409, body: { error: 'Stale', code: 'proposal_stale', liveSpecHash: 'h1' } },
      result: { ok: false, kind: 'stale', liveSpecHash: 'h1' },
    },
    { name: 'a server error', reply: { status: 500, body: { error: 'boom' } }, result: { ok: false, kind: 'failed', error: 'boom' } },
    {
      name: 'an answer without an id',
      reply: { status: 200, body: { proposal: { status: 'pending' } } },
      result: { ok: false, kind: 'failed', error: 'The proposal could not be read back.' },
    },
  ])('$name', async ({ reply, result }) => {
    managed.reply = routes({ 'POST /api/proposals/wf-1': reply });
    const { proposals } = setUp();
    expect(await proposals.submit(SPEC)).toEqual(result);
  });

  it('a second submission while one runs fails without a request', async () => {
    managed.reply = routes({ 'POST /api/proposals/wf-1': { status: 200, body: { proposal: row('p1', 'pending') } } });
    const { proposals } = setUp();
    const first = proposals.submit(SPEC);
    expect(await proposals.submit(SPEC)).toEqual({ ok: false, kind: 'failed', error: 'A proposal is already being submitted.' });
    await first;
    expect(calls().filter((c) => c.startsWith('POST'))).toHaveLength(1);
  });

  it('a new proposal for the loaded queue goes first and replaces the pending one', async () => {
    managed.reply = routes({
      'GET /api/proposals/wf-1': {
        status: 200,
        body: { workflowId: 'wf-1', proposals: [row('p1', 'pending'), row('p0', 'rejected')], proposalsKept: 20 },
      },
      'POST /api/proposals/wf-1': { status: 200, body: { proposal: row('p2', 'pending') } },
    });
    const { proposals } = setUp();
    await proposals.refresh('wf-1');
    expect([proposals.pending()?.proposalId, proposals.proposalsKept()]).toEqual(['p1', 20]);
    await proposals.submit(SPEC);
    expect(proposals.proposals().map((p) => `${p.proposalId}:${p.status}`)).toEqual(['p2:pending', 'p1:superseded', 'p0:rejected']);
  });
});

describe('ProposalsService queue and decisions', () => {
  it('a failed list keeps the error; no id asks nothing', async () => {
    managed.reply = routes({ 'GET /api/proposals/wf-1': { status: 500, body: { error: 'queue down' } } });
    const { proposals } = setUp();
    await proposals.refresh('');
    expect(calls()).toEqual([]);
    await proposals.refresh('wf-1');
    expect([proposals.error(), proposals.loading()]).toEqual(['queue down', false]);
  });

  it.each([
    { name: 'no stored copy', body: { proposal: row('p1', 'pending') }, detail: 'This proposal no longer has a stored copy.' },
    {
      name: 'a broken spec',
      body: { proposal: row('p1', 'pending'), spec: { id: 'wf-1', graph: 'x' } },
      detail: 'The proposed workflow could not be read.',
    },
  ])('detail with $name gives null and one toast', async ({ body, detail }) => {
    managed.reply = routes({ 'GET /api/proposals/wf-1/p1': { status: 200, body } });
    const { proposals, toast } = setUp();
    expect(await proposals.detail('wf-1', 'p1')).toBeNull();
    expect(lastToast(toast)).toEqual(['error', 'Could not open the proposal', detail]);
  });

  it('publishes with the revision and merges the answer', async () => {
    managed.reply = routes({
      'GET /api/proposals/wf-1': { status: 200, body: { proposals: [row('p1', 'pending', 3)] } },
      'POST /api/proposals/wf-1/p1/publish': { status: 200, body: { proposal: row('p1', 'published', 4) } },
    });
    const { proposals, toast } = setUp();
    await proposals.refresh('wf-1');
    expect(await proposals.publish(row('p1', 'pending', 3))).toBe(true);
    expect(JSON.parse(ours().at(-1)?.body ?? '')).toEqual({ revision: 3 });
    expect([proposals.proposals()[0].status, proposals.pending(), proposals.busyProposalId()]).toEqual(['published', null, null]);
    expect(lastToast(toast)).toEqual(['success', 'Proposal published', 'The deployed workflow now carries this change.']);
  });

  it('a failed publish toasts, reloads the queue and frees the buttons', async () => {
    managed.reply = routes({
      'GET /api/proposals/wf-1': { status: 200, body: { proposals: [row('p1', 'pending')] } },
      'POST /api/proposals/wf-1/p1/publish': { status: 409, body: { error: 'Revision moved' } },
    });
    const { proposals, toast } = setUp();
    expect(await proposals.publish(row('p1', 'pending'))).toBe(false);
    expect(calls()).toEqual(['POST /api/proposals/wf-1/p1/publish', 'GET /api/proposals/wf-1']);
    expect([lastToast(toast), proposals.busyProposalId()]).toEqual([['error', 'Could not publish the proposal', 'Revision moved'], null]);
  });

  it('rejects with a reason only when one is given', async () => {
    managed.reply = routes({ 'POST /api/proposals/wf-1/p1/reject': { status: 200, body: { proposal: row('p1', 'rejected') } } });
    const { proposals, toast } = setUp();
    expect(await proposals.reject(row('p1', 'pending'), 'Too broad')).toBe(true);
    expect(await proposals.reject(row('p1', 'pending'))).toBe(true);
    expect(ours().map((r) => JSON.parse(r.body ?? ''))).toEqual([{ revision: 1, reason: 'Too broad' }, { revision: 1 }]);
    expect(lastToast(toast)).toEqual(['success', 'Proposal rejected', 'The author is notified. Their copy is kept.']);
  });
});

describe('ProposalReviewDialogService', () => {
  it('opens for a workflow only', () => {
    TestBed.configureTestingModule({});
    const dialog = TestBed.inject(ProposalReviewDialogService);
    dialog.open('');
    expect(dialog.visible()).toBe(false);
    dialog.open('wf-1');
    expect([dialog.visible(), dialog.workflowId()]).toEqual([true, 'wf-1']);
    dialog.close();
    expect(dialog.visible()).toBe(false);
  });
});
