import 'fake-indexeddb/auto';
import { TestBed } from '@angular/core/testing';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { node } from '../../canvas/testing/fixtures';
import { PortalService } from '../../cloud';
import { CloudApiStandIn, FakeSignInClient, PORTAL_GRAPH, type RecordedRequest, type ScriptedReply } from '../../cloud/testing';
import { HOSTED_SIGN_IN, LOCAL_STORAGE } from '../../shell';
import { MemoryStorage } from '../../shell/testing';
import { StorageService, type WorkflowGraph } from '../../workflow';
import { savedSpec } from '../../workflow/testing/workflow-fakes';
import { setupActionSetsBed } from '../testing/action-sets-bed';
import { teardownAssistantBed } from '../testing/assistant-bed';

const worker = new CloudApiStandIn();
let base = '';
beforeAll(async () => {
  base = await worker.start();
});
afterAll(() => worker.stop());
beforeEach(() => {
  worker.requests.length = 0;
});
afterEach(() => teardownAssistantBed());

const KEY_VALUE = 'zpk_minted_9c41e0';
const RECORD = { slug: 'help', access: 'token', tokens: [{ id: 'k1', label: 'Zapier', createdAt: '2026-01-01T00:00:00Z' }], hits: 2 };

/** The worker's routes of wf-1: the portal's as scripted, the others (the push before publishing) accept with an empty list. */
function routes(overrides: Record<string, ScriptedReply> = {}): (r: RecordedRequest) => ScriptedReply {
  const table: Record<string, ScriptedReply> = {
    'GET portal': { status: 200, body: { record: RECORD, validation: { errors: [], warnings: [] }, workerBuild: '0.0.1' } },
    'GET portal-runs': { status: 200, body: { runs: [] } },
    'POST publish': { status: 200, body: { ok: true, record: RECORD, validation: { errors: [], warnings: [] } } },
    'POST unpublish': { status: 200, body: { ok: true } },
    'POST portal-tokens': { status: 200, body: { ok: true, secret: KEY_VALUE } },
    ...overrides,
  };
  return (r) => table[`${r.method} ${r.path.replace(/^\/agents\/workflow-agent\/wf-1\//, '')}`] ?? { status: 200, body: [] };
}

/** "Help desk" (wf-1) saved and active on a Cloudflare worker at the stand-in, or with what the options change. */
async function bed(options: { provider?: string; graph?: WorkflowGraph; saved?: boolean } = {}) {
  const layout = new MemoryStorage();
  layout.setItem('zelkor.layout.cloudWorkerUrl', JSON.stringify(base));
  layout.setItem('zelkor.layout.cloudProvider', JSON.stringify(options.provider ?? 'cloudflare'));
  const a = await setupActionSetsBed({
    database: true,
    providers: [
      { provide: LOCAL_STORAGE, useValue: layout },
      { provide: HOSTED_SIGN_IN, useValue: new FakeSignInClient() },
    ],
  });
  if (options.saved === false) {
    a.load(options.graph ?? PORTAL_GRAPH);
  } else {
    await TestBed.inject(StorageService).saveWorkflow(savedSpec('wf-1', 'Help desk', undefined, options.graph ?? PORTAL_GRAPH));
    await a.workflow.reloadLibrary();
    a.workflow.openWorkflow('wf-1');
  }
  return a;
}

describe('portal_read', () => {
  it('reports the published record with key labels only, never a key value', async () => {
    worker.reply = routes();
    const a = await bed();
    expect(await TestBed.inject(PortalService).mintToken('Zapier')).toBe(true);
    const result = await a.registry.execute('portal_read', {});
    expect(result).toEqual({
      ok: true,
      data: {
        hasPortalTrigger: true,
        published: true,
        url: `${base}/p/help`,
        slug: 'help',
        blocker: null,
        blockerReason: null,
        unreachable: false,
        workerOutOfDate: true,
        errors: [],
        warnings: [],
        accessKeys: [{ id: 'k1', label: 'Zapier', createdAt: '2026-01-01T00:00:00Z' }],
      },
      revertable: false,
    });
    expect(JSON.stringify(result)).not.toContain(KEY_VALUE);
    expect(a.registry.describe('portal_read')).toBe('Reading the portal configuration');
  });

  it.each([
    ['no provider', { provider: '' }, 'no-provider', 'Pick a cloud provider in Settings, Cloud first.'],
    ['an unsaved workflow', { saved: false }, 'unsaved', 'Save the workflow before publishing it.'],
  ])('with %s names the blocker and its reason; a failed read is ignored', async (_label, options, blocker, reason) => {
    worker.reply = () => ({ status: 500, body: { error: 'down' } });
    const a = await bed(options);
    const result = await a.registry.execute('portal_read', {});
    expect(result.ok).toBe(true);
    expect(result.data).toMatchObject({ published: false, slug: null, blocker, blockerReason: reason, accessKeys: [] });
  });
});

