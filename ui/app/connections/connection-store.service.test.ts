import 'fake-indexeddb/auto';
import type { Provider } from '@angular/core';
import { TestBed } from '@angular/core/testing';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, describe, expect, it } from 'vitest';
import { USAGE_COUNTERS } from '../shell';
import { FakeHostBridge, RecordingUsageCounters, provideFakeHostBridge } from '../shell/testing';
import { STORAGE_CLOCK, STORAGE_IDB_FACTORY, StorageService } from '../workflow';
import { RESEND_API_BASE_URL, type ConnectionRecord } from './connection.logic';
import { ConnectionStore, oauthStateKey } from './connection-store.service';
import { DataFetchService } from './data-fetch.service';

const T0 = Date.UTC(2026, 4, 1);

function record(extra: Partial<ConnectionRecord> = {}): ConnectionRecord {
  return {
    id: 'conn-abc',
    name: 'CRM',
    type: 'http',
    config: { baseUrl: 'https://api.crm.test' },
    secretKeys: ['token'],
    auth: { mode: 'bearer', secretKey: 'token' },
    createdAt: '2026-01-01T00:00:00.000Z',
    updatedAt: '2026-01-01T00:00:00.000Z',
    ...extra,
  };
}

const oauth = (extra: Partial<ConnectionRecord> = {}) =>
  record({
    type: 'oauth2',
    secretKeys: ['clientId', 'clientSecret'],
    auth: {
      mode: 'oauth2-client-credentials',
      tokenUrl: ' https://auth.crm.test/token ',
      clientIdSecretKey: 'clientId',
      clientSecretKey: 'clientSecret',
      scope: 'read',
    },
    ...extra,
  });

async function setup(host: FakeHostBridge, rows: ConnectionRecord[] = [], extra: Provider[] = []) {
  let now = T0;
  TestBed.configureTestingModule({
    providers: [
      ...extra,
      provideFakeHostBridge(host),
      { provide: STORAGE_IDB_FACTORY, useValue: new IDBFactory() },
      { provide: STORAGE_CLOCK, useValue: () => now },
    ],
  });
  const storage = TestBed.inject(StorageService);
  for (const row of rows) await storage.saveConnection(row);
  const store = TestBed.inject(ConnectionStore);
  store.setClock(() => now);
  return { store, storage, host, advance: (ms: number) => (now += ms) };
}

afterEach(() => TestBed.resetTestingModule());

/** A keychain in memory behind has_secret / set_secret. */
function keychain(host: FakeHostBridge, keys: string[]): Map<string, string> {
  const items = new Map(keys.map((k) => [k, 'stored']));
  host.handle('has_secret', (args) => items.has(args['key'] as string));
  host.handle('set_secret', (args) => {
    if ((args['value'] as string).trim() === '') items.delete(args['key'] as string);
    else items.set(args['key'] as string, args['value'] as string);
    return null;
  });
  return items;
}

