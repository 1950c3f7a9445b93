import 'fake-indexeddb/auto';
import { TestBed } from '@angular/core/testing';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, describe, expect, it } from 'vitest';
import { FakeHostBridge, provideFakeHostBridge } from '../shell/testing';
import { STORAGE_IDB_FACTORY, StorageService, type WorkflowSpec } from '../workflow';
import { BROWSER_PROFILE, DESKTOP_PROFILE, type TargetProfile } from '../cloud/logic';
import { ConnectionService } from './connection.service';
import { HOST_PROFILE, SqlHostService } from './sql-host.service';

function setup(host: FakeHostBridge = new FakeHostBridge(), profile: TargetProfile = DESKTOP_PROFILE) {
  TestBed.configureTestingModule({
    providers: [
      provideFakeHostBridge(host),
      { provide: STORAGE_IDB_FACTORY, useValue: new IDBFactory() },
      { provide: HOST_PROFILE, useValue: profile },
    ],
  });
  return { service: TestBed.inject(ConnectionService), storage: TestBed.inject(StorageService), host };
}

afterEach(() => TestBed.resetTestingModule());

describe('ConnectionService', () => {
  it('checks and trims names, drops repeated secret names', async () => {
    const { service } = setup();
    await expect(service.create({ name: 'x'.repeat(101), type: 'http' })).rejects.toThrow(
      'Connection name must be between 1 and 100 characters.',
    );
    await expect(service.create({ name: '   ', type: 'http' })).rejects.toThrow('Connection name must be between 1 and 100 characters.');
    const made = await service.create({ name: ` ${'n'.repeat(100)} `, type: 'http', secretKeys: ['a', 'b', 'a'] });
    expect(made.name).toBe('n'.repeat(100));
    expect(made.secretKeys).toEqual(['a', 'b']);
    expect(made.auth).toEqual({ mode: 'none' });
    expect(made).not.toHaveProperty('allowWrites');
    expect(service.connections().map((c) => c.id)).toEqual([made.id]);
  });

  it('adds a newly written secret name once', async () => {
    const host = new FakeHostBridge().handle('set_secret', null);
    const { service } = setup(host);
    const made = await service.create({ name: 'API', type: 'http' });
    await service.writeSecret(made.id, 'token', 'v1');
    await service.writeSecret(made.id, 'token', 'v2');
    expect(service.connections()[0].secretKeys).toEqual(['token']);
    expect(host.callsOf('set_secret')).toEqual([
      { key: `conn:${made.id}:token`, value: 'v1' },
      { key: `conn:${made.id}:token`, value: 'v2' },
    ]);
  });

  it('removes in a browser without touching the keychain, and ignores an unknown id', async () => {
    const host = new FakeHostBridge({ isDesktop: false });
    const { service } = setup(host);
    await service.remove('conn-nothing');
    const made = await service.create({ name: 'API', type: 'http', secretKeys: ['token'] });
    await service.remove(made.id);
    expect(service.connections()).toEqual([]);
  });

  it('keeps the record when a secret cannot be removed, and names the reason', async () => {
    const host = new FakeHostBridge().fail('set_secret', new Error('keychain locked'));
    const { service } = setup(host);
    const made = await service.create({ name: 'API', type: 'http', secretKeys: ['token'] });
    await expect(service.remove(made.id)).rejects.toThrow(
      `Could not remove the secret "token" for connection "API" (${made.id}): keychain locked. The connection was not deleted.`,
    );
    expect(service.connections()).toHaveLength(1);
  });

  it('finds workflows that use a connection in a node, only in a sub-workflow, or as the notification connection', async () => {
    const { service, storage } = setup();
    const empty = { nodes: [], connections: [] };
    const node = (connectionId: string) => ({
      id: 'n',
      name: 'Call',
      kind: 'http-request' as const,
      category: 'flow' as const,
      icon: 'ti ti-world',
      position: { x: 0, y: 0 },
      ports: [],
      data: { connectionId },
    });
    const specs: WorkflowSpec[] = [
      { version: 1, id: 'wf-node', name: 'Node', graph: { nodes: [node('conn-x')], connections: [] }, savedAt: 's' },
      {
        version: 1,
        id: 'wf-sub',
        name: 'Sub',
        graph: empty,
        savedAt: 's',
        subWorkflows: { c: { id: 'c', name: 'C', graph: { nodes: [node('conn-x')], connections: [] } } },
      },
      { version: 1, id: 'wf-note', name: 'Note', graph: empty, settings: { notifications: { connectionId: 'conn-x' } }, savedAt: 's' },
      { version: 1, id: 'wf-other', name: 'Other', graph: { nodes: [node('conn-y')], connections: [] }, savedAt: 's' },
    ];
    for (const spec of specs) await storage.saveWorkflow(spec);
    const found = await service.referencingWorkflows('conn-x');
    expect(found.map((w) => w.id).sort()).toEqual(['wf-node', 'wf-note', 'wf-sub']);
  });
});

describe('SqlHostService', () => {
  const connection = Object.freeze({
    id: 'conn-db',
    type: 'sql' as const,
    config: { host: '127.0.0.1' },
    secrets: { password: 'zelkor-host-secret:conn-db#password' },
    auth: { mode: 'none' as const },
    allowWrites: false,
    limits: { maxRows: 10 },
  });

  it.each([
    ['a driver outside the four', true, 'oracle', DESKTOP_PROFILE],
    ['any driver in a browser', false, 'postgres', DESKTOP_PROFILE],
    ['any driver on the browser preview profile', false, 'postgres', BROWSER_PROFILE],
  ])('refuses %s before asking the host', async (_label, desktop, driver, profile) => {
    const host = new FakeHostBridge({ isDesktop: desktop });
    setup(host, profile);
    const sql = TestBed.inject(SqlHostService);
    expect(sql.supports(driver)).toBe(false);
    await expect(sql.query({ driver, statement: 'select 1', connection })).rejects.toThrow(
      `The ${profile.label} host cannot execute the SQL driver "${driver}" outside the desktop app.`,
    );
    if (desktop) expect(host.callsOf('sql_query')).toEqual([]);
  });

  it('sends the statement with the secret names and maps host errors', async () => {
    const host = new FakeHostBridge().handle('sql_query', {
      rows: [{ a: 1 }],
      rowCount: 1,
      truncated: false,
      columns: [{ name: 'a', type: 'int4' }],
      durationMs: 2,
    });
    setup(host);
    const sql = TestBed.inject(SqlHostService);
    const result = await sql.query({ driver: 'postgres', statement: 'select :a', params: { a: 1 }, connection, maxRows: 5 });
    expect(result.rowCount).toBe(1);
    expect(host.callsOf('sql_query')[0]).toEqual({
      connectionId: 'conn-db',
      secretKeys: ['password'],
      request: {
        driver: 'postgres',
        statement: 'select :a',
        params: { a: 1 },
        config: { host: '127.0.0.1' },
        limits: { maxRows: 10 },
        maxRows: 5,
        maxResultBytes: null,
        statementTimeoutMs: null,
        allowWrites: false,
      },
    });
    host.fail('sql_query', { kind: 'timeout', message: 'The statement did not complete.' });
    await expect(sql.query({ driver: 'postgres', statement: 'x', connection })).rejects.toMatchObject({
      name: 'DataTransportError',
      kind: 'timeout',
      requestNeverSent: false,
    });
  });
});
