import { describe, expect, it } from 'vitest';
import { connectionEnvVar } from './connection.logic';
import {
  authFromDraft,
  configFromRows,
  deleteConnectionMessage,
  draftFromAuth,
  editedSecretKeys,
  limitsFor,
  removeConnectorMessage,
  secretRowView,
  secretsSectionNote,
} from './connections-panel.logic';

describe('the record a save writes', () => {
  it('keeps rows with a key, trimmed, the later of two equal keys winning', () => {
    expect(
      configFromRows([
        { key: ' baseUrl ', value: 'https://a.example.test' },
        { key: '', value: 'dropped' },
        { key: 'baseUrl', value: ' https://b.example.test ' },
        { key: '__proto__', value: 'plain' },
      ]),
    ).toEqual(JSON.parse('{"baseUrl":" https://b.example.test ","__proto__":"plain"}'));
  });

  it.each([
    ['bearer', { secretKey: ' apiKey ', stray: 'x' }, { mode: 'bearer', secretKey: 'apiKey' }],
    ['header', { header: 'X-Api-Key', secretKey: 'apiKey', prefix: '  ' }, { mode: 'header', header: 'X-Api-Key', secretKey: 'apiKey' }],
    [
      'header',
      { header: 'X-Api-Key', secretKey: 'apiKey', prefix: 'Bearer ' },
      { mode: 'header', header: 'X-Api-Key', secretKey: 'apiKey', prefix: 'Bearer ' },
    ],
    [
      'oauth2-client-credentials',
      { tokenUrl: 'https://t.example.test', clientIdSecretKey: 'id', clientSecretKey: 's' },
      { mode: 'oauth2-client-credentials', tokenUrl: 'https://t.example.test', clientIdSecretKey: 'id', clientSecretKey: 's' },
    ],
    ['none', { secretKey: 'x' }, { mode: 'none' }],
  ] as const)('auth of mode %s', (mode, draft, auth) => {
    expect(authFromDraft(mode, draft)).toEqual(auth);
  });

  it('reads the text fields of an auth back into the form', () => {
    expect(draftFromAuth({ mode: 'query', param: 'api_key', secretKey: 'k' })).toEqual({ param: 'api_key', secretKey: 'k' });
  });

  it('keeps SQL limits only for type sql, and only the set ones', () => {
    expect(limitsFor('sql', { maxRows: 50, statementTimeoutMs: undefined })).toEqual({ maxRows: 50 });
    expect(limitsFor('sql', {})).toBeUndefined();
    expect(limitsFor('http', { maxRows: 50 })).toBeUndefined();
  });

  it('adds the auth mode secrets after the declared ones', () => {
    expect(editedSecretKeys(['token'], { mode: 'header', header: 'X-Api-Key', secretKey: 'apiKey' })).toEqual(['token', 'apiKey']);
    expect(editedSecretKeys(['apiKey'], { mode: 'bearer', secretKey: 'apiKey' })).toEqual(['apiKey']);
  });
});

describe('the secrets section', () => {
  it.each([
    [false, false, /This host has neither, so secret entry is disabled here\.$/],
    [false, true, /^This host has no local secret store/],
    [true, true, /^Deployed runs cannot read this machine's keychain/],
    [true, false, /^$/],
  ])('keychain %s, target %s', (keychain, target, sentence) => {
    expect(secretsSectionNote(keychain, target)).toMatch(sentence);
  });

  const env = connectionEnvVar('conn-1', 'apiToken');
  it.each([
    [{ keychain: true, present: true, target: false, targetNames: [] }, ['Stored on this machine'], 'Save on this machine', false, false],
    [
      { keychain: true, present: false, target: true, targetNames: [] },
      ['Not on your deploy target yet - deployed runs cannot resolve it'],
      'Save on this machine and send to your deploy target',
      true,
      false,
    ],
    [
      { keychain: false, present: false, target: true, targetNames: [env] },
      ['Stored on your deploy target'],
      'Send to your deploy target',
      false,
      true,
    ],
  ])('row %#', (state, badges, title, sendOnly, removeCloud) => {
    const row = secretRowView('conn-1', 'apiToken', state);
    expect(row.badges.map((b) => b.text)).toEqual(badges);
    expect(row.saveTitle).toBe(title);
    expect([row.offerSendOnly, row.offerRemoveCloud]).toEqual([sendOnly, removeCloud]);
    expect(row.placeholder).toBe(state.present ? '••••••••  (replace stored value)' : 'Enter value');
  });
});

describe('confirmation texts', () => {
  it('names the workflows that use a connection', () => {
    expect(deleteConnectionMessage('Orders API', [])).toBe(
      '"Orders API" and every secret stored for it will be removed. This can\'t be undone.',
    );
    expect(deleteConnectionMessage('Orders API', [{ name: 'Sync' }])).toMatch(/^"Orders API" is used by 1 workflow: Sync\. Deleting/);
    expect(deleteConnectionMessage('Orders API', [{ name: 'A' }, { name: 'B' }])).toMatch(/is used by 2 workflows: A, B\./);
  });

  it('counts palette steps of a removed connector', () => {
    expect(removeConnectorMessage('REST', 1)).toMatch(/^"REST" and its 1 palette step will be removed\./);
    expect(removeConnectorMessage('REST', 3)).toMatch(/its 3 palette steps will/);
  });
});
