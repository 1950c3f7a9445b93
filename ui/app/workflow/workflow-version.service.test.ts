import 'fake-indexeddb/auto';
import { TestBed } from '@angular/core/testing';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { STORAGE_CLOCK, STORAGE_IDB_FACTORY, StorageService, type VersionTrigger } from './storage.service';
import { WorkflowVersionService } from './workflow-version.service';
import type { WorkflowSpec } from './workflow.model';

const T0 = Date.UTC(2026, 2, 1, 9, 0, 0);
const MIN = 60_000;

function setup() {
  let now = T0;
  TestBed.configureTestingModule({
    providers: [
      { provide: STORAGE_IDB_FACTORY, useValue: new IDBFactory() },
      { provide: STORAGE_CLOCK, useValue: () => now },
    ],
  });
  return {
    versions: TestBed.inject(WorkflowVersionService),
    storage: TestBed.inject(StorageService),
    advance: (ms: number) => (now += ms),
  };
}

afterEach(() => TestBed.resetTestingModule());

function spec(x = 0, name = 'Flow'): WorkflowSpec {
  return {
    version: 1,
    id: 'wf-1',
    name,
    graph: {
      nodes: [
        {
          id: 'n1',
          name: 'Agent',
          kind: 'agent',
          category: 'agent',
          icon: 'ti ti-robot',
          position: { x, y: 0 },
          ports: [],
          data: {},
        },
      ],
      connections: [],
    },
    savedAt: '2026-01-01T00:00:00.000Z',
  };
}

describe('WorkflowVersionService.recordSave', () => {
  it('records one version for two saves without changes, with the version time as the spec time', async () => {
    const h = setup();
    const first = await h.versions.recordSave(spec(), 'manual');
    h.advance(MIN);
    const second = await h.versions.recordSave({ ...spec(), savedAt: 'later' }, 'manual');
    expect(second.id).toBe(first.id);
    const rows = await h.storage.listWorkflowVersions('wf-1');
    expect(rows).toHaveLength(1);
    expect(rows[0].savedAt).toBe(new Date(T0).toISOString());
    expect(rows[0].spec.savedAt).toBe(rows[0].savedAt);
    expect(first.id).toMatch(/^ver-wf-1-[0-9a-z]+-[0-9a-z]+$/);
  });

  it('two versions recorded in the same millisecond keep their order: the later one is the newest', async () => {
    const { versions, storage } = setup();
    await versions.recordSave(spec(0), 'manual');
    const later = await versions.recordSave(spec(0, 'Restored'), 'restore');
    const listed = await storage.listWorkflowVersions('wf-1');
    expect(listed.map((v) => v.id)).toEqual([later.id, expect.any(String)]);
    // The next save of the same content is recognised as unchanged.
    expect((await versions.recordSave(spec(0, 'Restored'), 'manual')).id).toBe(later.id);
    expect(await storage.listWorkflowVersions('wf-1')).toHaveLength(2);
  });

  it('records a move as a version whose diff is the one moved line', async () => {
    const h = setup();
    const first = await h.versions.recordSave(spec(0), 'manual');
    h.advance(MIN);
    const second = await h.versions.recordSave(spec(40), 'manual');
    expect(second.id).not.toBe(first.id);
    expect(h.versions.diffSpecs(first.spec, second.spec).map((c) => c.text)).toEqual(['Repositioned 1 node']);
  });

  const merging: [string, [VersionTrigger, number][], number, VersionTrigger[]][] = [
    [
      'three autosaves within 30 minutes',
      [
        ['autosave', 0],
        ['autosave', 10],
        ['autosave', 10],
      ],
      1,
      ['autosave'],
    ],
    [
      'a manual save in between',
      [
        ['autosave', 0],
        ['manual', 5],
        ['autosave', 5],
      ],
      3,
      ['autosave', 'manual', 'autosave'],
    ],
    [
      'an autosave 31 minutes after the last',
      [
        ['autosave', 0],
        ['autosave', 31],
      ],
      2,
      ['autosave', 'autosave'],
    ],
    [
      'an autosave exactly 30 minutes after the last',
      [
        ['autosave', 0],
        ['autosave', 30],
      ],
      2,
      ['autosave', 'autosave'],
    ],
    [
      'an autosave after a manual save',
      [
        ['manual', 0],
        ['autosave', 1],
      ],
      2,
      ['autosave', 'manual'],
    ],
  ];

  it.each(merging)('%s', async (_label, saves, count, triggers) => {
    const h = setup();
    let x = 0;
    for (const [trigger, minutes] of saves) {
      h.advance(minutes * MIN);
      x += 10;
      await h.versions.recordSave(spec(x), trigger);
    }
    const rows = await h.storage.listWorkflowVersions('wf-1');
    expect(rows).toHaveLength(count);
    expect(rows.map((r) => r.trigger)).toEqual(triggers);
    expect(rows[0].spec.graph.nodes[0].position.x).toBe(x);
  });

  it('never overwrites a deployed newest version with an autosave', async () => {
    const h = setup();
    await h.versions.recordSave(spec(1), 'autosave');
    const deployed = await h.versions.recordDeploy(spec(1));
    h.advance(MIN);
    const next = await h.versions.recordSave(spec(2), 'autosave');
    expect(next.id).not.toBe(deployed.id);
    const rows = await h.storage.listWorkflowVersions('wf-1');
    expect(rows.map((r) => r.deployed === true)).toEqual([false, true]);
  });
});

