import { signal } from '@angular/core';
import { TestBed } from '@angular/core/testing';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { ConfirmDialogService, ToastService, VersionHistoryDialogService } from '../../frame';
import { HOSTED_SIGN_IN, LOCAL_STORAGE } from '../../shell';
import { FakeHostBridge, MemoryStorage, provideFakeHostBridge } from '../../shell/testing';
import { StorageService, WorkflowService, type WorkflowSpec } from '../../workflow';
import { CloudApiStandIn, FakeBackupStorage, FakeSignInClient, type RecordedRequest, type ScriptedReply } from '../testing';
import { WorkflowBackupService } from '../workflow-backup.service';
import { BackupSettings } from './backup-settings.component';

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
  TestBed.resetTestingModule();
  vi.restoreAllMocks();
});

const spec = (id: string, name: string): WorkflowSpec =>
  ({ version: 1, id, name, graph: { nodes: [], connections: [] }, savedAt: '2026-01-01T00:00:00.000Z' }) as WorkflowSpec;

const LIVE = { workflowId: 'wf-1', name: 'Orders', revision: 1, sizeBytes: 1_572_864, savedAt: '2026-01-02T10:00:00Z', deletedAt: null };
const GONE = {
  workflowId: 'wf-2',
  name: 'Old',
  revision: 2,
  sizeBytes: 100,
  savedAt: '2026-01-01T10:00:00Z',
  deletedAt: '2026-01-03T00:00:00Z',
  daysRemaining: 30,
};

function cloud(rows: unknown[], extra: Record<string, ScriptedReply> = {}): (r: RecordedRequest) => ScriptedReply {
  return (r) =>
    extra[`${r.method} ${r.path}`] ??
    (r.method === 'GET' && r.path === '/api/backups'
      ? { status: 200, body: { backups: rows, cap: 25, used: rows.length, revisionsKept: 10 } }
      : { status: 200, body: {} });
}

async function render(
  rows: unknown[],
  options: { extra?: Record<string, ScriptedReply>; library?: WorkflowSpec[]; signedIn?: boolean } = {},
) {
  managed.reply = cloud(rows, options.extra);
  const storage = new MemoryStorage();
  storage.setItem('zelkor.layout.zelkorCloudUrl', JSON.stringify(base));
  const hosted = new FakeSignInClient();
  if (options.signedIn ?? true) hosted.user.set({ id: 'user_1' } as never);
  const library = signal<WorkflowSpec[]>(options.library ?? [spec('wf-1', 'Orders'), spec('wf-3', 'New one')]);
  const restoreSpec = vi.fn(async () => 'restored' as const);
  TestBed.configureTestingModule({
    providers: [
      provideFakeHostBridge(new FakeHostBridge({ isDesktop: false })),
      { provide: LOCAL_STORAGE, useValue: storage },
      { provide: HOSTED_SIGN_IN, useValue: hosted },
      { provide: WorkflowService, useValue: { library, restoreSpec, activeDoc: signal(null) } },
      { provide: StorageService, useValue: new FakeBackupStorage() },
    ],
  });
  const fixture = TestBed.createComponent(BackupSettings);
  const el = fixture.nativeElement as HTMLElement;
  const settle = async () => {
    for (let i = 0; i < 4; i += 1) {
      await new Promise((r) => setTimeout(r, 10));
      fixture.detectChanges();
    }
  };
  fixture.detectChanges();
  const backup = TestBed.inject(WorkflowBackupService);
  if (options.signedIn ?? true) await vi.waitFor(() => expect(backup.loaded()).toBe(true), WAIT);
  await settle();
  const text = () => el.textContent?.replace(/\s+/g, ' ') ?? '';
  const open = async () => {
    if (el.querySelector('.zelkor-deployments__toggle')?.getAttribute('aria-expanded') !== 'true') {
      el.querySelector<HTMLButtonElement>('.zelkor-deployments__toggle')!.click();
      await settle();
    }
  };
  const rowButton = (workflowId: string, label: string) =>
    [...el.querySelectorAll<HTMLButtonElement>(`[data-workflow-id="${workflowId}"] button`)].find((b) => b.textContent?.trim() === label)!;
  return {
    fixture,
    el,
    text,
    open,
    settle,
    rowButton,
    backup,
    confirm: TestBed.inject(ConfirmDialogService),
    toast: TestBed.inject(ToastService),
  };
}

