import { signal } from '@angular/core';
import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { LOCAL_STORAGE } from '../../shell';
import { FakeHostBridge, MemoryStorage, provideFakeHostBridge } from '../../shell/testing';
import { WorkflowService } from '../../workflow';
import { CapabilityService } from '../capability.service';
import { CloudAccountService } from '../cloud-account.service';
import { joinDeployments, readDeploymentRows } from '../deployments.logic';
import { DeploymentsService } from '../deployments.service';
import { CloudLibrary } from './cloud-library.component';

afterEach(() => {
  TestBed.resetTestingModule();
  vi.restoreAllMocks();
});

const SPEC = { version: 1, id: 'wf-a', name: 'Orders', graph: { nodes: [], connections: [] }, savedAt: '2026-01-02T10:00:00.000Z' };

function setUp(rows: unknown[], error: string | null = null) {
  const fake = {
    deployments: signal(joinDeployments(readDeploymentRows(rows), [])),
    loaded: signal(true),
    loading: signal(false),
    error: signal(error),
    refresh: vi.fn(async () => undefined),
    readDeployedSpec: vi.fn(async () => SPEC),
  };
  TestBed.configureTestingModule({
    providers: [
      provideFakeHostBridge(new FakeHostBridge({ isDesktop: false })),
      { provide: LOCAL_STORAGE, useValue: new MemoryStorage() },
      { provide: DeploymentsService, useValue: fake },
      { provide: CloudAccountService, useValue: { signedIn: signal(true) } },
    ],
  });
  const workflow = TestBed.inject(WorkflowService);
  const opened = vi.spyOn(workflow, 'openDeployedSpec').mockImplementation(() => undefined);
  const fixture = TestBed.createComponent(CloudLibrary);
  fixture.detectChanges();
  const text = () => ((fixture.nativeElement as HTMLElement).textContent ?? '').replace(/\s+/g, ' ');
  return { page: fixture.componentInstance, fake, opened, text, capability: TestBed.inject(CapabilityService) };
}

describe('the cloud library', () => {
  it.each([
    ['an operator', 'operator', 'read-only'],
    ['an editor, who may propose', 'editor', 'propose'],
  ])('%s opens a deployed workflow %s', async (_name, level, mode) => {
    const { page, fake, opened, capability, text } = setUp([
      { workflowId: 'wf-a', workflowName: 'Orders', deployedAt: '2026-01-02T10:00:00Z', cronArmed: true },
    ]);
    capability.resolveFrom(level as 'operator' | 'editor');
    expect(fake.refresh).toHaveBeenCalledTimes(1);
    expect(text()).toMatch(/Orders\s*Deployed Jan 2, 2026\s*Scheduled/);
    await page.open(page.rows()[0]);
    expect(opened).toHaveBeenCalledWith(SPEC, mode);
    expect(page.opening()).toBeNull();
  });

  it('shows the empty state, and an error with the last rows and Try again', () => {
    expect(setUp([]).text()).toContain('Nothing is deployed in your organisation yet.');
    TestBed.resetTestingModule();
    const failed = setUp([{ workflowId: 'wf-a', workflowName: 'Orders' }], 'offline').text();
    expect(failed).toContain("Could not read your organisation's deployed workflows: offline");
    expect(failed).toContain('The list below is the last one we were able to load.');
    expect(failed).toContain('Try again');
    expect(failed).not.toContain('Nothing is deployed');
  });
});
