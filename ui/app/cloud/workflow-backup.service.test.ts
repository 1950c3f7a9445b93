import { signal } from '@angular/core';
import { TestBed } from '@angular/core/testing';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { ToastService } from '../frame';
import { HOSTED_SIGN_IN, LOCAL_STORAGE } from '../shell';
import { FakeHostBridge, MemoryStorage, provideFakeHostBridge } from '../shell/testing';
import { StorageService, WorkflowService, type WorkflowSpec } from '../workflow';
import { ActiveOwnerService } from './active-owner.service';
import { backupHash } from './backup.logic';
import { WorkflowBackupService } from './workflow-backup.service';
import { CloudApiStandIn, FakeBackupStorage, FakeSignInClient, type RecordedRequest, type ScriptedReply } from './testing';

/** Loopback answers and the first render take longer on a busy machine. */
const WAIT = { timeout: 4000, interval: 20 };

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
  vi.useRealTimers();
  TestBed.resetTestingModule();
  vi.restoreAllMocks();
});

const spec = (id: string, name = id, connectionId?: string): WorkflowSpec =>
  ({
    version: 1,
    id,
    name,
    graph: {
      nodes: connectionId
        ? [
            {
              id: 'n',
              name: 'Fetch',
              kind: 'http-request',
              category: 'flow',
              icon: '',
              position: { x: 0, y: 0 },
              ports: [],
              data: { connectionId, prompt: 'no' },
            },
          ]
        : [],
      connections: [],
    },
    savedAt: '2026-01-01T00:00:00.000Z',
  }) as WorkflowSpec;

const LIST = {
  backups: [
    { workflowId: 'wf-1', name: 'Orders', revision: 3, sizeBytes: 2048, savedAt: '2026-01-02T10:00:00Z', deletedAt: null },
    {
      workflowId: 'wf-old',
      name: 'Old',
      revision: 1,
      sizeBytes: 100,
      savedAt: '2026-01-01T10:00:00Z',
      deletedAt: '2026-01-03T00:00:00Z',
      daysRemaining: 30,
    },
  ],
  cap: 25,
  used: 2,
  revisionsKept: 10,
};

/** The service with its start-up effects run and the first list read while signed in. */
async function setUp(options: { signedIn?: boolean; library?: WorkflowSpec[]; disabled?: boolean } = {}) {
  const storage = new MemoryStorage();
  storage.setItem('zelkor.layout.zelkorCloudUrl', JSON.stringify(base));
  if (options.disabled !== undefined) storage.setItem('zelkor.layout.backupDisabled', JSON.stringify(String(options.disabled)));
  const hosted = new FakeSignInClient();
  if (options.signedIn ?? true) hosted.user.set({ id: 'user_1' } as never);
  const library = signal<WorkflowSpec[]>(options.library ?? []);
  const restoreSpec = vi.fn(async (restored: WorkflowSpec) => {
    library.update((list) => [{ ...restored, savedAt: '2026-02-01T00:00:00.000Z' }, ...list.filter((s) => s.id !== restored.id)]);
    return 'restored' as const;
  });
  const db = new FakeBackupStorage();
  TestBed.configureTestingModule({
    providers: [
      provideFakeHostBridge(new FakeHostBridge({ isDesktop: false })),
      { provide: LOCAL_STORAGE, useValue: storage },
      { provide: HOSTED_SIGN_IN, useValue: hosted },
      { provide: WorkflowService, useValue: { library, restoreSpec, activeDoc: signal(null) } },
      { provide: StorageService, useValue: db },
    ],
  });
  const backup = TestBed.inject(WorkflowBackupService);
  TestBed.tick();
  if (options.signedIn ?? true) await vi.waitFor(() => expect(backup.loaded()).toBe(true), WAIT);
  managed.requests.length = 0;
  return { backup, library, restoreSpec, db, hosted, storage, toast: TestBed.inject(ToastService) };
}