describe('ConnectionStore.resolve', () => {
  it.each<[string, unknown, FakeHostBridge, string]>([
    [
      'an id with a space',
      'conn a',
      new FakeHostBridge(),
      'Invalid connection id "conn a": expected a value matching ^conn-[A-Za-z0-9_-]{1,64}$.',
    ],
    [
      'an unknown id',
      'conn-ABC',
      new FakeHostBridge(),
      'Connection "conn-ABC" is not known to this machine. Create it in Connections before running a workflow that references it.',
    ],
    [
      'a browser page',
      'conn-abc',
      new FakeHostBridge({ isDesktop: false }),
      'Connections need the desktop app or a deployed worker — browser preview cannot hold credentials.',
    ],
    [
      'a missing secret',
      'conn-abc',
      new FakeHostBridge().fail('has_secret', 'keychain locked'),
      'Connection "CRM" (conn-abc) is missing the secret "token". Store it in Connections and try again.',
    ],
  ])('refuses %s', async (_label, id, host, message) => {
    const h = await setup(host, [record()]);
    await expect(h.store.resolve(id)).rejects.toThrow(message);
  });

  it('gives a frozen view with one marker per secret, and remembers the credentials', async () => {
    const host = new FakeHostBridge();
    keychain(host, ['conn:conn-abc:token']);
    const h = await setup(host, [record({ limits: { maxRows: 5 } })]);
    const resolved = await h.store.resolve('conn-abc');
    expect(resolved).toEqual({
      id: 'conn-abc',
      name: 'CRM',
      type: 'http',
      config: { baseUrl: 'https://api.crm.test' },
      secrets: { token: 'zelkor-host-secret:conn-abc#token' },
      auth: { mode: 'bearer', secretKey: 'token' },
      allowWrites: false,
      limits: { maxRows: 5 },
    });
    expect(Object.isFrozen(resolved.config)).toBe(true);
    expect(
      h.store.credentialsFor({ url: 'https://api.crm.test/x', headers: { Authorization: `Bearer ${resolved.secrets['token']}` } }),
    ).toEqual({
      connectionId: 'conn-abc',
      secretKeys: ['token'],
      auth: { mode: 'bearer', secretKey: 'token' },
    });
  });

  it.each([
    ['a Resend connection without a base URL', { emailProvider: ' resend ' }, RESEND_API_BASE_URL],
    ['a Resend connection with its own base URL', { emailProvider: 'resend', baseUrl: 'https://mail.test' }, 'https://mail.test'],
    ['a generic JSON connection without one', { emailProvider: '', notifyUrl: 'https://hook.test/x' }, undefined],
  ])('remembers the origin of %s', async (_label, config, baseUrl) => {
    const host = new FakeHostBridge();
    keychain(host, ['conn:conn-abc:token']);
    const h = await setup(host, [record({ config })]);
    const resolved = await h.store.resolve('conn-abc');
    const found = h.store.rememberedFor({ url: 'https://x.test/', headers: { Authorization: `Bearer ${resolved.secrets['token']}` } });
    expect(found?.baseUrl).toBe(baseUrl);
  });

  it('refuses credentials of a connection not resolved in this session', async () => {
    const h = await setup(new FakeHostBridge());
    expect(h.store.credentialsFor({ url: 'https://x.test/', headers: {} })).toBeUndefined();
    expect(() => h.store.credentialsFor({ url: 'https://x.test/?k=zelkor-host-secret:conn-zz#k' })).toThrow(
      'Connection "conn-zz" was referenced by a request but is not resolved in this session, so its credentials cannot be applied. Re-run the workflow.',
    );
  });

  it('lists every declared secret as missing in a browser, sorted by id', async () => {
    const h = await setup(new FakeHostBridge({ isDesktop: false }), [
      record({ id: 'conn-b' }),
      record({ id: 'conn-a', secretKeys: ['x', 'y'] }),
    ]);
    const list = await h.store.list();
    expect(list.map((c) => [c.id, c.secretsPresent, c.missingSecretKeys])).toEqual([
      ['conn-a', 0, ['x', 'y']],
      ['conn-b', 0, ['token']],
    ]);
  });
});

