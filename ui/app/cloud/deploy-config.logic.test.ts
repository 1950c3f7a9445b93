import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import {
  accountIdValid,
  buildOverrideConfig,
  needsOverride,
  normalizeAccountId,
  normalizePortalDomain,
  normalizeWorkerName,
  overrideConfigPath,
  portalDomainValid,
  workerNameValid,
  workerUrlError,
} from './deploy-config.logic';

const fixture = (name: string): string => readFileSync(join(process.cwd(), 'ui/app/cloud/testdata', name), 'utf8');

describe('Cloudflare overrides: what the setters store', () => {
  it.each([
    ['account id upper case and blanks', normalizeAccountId, '  0123456789ABCDEF0123456789ABCDEF ', '0123456789abcdef0123456789abcdef'],
    ['worker name upper case', normalizeWorkerName, ' Team-A ', 'team-a'],
    [
      'portal domain as a full https address with a path',
      normalizePortalDomain,
      ' HTTPS://Agents.Example.com/p/x?y=1 ',
      'agents.example.com',
    ],
    ['portal domain with http', normalizePortalDomain, 'http://a.example.org', 'a.example.org'],
    ['portal domain bare', normalizePortalDomain, 'a.example.org', 'a.example.org'],
    ['portal domain blank', normalizePortalDomain, '   ', ''],
  ])('%s', (_name, normalize, typed, stored) => {
    expect(normalize(typed)).toBe(stored);
  });
});

describe('Cloudflare overrides: validity', () => {
  it.each([
    ['empty account id', accountIdValid, '', true],
    ['32 hex digits', accountIdValid, '0123456789abcdef0123456789abcdef', true],
    ['31 hex digits', accountIdValid, '0123456789abcdef0123456789abcde', false],
    ['a non-hex letter', accountIdValid, '0123456789abcdef0123456789abcdeg', false],
    ['empty worker name', workerNameValid, '', true],
    ['two characters', workerNameValid, 'ab', true],
    ['one character', workerNameValid, 'a', false],
    ['63 characters', workerNameValid, 'a'.repeat(63), true],
    ['64 characters', workerNameValid, 'a'.repeat(64), false],
    ['a leading hyphen', workerNameValid, '-team', false],
    ['a trailing hyphen', workerNameValid, 'team-', false],
    ['an underscore', workerNameValid, 'team_a', false],
    ['empty domain', portalDomainValid, '', true],
    ['a sub-domain', portalDomainValid, 'agents.example.com', true],
    ['a single label', portalDomainValid, 'localhost', false],
    ['a numeric top label', portalDomainValid, 'example.123', false],
    ['a one-letter top label', portalDomainValid, 'example.c', false],
    ['a label starting with a hyphen', portalDomainValid, '-a.example.com', false],
    ['a 64-character label', portalDomainValid, `${'a'.repeat(64)}.com`, false],
    ['a 63-character label', portalDomainValid, `${'a'.repeat(63)}.com`, true],
    ['over 253 characters', portalDomainValid, `${'abcdefghi.'.repeat(25)}abcd.com`, false],
    ['an empty label', portalDomainValid, 'a..com', false],
  ])('%s', (_name, valid, value, expected) => {
    expect(valid(value)).toBe(expected);
  });

  it.each([
    ['nothing set', { accountId: '', workerName: '', portalDomain: '' }, false],
    ['a worker name', { accountId: '', workerName: 'team-a', portalDomain: '' }, true],
    ['an invalid account id next to a valid name', { accountId: 'abc', workerName: 'team-a', portalDomain: '' }, false],
    ['a domain alone', { accountId: '', workerName: '', portalDomain: 'agents.example.com' }, true],
  ])('needs the override file: %s', (_name, values, expected) => {
    expect(needsOverride(values)).toBe(expected);
  });
});

describe('the generated wrangler.byo.jsonc', () => {
  it.each([
    ['a worker name only', { accountId: '', workerName: 'team-a', portalDomain: '' }, 'wrangler.byo.team-a.jsonc'],
    [
      'an account id and a portal domain under the default name',
      { accountId: '0123456789abcdef0123456789abcdef', workerName: '', portalDomain: 'agents.example.com' },
      'wrangler.byo.full.jsonc',
    ],
  ])('%s matches the committed file byte for byte', (_name, values, file) => {
    expect(buildOverrideConfig(values)).toBe(fixture(file));
  });

  it.each([
    ['a slash folder', '/data/cloud', '/data/cloud/wrangler.byo.jsonc'],
    ['one trailing slash', '/data/cloud/', '/data/cloud/wrangler.byo.jsonc'],
    ['a backslash folder with a trailing backslash', 'C:\\zelkor\\cloud\\', 'C:\\zelkor\\cloud\\wrangler.byo.jsonc'],
  ])('is written into %s', (_name, folder, path) => {
    expect(overrideConfigPath(folder)).toBe(path);
  });
});

describe('workerUrlError', () => {
  it.each([
    ['empty', '', null],
    ['not a URL', 'worker', 'That is not a valid URL. It should look like https://zelkor-agent-studio-cloud.example.workers.dev'],
    ['http to a remote host', 'http://team-a.example.workers.dev', 'The worker URL must use https.'],
    ['http to this machine (wrangler dev)', 'http://127.0.0.1:8787', null],
    ['http to localhost', 'http://localhost:8787', null],
    ['ws to this machine', 'ws://127.0.0.1:8787', 'The worker URL must use https.'],
    ['https', 'https://team-a.example.workers.dev', null],
  ])('%s', (_name, url, message) => {
    expect(workerUrlError(url)).toBe(message);
  });
});
