import 'fake-indexeddb/auto';
import { TestBed } from '@angular/core/testing';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, describe, expect, it } from 'vitest';
import { USAGE_COUNTERS } from '../shell';
import { RecordingUsageCounters } from '../shell/testing';
import { DB_NAME, DB_VERSION, STORE_NAMES, type OwnerId } from './storage.logic';
import { STORAGE_CLOCK, STORAGE_IDB_FACTORY, STORAGE_OWNER, StorageService, type WorkflowVersion } from './storage.service';
import type { WorkflowSpec } from './workflow.model';

const T0 = Date.UTC(2026, 0, 15, 12, 0, 0);
const DAY = 86_400_000;

interface Harness {
  storage: StorageService;
  factory: IDBFactory;
  errors: string[];
  as(owner: OwnerId): void;
  at(ms: number): void;
}

function setup(factory: IDBFactory = new IDBFactory(), idb: unknown = factory): Harness {
  let owner: OwnerId = null;
  let now = T0;
  const counters = new RecordingUsageCounters();
  TestBed.configureTestingModule({
    providers: [
      { provide: STORAGE_IDB_FACTORY, useValue: idb },
      { provide: STORAGE_OWNER, useValue: () => owner },
      { provide: STORAGE_CLOCK, useValue: () => now },
      { provide: USAGE_COUNTERS, useValue: counters },
    ],
  });
  return {
    storage: TestBed.inject(StorageService),
    factory,
    errors: counters.errors,
    as: (o) => (owner = o),
    at: (ms) => (now = ms),
  };
}

afterEach(() => TestBed.resetTestingModule());

function spec(id: string, name = id): WorkflowSpec {
  return { version: 1, id, name, graph: { nodes: [], connections: [] }, savedAt: '2026-01-01T00:00:00.000Z' };
}

function version(workflowId: string, i: number, deployed = false): WorkflowVersion {
  const savedAt = new Date(T0 + i * 1000).toISOString();
  return {
    id: `ver-${workflowId}-${i}`,
    workflowId,
    savedAt,
    trigger: deployed ? 'deploy' : 'manual',
    ...(deployed ? { deployed: true as const } : {}),
    spec: { ...spec(workflowId), savedAt },
  };
}

/** Opens the raw database at a version with some stores, so a fixture can be written like an old release did. */
function openRaw(factory: IDBFactory, versionNumber: number, create?: (db: IDBDatabase) => void): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const open = factory.open(DB_NAME, versionNumber);
    open.onupgradeneeded = () => create?.(open.result);
    open.onsuccess = () => resolve(open.result);
    open.onerror = () => reject(open.error);
  });
}

function rawPut(db: IDBDatabase, store: string, rows: object[]): Promise<void> {
  return new Promise((resolve, reject) => {
    const tx = db.transaction(store, 'readwrite');
    for (const row of rows) tx.objectStore(store).put(row);
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error);
  });
}

function rawAll(db: IDBDatabase, store: string): Promise<Record<string, unknown>[]> {
  return new Promise((resolve, reject) => {
    const req = db.transaction(store).objectStore(store).getAll();
    req.onsuccess = () => resolve(req.result as Record<string, unknown>[]);
    req.onerror = () => reject(req.error);
  });
}

async function seedOldDatabase(factory: IDBFactory, versionNumber: number): Promise<void> {
  const db = await openRaw(factory, versionNumber, (d) => {
    d.createObjectStore('workflows', { keyPath: 'id' });
    const runs = d.createObjectStore('runs', { keyPath: 'summary.id' });
    runs.createIndex('by-workflow', 'workflowKey');
    d.createObjectStore('connections', { keyPath: 'id' });
  });
  await rawPut(db, 'workflows', [spec('wf-old-1'), spec('wf-old-2'), { ...spec('wf-org'), ownerId: 'org-a' }]);
  await rawPut(db, 'runs', [{ summary: { id: 'run-old', workflowId: 'wf-old-1', startedAt: T0 }, workflowKey: 'wf-old-1' }]);
  db.close();
}