describe('portal_set_exposure', () => {
  it.each<[string, Parameters<typeof bed>[0], Record<string, ScriptedReply>, Record<string, unknown>, string]>([
    ['no flag', {}, {}, {}, "Invalid parameter 'published': it is required."],
    [
      'no portal trigger',
      { graph: { nodes: [node('trigger-manual')], connections: [] } },
      {},
      { published: true },
      'This workflow has no Portal trigger node, so there is nothing to publish.',
    ],
    ['an unsaved workflow', { saved: false }, {}, { published: true }, 'Save the workflow before publishing it.'],
    ['no provider', { provider: '' }, {}, { published: true }, 'Pick a cloud provider in Settings, Cloud first.'],
    [
      'a refused publish',
      {},
      { 'POST publish': { status: 200, body: { ok: false, error: 'slug taken' } } },
      { published: true },
      'Publishing failed; see the toast for details.',
    ],
    [
      'unpublishing what is not published',
      {},
      { 'GET portal': { status: 200, body: { record: null } } },
      { published: false },
      'This workflow is not published.',
    ],
    [
      'a refused unpublish',
      {},
      { 'POST unpublish': { status: 500, body: { error: 'locked' } } },
      { published: false },
      'Unpublishing failed; see the toast for details.',
    ],
  ])('fails for %s', async (_label, options, overrides, args, message) => {
    worker.reply = routes(overrides);
    const a = await bed(options);
    expect(await a.registry.execute('portal_set_exposure', args, { confirmed: true })).toMatchObject({ ok: false, message });
    expect(a.registry.turnEffects()).toEqual([]);
  });

  it('publishes after asking, pushing the workflow first; the effect is not covered by Revert', async () => {
    worker.reply = routes();
    const a = await bed();
    a.bed.confirmAnswers.push(true);
    expect(await a.registry.execute('portal_set_exposure', { published: true })).toEqual({
      ok: true,
      data: { published: true, url: `${base}/p/help` },
      revertable: false,
    });
    expect(a.bed.confirms).toEqual([
      {
        title: 'Change the portal exposure',
        message: 'Publish "Help desk" to a public portal endpoint? Anyone with the URL and an access key can trigger it.',
      },
    ]);
    expect(worker.requests.map((r) => `${r.method} ${r.path.replace('/agents/workflow-agent/wf-1', '')}`)).toEqual([
      'POST /connections',
      'GET /connections',
      'POST /workflow',
      'POST /publish',
    ]);
    expect(a.registry.nonRevertableEffects()).toEqual(['Publishing the portal']);
  });

  it('unpublishes a published portal after asking; declined, nothing is sent', async () => {
    worker.reply = routes();
    const a = await bed();
    a.bed.confirmAnswers.push(false, true);
    expect((await a.registry.execute('portal_set_exposure', { published: false })).ok).toBe(false);
    expect(worker.requests).toEqual([]);
    expect(await a.registry.execute('portal_set_exposure', { published: false })).toEqual({
      ok: true,
      data: { published: false },
      revertable: false,
    });
    expect(a.bed.confirms.map((c) => c.message)).toEqual([
      'Unpublish "Help desk"? Its public URL stops working immediately.',
      'Unpublish "Help desk"? Its public URL stops working immediately.',
    ]);
    expect(worker.requests.map((r) => `${r.method} ${r.path}`).at(-1)).toBe('POST /agents/workflow-agent/wf-1/unpublish');
    expect(a.registry.nonRevertableEffects()).toEqual(['Unpublishing the portal']);
  });
});
