import 'fake-indexeddb/auto';
import { TestBed } from '@angular/core/testing';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { node } from '../../canvas/testing/fixtures';
import { CloudDeployService } from '../../cloud';
import { CloudApiStandIn, FakeSignInClient, type RecordedRequest, type ScriptedReply } from '../../cloud/testing';
import { HOSTED_SIGN_IN, LOCAL_STORAGE } from '../../shell';
import { MemoryStorage } from '../../shell/testing';
import { StorageService, type WorkflowGraph } from '../../workflow';
import { savedSpec } from '../../workflow/testing/workflow-fakes';
import { setupActionSetsBed } from '../testing/action-sets-bed';
import { teardownAssistantBed } from '../testing/assistant-bed';

// The deployed worker and the managed cloud (deployments and backups) each on its own loopback stand-in.
const worker = new CloudApiStandIn();
const managed = new CloudApiStandIn();
let workerBase = '';
let managedBase = '';
beforeAll(async () => {
  workerBase = await worker.start();
  managedBase = await managed.start();
});
afterAll(async () => {
  await worker.stop();
  await managed.stop();
});
beforeEach(() => {
  worker.requests.length = 0;
  managed.requests.length = 0;
  worker.reply = () => ({ status: 200, body: {} });
  managed.reply = () => ({ status: 200, body: {} });
});
afterEach(() => teardownAssistantBed());

const triage: WorkflowGraph = { nodes: [{ ...node('trigger-manual'), id: 't', name: 'Start' }], connections: [] };
const WORKER_TOKEN = 'wkr-token-5d1e77';

/** "Lead triage" (wf-a) saved and active; a Cloudflare worker at its stand-in; signed in to the managed cloud. */
async function bed(options: { provider?: string; workerUrl?: string; desktop?: boolean; cloudFolder?: string } = {}) {
  const layout = new MemoryStorage();
  layout.setItem('zelkor.layout.cloudProvider', JSON.stringify(options.provider ?? 'cloudflare'));
  layout.setItem('zelkor.layout.cloudWorkerUrl', JSON.stringify(options.workerUrl ?? workerBase));
  layout.setItem('zelkor.layout.zelkorCloudUrl', JSON.stringify(managedBase));
  if (options.cloudFolder) layout.setItem('zelkor.layout.cloudFolder', JSON.stringify(options.cloudFolder));
  const hosted = new FakeSignInClient();
  hosted.user.set({ id: 'user_1' } as never);
  const a = await setupActionSetsBed({
    database: true,
    desktop: options.desktop,
    providers: [
      { provide: LOCAL_STORAGE, useValue: layout },
      { provide: HOSTED_SIGN_IN, useValue: hosted },
    ],
  });
  const storage = TestBed.inject(StorageService);
  await storage.saveWorkflow(savedSpec('wf-a', 'Lead triage', '2026-03-01T09:00:00.000Z', triage));
  await a.workflow.reloadLibrary();
  a.workflow.openWorkflow('wf-a');
  return { ...a, storage };
}

const seen = (standIn: CloudApiStandIn) => standIn.requests.map((r) => `${r.method} ${r.path}${r.query}`);