describe('StorageService upgrade', () => {
  it('stamps the rows of a version-11 database as personal and creates the missing stores and indexes', async () => {
    const factory = new IDBFactory();
    await seedOldDatabase(factory, 11);
    const h = setup(factory);

    expect((await h.storage.listWorkflows()).map((w) => w.id).sort()).toEqual(['wf-old-1', 'wf-old-2']);
    expect(await h.storage.listRuns('wf-old-1')).toHaveLength(1);
    h.as('org-a');
    expect((await h.storage.listWorkflows()).map((w) => w.id)).toEqual(['wf-org']);
    h.as('org-b');
    expect(await h.storage.listWorkflows()).toEqual([]);
    expect(await h.storage.getWorkflow('wf-old-1')).toBeUndefined();

    const db = await openRaw(factory, DB_VERSION);
    expect([...db.objectStoreNames].sort()).toEqual([...STORE_NAMES].sort());
    expect([...db.transaction('runs').objectStore('runs').indexNames].sort()).toEqual(['by-started', 'by-workflow']);
    const rows = await rawAll(db, 'workflows');
    expect(rows.find((r) => r['id'] === 'wf-old-1')).toHaveProperty('ownerId', null);
    expect(rows.find((r) => r['id'] === 'wf-org')).toHaveProperty('ownerId', 'org-a');
    db.close();
  });

  it('leaves rows of a version-12 database as they are', async () => {
    const factory = new IDBFactory();
    await seedOldDatabase(factory, 12);
    const h = setup(factory);
    expect(await h.storage.listWorkflows()).toHaveLength(2);
    const db = await openRaw(factory, DB_VERSION);
    expect((await rawAll(db, 'workflows')).find((r) => r['id'] === 'wf-old-1')).not.toHaveProperty('ownerId');
    db.close();
  });

  it('rebuilds a version-13 state store keyed by owner and key, keeping every row under its stamped owner', async () => {
    const factory = new IDBFactory();
    const v13 = await openRaw(factory, 13, (d) => {
      const state = d.createObjectStore('workflow-state', { keyPath: 'key' });
      state.createIndex('by-workflow', 'workflowKey');
    });
    const row = (key: string, value: string, ownerId?: string | null) => ({
      key,
      workflowKey: 'wf-1',
      value,
      updatedAt: T0,
      bytes: value.length,
      expiresAt: null,
      ...(ownerId === undefined ? {} : { ownerId }),
    });
    await rawPut(v13, 'workflow-state', [
      row('wf-1::wm:orders', '"41"', null),
      row('wf-1::open:a', '1', 'org-a'),
      row('wf-1::delta:x', '"0badf00d"'),
      row('wf-1::open:b', '2', ''),
    ]);
    v13.close();
    const h = setup(factory);

    expect((await h.storage.listState('wf-1::')).map((e) => [e.key, e.value])).toEqual([
      ['wf-1::delta:x', '"0badf00d"'],
      ['wf-1::open:b', '2'],
      ['wf-1::wm:orders', '"41"'],
    ]);
    h.as('org-a');
    expect((await h.storage.listState('wf-1::')).map((e) => e.key)).toEqual(['wf-1::open:a']);
    const db = await openRaw(factory, DB_VERSION);
    const store = db.transaction('workflow-state').objectStore('workflow-state');
    expect(store.keyPath).toEqual(['ownerKey', 'key']);
    expect([...store.indexNames]).toEqual(['by-workflow']);
    expect(await rawAll(db, 'workflow-state')).toHaveLength(4);
    db.close();
  });

  it('counts a failed open as a storage error and tries again on the next operation', async () => {
    const real = new IDBFactory();
    let attempts = 0;
    const flaky = {
      open: (name: string, v?: number) => {
        attempts += 1;
        if (attempts === 1) throw new Error('Could not open IndexedDB.');
        return real.open(name, v);
      },
    };
    const h = setup(real, flaky);
    await expect(h.storage.listWorkflows()).rejects.toThrow('Could not open IndexedDB.');
    expect(h.errors).toEqual(['storage']);
    await expect(h.storage.listWorkflows()).resolves.toEqual([]);
  });

  it('rejects with "Could not open IndexedDB." when the page has no database', async () => {
    const h = setup(new IDBFactory(), null);
    await expect(h.storage.getWorkflow('wf-1')).rejects.toThrow('Could not open IndexedDB.');
    expect(h.errors).toEqual(['storage']);
  });
});