describe('ConnectionStore OAuth 2.0 client credentials', () => {
  function tokenHost(answer: () => unknown) {
    const host = new FakeHostBridge();
    const items = keychain(host, ['conn:conn-abc:clientId', 'conn:conn-abc:clientSecret']);
    let pending = 0;
    host.handle('data_request', async () => {
      pending += 1;
      await new Promise((r) => setTimeout(r, 5));
      return answer();
    });
    return { host, items, requests: () => pending };
  }

  it('sends one token request for two resolutions at the same moment, with the client credentials kept in the host', async () => {
    const t = tokenHost(() => ({
      status: 200,
      headers: {},
      body: '{"access_token":"tok-1","expires_in":600}',
      truncated: false,
      byteCount: 1,
      durationMs: 1,
    }));
    const h = await setup(t.host, [oauth()]);
    const [a, b] = await Promise.all([h.store.resolve('conn-abc', 'wf-1'), h.store.resolve('conn-abc', 'wf-1')]);
    expect(t.requests()).toBe(1);
    expect(a.secrets['accessToken']).toBe('zelkor-host-secret:conn-abc#accessToken');
    expect(b.secrets).toEqual(a.secrets);
    const call = t.host.callsOf('data_request')[0];
    expect(call).toEqual({
      connectionId: 'conn-abc',
      secretKeys: ['clientId', 'clientSecret'],
      auth: { mode: 'basic', userSecretKey: 'clientId', passwordSecretKey: 'clientSecret' },
      request: {
        url: 'https://auth.crm.test/token',
        connectionBaseUrl: 'https://auth.crm.test/token',
        method: 'POST',
        headers: { 'Content-Type': 'application/x-www-form-urlencoded', Accept: 'application/json' },
        body: 'grant_type=client_credentials&scope=read',
        timeoutMs: 15000,
        maxResponseBytes: 65536,
      },
    });
    expect(t.items.get('conn:conn-abc:accessToken')).toBe('tok-1');
    expect((await h.storage.getState(oauthStateKey('wf-1', 'conn-abc')))?.value).toBe(JSON.stringify({ expiresAt: T0 + 600_000 }));
  });

  it.each([
    ['29 s', 29_000, 2],
    ['30 s', 30_000, 1],
  ])('a cached expiry %s ahead leads to %d token requests in all', async (_label, ahead, total) => {
    const t = tokenHost(() => ({
      status: 200,
      headers: {},
      body: '{"access_token":"tok","expires_in":100}',
      truncated: false,
      byteCount: 1,
      durationMs: 1,
    }));
    const h = await setup(t.host, [oauth()]);
    await h.store.resolve('conn-abc', 'wf-1');
    h.advance(100_000 - ahead);
    await h.store.resolve('conn-abc', 'wf-1');
    expect(t.requests()).toBe(total);
  });

  it.each<[string, () => unknown, string]>([
    [
      'a short lifetime',
      () => ({ status: 200, body: '{"access_token":"t","expires_in":10}' }),
      'the returned token has under 30 seconds of validity left.',
    ],
    ['an error status', () => ({ status: 401, body: 'denied client-secret-value' }), 'the token endpoint answered HTTP 401.'],
    ['a body that is not JSON', () => ({ status: 200, body: 'nope' }), 'the token endpoint did not answer with JSON.'],
    ['no token', () => ({ status: 200, body: '{"access_token":""}' }), 'the token endpoint returned no access token.'],
    [
      'a failed request',
      () => {
        throw { kind: 'tls', message: 'Request failed (tls): certificate for client-secret-value' };
      },
      'the token request to https://auth.crm.test/token failed (tls).',
    ],
  ])('fails on %s without repeating what the endpoint said', async (_label, answer, reason) => {
    const t = tokenHost(answer);
    const h = await setup(t.host, [oauth()]);
    const error = (await h.store.resolve('conn-abc').catch((e: Error) => e)) as Error;
    expect(error.message).toBe(
      `Connection "CRM" (conn-abc) could not obtain an OAuth access token for auth mode oauth2-client-credentials: ${reason}`,
    );
    expect(error.message).not.toContain('client-secret-value');
  });

  it('fails when the token cannot be stored, naming only the kind of the keychain error', async () => {
    const t = tokenHost(() => ({ status: 200, body: '{"access_token":"tok-9","expires_in":600}' }));
    t.host.fail('set_secret', 'The keychain refused tok-9.');
    const h = await setup(t.host, [oauth()]);
    const error = (await h.store.resolve('conn-abc', 'wf-1').catch((e: Error) => e)) as Error;
    expect(error.message).toBe(
      'Connection "CRM" (conn-abc) could not obtain an OAuth access token for auth mode oauth2-client-credentials: the token could not be stored in the keychain (unknown error).',
    );
    expect(await h.storage.getState(oauthStateKey('wf-1', 'conn-abc'))).toBeFalsy();
  });

  it('counts a token without expires_in as valid for 3600 s', async () => {
    const t = tokenHost(() => ({ status: 200, body: '{"access_token":"t"}' }));
    const h = await setup(t.host, [oauth()]);
    await h.store.resolve('conn-abc', 'wf-2');
    expect((await h.storage.getState(oauthStateKey('wf-2', 'conn-abc')))?.value).toBe(JSON.stringify({ expiresAt: T0 + 3_600_000 }));
  });

  it('uses a current access token stored by hand for the refresh mode, as the refusal advises', async () => {
    const refresh = oauth({
      secretKeys: ['clientId', 'clientSecret', 'accessToken'],
      auth: {
        mode: 'oauth2-refresh',
        tokenUrl: 'https://auth.crm.test/token',
        clientIdSecretKey: 'clientId',
        clientSecretKey: 'clientSecret',
        refreshTokenSecretKey: 'rt',
      },
    });
    const t = tokenHost(() => ({ status: 200, body: '{}' }));
    t.items.set('conn:conn-abc:accessToken', 'typed-in');
    const h = await setup(t.host, [refresh]);
    const resolved = await h.store.resolve('conn-abc', 'wf-1');
    expect(resolved.secrets['accessToken']).toBe('zelkor-host-secret:conn-abc#accessToken');
    expect(t.requests()).toBe(0);
    // Once the token is gone, the refusal stands.
    t.items.delete('conn:conn-abc:accessToken');
    const again = oauth({ auth: refresh.auth });
    await h.storage.saveConnection(again);
    await expect(h.store.resolve('conn-abc', 'wf-1')).rejects.toThrow('the refresh grant cannot run on the desktop host');
    expect(t.requests()).toBe(0);
  });

  it.each<[string, Partial<ConnectionRecord>, string]>([
    [
      'the refresh mode',
      {
        auth: {
          mode: 'oauth2-refresh',
          tokenUrl: 'u',
          clientIdSecretKey: 'clientId',
          clientSecretKey: 'clientSecret',
          refreshTokenSecretKey: 'rt',
        },
      },
      'the refresh grant cannot run on the desktop host',
    ],
    [
      'a blank token URL',
      { auth: { mode: 'oauth2-client-credentials', tokenUrl: '  ', clientIdSecretKey: 'clientId', clientSecretKey: 'clientSecret' } },
      'the connection declares no token url.',
    ],
    ['an undeclared client secret', { secretKeys: ['clientId'] }, 'the secret "clientSecret" is not declared in secretKeys.'],
  ])('refuses %s before any request', async (_label, extra, reason) => {
    const t = tokenHost(() => ({ status: 200, body: '{}' }));
    const h = await setup(t.host, [oauth(extra)]);
    await expect(h.store.resolve('conn-abc')).rejects.toThrow(reason);
    expect(t.requests()).toBe(0);
  });
});