describe('deploying the active workflow', () => {
  it('reads the target and state, deploys after asking, and then knows when it was deployed', async () => {
    const a = await bed();
    const state = async () => (await a.registry.execute('deploy_read_state', {})).data as Record<string, unknown>;
    expect(await state()).toEqual({
      provider: 'cloudflare',
      configured: true,
      workerUrl: workerBase,
      monitor: 'disconnected',
      deploying: false,
      workflowId: 'wf-a',
      lastDeployedAt: null,
      desktop: false,
    });
    a.bed.confirmAnswers.push(true);
    expect(await a.registry.execute('deploy_workflow', {})).toEqual({
      ok: true,
      data: { workflowId: 'wf-a', workerUrl: workerBase },
      revertable: false,
    });
    expect(a.bed.confirms).toEqual([
      {
        title: 'Deploy the active workflow',
        message: `Deploy "Lead triage" to ${workerBase}? It becomes live for triggers and schedules.`,
      },
    ]);
    expect(seen(worker)).toEqual([
      'POST /agents/workflow-agent/wf-a/connections',
      'GET /agents/workflow-agent/wf-a/connections',
      'POST /agents/workflow-agent/wf-a/workflow',
    ]);
    await a.registry.execute('version_list', {});
    expect((await state())['lastDeployedAt']).toMatch(/^2\d{3}-\d\d-\d\dT/);
    expect(a.registry.nonRevertableEffects()).toEqual(['Deploying "Lead triage"']);
  });

  it.each<[string, Parameters<typeof bed>[0], ((a: Awaited<ReturnType<typeof bed>>) => void) | null, string]>([
    [
      'a read-only preview',
      {},
      (a) => a.workflow.openVersionSnapshot(savedSpec('wf-a', 'Lead triage')),
      'This is a read-only preview; restore it before deploying.',
    ],
    ['an unsaved workflow', {}, (a) => a.workflow.newWorkflow(), 'Save the workflow before deploying it.'],
    ['no provider', { provider: '' }, null, 'Pick a cloud provider in Settings, Cloud before deploying.'],
    ['no worker address', { workerUrl: '' }, null, 'The cloud provider is not configured yet, so there is nowhere to deploy.'],
  ])('refuses %s before asking anything of the worker', async (_label, options, arrange, message) => {
    const a = await bed(options);
    arrange?.(a);
    expect(await a.registry.execute('deploy_workflow', {}, { confirmed: true })).toEqual({ ok: false, message, revertable: false });
    expect(worker.requests).toEqual([]);
  });

  it('a push the worker refuses is a failure', async () => {
    worker.reply = () => ({ status: 500, body: { error: 'worker broke' } });
    const a = await bed();
    expect(await a.registry.execute('deploy_workflow', {}, { confirmed: true })).toEqual({
      ok: false,
      message: 'The deploy was rejected; the toast and Problems console have the reason.',
      revertable: false,
    });
  });

  it('without a worker address the question names the configured runtime', async () => {
    const a = await bed({ workerUrl: '' });
    await a.registry.execute('deploy_workflow', {});
    expect(a.bed.confirms.map((c) => c.message)).toEqual([
      'Deploy "Lead triage" to the configured cloud runtime? It becomes live for triggers and schedules.',
    ]);
  });

  it('the worker token never reaches the state the model reads', async () => {
    const a = await bed();
    TestBed.inject(CloudDeployService).setToken(WORKER_TOKEN);
    expect(JSON.stringify(await a.registry.execute('deploy_read_state', {}))).not.toContain(WORKER_TOKEN);
  });
});

describe('provisioning the worker', () => {
  it('needs the desktop app', async () => {
    const a = await bed();
    expect(await a.registry.execute('deploy_provision_worker', {}, { confirmed: true })).toEqual({
      ok: false,
      message: '"Provision the worker" needs the Zelkor desktop application.',
    });
  });

  it('starts wrangler in the runtime folder after asking', async () => {
    const a = await bed({ desktop: true, cloudFolder: '/work/runtime' });
    a.bed.host.handle('run_streamed_command', { success: true, exitCode: 0 });
    a.bed.confirmAnswers.push(true);
    expect(await a.registry.execute('deploy_provision_worker', {})).toEqual({ ok: true, data: { started: true }, revertable: false });
    expect(a.bed.confirms).toEqual([
      {
        title: 'Provision the worker',
        message:
          'Run wrangler to deploy the Cloudflare worker from your local cloud/ folder? This changes live infrastructure in your Cloudflare account.',
      },
    ]);
    const started = a.bed.host.calls.find((c) => c.command === 'run_streamed_command');
    expect(started?.args).toMatchObject({ cwd: '/work/runtime', program: 'npx', args: ['wrangler', 'deploy'] });
    expect(a.registry.nonRevertableEffects()).toEqual(['Deploying the Cloudflare worker']);
  });

  it('does not start without a runtime folder', async () => {
    const a = await bed({ desktop: true });
    expect(await a.registry.execute('deploy_provision_worker', {}, { confirmed: true })).toEqual({
      ok: false,
      message: 'The worker deployment did not start; the toast has the reason.',
      revertable: false,
    });
    expect(a.bed.host.calls.some((c) => c.command === 'run_streamed_command')).toBe(false);
  });
});

const DEPLOYMENTS = [
  {
    workflowId: 'wf-a',
    workflowName: 'Lead triage',
    deployedAt: '2026-03-02T10:00:00Z',
    runsThisMonth: 4,
    cronArmed: true,
    portalSlug: 'triage',
  },
  { workflowId: 'wf-gone', workflowName: 'Old', deployedAt: '2026-01-01T10:00:00Z', runsThisMonth: 0, cronArmed: false, portalSlug: null },
];