describe('StorageService owners', () => {
  const owners: OwnerId[] = [null, 'org-a', 'org-b'];

  it("shows and reads each owner's workflows only for that owner", async () => {
    const h = setup();
    for (const owner of owners) {
      h.as(owner);
      await h.storage.saveWorkflow(spec(`wf-${owner ?? 'me'}`));
    }
    for (const owner of owners) {
      h.as(owner);
      const mine = `wf-${owner ?? 'me'}`;
      const listed = await h.storage.listWorkflows();
      expect(listed.map((w) => w.id)).toEqual([mine]);
      expect(listed[0]).not.toHaveProperty('ownerId');
      expect(await h.storage.getWorkflow(mine)).toBeDefined();
      for (const other of owners.filter((o) => o !== owner)) {
        expect(await h.storage.getWorkflow(`wf-${other ?? 'me'}`)).toBeUndefined();
      }
    }
  });

  it('lists, reads, prunes and removes chat threads of the current owner only', async () => {
    const h = setup();
    for (const owner of owners) {
      h.as(owner);
      await h.storage.saveChatThread({ id: `chat-${owner ?? 'me'}`, workflowId: null, updatedAt: 5 });
    }
    h.as('org-a');
    expect((await h.storage.listChatThreads(null)).map((t) => t.id)).toEqual(['chat-org-a']);
    expect(await h.storage.getChatThread('chat-me')).toBeUndefined();
    await h.storage.removeChatThread('chat-org-b');
    // A thread of another owner is not overwritten by a save under the same id.
    await h.storage.saveChatThread({ id: 'chat-org-b', workflowId: null, updatedAt: 9, title: 'taken over' });
    for (let i = 0; i < 50; i += 1) await h.storage.saveChatThread({ id: `a-${i}`, workflowId: null, updatedAt: 100 + i });
    expect(await h.storage.listChatThreads(null)).toHaveLength(50);
    h.as('org-b');
    expect(await h.storage.listChatThreads(null)).toEqual([expect.objectContaining({ id: 'chat-org-b', updatedAt: 5 })]);
    h.as(null);
    expect((await h.storage.listChatThreads(null)).map((t) => t.id)).toEqual(['chat-me']);
  });

  it.each(owners)('removeWorkflow as %s deletes the workflow of any owner', async (remover) => {
    const h = setup();
    for (const owner of owners) {
      h.as(owner);
      await h.storage.saveWorkflow(spec(`wf-${owner ?? 'me'}`));
    }
    h.as(remover);
    for (const owner of owners) await h.storage.removeWorkflow(`wf-${owner ?? 'me'}`);
    for (const owner of owners) {
      h.as(owner);
      expect(await h.storage.listWorkflows(), String(owner)).toEqual([]);
    }
  });

  it('clearBackupState deletes the backup rows of every owner', async () => {
    const h = setup();
    for (const owner of owners) {
      h.as(owner);
      await h.storage.saveBackupState({ workflowId: `wf-${owner ?? 'me'}`, revision: 1 });
    }
    h.as('org-b');
    await h.storage.clearBackupState();
    for (const owner of owners) {
      h.as(owner);
      expect(await h.storage.listBackupState(), String(owner)).toEqual([]);
    }
  });

  it.each([
    [
      'versions',
      async (s: StorageService) => s.removeWorkflowVersions('wf-1'),
      async (s: StorageService) => (await s.listWorkflowVersions('wf-1')).length,
    ],
    [
      'one version',
      async (s: StorageService) => s.removeWorkflowVersion('ver-wf-1-1'),
      async (s: StorageService) => (await s.listWorkflowVersions('wf-1')).length,
    ],
    [
      'one backup row',
      async (s: StorageService) => s.removeBackupState('wf-1'),
      async (s: StorageService) => (await s.listBackupState()).length,
    ],
    ['a run', async (s: StorageService) => s.removeRun('run-1'), async (s: StorageService) => (await s.listRuns()).length],
  ])("deleting %s as organisation B leaves organisation A's rows", async (_label, remove, count) => {
    const h = setup();
    h.as('org-a');
    await h.storage.saveWorkflowVersion(version('wf-1', 1));
    await h.storage.saveBackupState({ workflowId: 'wf-1', revision: 1 });
    await h.storage.saveRun({ summary: { id: 'run-1', workflowId: 'wf-1', startedAt: T0 } });
    h.as('org-b');
    await remove(h.storage);
    expect(await count(h.storage)).toBe(0);
    h.as('org-a');
    expect(await count(h.storage)).toBe(1);
    await remove(h.storage);
    expect(await count(h.storage)).toBe(0);
  });

  it('returns owned rows other than workflows with their stamp', async () => {
    const h = setup();
    h.as('org-a');
    await h.storage.saveWorkflowVersion(version('wf-1', 1));
    expect((await h.storage.listWorkflowVersions('wf-1'))[0].ownerId).toBe('org-a');
  });
});