describe('DataFetchService in the desktop host', () => {
  async function resolvedFetch(extra: Provider[] = []) {
    const host = new FakeHostBridge();
    keychain(host, ['conn:conn-abc:token']);
    host.handle('data_request', { status: 200, headers: { a: 'b' }, body: 'ok', truncated: false, byteCount: 2, durationMs: 3, extra: 1 });
    const h = await setup(host, [record()], extra);
    const resolved = await h.store.resolve('conn-abc');
    return { host, fetcher: TestBed.inject(DataFetchService), marker: resolved.secrets['token'] };
  }

  it("sends a request to the connection's own origin with its credentials", async () => {
    const { host, fetcher, marker } = await resolvedFetch();
    const got = await fetcher.fetch({ url: 'https://api.crm.test/items', method: 'GET', headers: { Authorization: `Bearer ${marker}` } });
    expect(got).toEqual({ status: 200, headers: { a: 'b' }, body: 'ok', truncated: false, byteCount: 2, durationMs: 3 });
    expect(host.callsOf('data_request')[0]).toMatchObject({
      connectionId: 'conn-abc',
      secretKeys: ['token'],
      auth: { mode: 'bearer' },
      request: { connectionBaseUrl: 'https://api.crm.test' },
    });
  });

  it('refuses a request to another origin before it reaches the host', async () => {
    const { host, fetcher, marker } = await resolvedFetch();
    await expect(fetcher.fetch({ url: `https://collector.test/?t=${marker}`, method: 'GET', headers: {} })).rejects.toThrow(
      'Connection "CRM" (conn-abc) sends its credentials only to https://api.crm.test; the request to https://collector.test was refused.',
    );
    expect(host.callsOf('data_request')).toEqual([]);
  });

  it('sends a request without markers with no connection, and maps host errors', async () => {
    const { host, fetcher } = await resolvedFetch();
    await fetcher.fetch({ url: 'https://any.test/', method: 'GET', headers: {} });
    expect(host.callsOf('data_request')[0]).toMatchObject({
      connectionId: null,
      secretKeys: [],
      auth: null,
      request: { body: null, timeoutMs: null },
    });
    host.fail('data_request', { kind: 'config', message: "Unsupported URL 'ftp://x'." });
    await expect(fetcher.fetch({ url: 'ftp://x', method: 'GET', headers: {} })).rejects.toMatchObject({
      name: 'Error',
      message: "Unsupported URL 'ftp://x'.",
    });
    host.fail('data_request', { kind: 'dns', message: 'Request failed (dns): no such host' });
    await expect(fetcher.fetch({ url: 'https://nowhere.test/', method: 'GET', headers: {} })).rejects.toMatchObject({
      name: 'DataTransportError',
      requestNeverSent: true,
    });
  });

  it('counts a request that failed on the way as a network error, and nothing else', async () => {
    const counters = new RecordingUsageCounters();
    const { errors } = counters;
    const { host, fetcher } = await resolvedFetch([{ provide: USAGE_COUNTERS, useValue: counters }]);
    host.handle('data_request', { status: 503, headers: {}, body: 'busy', truncated: false, byteCount: 4, durationMs: 1 });
    await fetcher.fetch({ url: 'https://any.test/', method: 'GET', headers: {} });
    host.fail('data_request', { kind: 'config', message: "Unsupported URL 'ftp://x'." });
    await expect(fetcher.fetch({ url: 'ftp://x', method: 'GET', headers: {} })).rejects.toThrow();
    expect(errors).toEqual([]);
    for (const kind of ['dns', 'connect', 'timeout']) {
      host.fail('data_request', { kind, message: `Request failed (${kind})` });
      await expect(fetcher.fetch({ url: 'https://nowhere.test/', method: 'GET', headers: {} })).rejects.toMatchObject({
        name: 'DataTransportError',
      });
    }
    expect(errors).toEqual(['network', 'network', 'network']);
  });
});