describe('cloud deployments', () => {
  it('lists the deployments with whether a local copy exists', async () => {
    managed.reply = () => ({ status: 200, body: { deployments: DEPLOYMENTS, month: '2026-03' } });
    const a = await bed();
    expect((await a.registry.execute('deployment_list', {})).data).toEqual({
      month: '2026-03',
      deployments: [
        {
          workflowId: 'wf-a',
          name: 'Lead triage',
          deployedAt: '2026-03-02T10:00:00Z',
          cronArmed: true,
          portalSlug: 'triage',
          runsThisMonth: 4,
          hasLocalCopy: true,
        },
        {
          workflowId: 'wf-gone',
          name: 'Old',
          deployedAt: '2026-01-01T10:00:00Z',
          cronArmed: false,
          portalSlug: null,
          runsThisMonth: 0,
          hasLocalCopy: false,
        },
      ],
    });
  });

  it('a failed listing with nothing listed is that failure', async () => {
    managed.reply = () => ({ status: 500, body: { error: 'database is down' } });
    const a = await bed();
    const result = await a.registry.execute('deployment_list', {});
    expect(result.ok).toBe(false);
    expect(result.message).toContain('database is down');
  });

  it('stops a deployment after asking; a refusal says a run may still be going', async () => {
    const a = await bed();
    a.bed.confirmAnswers.push(true);
    expect(await a.registry.execute('deployment_undeploy', { workflowId: 'wf-a' })).toEqual({
      ok: true,
      data: { workflowId: 'wf-a', stopped: true },
      revertable: false,
    });
    expect(a.bed.confirms.map((c) => c.message)).toEqual([
      "Stop the cloud deployment of 'wf-a'? Scheduled runs stop and any published page goes offline. Run history is kept.",
    ]);
    expect(seen(managed)).toContain('DELETE /agents/workflow-agent/wf-a/workflow');
    managed.reply = () => ({ status: 409, body: { error: 'busy' } });
    expect(await a.registry.execute('deployment_undeploy', { workflowId: 'wf-a' }, { confirmed: true })).toEqual({
      ok: false,
      message: 'The deployment was not stopped. A run may still be in progress.',
      revertable: false,
    });
    expect(a.registry.nonRevertableEffects()).toEqual(['Stopping a cloud deployment']);
  });
});

const BACKUPS = {
  backups: [
    { workflowId: 'wf-a', name: 'Lead triage', revision: 3, sizeBytes: 2048, savedAt: '2026-03-02T10:00:00Z', deletedAt: null },
    {
      workflowId: 'wf-old',
      name: 'Old',
      revision: 1,
      sizeBytes: 100,
      savedAt: '2026-01-01T10:00:00Z',
      deletedAt: '2026-03-01T00:00:00Z',
      daysRemaining: 20,
    },
  ],
  cap: 25,
  used: 2,
  revisionsKept: 10,
};

/** The backup routes: the list above, a download of wf-old's revision with the connection it names, and deletes. */
function backupRoutes(overrides: Record<string, ScriptedReply> = {}): (r: RecordedRequest) => ScriptedReply {
  const table: Record<string, ScriptedReply> = {
    'GET /api/backups': { status: 200, body: BACKUPS },
    'GET /api/backups/wf-old/1': {
      status: 200,
      body: { spec: savedSpec('wf-old', 'Old', '2026-01-01T10:00:00.000Z', triage), connections: [{ id: 'crm', name: 'CRM' }] },
    },
    ...overrides,
  };
  return (r) => table[`${r.method} ${r.path}`] ?? { status: 200, body: {} };
}