describe('backup settings', () => {
  it('signed out shows nothing; a cloud without backup hides the section', async () => {
    const out = await render([], { signedIn: false });
    expect(out.el.querySelector('section')).toBeNull();
    TestBed.resetTestingModule();
    const none = await render([], { extra: { 'GET /api/backups': { status: 501, body: {} } } });
    expect(none.el.querySelector('section')).toBeNull();
  });

  it('lists live and deleted copies with their sizes, versions and the usage line', async () => {
    const { text, open } = await render([LIVE, GONE]);
    expect(text()).toContain('Cloud backup');
    expect(text()).toContain('On · 2 of 25 · 1.5 MB');
    await open();
    expect(text()).toContain('Version 1 · 1.5 MB · saved Jan 2, 10:00 AM');
    expect(text()).toContain('Deleted backups');
    expect(text()).toContain('30 days left');
    expect(text()).toContain('Version 2 · 1 kB · still restorable until it is removed');
    expect(text()).toContain('2 of 25 workflows backed up · 1.5 MB · up to 10 versions kept for each · 1 waiting for the next save');
  });

  it('delete asks first and marks the copy deleted', async () => {
    const { open, rowButton, settle, confirm } = await render([LIVE]);
    await open();
    rowButton('wf-1', 'Delete').click();
    await settle();
    expect([confirm.active()?.title, confirm.active()?.confirmLabel, confirm.active()?.cancelLabel, confirm.active()?.tone]).toEqual([
      'Delete this backup?',
      'Delete backup',
      'Keep it',
      'danger',
    ]);
    expect(confirm.active()?.message).toContain('The cloud copy of "Orders" is marked deleted. It stays restorable for 30 days');
    managed.reply = cloud([{ ...LIVE, deletedAt: '2026-01-05T00:00:00Z', daysRemaining: 30 }]);
    confirm.accept();
    await vi.waitFor(() => expect(managed.requests.some((r) => r.method === 'DELETE' && r.path === '/api/backups/wf-1')).toBe(true), WAIT);
    await settle();
    expect(
      TestBed.inject(WorkflowBackupService)
        .tombstones()
        .map((r) => r.workflowId),
    ).toEqual(['wf-1']);
  });

  it('restore says the copy is back, naming connections to reconnect', async () => {
    const { open, rowButton, toast } = await render([LIVE], {
      extra: {
        'GET /api/backups/wf-1/1': {
          status: 200,
          body: {
            spec: spec('wf-1', 'Orders'),
            connections: [
              { id: 'crm', name: 'Sales CRM' },
              { id: 'gone', name: 'Warehouse DB' },
            ],
          },
        },
      },
    });
    await open();
    rowButton('wf-1', 'Restore').click();
    await vi.waitFor(
      () =>
        expect(toast.entries().at(-1)).toMatchObject({
          summary: 'Restored to your library',
          detail: 'Reconnect Warehouse DB before running it.',
        }),
      WAIT,
    );
  });

  it('a conflict opens the section by itself, badges the row, and Compare opens the version history', async () => {
    const { text, rowButton, backup, settle } = await render([LIVE]);
    managed.reply = cloud([LIVE], {
      'POST /api/backups/wf-1': { status: 409, body: { error: 'Newer', code: 'backup_conflict', revision: 2 } },
    });
    expect(await backup.uploadOne(spec('wf-1', 'Orders'))).toBe('conflict');
    await settle();
    expect(text()).toContain('Conflict');
    const history = vi.spyOn(TestBed.inject(VersionHistoryDialogService), 'open');
    rowButton('wf-1', 'Compare').click();
    expect(history).toHaveBeenCalledWith('wf-1');
  });

  it.each([
    { name: 'with copies stored', rows: [LIVE, GONE], start: 'All 2 backups stored for your account are destroyed immediately' },
    { name: 'with nothing stored', rows: [], start: 'Nothing is stored right now, so there is nothing to destroy.' },
  ])('turning off asks $name', async ({ rows, start }) => {
    const { open, el, settle, confirm, text } = await render(rows);
    await open();
    [...el.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === 'Turn off and delete every copy')!.click();
    await settle();
    expect([confirm.active()?.title, confirm.active()?.confirmLabel, confirm.active()?.cancelLabel]).toEqual([
      'Turn off cloud backup and delete every copy?',
      'Turn off and delete',
      'Keep backing up',
    ]);
    expect(confirm.active()?.message.startsWith(start)).toBe(true);
    confirm.accept();
    await vi.waitFor(() => expect(managed.requests.some((r) => r.method === 'DELETE' && r.path === '/api/backups')).toBe(true), WAIT);
    await settle();
    expect(text()).toContain('Off');
    expect(text()).toContain('Cloud backup is off. Your workflows live only on this machine');
  });
});
