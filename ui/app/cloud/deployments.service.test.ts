import { TestBed } from '@angular/core/testing';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { ToastService } from '../frame';
import { HOSTED_SIGN_IN, LOCAL_STORAGE } from '../shell';
import { FakeHostBridge, MemoryStorage, provideFakeHostBridge } from '../shell/testing';
import { WorkflowService } from '../workflow';
import { DeploymentsService } from './deployments.service';
import {
  deploymentsSummary,
  joinDeployments,
  orphanNote,
  purgeQuestion,
  readDeploymentRows,
  runsText,
  safeWorkflowFileName,
  stopQuestion,
  updatedAfterDeploy,
  type Deployment,
} from './deployments.logic';
import { CloudApiStandIn, FakeSignInClient } from './testing';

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

const ROWS = [
  {
    workflowId: 'wf-a',
    workflowName: 'Orders',
    deployedAt: '2026-01-02T10:00:00Z',
    updatedAt: '2026-01-05T10:00:00Z',
    runsThisMonth: 3,
    cronArmed: true,
    portalSlug: 'orders',
  },
  {
    workflowId: 'wf-gone',
    workflowName: 'Old',
    deployedAt: '2026-01-01T10:00:00Z',
    updatedAt: '2026-01-01T10:00:00Z',
    runsThisMonth: 0,
    cronArmed: false,
    portalSlug: null,
  },
];

const SPEC = { version: 1, id: 'wf-a', name: 'Orders', graph: { nodes: [], connections: [] }, savedAt: '2026-01-02T10:00:00.000Z' };

function setUp(options: { signedIn?: boolean } = {}) {
  const hosted = new FakeSignInClient();
  if (options.signedIn ?? true) hosted.user.set({ id: 'user_1' } as never);
  const storage = new MemoryStorage();
  storage.setItem('zelkor.layout.zelkorCloudUrl', JSON.stringify(base));
  TestBed.configureTestingModule({
    providers: [
      provideFakeHostBridge(new FakeHostBridge({ isDesktop: false })),
      { provide: LOCAL_STORAGE, useValue: storage },
      { provide: HOSTED_SIGN_IN, useValue: hosted },
    ],
  });
  const workflow = TestBed.inject(WorkflowService);
  return { deployments: TestBed.inject(DeploymentsService), workflow, hosted, toast: TestBed.inject(ToastService) };
}
const lastToast = (toast: ToastService) => {
  const entry = toast.entries().at(-1);
  return entry ? { severity: entry.severity, summary: entry.summary, detail: entry.detail } : null;
};

describe('deployment rows and their texts', () => {
  it('reads rows leniently and drops entries without a workflow id', () => {
    expect(readDeploymentRows([{ workflowId: 'x', runsThisMonth: 'many', portalSlug: '' }, { workflowName: 'no id' }, 'junk'])).toEqual([
      { workflowId: 'x', workflowName: 'x', deployedAt: '', updatedAt: '', runsThisMonth: 0, cronArmed: false, portalSlug: null },
    ]);
    expect(readDeploymentRows({ deployments: [] })).toEqual([]);
  });

  it('joins with the library: orphans and a local copy under another name', () => {
    const joined = joinDeployments(readDeploymentRows(ROWS), [{ id: 'wf-a', name: 'Orders (mine)' }]);
    expect(joined.map((d) => [d.workflowId, d.orphan, d.localName])).toEqual([
      ['wf-a', false, 'Orders (mine)'],
      ['wf-gone', true, null],
    ]);
    expect(joinDeployments(readDeploymentRows(ROWS), [{ id: 'wf-a', name: 'Orders' }])[0].localName).toBeNull();
  });

  it.each([
    ['before the first load', false, [], ''],
    ['nothing deployed', true, [], 'Nothing deployed'],
    ['one row with a copy', true, [{ orphan: false }], '1 deployment'],
    ['two rows, one orphan', true, [{ orphan: false }, { orphan: true }], '2 deployments · 1 with no local copy'],
  ])('summary %s', (_name, loaded, rows, text) => {
    expect(deploymentsSummary(loaded, rows as Deployment[])).toBe(text);
  });

  it.each([
    [1, '1 deployment has no copy'],
    [2, '2 deployments have no copy'],
  ])('orphan note for %i', (n, start) => {
    expect(orphanNote(n).startsWith(start)).toBe(true);
  });

  it.each([
    ['Weekly report', 'Weekly-report.zelkor.json'],
    ['!!!', 'workflow.zelkor.json'],
    ['a'.repeat(70), `${'a'.repeat(60)}.zelkor.json`],
    ['  Ünïcode   name / v2 ', 'Ünïcode-name-v2.zelkor.json'],
  ])('the download name of %s', (name, file) => {
    expect(safeWorkflowFileName(name)).toBe(file);
  });

  it('says what a stop and a purge do, warning for orphans', () => {
    const [kept, orphan] = joinDeployments(readDeploymentRows(ROWS), [{ id: 'wf-a', name: 'Orders' }]);
    expect(stopQuestion(kept)).toBe(
      '"Orders" stops running in the cloud. Scheduled runs are cancelled and its published page goes offline. Run history and usage are kept, and you can deploy it again at any time.',
    );
    expect(stopQuestion(orphan)).toContain('. There is no copy of this workflow in your library - download or restore it first');
    expect(purgeQuestion(kept)).toMatch(/This cannot be undone\. Your local copy and its version history are not touched\.$/);
    expect(purgeQuestion(orphan)).toMatch(/so download it first if you want to keep it\.$/);
    expect([updatedAfterDeploy(kept), updatedAfterDeploy(orphan), runsText(0), runsText(1), runsText(3)]).toEqual([
      true,
      false,
      null,
      '1 run',
      '3 runs',
    ]);
  });
});