describe('cloud backups', () => {
  it('lists live and deleted backups with the cap', async () => {
    managed.reply = backupRoutes();
    const a = await bed();
    expect((await a.registry.execute('backup_list', {})).data).toEqual({
      backingUp: true,
      writable: true,
      cap: 25,
      backups: [
        {
          workflowId: 'wf-a',
          name: 'Lead triage',
          revision: 3,
          sizeBytes: 2048,
          savedAt: '2026-03-02T10:00:00Z',
          deleted: false,
          daysUntilRemoved: null,
        },
      ],
      deletedButRestorable: [
        {
          workflowId: 'wf-old',
          name: 'Old',
          revision: 1,
          sizeBytes: 100,
          savedAt: '2026-01-01T10:00:00Z',
          deleted: true,
          daysUntilRemoved: 20,
        },
      ],
    });
  });

  it.each([
    ['no backup storage', { status: 501, body: { error: 'Not here' } }, 'This deployment has no cloud backup storage.'],
    ['a failed listing with nothing listed', { status: 500, body: { error: 'db down' } }, 'db down'],
  ])('fails with %s', async (_label, reply, message) => {
    managed.reply = () => reply;
    const a = await bed();
    const result = await a.registry.execute('backup_list', {});
    expect(result.ok).toBe(false);
    expect(result.message).toContain(message);
  });

  it('restores a revision (rounded, at least 1) replacing the local copy, and names the connections to reconnect', async () => {
    managed.reply = backupRoutes();
    const a = await bed();
    a.bed.confirmAnswers.push(true);
    expect(await a.registry.execute('backup_restore', { workflowId: 'wf-old', revision: 0.4 })).toEqual({
      ok: true,
      data: { workflowId: 'wf-old', outcome: 'restored', reconnectRequired: ['CRM'] },
      revertable: false,
    });
    expect(a.bed.confirms.map((c) => c.message)).toEqual([
      "Restore 'wf-old' from your cloud backup? A local workflow with the same id is replaced.",
    ]);
    expect(seen(managed)).toContain('GET /api/backups/wf-old/1');
    expect((await a.storage.listWorkflows()).map((s) => s.id).sort()).toEqual(['wf-a', 'wf-old']);
    managed.reply = backupRoutes({ 'GET /api/backups/wf-old/7': { status: 404, body: { error: 'gone' } } });
    expect(await a.registry.execute('backup_restore', { workflowId: 'wf-old', revision: 7 }, { confirmed: true })).toEqual({
      ok: false,
      message: 'The backup could not be restored.',
      revertable: false,
    });
  });

  it.each([
    ['backup_delete', 'DELETE /api/backups/wf-a', 'Delete the cloud backup of', false, 'The backup was not deleted.'],
    [
      'backup_purge',
      'DELETE /api/backups/wf-a?purge=1',
      'Permanently destroy every stored copy of',
      true,
      'The backup was not purged. It has to be deleted before it can be purged.',
    ],
  ])('%s asks, sends %s, and reports a refusal', async (id, request, question, purged, refused) => {
    managed.reply = backupRoutes();
    const a = await bed();
    a.bed.confirmAnswers.push(true);
    expect(await a.registry.execute(id, { workflowId: 'wf-a' })).toEqual({
      ok: true,
      data: { workflowId: 'wf-a', purged },
      revertable: false,
    });
    expect(a.bed.confirms[0]?.message.startsWith(`${question} 'wf-a'?`)).toBe(true);
    expect(seen(managed)).toContain(request);
    managed.reply = backupRoutes({ [request.split('?')[0]!]: { status: 409, body: { error: 'refused' } } });
    expect(await a.registry.execute(id, { workflowId: 'wf-a' }, { confirmed: true })).toEqual({
      ok: false,
      message: refused,
      revertable: false,
    });
  });
});

describe('cloud action questions and labels', () => {
  it.each([
    [
      'backup_restore',
      {},
      'Restoring from cloud backup',
      'Restore the workflow from your cloud backup? A local workflow with the same id is replaced.',
    ],
    [
      'backup_delete',
      {},
      'Deleting a cloud backup',
      'Delete the cloud backup of the workflow? It stays restorable for 30 days. The local copy is not touched.',
    ],
    [
      'backup_purge',
      {},
      'Permanently deleting a cloud backup',
      'Permanently destroy every stored copy of the workflow? This cannot be undone.',
    ],
    [
      'deployment_undeploy',
      {},
      'Stopping a cloud deployment',
      'Stop the cloud deployment of the workflow? Scheduled runs stop and any published page goes offline. Run history is kept.',
    ],
  ])('%s without an id', async (id, args, label, question) => {
    const a = await bed();
    const action = a.registry.byId(id)!;
    expect([a.registry.describe(id, args), action.confirmSummary?.(args)]).toEqual([label, question]);
  });

  it.each([
    ['deploy_read_state', 'Reading the deployment state'],
    ['deployment_list', 'Listing cloud deployments'],
    ['backup_list', 'Listing cloud backups'],
    ['deploy_workflow', 'Deploying "Lead triage"'],
  ])('%s is labelled %s', async (id, label) => {
    const a = await bed();
    expect(a.registry.describe(id)).toBe(label);
  });
});
