import { TestBed } from '@angular/core/testing';
import { signal } from '@angular/core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { DataTransportError, HttpStatusError, WEB_FETCH_CLOUD, type WebFetchCloudAccess } from '../connections';
import { normalizeRetryPolicy, retryDecision, type DecisionFacility } from '../engine';
import { SettingsService, type DecisionSource } from '../settings';
import { FakeHostBridge, provideFakeHostBridge } from '../shell/testing';
import { CloudDecisionClient, DecisionClient, DecisionTransport, HostDecisionClient, type DecisionRequest } from './index';
import { DecisionStandIn, yesNoAnswerBody } from './testing';

const request: DecisionRequest = { model: 'tovik-latest', state: 'x', questions: { ok: { type: 'noul', instructions: 'Fine?' } } };

const signedIn = signal(false);
const standIn = new DecisionStandIn();

function cloudAccess(base = 'https://cloud.example.com'): WebFetchCloudAccess {
  return {
    signedIn: () => signedIn(),
    token: async () => 'zlk_tok_abcdefgh',
    ownerHeader: () => ({ 'X-Zelkor-Owner': 'org-1' }),
    baseUrl: () => base,
  };
}

async function setup(options: { desktop: boolean; keyStored: boolean; source: DecisionSource; host?: FakeHostBridge; cloudBase?: string }) {
  const host = options.host ?? new FakeHostBridge({ isDesktop: options.desktop });
  host.handle('has_provider_key', (args) => options.keyStored && args['provider'] === 'kestrova');
  TestBed.configureTestingModule({
    providers: [provideFakeHostBridge(host), { provide: WEB_FETCH_CLOUD, useValue: cloudAccess(options.cloudBase) }],
  });
  const settings = TestBed.inject(SettingsService);
  if (options.desktop) await settings.refreshKeyFlags();
  else if (options.keyStored) await settings.setDecisionKey('kv_browser_key_1234');
  settings.decisionSource.set(options.source);
  return { transport: TestBed.inject(DecisionTransport), settings, host };
}

beforeAll(() => standIn.start());
afterAll(() => standIn.stop());
afterEach(() => {
  TestBed.resetTestingModule();
  signedIn.set(false);
  standIn.reset();
});

describe('DecisionTransport backend', () => {
  const cases: [DecisionSource, boolean, boolean, string | null][] = [
    ['auto', true, true, 'byo'],
    ['auto', true, false, 'byo'],
    ['auto', false, true, 'zelkor-cloud'],
    ['auto', false, false, null],
    ['byo', true, true, 'byo'],
    ['byo', false, true, null],
    ['zelkor-cloud', true, false, null],
    ['zelkor-cloud', false, true, 'zelkor-cloud'],
  ];
  it.each(cases)('source %s, key stored %s, signed in %s: %s', async (source, keyStored, isSignedIn, backend) => {
    signedIn.set(isSignedIn);
    const { transport } = await setup({ desktop: true, keyStored, source });
    expect(transport.backend()).toBe(backend);
    expect(transport.available()).toBe(backend !== null);
    expect(transport.backendLabel()).toBe(backend === 'byo' ? 'your Kestrova key' : backend === 'zelkor-cloud' ? 'Zelkor Cloud' : null);
    expect(transport.create() === null).toBe(backend === null);
  });

  it('follows a sign-in as it happens', async () => {
    const { transport } = await setup({ desktop: true, keyStored: false, source: 'auto' });
    expect(transport.available()).toBe(false);
    signedIn.set(true);
    expect(transport.backend()).toBe('zelkor-cloud');
  });

  it.each([
    [true, HostDecisionClient],
    [false, DecisionClient],
  ])('gives the own-key client for desktop %s', async (desktop, kind) => {
    const { transport } = await setup({ desktop, keyStored: true, source: 'byo' });
    // The engine's facility type takes every client as it is.
    const facility: DecisionFacility | null = transport.create();
    expect(facility).toBeInstanceOf(kind);
  });

  it('gives the cloud client when signed in without a key', async () => {
    signedIn.set(true);
    const { transport } = await setup({ desktop: false, keyStored: false, source: 'auto' });
    expect(transport.create()).toBeInstanceOf(CloudDecisionClient);
  });

  it.each([
    ['  ', 'tovik-latest'],
    [' tovik-9 ', 'tovik-9'],
  ])('defaultModel for the setting %j is %s', async (model, expected) => {
    const { transport, settings } = await setup({ desktop: true, keyStored: true, source: 'auto' });
    settings.decisionModel.set(model);
    expect(transport.defaultModel()).toBe(expected);
  });
});