describe('StorageService runs and artifacts', () => {
  it('groups runs of an unsaved workflow under "draft"', async () => {
    const h = setup();
    await h.storage.saveRun({ summary: { id: 'run-d', startedAt: T0 } });
    await h.storage.saveRun({ summary: { id: 'run-w', workflowId: 'wf-1', startedAt: T0 + 1 } });
    expect((await h.storage.listRuns(null)).map((r) => r.summary.id)).toEqual(['run-d']);
    expect((await h.storage.listRuns()).map((r) => r.summary.id)).toEqual(['run-w', 'run-d']);
    expect((await h.storage.getRun('run-d'))?.['workflowKey']).toBe('draft');
  });

  it('prunes all but the newest runs and the ones past the age limit, with their artifacts', async () => {
    const h = setup();
    for (let i = 0; i < 5; i += 1) {
      await h.storage.saveRun({ summary: { id: `run-${i}`, workflowId: 'wf-1', startedAt: T0 - (5 - i) * DAY } });
      await h.storage.putRunArtifact(`run-${i}`, {
        ref: { id: 'a1', name: 'out.txt', mimeType: 'text/plain', sizeBytes: 1 },
        nodeId: 'n1',
        createdAt: T0,
        bytes: new Uint8Array([i]),
      });
    }
    const removed = await h.storage.pruneRuns('wf-1', 3, 3.5 * DAY);
    // run-0 and run-1 are beyond the three newest; run-2 (3 days old) is within both bounds.
    expect(removed.sort()).toEqual(['run-0', 'run-1']);
    expect((await h.storage.listRuns('wf-1')).map((r) => r.summary.id)).toEqual(['run-4', 'run-3', 'run-2']);
    expect(await h.storage.listRunArtifacts('run-0')).toEqual([]);
    expect(await h.storage.listRunArtifacts('run-2')).toHaveLength(1);
    expect(await h.storage.pruneRuns('wf-1', 10, 2.5 * DAY)).toEqual(['run-2']);
  });

  it("stores a copy of an artifact's bytes and lists refs oldest first, ties by id", async () => {
    const h = setup();
    const bytes = new Uint8Array([1, 2, 3]);
    const put = (id: string, createdAt: number) =>
      h.storage.putRunArtifact('run-1', { ref: { id, name: id, mimeType: 'text/plain', sizeBytes: 3 }, nodeId: 'n', createdAt, bytes });
    await put('b', 5);
    await put('a', 5);
    await put('c', 1);
    bytes[0] = 9;
    expect((await h.storage.listRunArtifacts('run-1')).map((r) => r.id)).toEqual(['c', 'a', 'b']);
    expect([...(await h.storage.getRunArtifact('run-1', 'a'))!.bytes]).toEqual([1, 2, 3]);
  });
});

