import 'fake-indexeddb/auto';
import { TestBed } from '@angular/core/testing';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { BROWSER_PROFILE, checkPortability } from '../cloud/logic';
import { USAGE_COUNTERS } from '../shell';
import { FakeHostBridge, provideFakeHostBridge } from '../shell/testing';
import { STORAGE_CLOCK, STORAGE_IDB_FACTORY, StorageService, createNode, findCatalogEntry } from '../workflow';
import { BUILTIN_CONNECTOR_BUNDLES } from './builtin-connectors.logic';
import { ConnectionService } from './connection.service';
import { ConnectionStore } from './connection-store.service';
import { copyJson, serializeConnector, type ConnectorBundle } from './connector.logic';
import { CONNECTOR_PORTABILITY, ConnectorService, validBuiltIns } from './connector.service';
import { HOST_PROFILE } from './sql-host.service';

const [REST, SQL] = BUILTIN_CONNECTOR_BUNDLES;

function setup() {
  let clock = Date.parse('2026-03-01T10:00:00.000Z');
  const errors: string[] = [];
  // A keychain that holds the keys put into `stored`.
  const stored = new Set<string>();
  const host = new FakeHostBridge({ isDesktop: true })
    .handle('has_secret', (args) => stored.has(String(args['key'])))
    .handle('set_secret', (args) => {
      if (args['value'] === '') stored.delete(String(args['key']));
      else stored.add(String(args['key']));
      return null;
    });
  TestBed.configureTestingModule({
    providers: [
      provideFakeHostBridge(host),
      { provide: STORAGE_IDB_FACTORY, useValue: new IDBFactory() },
      { provide: STORAGE_CLOCK, useValue: () => clock },
      { provide: HOST_PROFILE, useValue: BROWSER_PROFILE },
      { provide: USAGE_COUNTERS, useValue: { count: () => undefined, recordError: (c: string) => errors.push(c) } },
      {
        provide: CONNECTOR_PORTABILITY,
        useValue: (spec: unknown, connections: readonly unknown[]) => checkPortability(spec, BROWSER_PROFILE, connections),
      },
    ],
  });
  const service = TestBed.inject(ConnectorService);
  return {
    service,
    connections: TestBed.inject(ConnectionService),
    storage: TestBed.inject(StorageService),
    errors,
    stored,
    tick: (ms: number) => (clock += ms),
  };
}

afterEach(() => TestBed.resetTestingModule());