describe('the host proxy client', () => {
  const policy = normalizeRetryPolicy(undefined, { idempotent: true });

  it('sends the request as JSON text and reads the relayed answer', async () => {
    const host = new FakeHostBridge().handle('decision_evaluate', {
      status: 200,
      headers: { 'Content-Type': 'application/json' },
      body: yesNoAnswerBody({ ok: 0.9 }),
    });
    const { transport } = await setup({ desktop: true, keyStored: true, source: 'byo', host });
    const response = await transport.create()!.evaluate(request);
    expect(response.answers['ok']).toEqual({ type: 'noul', noul: 0.9 });
    expect(host.callsOf('decision_evaluate')).toEqual([{ body: JSON.stringify(request) }]);
  });

  it('reads a relayed refusal as a status error', async () => {
    const host = new FakeHostBridge().handle('decision_evaluate', {
      status: 401,
      headers: {},
      body: '{"error":"[redacted] is not a key"}',
    });
    const { transport } = await setup({ desktop: true, keyStored: true, source: 'byo', host });
    const error = await transport
      .create()!
      .evaluate(request)
      .catch((e: unknown) => e);
    expect(error).toBeInstanceOf(HttpStatusError);
    expect((error as HttpStatusError).status).toBe(401);
  });

  it.each([
    [
      'a config error',
      { kind: 'config', message: 'No Kestrova API key is configured for Orvalis. Add one in Settings → API keys.' },
      null,
      false,
    ],
    ['a timeout', { kind: 'timeout', message: 'operation timed out' }, 'timeout', true],
    ['a refused connection', { kind: 'connect', message: 'connection refused' }, 'connect', true],
    ['an unknown kind', { kind: 'odd', message: 'strange' }, 'unknown', true],
    ['a plain text', 'Command failed', 'unknown', true],
  ])('%s', async (_label, hostError, kind, retried) => {
    const host = new FakeHostBridge().fail('decision_evaluate', hostError);
    const { transport } = await setup({ desktop: true, keyStored: true, source: 'byo', host });
    const error = await transport
      .create()!
      .evaluate(request)
      .catch((e: unknown) => e);
    expect(error).toBeInstanceOf(Error);
    if (kind === null) expect(error).not.toBeInstanceOf(DataTransportError);
    else expect(error).toMatchObject({ kind });
    expect((error as Error).message).toBe(typeof hostError === 'string' ? hostError : hostError.message);
    expect(retryDecision({ error, attempt: 1, policy, nowMs: 0, random: 0 }).retry).toBe(retried);
  });
});

describe('the cloud client from the transport', () => {
  it('reaches the stand-in with the session token and the owner', async () => {
    signedIn.set(true);
    standIn.replies.push({ status: 200, body: yesNoAnswerBody({ ok: 0.4 }) });
    const { transport } = await setup({ desktop: false, keyStored: false, source: 'zelkor-cloud', cloudBase: standIn.base });
    const response = await transport.create()!.evaluate(request);
    expect(response.answers['ok']).toEqual({ type: 'noul', noul: 0.4 });
    expect(standIn.requests[0]).toMatchObject({
      path: '/api/decide',
      headers: { authorization: 'Bearer zlk_tok_abcdefgh', 'x-zelkor-owner': 'org-1' },
    });
  });
});