describe('StorageService retention', () => {
  it('keeps 100 non-deployed versions of a workflow: the 101st removes the oldest', async () => {
    const h = setup();
    for (let i = 1; i <= 101; i += 1) await h.storage.saveWorkflowVersion(version('wf-1', i));
    await h.storage.saveWorkflowVersion(version('wf-2', 1));
    const kept = await h.storage.listWorkflowVersions('wf-1');
    expect(kept).toHaveLength(100);
    expect(kept.at(-1)?.id).toBe('ver-wf-1-2');
    expect(kept[0].id).toBe('ver-wf-1-101');
    expect(await h.storage.listWorkflowVersions('wf-2')).toHaveLength(1);
  });

  it('never prunes deployed versions', async () => {
    const h = setup();
    for (let i = 1; i <= 150; i += 1) await h.storage.saveWorkflowVersion(version('wf-1', i, true));
    await h.storage.saveWorkflowVersion(version('wf-1', 151));
    expect(await h.storage.listWorkflowVersions('wf-1')).toHaveLength(151);
    expect(await h.storage.listDeployedWorkflowIds()).toEqual(new Set(['wf-1']));
  });

  it('deletes usage older than 366 days and keeps the 5000 newest of the current owner', async () => {
    const factory = new IDBFactory();
    const h = setup(factory);
    await h.storage.listUsage();
    const db = await openRaw(factory, DB_VERSION);
    const rows = Array.from({ length: 5000 }, (_, i) => ({
      runId: `u-${i}`,
      startedAt: T0 - 1000 - i,
      ownerId: null,
      workflowKey: 'draft',
    }));
    await rawPut(db, 'usage', [...rows, { runId: 'ancient', startedAt: T0 - 367 * DAY, ownerId: null, workflowKey: 'draft' }]);
    await rawPut(db, 'usage', [{ runId: 'org-row', startedAt: T0 - 367 * DAY, ownerId: 'org-a', workflowKey: 'draft' }]);
    db.close();
    await h.storage.saveUsage({ runId: 'new', startedAt: T0 });
    const kept = await h.storage.listUsage();
    expect(kept).toHaveLength(5000);
    expect(kept[0].runId).toBe('new');
    expect(kept.some((r) => r.runId === 'u-4999' || r.runId === 'ancient')).toBe(false);
    expect((await h.storage.listUsage(T0)).map((r) => r.runId)).toEqual(['new']);
    h.as('org-a');
    expect((await h.storage.listUsage()).map((r) => r.runId)).toEqual(['org-row']);
  });

  it.each([
    [
      'evaluation runs per suite',
      async (s: StorageService) => {
        for (let i = 0; i < 51; i += 1) await s.saveEvalRun({ id: `er-${i}`, suiteId: 's1', startedAt: 1000 + i });
        await s.saveEvalRun({ id: 'other', suiteId: 's2', startedAt: 1 });
        return (await s.listEvalRuns('s1')).map((r) => r.id);
      },
      'er-50',
      'er-1',
    ],
    [
      'chat threads per workflow',
      async (s: StorageService) => {
        for (let i = 0; i < 51; i += 1) await s.saveChatThread({ id: `t-${i}`, workflowId: 'wf-1', updatedAt: 1000 + i });
        await s.saveChatThread({ id: 'draft', updatedAt: 1 });
        return (await s.listChatThreads('wf-1')).map((r) => r.id);
      },
      't-50',
      't-1',
    ],
  ])('keeps the 50 newest %s', async (_label, fill, newest, oldestKept) => {
    const h = setup();
    const ids = await fill(h.storage);
    expect(ids).toHaveLength(50);
    expect(ids[0]).toBe(newest);
    expect(ids.at(-1)).toBe(oldestKept);
  });

  it('removes a suite together with its evaluation runs', async () => {
    const h = setup();
    await h.storage.saveEvalSuite({ id: 's1', updatedAt: 1 });
    await h.storage.saveEvalRun({ id: 'er-1', suiteId: 's1', startedAt: 1 });
    await h.storage.removeEvalSuite('s1');
    expect(await h.storage.listEvalSuites(null)).toEqual([]);
    expect(await h.storage.listEvalRuns('s1')).toEqual([]);
  });
});

describe('StorageService connections', () => {
  it('stores exactly the known fields, copies and newest first', async () => {
    const h = setup();
    const config = { baseUrl: 'https://api.example.test' };
    await h.storage.saveConnection({
      id: 'conn-a',
      name: 'A',
      type: 'http',
      config,
      secretKeys: ['token'],
      auth: { mode: 'bearer', secretKey: 'token' },
      createdAt: '2026-01-01T00:00:00.000Z',
      updatedAt: '2026-01-01T00:00:00.000Z',
      secretValue: 'should-not-be-stored',
    } as never);
    await h.storage.saveConnection({
      id: 'conn-b',
      name: 'B',
      type: 'sql',
      config: {},
      secretKeys: [],
      auth: { mode: 'none' },
      allowWrites: true,
      limits: { maxRows: 5 },
      createdAt: '2026-01-02T00:00:00.000Z',
      updatedAt: '2026-01-02T00:00:00.000Z',
    });
    config.baseUrl = 'changed';
    const rows = await h.storage.listConnections();
    expect(rows.map((r) => r.id)).toEqual(['conn-b', 'conn-a']);
    expect(Object.keys(rows[1])).toEqual(['id', 'name', 'type', 'config', 'secretKeys', 'auth', 'createdAt', 'updatedAt']);
    expect(rows[1].config.baseUrl).toBe('https://api.example.test');
    expect(rows[0]).toMatchObject({ allowWrites: true, limits: { maxRows: 5 } });
  });
});