/** A signed-in service whose cloud address answers nothing. */
function setUpStopped(): WorkflowBackupService {
  const storage = new MemoryStorage();
  storage.setItem('zelkor.layout.zelkorCloudUrl', JSON.stringify('http://127.0.0.1:9'));
  const hosted = new FakeSignInClient();
  hosted.user.set({ id: 'user_1' } as never);
  TestBed.configureTestingModule({
    providers: [
      provideFakeHostBridge(new FakeHostBridge({ isDesktop: false })),
      { provide: LOCAL_STORAGE, useValue: storage },
      { provide: HOSTED_SIGN_IN, useValue: hosted },
      { provide: WorkflowService, useValue: { library: signal([]), restoreSpec: vi.fn(), activeDoc: signal(null) } },
      { provide: StorageService, useValue: new FakeBackupStorage() },
    ],
  });
  return TestBed.inject(WorkflowBackupService);
}

const uploads = () => managed.requests.filter((r) => r.method === 'POST');
const lastToast = (toast: ToastService) => {
  const entry = toast.entries().at(-1);
  return entry ? [entry.severity, entry.summary, entry.detail] : null;
};
const answer = (table: Record<string, ScriptedReply>) => (r: RecordedRequest) =>
  table[`${r.method} ${r.path}`] ?? table[r.method] ?? { status: 200, body: LIST };

describe('WorkflowBackupService uploads', () => {
  it('sends the workflow and its connection names with the bearer and the owner, and nothing else', async () => {
    managed.reply = answer({ POST: { status: 200, body: { revision: 1 } } });
    const { backup, db } = await setUp();
    TestBed.inject(ActiveOwnerService).adoptOwners([{ orgId: 'org_1', label: 'Acme' }]);
    TestBed.inject(ActiveOwnerService).setActiveOrg('org_1');
    const workflow = spec('wf-1', 'Orders', 'crm');
    expect(await backup.uploadOne(workflow)).toBe('uploaded');
    const [sent] = uploads();
    expect([sent.path, sent.headers['authorization'], sent.headers['x-zelkor-owner'], sent.headers['if-match']]).toEqual([
      '/api/backups/wf-1',
      'Bearer hosted-token',
      'org_1',
      undefined,
    ]);
    expect(JSON.parse(sent.body ?? '')).toEqual({ spec: workflow, connections: [{ id: 'crm', name: 'Sales CRM' }] });
    expect(sent.body).not.toContain('token"');
    expect(db.states.get('wf-1')).toMatchObject({ lastUploadedHash: backupHash(workflow), revision: 1 });
  });

  it('an unchanged workflow goes once; the next change goes with the stored revision', async () => {
    managed.reply = answer({ POST: { status: 200, body: { revision: 4 } } });
    const { backup } = await setUp();
    expect(await backup.uploadOne(spec('wf-1'))).toBe('uploaded');
    expect(await backup.uploadOne(spec('wf-1'))).toBe('unchanged');
    expect(await backup.uploadOne(spec('wf-1', 'Renamed'))).toBe('uploaded');
    expect(uploads().map((r) => r.headers['if-match'])).toEqual([undefined, '4']);
  });

  it('the cap at the third of five stops the run there', async () => {
    managed.reply = (r) =>
      r.path === '/api/backups/wf-3'
        ? { status: 403, body: { error: 'Limit', code: 'backup_cap' } }
        : { status: 200, body: { revision: 1 } };
    const { backup } = await setUp();
    await backup.runUploads(['wf-1', 'wf-2', 'wf-3', 'wf-4', 'wf-5'].map((id) => spec(id)));
    expect(uploads().map((r) => r.path)).toEqual(['/api/backups/wf-1', '/api/backups/wf-2', '/api/backups/wf-3']);
    expect(backup.uploading()).toBe(false);
  });

  it('a conflict keeps the cloud revision, and the next upload replaces the copy and clears the mark', async () => {
    managed.reply = answer({ POST: { status: 200, body: { revision: 2 } } });
    const { backup } = await setUp();
    await backup.uploadOne(spec('wf-1'));
    managed.reply = answer({ POST: { status: 409, body: { error: 'Newer in the cloud', code: 'backup_conflict', revision: 5 } } });
    expect(await backup.uploadOne(spec('wf-1', 'Changed here'))).toBe('conflict');
    expect(backup.conflicts().has('wf-1')).toBe(true);
    managed.reply = answer({ POST: { status: 200, body: { revision: 6 } } });
    expect(await backup.uploadOne(spec('wf-1', 'Changed here'))).toBe('uploaded');
    expect(uploads().map((r) => r.headers['if-match'])).toEqual([undefined, '2', '5']);
    expect(backup.conflicts().has('wf-1')).toBe(false);
  });

  it.each([
    { name: 'a server error', reply: { status: 500, body: { error: 'down' } }, outcome: 'failed', pending: true },
    { name: 'a stopped cloud', reply: null, outcome: 'failed', pending: true },
    { name: 'too large', reply: { status: 413, body: { code: 'backup_too_large' } }, outcome: 'too-large', pending: false },
  ])('$name gives $outcome, pending for a retry: $pending', async ({ reply, outcome, pending }) => {
    managed.reply = answer({ POST: reply ?? { status: 200, body: {} } });
    const run = reply ? (await setUp()).backup : setUpStopped();
    expect(await run.uploadOne(spec('wf-1'))).toBe(outcome);
    expect(run.pending.has('wf-1')).toBe(pending);
    expect(lastToast(TestBed.inject(ToastService))).toBeNull();
  });

  it('a failed id is sent again although its hash is unchanged', async () => {
    managed.reply = answer({ POST: { status: 200, body: { revision: 1 } } });
    const { backup } = await setUp();
    await backup.uploadOne(spec('wf-1'));
    backup.pending.add('wf-1');
    expect(await backup.uploadOne(spec('wf-1'))).toBe('uploaded');
    expect(uploads().length).toBe(2);
  });

  it('uploads after 8 s of quiet, each library change restarting the wait, and never while off or signed out', async () => {
    managed.reply = answer({ POST: { status: 200, body: { revision: 1 } } });
    const { backup, library, hosted } = await setUp({ signedIn: false, library: [spec('wf-1')] });
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    hosted.user.set({ id: 'user_1' } as never);
    TestBed.tick();
    await vi.advanceTimersByTimeAsync(5000);
    library.set([spec('wf-1', 'Edited')]);
    TestBed.tick();
    await vi.advanceTimersByTimeAsync(5000);
    expect(uploads().length).toBe(0);
    await vi.advanceTimersByTimeAsync(3000);
    vi.useRealTimers();
    await vi.waitFor(() => expect(uploads().length).toBe(1), { timeout: 3000, interval: 20 });
    expect(JSON.parse(uploads()[0].body ?? '').spec.name).toBe('Edited');
    expect(backup.active()).toBe(true);
  });

  it.each([
    ['switched off', { disabled: true }],
    ['signed out', { signedIn: false }],
  ])('%s nothing is scheduled or sent', async (_name, options) => {
    vi.useFakeTimers();
    const { backup } = await setUp({ library: [spec('wf-1')], ...options });
    TestBed.tick();
    await vi.advanceTimersByTimeAsync(9000);
    expect([await backup.uploadOne(spec('wf-1')), uploads().length]).toEqual(['skipped', 0]);
  });
});

