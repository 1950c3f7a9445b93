import { describe, expect, it } from 'vitest';
import { applyBaseUrl, applyConnectionAuth } from './connection-auth.logic';
import type { ResolvedConnection } from './connection.logic';

const conn = (auth: Record<string, unknown>, secrets: Record<string, string> = {}, baseUrl = 'https://api.test'): ResolvedConnection =>
  ({ id: 'conn-a', type: 'http', config: { baseUrl }, secrets, auth, allowWrites: true }) as unknown as ResolvedConnection;

describe('connection authentication', () => {
  const secrets = { token: 'tok-123', user: 'ü', pass: 'p:w', hdr: 'h-1' };
  it.each([
    [{ mode: 'none' }, 'https://api.test/x', {}],
    [{ mode: 'bearer', secretKey: 'token' }, 'https://api.test/x', { Authorization: 'Bearer tok-123' }],
    [
      { mode: 'basic', userSecretKey: 'user', passwordSecretKey: 'pass' },
      'https://api.test/x',
      { Authorization: `Basic ${Buffer.from('ü:p:w', 'utf8').toString('base64')}` },
    ],
    [{ mode: 'basic-token', tokenSecretKey: 'token' }, 'https://api.test/x', { Authorization: 'Basic tok-123' }],
    [{ mode: 'header', header: ' X-Key ', prefix: 'K ', secretKey: 'hdr' }, 'https://api.test/x', { 'X-Key': 'K h-1' }],
    [{ mode: 'query', param: 'api key', secretKey: 'token' }, 'https://api.test/x?a=1&api%20key=old&api+key=old2', {}],
    [{ mode: 'oauth2-refresh' }, 'https://api.test/x', { Authorization: 'Bearer tok-9' }],
  ])('%j', (auth, url, headers) => {
    const request = { url: 'https://api.test/x', headers: {} as Record<string, string> };
    if (auth.mode === 'query') request.url = 'https://api.test/x?a=1&api%20key=old&api+key=old2';
    applyConnectionAuth(request, conn(auth, { ...secrets, accessToken: 'tok-9' }));
    expect(request.headers).toEqual(headers);
    expect(request.url).toBe(auth.mode === 'query' ? 'https://api.test/x?a=1&api%20key=tok-123' : url);
  });

  it.each([
    [{ mode: 'bearer', secretKey: 'absent' }, 'Connection "conn-a" is missing the secret value "absent".'],
    [{ mode: 'bearer', secretKey: 'empty' }, 'Connection "conn-a" is missing the secret value "empty".'],
    [{ mode: 'header', header: ' ', secretKey: 'token' }, 'Connection "conn-a" uses header auth but declares no header name.'],
    [{ mode: 'query', param: '', secretKey: 'token' }, 'Connection "conn-a" uses query auth but declares no parameter name.'],
    [
      { mode: 'aws-sigv4', service: 's3', region: 'eu' },
      'Connection "conn-a" requires AWS SigV4 signing, which this host cannot apply to an HTTP Request step.',
    ],
    [{ mode: 'kerberos', realm: 'R' }, 'Unsupported connection auth mode: {"mode":"kerberos","realm":"R"}'],
  ])('fails %j', (auth, message) => {
    expect(() => applyConnectionAuth({ url: 'https://api.test', headers: {} }, conn(auth, { token: 't', empty: '' }))).toThrow(message);
  });
});

describe('the connection base URL in a URL', () => {
  it.each([
    ['{{baseUrl}}/items?next={{baseUrl}}', 'https://api.test', 'https://api.test/items?next=https://api.test'],
    ['{{baseUrl}}/items', '', '{{baseUrl}}/items'],
    ['https://other.test/x', 'https://api.test', 'https://other.test/x'],
    ['{{baseUrl}}/$&', 'https://api.test/$1', 'https://api.test/$1/$&'],
  ])('%s with base %j gives %s', (url, base, expected) => {
    expect(applyBaseUrl(url, conn({ mode: 'none' }, {}, base))).toBe(expected);
  });
});
