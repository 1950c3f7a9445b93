import { signal } from '@angular/core';
import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ConfirmDialogService } from '../../frame';
import { LOCAL_STORAGE } from '../../shell';
import { FakeHostBridge, MemoryStorage, provideFakeHostBridge } from '../../shell/testing';
import { CloudAccountService } from '../cloud-account.service';
import { joinDeployments, readDeploymentRows } from '../deployments.logic';
import { DeploymentsService } from '../deployments.service';
import { DeploymentsSettings } from './deployments-settings.component';

afterEach(() => {
  TestBed.resetTestingModule();
  vi.restoreAllMocks();
});

const ROWS = readDeploymentRows([
  {
    workflowId: 'wf-a',
    workflowName: 'Orders',
    deployedAt: '2026-01-02T10:00:00Z',
    updatedAt: '2026-01-05T15:30:00Z',
    runsThisMonth: 3,
    cronArmed: true,
    portalSlug: 'orders',
  },
  {
    workflowId: 'wf-b',
    workflowName: 'Old',
    deployedAt: '2026-01-01T10:00:00Z',
    updatedAt: '2026-01-01T10:00:00Z',
    runsThisMonth: 0,
    cronArmed: false,
    portalSlug: null,
  },
]);

function setUp(library: { id: string; name: string }[]) {
  const fake = {
    deployments: signal(joinDeployments(ROWS, library)),
    orphanCount: signal(joinDeployments(ROWS, library).filter((d) => d.orphan).length),
    loaded: signal(true),
    loading: signal(false),
    error: signal<string | null>(null),
    busyWorkflowId: signal<string | null>(null),
    refresh: vi.fn(async () => undefined),
    undeploy: vi.fn(async () => true),
    purge: vi.fn(async () => true),
    readDeployedSpec: vi.fn(async () => null),
    restoreToLibrary: vi.fn(async () => 'restored'),
  };
  TestBed.configureTestingModule({
    providers: [
      provideFakeHostBridge(new FakeHostBridge({ isDesktop: false })),
      { provide: LOCAL_STORAGE, useValue: new MemoryStorage() },
      { provide: DeploymentsService, useValue: fake },
      { provide: CloudAccountService, useValue: { signedIn: signal(true) } },
    ],
  });
  const fixture = TestBed.createComponent(DeploymentsSettings);
  fixture.detectChanges();
  const text = () => ((fixture.nativeElement as HTMLElement).textContent ?? '').replace(/\s+/g, ' ');
  return { fixture, page: fixture.componentInstance, fake, text };
}

describe('Deployed in your account', () => {
  it('opens by itself for an orphan, lists each row with its badges and line, and refreshes once', () => {
    const { fake, text } = setUp([{ id: 'wf-a', name: 'Orders (mine)' }]);
    expect(fake.refresh).toHaveBeenCalledTimes(1);
    const shown = text();
    expect(shown).toContain('2 deployments · 1 with no local copy');
    expect(shown).toContain('1 deployment has no copy in your library.');
    expect(shown).toContain('No local copy');
    expect(shown).toContain('Scheduled');
    expect(shown).toContain('/p/orders');
    expect(shown).toMatch(/Deployed Jan 2, 2026 · updated Jan 5, \d+:30 [AP]M · 3 runs · saved locally as "Orders \(mine\)"/);
    expect(shown).toContain('Deployed Jan 1, 2026 Download');
  });

  it('stays closed without orphans or errors, and the user toggle holds', () => {
    const { fixture, page, text } = setUp([
      { id: 'wf-a', name: 'Orders' },
      { id: 'wf-b', name: 'Old' },
    ]);
    expect(page.open()).toBe(false);
    expect(text()).toContain('2 deployments');
    expect(text()).not.toContain('Download');
    page.toggle();
    fixture.detectChanges();
    expect(text()).toContain('Download');
  });

  it('stops only after the question, which warns for an orphan', async () => {
    const { page, fake } = setUp([{ id: 'wf-a', name: 'Orders' }]);
    const confirm = TestBed.inject(ConfirmDialogService);
    const asked = vi.spyOn(confirm, 'confirm').mockResolvedValueOnce(false).mockResolvedValueOnce(true);
    const orphan = page.rows()[1];
    await page.stop(orphan);
    expect(fake.undeploy).not.toHaveBeenCalled();
    await page.stop(orphan);
    expect(fake.undeploy).toHaveBeenCalledWith('wf-b');
    expect(asked.mock.calls[0][0]).toMatchObject({
      title: 'Stop this deployment?',
      confirmLabel: 'Stop deployment',
      cancelLabel: 'Leave running',
      tone: 'danger',
    });
    expect(asked.mock.calls[0][0].message).toContain('There is no copy of this workflow in your library');
  });
});