describe('DeploymentsService', () => {
  it('lists the account deployments through the managed cloud and joins them with the library', async () => {
    managed.reply = () => ({ status: 200, body: { deployments: ROWS, month: '2026-01' } });
    const { deployments, workflow } = setUp();
    vi.spyOn(workflow, 'library').mockReturnValue([SPEC] as never);
    await deployments.refresh();
    expect(managed.requests.map((r) => `${r.method} ${r.path}`)).toEqual(['GET /api/deployments']);
    expect(managed.requests[0].headers['authorization']).toBe('Bearer hosted-token');
    expect(deployments.deployments().map((d) => d.orphan)).toEqual([false, true]);
    expect([deployments.orphanCount(), deployments.hasArmedCron(), deployments.month(), deployments.loaded()]).toEqual([
      1,
      true,
      '2026-01',
      true,
    ]);
  });

  it('signed out, a refresh empties the list without a request', async () => {
    const { deployments } = setUp({ signedIn: false });
    await deployments.refresh();
    expect([deployments.rows(), deployments.loaded(), managed.requests.length]).toEqual([[], true, 0]);
  });

  it('a failed refresh keeps the last rows and shows the error', async () => {
    managed.reply = () => ({ status: 200, body: { deployments: ROWS } });
    const { deployments } = setUp();
    await deployments.refresh();
    managed.reply = () => ({ status: 500, body: { error: 'database is down' } });
    await deployments.refresh();
    expect([deployments.rows().length, deployments.error(), deployments.loading()]).toEqual([2, 'database is down', false]);
  });

  it.each([
    { name: 'a 404', reply: { status: 404, body: {} }, detail: 'Nothing is deployed for this workflow any more.' },
    {
      name: 'a spec without an id',
      reply: { status: 200, body: { spec: { name: 'x' } } },
      detail: 'The deployed workflow could not be read.',
    },
    {
      name: 'a spec with a broken graph',
      reply: { status: 200, body: { spec: { ...SPEC, graph: { nodes: 'x' } } } },
      detail: 'The deployed workflow could not be read.',
    },
    { name: 'a server error', reply: { status: 500, body: { error: 'boom' } }, detail: 'boom' },
  ])('reading a deployed spec fails on $name', async ({ reply, detail }) => {
    managed.reply = () => reply;
    const { deployments, toast } = setUp();
    expect(await deployments.readDeployedSpec('wf-a')).toBeNull();
    expect(lastToast(toast)).toEqual({ severity: 'error', summary: 'Could not read the deployed workflow', detail });
  });

  it('restores a deployed spec that passes the shape check', async () => {
    managed.reply = () => ({ status: 200, body: { spec: SPEC } });
    const { deployments, workflow, toast } = setUp();
    const restore = vi.spyOn(workflow, 'restoreSpec').mockResolvedValue('restored');
    expect(await deployments.restoreToLibrary('wf-a')).toBe('restored');
    expect(restore).toHaveBeenCalledWith(SPEC, 'ask');
    expect(managed.requests[0].path).toBe('/agents/workflow-agent/wf-a/workflow');
    expect(lastToast(toast)).toEqual({
      severity: 'success',
      summary: 'Restored to your library',
      detail: '"Orders" is back in your workflow library.',
    });
  });

  it.each([
    {
      action: 'undeploy' as const,
      method: 'DELETE /agents/workflow-agent/wf-a/workflow',
      summary: 'Deployment stopped',
      failure: 'Could not stop the deployment',
    },
    {
      action: 'purge' as const,
      method: 'DELETE /agents/workflow-agent/wf-a/workflow/purge',
      summary: 'Deployment purged',
      failure: 'Could not purge the deployment',
    },
  ])('$action removes the row on success and keeps it on failure', async ({ action, method, summary, failure }) => {
    managed.reply = (r) => (r.method === 'GET' ? { status: 200, body: { deployments: ROWS } } : { status: 200, body: {} });
    const { deployments, toast } = setUp();
    await deployments.refresh();
    expect(await deployments[action]('wf-a')).toBe(true);
    expect(managed.requests.map((r) => `${r.method} ${r.path}`).at(-1)).toBe(method);
    expect(deployments.rows().map((r) => r.workflowId)).toEqual(['wf-gone']);
    expect(lastToast(toast)?.summary).toBe(summary);
    managed.reply = () => ({ status: 500, body: { error: 'locked' } });
    expect(await deployments[action]('wf-gone')).toBe(false);
    expect(deployments.rows().length).toBe(1);
    expect(lastToast(toast)).toEqual({ severity: 'error', summary: failure, detail: 'locked' });
    expect(deployments.busyWorkflowId()).toBeNull();
  });

  it('an owner switch drops everything before reading again', async () => {
    managed.reply = () => ({ status: 200, body: { deployments: ROWS, month: '2026-01' } });
    const { deployments } = setUp();
    await deployments.refresh();
    managed.reply = () => ({ status: 200, body: { deployments: [] } });
    const reset = deployments.resetForOwner();
    expect([deployments.rows(), deployments.month(), deployments.loaded()]).toEqual([[], '', false]);
    await reset;
    expect([deployments.rows(), deployments.loaded()]).toEqual([[], true]);
  });
});
