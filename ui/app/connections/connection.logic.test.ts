import { describe, expect, it } from 'vitest';
import {
  assertConnectionId,
  authSecretKeys,
  connectionEnvVar,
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
    ['conn-lx3k9a-4f8g2h', 'api.key', 'CONN_CONN_LX3K9A_4F8G2H__API_KEY'],
    ['conn-ab', 'token', 'CONN_CONN_AB__TOKEN'],
    ['conn-ab_1', 'api.key', 'CONN_X636F6E6E2D61625F31__API_KEY'],
  ])('%s / %s is %s', (id, name, env) => expect(connectionEnvVar(id, name)).toBe(env));

  it('never gives two different connections the same name', () => {
    const ids = ['conn-ab-1', 'conn-ab_1', 'conn-AB-1', 'conn-Ab-1', 'conn-a-b-1', 'conn-a', 'conn-a-b', 'conn-a--b', 'conn-ab-1-'];
    const names = ['b_c', 'c', '1', 'b', 'a.b', 'token'];
    const seen = new Map<string, string>();
    for (const id of ids) {
      for (const name of names) {
        const env = connectionEnvVar(id, name);
        expect(env).toMatch(/^[A-Z0-9_]+$/);
        const owner = seen.get(env);
        if (owner !== undefined) expect(owner.split('|')[0]).toBe(id);
        seen.set(env, `${id}|${name}`);
      }
    }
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