describe('ConnectorService', () => {
  it('lists the built-ins first and resolves their palette steps through the catalog', async () => {
    const { service } = setup();
    await service.refresh();
    expect(service.connectors().map((c) => [c.id, c.source, c.installedAt])).toEqual([
      ['builtin:cx-rest-api', 'builtin', ''],
      ['builtin:cx-sql-reporting', 'builtin', ''],
    ]);
    expect(service.steps().map((s) => s.entryId)).toContain('connector-step:builtin:cx-rest-api:get-record');
    const entry = findCatalogEntry('connector-step:builtin:cx-rest-api:get-record');
    expect(entry).toMatchObject({
      label: 'Get one record',
      defaultName: 'Get one record',
      kind: 'http-request',
      category: 'flow',
      keywords: ['get', 'fetch', 'record', 'rest'],
    });
    expect(entry?.defaultData()).not.toHaveProperty('connectionId');
    expect(findCatalogEntry('connector-step:builtin:cx-rest-api:nothing')).toBeUndefined();
  });

  it('leaves out a broken built-in with a console warning', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const broken = { ...copyJson(REST), id: 'rest' } as ConnectorBundle;
    expect(validBuiltIns([broken, SQL]).map((c) => c.id)).toEqual(['builtin:cx-sql-reporting']);
    expect(warn).toHaveBeenCalledWith(expect.stringContaining('"rest" is left out: id: A connector id must match'));
    warn.mockRestore();
  });

  it('installs a built-in bundle from a file beside the built-in entry, with a new read-only connection', async () => {
    const { service, connections, tick, stored } = setup();
    const first = await service.install(REST, { connectionName: ' Orders ', config: { baseUrl: 'http://127.0.0.1:9/api' } });
    if (!first.ok) throw new Error(JSON.stringify(first.findings));
    expect(first.connector).toMatchObject({ id: 'cx-rest-api', source: 'file', connectionId: first.connection!.id });
    expect(first.connection).toMatchObject({
      name: 'Orders',
      type: 'http',
      config: { baseUrl: 'http://127.0.0.1:9/api' },
      secretKeys: ['apiToken'],
    });
    expect(first.connection).not.toHaveProperty('allowWrites');
    expect(service.connectors().map((c) => c.id)).toEqual(['builtin:cx-rest-api', 'builtin:cx-sql-reporting', 'cx-rest-api']);

    tick(60_000);
    const again = await service.install(REST, { connectionId: first.connection!.id });
    if (!again.ok) throw new Error('second install failed');
    expect(again.connector.installedAt).toBe(first.connector.installedAt);
    expect(again.connector.updatedAt).not.toBe(first.connector.updatedAt);
    expect(connections.connections()).toHaveLength(1);

    const installed = service.byId().get('cx-rest-api')!;
    // Declared by the new connection but not stored yet, it is still missing.
    await service.refreshSecretPresence();
    expect(service.missingSecretKeys(installed)).toEqual(['apiToken']);
    stored.add(`conn:${first.connection!.id}:apiToken`);
    await service.refreshSecretPresence();
    expect(service.missingSecretKeys(installed)).toEqual([]);
    const node = createNode(findCatalogEntry('connector-step:cx-rest-api:get-record')!, { x: 0, y: 0 });
    expect(node.data['connectionId']).toBe(first.connection!.id);
    const map = service.nodeDataFor('connector-step:cx-rest-api:map-record');
    expect(map?.data['lookups']).toEqual({
      statusMap: { active: 'Active', pending: 'Pending', paid: 'Settled', cancelled: 'Cancelled', failed: 'Failed' },
    });

    await connections.remove(first.connection!.id);
    expect(service.missingSecretKeys(service.byId().get('cx-rest-api')!)).toEqual(['apiToken']);

    await expect(service.remove('builtin:cx-rest-api')).rejects.toThrow('Built-in connectors cannot be removed.');
    await service.remove('cx-rest-api');
    expect(service.installed()).toEqual([]);
  });

  it.each<[string, Parameters<ConnectorService['install']>[1], { path: string; message: string }]>([
    [
      'a blank required field',
      { config: { baseUrl: ' ' } },
      { path: 'connection.configFields.baseUrl', message: '"baseUrl" is required before this connector can be installed.' },
    ],
    ['an unknown connection', { connectionId: 'conn-gone' }, { path: 'connection', message: 'Connection "conn-gone" was not found.' }],
    [
      'the built-in source',
      { source: 'builtin' },
      { path: 'id', message: 'Built-in connectors are compiled into the app and are not installed.' },
    ],
  ])('refuses %s and saves nothing', async (_what, options, finding) => {
    const { service, connections } = setup();
    const result = await service.install(REST, options);
    expect(result).toEqual({ ok: false, findings: [{ severity: 'error', ...finding }] });
    expect(service.installed()).toEqual([]);
    expect(connections.connections()).toEqual([]);
  });

  it('binds an existing connection only of the template type, adding the secret names it lacks', async () => {
    const { service, connections } = setup();
    const db = await connections.create({ name: 'Warehouse', type: 'sql' });
    expect(await service.install(REST, { connectionId: db.id })).toEqual({
      ok: false,
      findings: [
        { severity: 'error', path: 'connection.type', message: '"Warehouse" is a sql connection, but this connector needs a http one.' },
      ],
    });
    const api = await connections.create({ name: 'API', type: 'http', secretKeys: ['other'] });
    const result = await service.install(REST, { connectionId: api.id });
    expect(result.ok).toBe(true);
    expect(connections.connections().find((c) => c.id === api.id)?.secretKeys).toEqual(['other', 'apiToken']);
  });

  it('installs steps only, unbound, and rebinds later', async () => {
    const { service, connections } = setup();
    const result = await service.install(SQL, { skipConnection: true });
    expect(result.ok && result.connector).toMatchObject({ id: 'cx-sql-reporting', source: 'file' });
    expect(service.installed()[0]).not.toHaveProperty('connectionId');
    expect(service.missingSecretKeys(service.installed()[0])).toEqual(['password']);
    const db = await connections.create({ name: 'DB', type: 'sql', secretKeys: ['password'] });
    // An entry the palette took before the rebinding still makes nodes bound to the new connection.
    const entry = findCatalogEntry('connector-step:cx-sql-reporting:period-totals')!;
    expect(entry.defaultData()).not.toHaveProperty('connectionId');
    await service.rebind('cx-sql-reporting', db.id);
    expect(service.installed()[0].connectionId).toBe(db.id);
    expect(entry.defaultData()['connectionId']).toBe(db.id);
    await service.rebind('cx-sql-reporting');
    expect(service.installed()[0]).not.toHaveProperty('connectionId');
    await expect(service.rebind('cx-nothing')).rejects.toThrow('Connector "cx-nothing" is not installed.');
  });

  it('refuses a file that needs a newer app and counts every failed parse', async () => {
    const { service, errors } = setup();
    const newer = serializeConnector({ ...REST, minAppVersion: 'v2' });
    const result = service.parse(newer);
    expect(result.ok).toBe(false);
    expect(result.findings).toContainEqual({
      severity: 'error',
      path: 'minAppVersion',
      message: '"REST API (generic)" needs Zelkor Agent Studio v2 or newer. This build is 1.0.0-beta.7.',
    });
    expect(service.parse(serializeConnector({ ...REST, minAppVersion: '1.0' })).ok).toBe(true);
    expect((await service.installFromText('')).ok).toBe(false);
    expect(errors).toEqual(['validation', 'validation']);
  });

  it('inspects the hosts a bundle would contact and what the host cannot run', async () => {
    const { service, connections } = setup();
    const api = await connections.create({
      name: 'API',
      type: 'http',
      config: { baseUrl: 'https://api.example.test/v1' },
      secretKeys: ['apiToken'],
    });
    const report = service.inspect(REST, api.id);
    expect(report.egressHosts).toEqual(['api.example.test']);
    const sql = service.inspect(SQL);
    expect(sql.findings.some((f) => f.severity === 'error')).toBe(true);
  });
});