describe('WorkflowVersionService.recordDeploy and the loaded list', () => {
  it('turns an equal newest version into the deployed one instead of adding a version', async () => {
    const h = setup();
    await h.versions.load('wf-1');
    const saved = await h.versions.recordSave(spec(), 'manual');
    const deployed = await h.versions.recordDeploy(spec());
    expect(deployed.id).toBe(saved.id);
    expect(h.versions.versions()).toHaveLength(1);
    expect(h.versions.versions()[0]).toMatchObject({ trigger: 'deploy', deployed: true });
    expect(h.versions.deployedWorkflowIds().has('wf-1')).toBe(true);
  });

  it('adds a deployed version when the spec changed, and deleteForWorkflow clears everything', async () => {
    const h = setup();
    await h.versions.load('wf-1');
    await h.versions.recordSave(spec(0), 'manual');
    h.advance(MIN);
    await h.versions.recordDeploy(spec(5, 'Renamed'));
    expect(h.versions.versions().map((v) => v.trigger)).toEqual(['deploy', 'manual']);
    await h.versions.deleteForWorkflow('wf-1');
    expect(h.versions.versions()).toEqual([]);
    expect(h.versions.deployedWorkflowIds().has('wf-1')).toBe(false);
    expect(await h.storage.listWorkflowVersions('wf-1')).toEqual([]);
  });

  it('reads the deployed workflow ids at start', async () => {
    const h = setup();
    await h.storage.saveWorkflowVersion({
      id: 'ver-wf-9-1',
      workflowId: 'wf-9',
      savedAt: new Date(T0).toISOString(),
      trigger: 'deploy',
      deployed: true,
      spec: { ...spec(), id: 'wf-9' },
    });
    expect(h.versions.deployedWorkflowIds().has('wf-9')).toBe(false);
    const fresh = TestBed.runInInjectionContext(() => new WorkflowVersionService());
    // The start-up read is not awaited by anyone; wait for its result rather than a fixed time.
    await vi.waitFor(() => expect(fresh.deployedWorkflowIds().has('wf-9')).toBe(true), { timeout: 2000 });
  });

  it("shows none of the previous workflow's versions while the next one's are read", async () => {
    const h = setup();
    await h.versions.recordSave(spec(), 'manual');
    await h.versions.load('wf-1');
    expect(h.versions.versions()).toHaveLength(1);
    const loading = h.versions.load('wf-2');
    expect([h.versions.workflowId(), h.versions.versions()]).toEqual(['wf-2', []]);
    await loading;
    // Reloading the same workflow keeps its list on screen until the new read lands.
    await h.versions.load('wf-1');
    const again = h.versions.load('wf-1');
    expect(h.versions.versions()).toHaveLength(1);
    await again;
  });

  it('drops a read that ends after another workflow was loaded', async () => {
    const h = setup();
    await h.versions.recordSave(spec(), 'manual');
    const first = h.versions.load('wf-1');
    const second = h.versions.load('wf-2');
    await Promise.all([first, second]);
    expect(h.versions.workflowId()).toBe('wf-2');
    expect(h.versions.versions()).toEqual([]);
    expect(h.versions.loading()).toBe(false);
  });
});
