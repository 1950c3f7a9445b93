import { describe, expect, it } from 'vitest';
import type { McpPreset } from '../workflow/logic';
import {
  clientSaveCheck,
  fallbackClient,
  failureText,
  oauthView,
  paramRequired,
  presetSecretStatus,
  registrationUrl,
  secretRowState,
  secretSavedTitle,
  withAddedToolParam,
  type OAuthState,
} from './tool-sections.logic';

const field = (name: string) => ({ name, label: name, description: '', secret: true, placeholder: `${name}…` });
const preset = (over: Partial<McpPreset> = {}): McpPreset => ({
  id: 'p',
  label: 'P',
  description: '',
  icon: '',
  keywords: [],
  envSchema: [field('A'), field('B')],
  ...over,
});

describe('HTTP tool parameters', () => {
  it('adds a required parameter with an empty name', () => {
    expect(withAddedToolParam([{ name: 'issueKey', required: false }])).toEqual([
      { name: 'issueKey', required: false },
      { name: '', required: true },
    ]);
  });

  it.each([
    [{ name: 'x' }, true],
    [{ name: 'x', required: true }, true],
    [{ name: 'x', required: false }, false],
  ])('%j is required: %s', (param, required) => {
    expect(paramRequired(param)).toBe(required);
  });
});

describe('tool-server credentials', () => {
  it.each([
    ['no flags', {}, 'Credentials missing — set application defaults in Settings.', false],
    ['one default only', { 'preset:p:A': true }, 'Credentials missing — set application defaults in Settings.', false],
    ['both defaults', { 'preset:p:A': true, 'preset:p:B': true }, 'Using application defaults.', true],
    ['a default and an override', { 'preset:p:A': true, 'n1:B': true }, 'Using node overrides — see Advanced below.', false],
    ['an override alone', { 'n1:A': true }, 'Using node overrides — see Advanced below.', false],
    ['another node\u2019s override', { 'n2:A': true, 'n2:B': true }, 'Credentials missing — set application defaults in Settings.', false],
    ['a false flag', { 'n1:A': false, 'preset:p:A': true, 'preset:p:B': true }, 'Using application defaults.', true],
  ])('%s', (_, flags, text, fine) => {
    expect(presetSecretStatus('n1', preset(), flags)).toEqual({ text, fine });
  });

  it('a preset without secrets has no status line', () => {
    expect(presetSecretStatus('n1', preset({ envSchema: [] }), {})).toBeNull();
  });

  it.each([
    [
      'override',
      { 'n1:A': true },
      'Overridden on this node',
      '••••••••  (override stored)',
      true,
      'Remove override (revert to application default)',
    ],
    ['override', { 'preset:p:A': true }, 'Using application default', 'Using app default', false, ''],
    ['override', {}, null, 'A…', false, ''],
    ['stored', { 'n1:A': true }, 'Stored', '••••••••  (stored)', true, 'Remove stored secret'],
    ['stored', { 'preset:p:A': true }, 'Using application default', 'Using app default', false, ''],
  ] as const)('%s row with %j', (variant, flags, mark, placeholder, removable, removeTitle) => {
    expect(secretRowState('n1', 'p', field('A'), flags, variant)).toEqual({ mark, placeholder, removable, removeTitle });
  });

  it('saving a blank text reads as a removal', () => {
    expect([secretSavedTitle(''), secretSavedTitle('xoxb-1')]).toEqual(['Secret removed', 'Secret saved']);
  });
});

describe('OAuth sign-in', () => {
  const setup = { registerUrlTemplate: 'https://reg.test/new?cb={callback}', needsClientSecret: true, note: '' };
  const state = (over: Partial<OAuthState> = {}): OAuthState => ({
    connected: false,
    ownClient: false,
    panelOpen: false,
    connecting: false,
    url: 'https://mcp.test/sse',
    ...over,
  });

  it.each([
    [
      'no set-up',
      undefined,
      state(),
      { panelVisible: false, status: 'Not connected — click Connect to sign in.', connect: 'Connect', disabled: false, toggle: null },
    ],
    [
      'set-up without a client',
      setup,
      state(),
      { panelVisible: true, status: 'One-time setup needed before you can connect.', connect: 'Connect', disabled: true, toggle: null },
    ],
    [
      'a default client',
      { ...setup, defaultClient: { clientId: 'c', clientSecret: 's' } },
      state(),
      {
        panelVisible: false,
        status: 'Not connected — click Connect to sign in.',
        connect: 'Connect',
        disabled: false,
        toggle: 'Using a custom OAuth app instead',
      },
    ],
    [
      'its own client, connected',
      setup,
      state({ ownClient: true, connected: true }),
      {
        panelVisible: false,
        status: 'Connected — this agent tool is ready to use.',
        connect: 'Reconnect',
        disabled: false,
        toggle: 'OAuth app configured — change credentials',
      },
    ],
    [
      'own client, panel opened',
      setup,
      state({ ownClient: true, panelOpen: true }),
      { panelVisible: true, status: 'Not connected — click Connect to sign in.', connect: 'Connect', disabled: false, toggle: null },
    ],
    [
      'connecting',
      undefined,
      state({ connecting: true }),
      { panelVisible: false, status: 'Not connected — click Connect to sign in.', connect: 'Connecting…', disabled: true, toggle: null },
    ],
    [
      'no address',
      undefined,
      state({ url: '  ' }),
      { panelVisible: false, status: 'Not connected — click Connect to sign in.', connect: 'Connect', disabled: true, toggle: null },
    ],
  ])('%s', (_, oauthSetup, s, seen) => {
    const view = oauthView(preset({ oauthSetup }), s);
    expect({
      panelVisible: view.panelVisible,
      status: view.status.text,
      connect: view.connectLabel,
      disabled: view.connectDisabled,
      toggle: view.panelToggleLabel,
    }).toEqual(seen);
  });

  it('a node without a preset signs in without a set-up', () => {
    expect(oauthView(undefined, state()).connectDisabled).toBe(false);
  });

  it.each([
    ['  ', '', true, { kind: 'ignore' }],
    ['client', '', true, { kind: 'secret-required' }],
    ['client', '  ', true, { kind: 'secret-required' }],
    [' client ', 'sec', true, { kind: 'save', clientId: 'client', secret: 'sec' }],
    ['client', '', false, { kind: 'save', clientId: 'client', secret: '' }],
  ])('client %j with secret %j (secret needed: %s)', (id, secret, needsClientSecret, check) => {
    expect(clientSaveCheck(preset({ oauthSetup: { ...setup, needsClientSecret } }), id, secret)).toEqual(check);
  });

  it('fills the encoded redirect address into the registration page', () => {
    expect(registrationUrl(setup.registerUrlTemplate, 'http://127.0.0.1:8976/callback')).toBe(
      'https://reg.test/new?cb=http%3A%2F%2F127.0.0.1%3A8976%2Fcallback',
    );
  });

  it('hands the default client on in the sign-in flow\u2019s form', () => {
    expect(fallbackClient(preset({ oauthSetup: { ...setup, defaultClient: { clientId: 'c', clientSecret: 's' } } }))).toEqual({
      client_id: 'c',
      client_secret: 's',
    });
    expect(fallbackClient(preset({ oauthSetup: setup }))).toBeNull();
  });

  it('reports an error\u2019s message, or the thrown text', () => {
    expect([failureText(new Error('denied')), failureText('offline')]).toEqual(['denied', 'offline']);
  });
});