describe('WorkflowBackupService list and actions', () => {
  it('reads the list; 501 hides the feature without an error', async () => {
    managed.reply = () => ({ status: 200, body: LIST });
    const { backup } = await setUp();
    await backup.refresh();
    expect([
      backup.backups().map((r) => r.workflowId),
      backup.tombstones().map((r) => r.daysRemaining),
      backup.cap(),
      backup.used(),
    ]).toEqual([['wf-1'], [30], 25, 2]);
    managed.reply = () => ({ status: 501, body: { error: 'Not here' } });
    await backup.refresh();
    expect([backup.available(), backup.rows(), backup.error(), backup.loaded()]).toEqual([false, [], null, true]);
    managed.reply = () => ({ status: 500, body: { error: 'db down' } });
    await backup.refresh();
    expect(backup.error()).toBe('db down');
  });

  it('a refresh overtaken by a newer one resolves once the newer list is in', async () => {
    managed.reply = () => ({ status: 200, body: LIST });
    const { backup } = await setUp();
    managed.reply = () => ({ status: 200, body: { backups: [], cap: 30, used: 0 } });
    const first = backup.refresh();
    void backup.refresh();
    await first;
    expect([backup.rows(), backup.cap(), backup.loading()]).toEqual([[], 30, false]);
  });

  it("an owner switch drops the previous owner's rows and marks before reading the new list", async () => {
    managed.reply = () => ({ status: 200, body: LIST });
    const { backup } = await setUp();
    await backup.refresh();
    backup.pending.add('wf-1');
    managed.reply = () => ({ status: 200, body: { backups: [], cap: 25, used: 0 } });
    const reset = backup.resetForOwner();
    expect([backup.rows(), backup.loaded(), backup.pending.size]).toEqual([[], false, 0]);
    await reset;
    expect([backup.rows(), backup.loaded()]).toEqual([[], true]);
  });

  it('restores a downloaded revision, names missing connections and does not upload it again unchanged', async () => {
    const cloudCopy = spec('wf-1', 'Orders', 'warehouse');
    managed.reply = answer({
      GET: { status: 200, body: LIST },
      'GET /api/backups/wf-1/3': { status: 200, body: { spec: cloudCopy, connections: [{ id: 'warehouse', name: 'Warehouse DB' }] } },
      POST: { status: 200, body: { revision: 4 } },
    });
    const { backup, restoreSpec, library } = await setUp();
    await backup.refresh();
    expect(await backup.restore('wf-1')).toEqual({ outcome: 'restored', missingConnections: ['Warehouse DB'] });
    expect(restoreSpec).toHaveBeenCalledWith(cloudCopy, 'ask');
    expect(await backup.uploadOne(library()[0])).toBe('unchanged');
  });

  it.each([
    { name: 'a spec without an id', body: { spec: { name: 'x' } }, detail: 'The backup could not be read.' },
    { name: 'a broken graph', body: { spec: { ...spec('wf-1'), graph: { nodes: 'x' } } }, detail: 'The backup could not be read.' },
    { name: 'a refusal', status: 404, body: { error: 'No such revision' }, detail: 'No such revision' },
  ])('a download with $name restores nothing', async ({ status, body, detail }) => {
    managed.reply = () => ({ status: status ?? 200, body });
    const { backup, restoreSpec, toast } = await setUp();
    expect(await backup.restore('wf-1', { revision: 2 })).toEqual({ outcome: 'failed', missingConnections: [] });
    expect(managed.requests[0].path).toBe('/api/backups/wf-1/2');
    expect(restoreSpec).not.toHaveBeenCalled();
    expect(lastToast(toast)).toEqual(['error', 'Could not read the backup', detail]);
  });

  it.each([
    { purge: false, query: '', failure: 'Could not delete the backup', stateKept: true },
    { purge: true, query: '?purge=1', failure: 'Could not purge the backup', stateKept: false },
  ])('delete with purge $purge', async ({ purge, query, failure, stateKept }) => {
    managed.reply = () => ({ status: 200, body: LIST });
    const { backup, db, toast } = await setUp();
    db.states.set('wf-1', { workflowId: 'wf-1', lastUploadedHash: 'x', revision: 1 });
    expect(await backup.deleteBackup('wf-1', { purge })).toBe(true);
    expect(managed.requests.map((r) => `${r.method} ${r.path}${r.query}`)).toEqual([
      `DELETE /api/backups/wf-1${query}`,
      'GET /api/backups',
    ]);
    expect(db.states.has('wf-1')).toBe(stateKept);
    managed.reply = () => ({ status: 500, body: { error: 'locked' } });
    expect(await backup.deleteBackup('wf-1', { purge })).toBe(false);
    expect(lastToast(toast)).toEqual(['error', failure, 'locked']);
  });

  it('turning off deletes every copy and stays off even when the cloud refuses', async () => {
    managed.reply = () => ({ status: 200, body: LIST });
    const { backup, db, toast, storage } = await setUp();
    await backup.refresh();
    db.states.set('wf-1', { workflowId: 'wf-1' });
    expect(await backup.disableAndDeleteAll()).toBe(true);
    TestBed.tick();
    expect([backup.disabled(), backup.rows(), backup.used(), db.states.size, storage.getItem('zelkor.layout.backupDisabled')]).toEqual([
      true,
      [],
      0,
      0,
      '"true"',
    ]);
    expect(lastToast(toast)).toEqual(['success', 'Cloud backup off', 'Every stored copy has been deleted.']);
    backup.enable();
    managed.reply = () => ({ status: 500, body: { error: 'nope' } });
    expect(await backup.disableAndDeleteAll()).toBe(false);
    expect([backup.disabled(), lastToast(toast)]).toEqual([true, ['error', 'Could not delete your backups', 'nope']]);
  });
});
