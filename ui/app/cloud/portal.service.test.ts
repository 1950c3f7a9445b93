import { TestBed } from '@angular/core/testing';
import { computed, signal } from '@angular/core';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { ToastService } from '../frame';
import { HOSTED_SIGN_IN, LOCAL_STORAGE } from '../shell';
import { FakeHostBridge, MemoryStorage, provideFakeHostBridge } from '../shell/testing';
import { WorkflowService, type WorkflowGraph } from '../workflow';
import { CloudDeployService } from './cloud-deploy.service';
import { PortalService } from './portal.service';
import { CloudApiStandIn, FakeSignInClient, PORTAL_GRAPH, type RecordedRequest, type ScriptedReply } from './testing';

const worker = new CloudApiStandIn();
let base = '';
beforeAll(async () => {
  base = await worker.start();
});
afterAll(() => worker.stop());
beforeEach(() => {
  worker.requests.length = 0;
});
afterEach(() => {
  TestBed.resetTestingModule();
  vi.restoreAllMocks();
});

const RECORD = { slug: 'help', access: 'token', tokens: [{ id: 'k 1', label: 'Zapier', createdAt: '2026-01-01T00:00:00Z' }], hits: 2 };

/** The worker's portal routes, answering what each test sets. */
function routes(overrides: Record<string, ScriptedReply> = {}): (r: RecordedRequest) => ScriptedReply {
  const table: Record<string, ScriptedReply> = {
    'GET portal': { status: 200, body: { record: RECORD, validation: { errors: [], warnings: [] }, workerBuild: '1.0.0-beta.7' } },
    'GET portal-runs': { status: 200, body: { runs: [{ id: 'r1', status: 'completed', input: '{"message":"hi"}', startedAt: 'x' }] } },
    'POST publish': { status: 200, body: { ok: true, record: RECORD, validation: { errors: [], warnings: [] } } },
    'POST unpublish': { status: 200, body: { ok: true } },
    'POST portal-tokens': { status: 200, body: { ok: true, secret: 'zpk_secret_value' } },
    ...overrides,
  };
  return (r) => {
    const route = r.path.replace(/^\/agents\/workflow-agent\/[^/]+\//, '');
    const hit = table[`${r.method} ${route}`];
    if (hit) return hit;
    return r.method === 'DELETE' && route.startsWith('portal-tokens/')
      ? { status: 200, body: { ok: true } }
      : { status: 404, body: { error: 'no route' } };
  };
}

function setUp(options: { provider?: string | null; workerUrl?: string; workflowId?: string | null; readOnly?: boolean } = {}) {
  const storage = new MemoryStorage();
  storage.setItem('zelkor.layout.cloudWorkerUrl', JSON.stringify(options.workerUrl ?? base));
  storage.setItem('zelkor.layout.cloudProvider', JSON.stringify(options.provider === undefined ? 'cloudflare' : options.provider));
  const doc = signal({ workflowId: options.workflowId === undefined ? 'wf-1' : options.workflowId, readOnly: options.readOnly ?? false });
  const graph = signal<WorkflowGraph>(PORTAL_GRAPH);
  const workflow = {
    activeDoc: doc,
    activeGraph: graph,
    activeReadOnly: computed(() => doc().readOnly),
    library: signal([]),
  };
  TestBed.configureTestingModule({
    providers: [
      provideFakeHostBridge(new FakeHostBridge({ isDesktop: false })),
      { provide: LOCAL_STORAGE, useValue: storage },
      { provide: HOSTED_SIGN_IN, useValue: new FakeSignInClient() },
      { provide: WorkflowService, useValue: workflow },
    ],
  });
  const cloud = TestBed.inject(CloudDeployService);
  const push = vi.spyOn(cloud, 'pushWorkflow').mockResolvedValue(true);
  return { portal: TestBed.inject(PortalService), cloud, push, doc, graph, toast: TestBed.inject(ToastService), storage };
}

const lastToast = (toast: ToastService) => {
  const entry = toast.entries().at(-1);
  return entry ? [entry.severity, entry.summary, entry.detail] : null;
};
const seen = () => worker.requests.map((r) => `${r.method} ${r.path}`);

describe('PortalService', () => {
  it('reads the record, the worker build and the visitors runs of the active workflow', async () => {
    worker.reply = routes();
    const { portal } = setUp();
    await portal.refresh();
    expect(seen()).toEqual(['GET /agents/workflow-agent/wf-1/portal', 'GET /agents/workflow-agent/wf-1/portal-runs']);
    expect(worker.requests[0].body).toBeNull();
    expect([portal.published(), portal.url(), portal.unreachable(), portal.busy(), portal.stale()]).toEqual([
      true,
      `${base}/p/help`,
      false,
      false,
      false,
    ]);
    expect(portal.runs().map((r) => r.id)).toEqual(['r1']);
  });

  it.each([
    ['an older worker build', '1.0.0-beta.6', 'cloudflare', true],
    ['the same build', '1.0.0-beta.7', 'cloudflare', false],
    ['an unreadable build', 'dev', 'cloudflare', false],
  ])('%s is stale: %s', async (_name, workerBuild, provider, stale) => {
    worker.reply = routes({ 'GET portal': { status: 200, body: { record: RECORD, workerBuild } } });
    const { portal } = setUp({ provider });
    await portal.refresh();
    expect(portal.stale()).toBe(stale);
  });

  it('a stopped worker marks the panel unreachable; a refusal clears the record', async () => {
    const { portal } = setUp({ workerUrl: 'http://127.0.0.1:9' });
    await portal.refresh();
    expect([portal.unreachable(), portal.published(), portal.busy()]).toEqual([true, false, false]);
    TestBed.resetTestingModule();
    worker.reply = routes();
    const second = setUp();
    await second.portal.refresh();
    worker.reply = routes({ 'GET portal': { status: 500, body: { error: 'kv down' } } });
    await second.portal.refresh();
    expect([second.portal.published(), second.portal.unreachable()]).toEqual([false, false]);
  });

  it('without a saved workflow nothing is asked', async () => {
    const { portal } = setUp({ workflowId: null });
    await portal.refresh();
    expect([seen(), portal.blocker()]).toEqual([[], 'unsaved']);
  });

  it.each([
    [{ provider: null }, 'no-provider'],
    [{ workerUrl: '' }, 'no-worker-url'],
    [{ readOnly: true }, 'read-only'],
    [{}, null],
  ])('blocker with %j is %s', (options, blocker) => {
    const { portal } = setUp(options);
    expect(portal.blocker()).toBe(blocker);
  });

  it('merges the worker\'s "slug-taken" finding into the local checks', async () => {
    const taken = { code: 'slug-taken', message: 'The address "help" is already used by another published workflow.', nodeId: 't' };
    worker.reply = routes({
      'POST publish': { status: 200, body: { ok: false, error: 'Address taken', validation: { errors: [taken], warnings: [] } } },
    });
    const { portal, toast, push } = setUp();
    expect(await portal.publish()).toBe(false);
    expect(push).toHaveBeenCalledTimes(1);
    expect(lastToast(toast)).toEqual(['error', 'Could not publish', 'Address taken']);
    expect(portal.validation()?.errors).toEqual([taken]);
    expect(portal.blocker()).toBe('invalid');
  });

  it('publishes after pushing and says where it is live', async () => {
    worker.reply = routes();
    const { portal, toast, push } = setUp();
    let requestsBeforePush = -1;
    push.mockImplementation(async () => {
      requestsBeforePush = worker.requests.length;
      return true;
    });
    expect(await portal.publish()).toBe(true);
    expect(requestsBeforePush).toBe(0);
    expect(seen()).toEqual(['POST /agents/workflow-agent/wf-1/publish']);
    expect(worker.requests[0].body).toBe('{}');
    expect(lastToast(toast)).toEqual(['success', 'Portal is live', `${base}/p/help`]);
    expect([portal.published(), portal.busy()]).toEqual([true, false]);
  });

  it.each([
    {
      name: 'a stopped worker',
      url: 'http://127.0.0.1:9',
      reply: undefined,
      toast: ['error', 'Worker unreachable', 'Check your worker URL in Settings → Cloud.'],
    },
    {
      name: 'a refusal without a reason',
      reply: { status: 200, body: { ok: false } },
      toast: ['error', 'Could not publish', 'The worker refused the portal.'],
    },
    { name: 'a server error', reply: { status: 503, body: { error: 'busy' } }, toast: ['error', 'Could not publish', 'busy'] },
  ])('publishing fails on $name', async ({ url, reply, toast: expected }) => {
    worker.reply = routes(reply ? { 'POST publish': reply } : {});
    const { portal, toast } = setUp(url ? { workerUrl: url } : {});
    expect(await portal.publish()).toBe(false);
    expect(lastToast(toast)).toEqual(expected);
    expect(portal.busy()).toBe(false);
  });

  it.each([
    [{ readOnly: true }, ['warning', 'Preview is read-only', 'Restore this version before publishing it.']],
    [{ workflowId: null }, ['warning', 'Save this workflow first', 'A portal needs a saved workflow to publish.']],
  ])('publishing %j is refused before any request', async (options, expected) => {
    const { portal, toast, push } = setUp(options);
    expect(await portal.publish()).toBe(false);
    expect([lastToast(toast), push.mock.calls.length, seen()]).toEqual([expected, 0, []]);
  });

  it('takes the portal offline, and says so when the worker refuses or is gone', async () => {
    worker.reply = routes();
    const { portal, toast } = setUp();
    await portal.refresh();
    expect(await portal.unpublish()).toBe(true);
    expect([portal.published(), portal.runs(), lastToast(toast)]).toEqual([
      false,
      [],
      ['success', 'Portal is offline', 'The address no longer serves this workflow.'],
    ]);
    TestBed.resetTestingModule();
    const gone = setUp({ workerUrl: 'http://127.0.0.1:9' });
    expect(await gone.portal.unpublish()).toBe(false);
    expect(lastToast(gone.toast)).toEqual(['error', 'Could not unpublish', 'The worker refused the request.']);
  });

  it('mints a key that is shown once, kept nowhere, and dropped when another workflow is active', async () => {
    worker.reply = routes();
    const { portal, storage, doc } = setUp();
    expect(await portal.mintToken('Zapier')).toBe(true);
    expect(worker.requests[0]).toMatchObject({
      method: 'POST',
      path: '/agents/workflow-agent/wf-1/portal-tokens',
      body: '{"label":"Zapier"}',
    });
    expect(portal.mintedSecret()).toBe('zpk_secret_value');
    const stored = Array.from({ length: storage.length }, (_, i) => storage.getItem(storage.key(i) ?? '') ?? '');
    expect(stored.some((value) => value.includes('zpk_secret_value'))).toBe(false);
    doc.set({ workflowId: 'wf-2', readOnly: false });
    expect(portal.mintedSecret()).toBeNull();
    TestBed.tick();
    doc.set({ workflowId: 'wf-1', readOnly: false });
    expect(portal.mintedSecret()).toBeNull();
  });

  it.each([
    [{ status: 200, body: { ok: false, error: 'Too many keys' } }, 'Too many keys'],
    [{ status: 200, body: { ok: true } }, 'The worker refused the request.'],
  ])('a refused key shows one error: %j', async (reply, detail) => {
    worker.reply = routes({ 'POST portal-tokens': reply });
    const { portal, toast } = setUp();
    expect(await portal.mintToken('x')).toBe(false);
    expect([portal.mintedSecret(), lastToast(toast)]).toEqual([null, ['error', 'Could not create an access key', detail]]);
  });

  it('revokes a key by its percent-encoded id, then reads the record again', async () => {
    worker.reply = routes();
    const { portal, toast } = setUp();
    expect(await portal.revokeToken('k 1')).toBe(true);
    expect(seen().slice(0, 2)).toEqual([
      'DELETE /agents/workflow-agent/wf-1/portal-tokens/k%201',
      'GET /agents/workflow-agent/wf-1/portal',
    ]);
    expect(toast.entries().some((t) => t.summary === 'Access key revoked')).toBe(true);
    worker.reply = () => ({ status: 200, body: { ok: false } });
    expect(await portal.revokeToken('k 1')).toBe(false);
    expect(lastToast(toast)).toEqual(['error', 'Could not revoke the key', 'The worker refused the request.']);
  });
});
