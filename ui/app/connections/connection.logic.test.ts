import { describe, expect, it } from 'vitest';
import {
  assertConnectionId,
  authSecretKeys,
  connectionEnvVar,
  connectionEnvVarClashes,
  credentialOriginRefusal,
  isConnectionId,
  newConnectionRecordId,
  requestConnectionId,
  secretMarker,
  type ConnectionAuth,
} from './connection.logic';

describe('connection ids', () => {
  it.each([
    ['conn-A_9-z', true],
    [`conn-${'a'.repeat(64)}`, true],
    [`conn-${'a'.repeat(65)}`, false],
    ['conn-', false],
    ['conn-a.b', false],
    ['conn-é', false],
    ['conn-a b', false],
    [42, false],
  ])('%j is an id: %s', (value, ok) => expect(isConnectionId(value)).toBe(ok));

  it('quotes a text in the refusal and shows other values plainly', () => {
    expect(() => assertConnectionId('conn x')).toThrow(
      'Invalid connection id "conn x": expected a value matching ^conn-[A-Za-z0-9_-]{1,64}$.',
    );
    expect(() => assertConnectionId(7)).toThrow('Invalid connection id 7: expected');
  });

  it('creates ids of the documented form', () => {
    expect(newConnectionRecordId(1_700_000_000_000, () => 0.123456789)).toBe(`conn-${(1_700_000_000_000).toString(36)}-4fzzzx`);
    expect(isConnectionId(newConnectionRecordId())).toBe(true);
  });
});

describe('authSecretKeys', () => {
  it.each<[Partial<ConnectionAuth> | null, string[]]>([
    [null, []],
    [{ mode: 'none' }, []],
    [{ mode: 'bearer', secretKey: ' token ' }, ['token']],
    [{ mode: 'basic', userSecretKey: ' user ', passwordSecretKey: 'user' }, ['user']],
    [{ mode: 'basic-token', tokenSecretKey: 'b' }, ['b']],
    [{ mode: 'header', header: 'X', secretKey: '' }, []],
    [{ mode: 'oauth2-client-credentials', tokenUrl: 'u', clientIdSecretKey: 'id', clientSecretKey: 'secret' }, ['id', 'secret']],
    [
      { mode: 'oauth2-refresh', tokenUrl: 'u', clientIdSecretKey: 'id', clientSecretKey: 'secret', refreshTokenSecretKey: 'rt' },
      ['id', 'secret', 'rt'],
    ],
    [{ mode: 'aws-sigv4', service: 's3', region: 'r', accessKeySecretKey: 'ak', secretKeySecretKey: 'sk' }, ['ak', 'sk']],
  ])('%j uses %j', (auth, names) => expect(authSecretKeys(auth)).toEqual(names));
});

describe('connectionEnvVar', () => {
  it.each([
    ['conn-ab_1', 'api_key', 'CONN_CONN_AB_1_API_KEY'],
    ['conn-ab_1', 'api.key', 'CONN_CONN_AB_1_API_KEY'],
    ['conn-lx3k9a-4f8g2h', 'token', 'CONN_CONN_LX3K9A_4F8G2H_TOKEN'],
    ['conn-Ab-1', 'clientSecret', 'CONN_CONN_AB_1_CLIENTSECRET'],
  ])('%s / %s is %s', (id, name, env) => expect(connectionEnvVar(id, name)).toBe(env));
});

describe('connectionEnvVarClashes', () => {
  const record = (id: string, name: string, secretKeys: string[], auth: ConnectionAuth = { mode: 'none' }) => ({
    id,
    name,
    secretKeys,
    auth,
  });

  it('reports secrets of different connections or names that meet on one name, each once', () => {
    const clashes = connectionEnvVarClashes([
      record('conn-ab_1', 'Billing', ['api.key']),
      record('conn-ab-1', 'Billing copy', ['api_key'], { mode: 'bearer', secretKey: 'api_key' }),
      record('conn-solo', 'Solo', ['a.b', 'a_b', 'c']),
      record('conn-x-y', 'XY', ['z']),
      record('conn-x', 'X', ['y.z']),
    ]);
    expect(clashes.map((c) => [c.envVar, c.secrets.map((s) => `${s.connectionId}#${s.secretName}`)])).toEqual([
      ['CONN_CONN_AB_1_API_KEY', ['conn-ab_1#api.key', 'conn-ab-1#api_key']],
      ['CONN_CONN_SOLO_A_B', ['conn-solo#a.b', 'conn-solo#a_b']],
      ['CONN_CONN_X_Y_Z', ['conn-x-y#z', 'conn-x#y.z']],
    ]);
    expect(clashes[0].message).toBe(
      'The secrets "api.key" of "Billing" (conn-ab_1), "api_key" of "Billing copy" (conn-ab-1) all become CONN_CONN_AB_1_API_KEY on a deploy target, where one would overwrite the other: rename one of the secret fields.',
    );
  });

  it('finds nothing when every secret has its own name', () => {
    expect(
      connectionEnvVarClashes([record('conn-a', 'A', ['token'], { mode: 'bearer', secretKey: 'token' }), record('conn-b', 'B', ['token'])]),
    ).toEqual([]);
  });
});

describe('markers', () => {
  const a = secretMarker('conn-a1', 'user');
  const b = secretMarker('conn-a1', 'pass');

  it.each<[string, { url: string; headers?: Record<string, string> }, string | undefined]>([
    ['a Basic header holding two markers', { url: 'https://x.test/', headers: { Authorization: `Basic ${btoa(`${a}:${b}`)}` } }, 'conn-a1'],
    [
      'a percent-encoded marker in the query',
      { url: `https://x.test/?k=${encodeURIComponent(secretMarker('conn-q_2', 'k'))}` },
      'conn-q_2',
    ],
    ['a bearer header', { url: 'https://x.test/', headers: { authorization: `Bearer ${secretMarker('conn-b', 't')}` } }, 'conn-b'],
    [
      'the URL before a header',
      { url: `https://x.test/${secretMarker('conn-u', 'k')}`, headers: { a: secretMarker('conn-h', 'k') } },
      'conn-u',
    ],
    ['no marker', { url: 'https://x.test/', headers: { Authorization: 'Basic !!!' } }, undefined],
    ['a bad percent escape', { url: 'https://x.test/%E0%A4%A', headers: {} }, undefined],
  ])('%s', (_label, request, id) => expect(requestConnectionId(request)).toBe(id));
});

describe('credentialOriginRefusal', () => {
  const conn = { id: 'conn-a', name: 'CRM', baseUrl: 'https://api.crm.test/v2' };
  it.each([
    ['https://api.crm.test/v2/items?page=2', null],
    ['https://api.crm.test:443/other', null],
    [
      'https://evil.test/v2',
      'Connection "CRM" (conn-a) sends its credentials only to https://api.crm.test; the request to https://evil.test was refused.',
    ],
    ['http://api.crm.test/v2', 'only to https://api.crm.test; the request to http://api.crm.test was refused.'],
    ['https://api.crm.test:8443/', 'the request to https://api.crm.test:8443 was refused.'],
  ])('%s', (url, refusal) => {
    const answer = credentialOriginRefusal(conn, url);
    if (refusal === null) expect(answer).toBeNull();
    else expect(answer).toContain(refusal);
  });

  it('refuses everything for a connection without a base URL', () => {
    expect(credentialOriginRefusal({ id: 'conn-a', name: 'CRM' }, 'https://x.test/')).toBe(
      'Connection "CRM" (conn-a) has no base URL, so its credentials are not sent to https://x.test.',
    );
  });
});