describe('StorageService durable state', () => {
  it('accepts a value of exactly the per-value limit and refuses one byte more without writing', async () => {
    const h = setup();
    await h.storage.setState('wf-1::k', 'x'.repeat(32_768));
    expect((await h.storage.getState('wf-1::k'))?.value).toHaveLength(32_768);
    await expect(h.storage.setState('wf-1::big', 'é'.repeat(16_384) + 'x')).rejects.toThrow(
      'State value for "wf-1::big" is 32769 bytes, above the 32768-byte per-value size limit.',
    );
    expect(await h.storage.getState('wf-1::big')).toBeUndefined();
    expect(h.errors).toEqual([]);
  });

  it('applies the namespace time to live, and an explicit one within 1 s to 400 days', async () => {
    const h = setup();
    const cases: [string, number | undefined, number | undefined][] = [
      ['wf-1::delta:a', undefined, T0 + 400 * DAY],
      ['wf-1::idem:a', undefined, T0 + 7 * DAY],
      ['wf-1::fx:a', undefined, T0 + 30 * DAY],
      ['wf-1::wm:a', undefined, undefined],
      ['wf-1::oauth:a', undefined, undefined],
      ['wf-1::plain', undefined, undefined],
      ['wf-1::plain2', 60, T0 + 60_000],
      ['wf-1::idem:b', 0, T0 + 7 * DAY],
      ['wf-1::idem:c', 1.5, T0 + 7 * DAY],
      ['wf-1::idem:d', 34_560_001, T0 + 7 * DAY],
    ];
    for (const [key, ttlSec] of cases) await h.storage.setState(key, '1', ttlSec === undefined ? {} : { ttlSec });
    for (const [key, , expiresAt] of cases) expect((await h.storage.getState(key))?.expiresAt, key).toBe(expiresAt);
  });

  it('evicts the oldest evictable entry of the scope when a new key would pass the key bound', async () => {
    const h = setup();
    h.storage.setStateBounds({ maxKeys: 3 });
    h.at(T0 + 1);
    await h.storage.setState('s::wm:mark', '1');
    h.at(T0 + 2);
    await h.storage.setState('s::b', '1');
    h.at(T0 + 2);
    await h.storage.setState('s::a', '1');
    await h.storage.setState('other::x', '1');
    h.at(T0 + 3);
    await h.storage.setState('s::c', '1');
    expect((await h.storage.listState('s::')).map((e) => e.key)).toEqual(['s::b', 's::c', 's::wm:mark']);
    // Overwriting a key never needs room.
    await h.storage.setState('s::c', '2');
    expect((await h.storage.listState('s::')).map((e) => e.key)).toEqual(['s::b', 's::c', 's::wm:mark']);
    expect(await h.storage.getState('other::x')).toBeDefined();
  });

  it('evicts by total bytes too', async () => {
    const h = setup();
    h.storage.setStateBounds({ maxTotalBytes: 10 });
    await h.storage.setState('s::a', '1234');
    h.at(T0 + 1);
    await h.storage.setState('s::b', '1234');
    h.at(T0 + 2);
    await h.storage.setState('s::c', '1234');
    expect((await h.storage.listState('s::')).map((e) => e.key)).toEqual(['s::b', 's::c']);
  });

  it('refuses a write to a scope holding only pinned entries, and keeps what it evicted on the way', async () => {
    const h = setup();
    await h.storage.setState('s::old', '1');
    h.at(T0 + 1);
    await h.storage.setState('s::wm:a', '1');
    await h.storage.setState('s::oauth:b', '1');
    h.storage.setStateBounds({ maxKeys: 2 });
    await expect(h.storage.setState('s::new', '1')).rejects.toThrow(
      'Workflow state for "s" is at its retention bound (2 keys / 33554432 bytes) and no further entry can be pruned.',
    );
    expect((await h.storage.listState('s::')).map((e) => e.key)).toEqual(['s::oauth:b', 's::old', 's::wm:a']);
  });

  it('hides an expired entry and deletes it when its scope is loaded to make room', async () => {
    const factory = new IDBFactory();
    const h = setup(factory);
    await h.storage.setState('s::idem:k', 'v', { ttlSec: 10 });
    h.at(T0 + 10_000);
    expect(await h.storage.getState('s::idem:k')).toBeUndefined();
    expect(await h.storage.listState('s::')).toEqual([]);
    h.storage.setStateBounds({});
    await h.storage.setState('s::other', 'v');
    const db = await openRaw(factory, DB_VERSION);
    expect((await rawAll(db, 'workflow-state')).map((r) => r['key'])).toEqual(['s::other']);
    db.close();
  });

  it.each([
    ['nothing expected, no entry', undefined, null, true],
    ['nothing expected, expired entry', undefined, 'expired', true],
    ['nothing expected, live entry', undefined, 'live', false],
    ['expected value matches', 'old', 'live', true],
    ['expected value differs', 'other', 'live', false],
    ['expected value, entry expired', 'old', 'expired', false],
  ] as const)('compareAndSetState: %s', async (_label, expected, existing, written) => {
    const h = setup();
    if (existing) await h.storage.setState('s::k', 'old', existing === 'expired' ? { ttlSec: 1 } : {});
    h.at(T0 + 1000);
    expect(await h.storage.compareAndSetState('s::k', expected, 'new')).toBe(written);
    const value = (await h.storage.getState('s::k'))?.value;
    expect(value).toBe(written ? 'new' : existing === 'live' ? 'old' : undefined);
  });

  it("keeps owners apart: another owner's entry is invisible and not deleted", async () => {
    const h = setup();
    h.as('org-a');
    await h.storage.setState('s::k', 'a');
    h.as(null);
    expect(await h.storage.getState('s::k')).toBeUndefined();
    expect(await h.storage.listState('')).toEqual([]);
    await h.storage.deleteState('s::k');
    h.as('org-a');
    expect((await h.storage.getState('s::k'))?.value).toBe('a');
    await h.storage.deleteState('s::k');
    expect(await h.storage.getState('s::k')).toBeUndefined();
  });

  it("keeps two owners' entries under one key apart: each reads, lists and deletes only its own", async () => {
    const h = setup();
    await h.storage.setState('wf-1::wm:x', '"personal"');
    h.as('org-a');
    await h.storage.setState('wf-1::wm:x', '"org"');
    expect(await h.storage.compareAndSetState('wf-1::wm:x', '"org"', '"org-2"')).toBe(true);
    expect((await h.storage.listState('wf-1::')).map((e) => e.value)).toEqual(['"org-2"']);
    h.as(null);
    expect((await h.storage.getState('wf-1::wm:x'))?.value).toBe('"personal"');
    await h.storage.deleteState('wf-1::wm:x');
    expect(await h.storage.getState('wf-1::wm:x')).toBeUndefined();
    h.as('org-a');
    expect((await h.storage.getState('wf-1::wm:x'))?.value).toBe('"org-2"');
  });

  it.each([
    [0, 1],
    [5000, 1000],
    [undefined, 1000],
    [2.7, 2],
  ])('listState with limit %s gives at most %s entries', async (limit, most) => {
    const factory = new IDBFactory();
    const h = setup(factory);
    await h.storage.listState('');
    const db = await openRaw(factory, DB_VERSION);
    const rows = Array.from({ length: 1001 }, (_, i) => ({
      key: `s::k${String(i).padStart(4, '0')}`,
      workflowKey: 's',
      value: '1',
      updatedAt: T0,
      bytes: 1,
      expiresAt: null,
      ownerId: null,
      ownerKey: '',
    }));
    await rawPut(db, 'workflow-state', rows);
    db.close();
    const listed = await h.storage.listState('s::', limit);
    expect(listed).toHaveLength(most);
    expect(listed[0]).toEqual({ key: 's::k0000', value: '1', updatedAt: T0 });
  });
});
