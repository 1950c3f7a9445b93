import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { DataTransportError, HttpStatusError } from '../connections/logic';
import { normalizeRetryPolicy, retryDecision } from '../engine';
import { CloudDecisionClient, DecisionClient, type DecisionRequest } from './logic';
import { DecisionStandIn, yesNoAnswerBody } from './testing';

const KEY = 'kv_live_9f8e7d6c5b4a';
const request: DecisionRequest = {
  model: 'tovik-latest',
  state: { ticket: 'server down' },
  questions: { urgent: { type: 'noul', instructions: 'Is it urgent?' } },
};

const standIn = new DecisionStandIn();
beforeAll(() => standIn.start());
afterAll(() => standIn.stop());
afterEach(() => {
  standIn.requests.length = 0;
  standIn.replies.length = 0;
});

async function failureOf(promise: Promise<unknown>): Promise<unknown> {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  throw new Error('expected a failure');
}

function everyText(error: unknown): string {
  const e = error as HttpStatusError;
  return JSON.stringify({ message: e.message, preview: e.bodyPreview, headers: e.headers });
}

describe('DecisionClient against the service stand-in', () => {
  const client = (options: { timeoutMs?: number } = {}) =>
    new DecisionClient(() => ` ${KEY}\n`, { url: `${standIn.base}/v1/orvalis`, headers: { 'x-trace': 't1' }, ...options });

  it('posts the request with the bearer key and reads the answer', async () => {
    standIn.replies.push({ status: 200, body: yesNoAnswerBody({ urgent: 0.83 }) });
    const response = await client().evaluate(request);
    expect(response).toEqual({
      model: 'tovik-7',
      answers: { urgent: { type: 'noul', noul: 0.83 } },
      usage: { inputTokens: 42, outputTokens: 3 },
    });
    const [seen] = standIn.requests;
    expect(seen.method).toBe('POST');
    expect(seen.path).toBe('/v1/orvalis');
    expect(seen.headers['authorization']).toBe(`Bearer ${KEY}`);
    expect(seen.headers['content-type']).toBe('application/json');
    expect(seen.headers['accept']).toBe('application/json');
    expect(seen.headers['x-trace']).toBe('t1');
    expect(JSON.parse(seen.body)).toEqual(request);
  });

  it('shows the key nowhere when a 401 quotes it', async () => {
    standIn.replies.push({ status: 401, body: JSON.stringify({ error: `invalid key ${KEY}` }), headers: { 'X-Echo': KEY } });
    const error = await failureOf(client().evaluate(request));
    expect(error).toBeInstanceOf(HttpStatusError);
    expect((error as HttpStatusError).message).toBe(
      'Orvalis rejected the Kestrova API key (HTTP 401). Check the key in Settings → API keys.',
    );
    expect(everyText(error)).not.toContain(KEY);
    expect((error as HttpStatusError).bodyPreview).toContain('[redacted]');
  });

  it('masks the key in a refusal detail', async () => {
    standIn.replies.push({ status: 402, body: `no credit left for ${KEY}` });
    const error = await failureOf(client().evaluate(request));
    expect((error as Error).message).toBe('Orvalis refused the request (HTTP 402): no credit left for [redacted].');
  });

  it('gives a timeout when the answer is slower than the timeout', async () => {
    standIn.replies.push({ status: 200, body: yesNoAnswerBody({ urgent: 0.5 }), delayMs: 2000 });
    const error = await failureOf(client({ timeoutMs: 200 }).evaluate(request));
    expect(error).toBeInstanceOf(DataTransportError);
    expect(error).toMatchObject({ kind: 'timeout', message: 'Orvalis did not answer within 0.2s.' });
    // Decision calls are idempotent, so the retry policy may try a timed-out one again.
    const policy = normalizeRetryPolicy(undefined, { idempotent: true });
    expect(retryDecision({ error, attempt: 1, policy, nowMs: 0, random: 0 }).retry).toBe(true);
  });

  it('gives kind "unknown" for a closed port', async () => {
    const closed = createServer();
    await new Promise<void>((r) => closed.listen(0, '127.0.0.1', r));
    const port = (closed.address() as AddressInfo).port;
    await new Promise<void>((r) => closed.close(() => r()));
    const error = await failureOf(new DecisionClient(() => KEY, { url: `http://127.0.0.1:${port}/v1/orvalis` }).evaluate(request));
    expect(error).toBeInstanceOf(DataTransportError);
    expect((error as DataTransportError).kind).toBe('unknown');
    expect((error as Error).message).toMatch(/^Orvalis could not be reached: /);
  });

  it.each([
    [
      'no key',
      () => null,
      `${'http://127.0.0.1:1'}/v1/orvalis`,
      'No Kestrova API key is configured for Orvalis. Add one in Settings → API keys.',
    ],
    [
      'a plain http address elsewhere',
      () => KEY,
      'http://decisions.example.com/v1/orvalis',
      'The Orvalis address http://decisions.example.com/v1/orvalis does not use https, so the Kestrova API key is not sent to it.',
    ],
  ])('refuses before any request with %s', async (_label, key, url, message) => {
    let called = false;
    const fetch = async () => {
      called = true;
      return new Response('{}');
    };
    await expect(new DecisionClient(key, { url, fetch }).evaluate(request)).rejects.toThrow(message);
    expect(called).toBe(false);
  });
});

describe('CloudDecisionClient against the cloud stand-in', () => {
  const TOKEN = 'zlk_session_token_1234';
  const session = (base: string, token: string | null = TOKEN) => ({
    baseUrl: () => base,
    token: async () => token,
    ownerHeader: () => ({ 'X-Zelkor-Owner': 'org-7' }),
  });

  it('posts to /api/decide with the session bearer and the owner header', async () => {
    standIn.replies.push({ status: 200, body: yesNoAnswerBody({ urgent: 0.1 }) });
    const response = await new CloudDecisionClient(session(`${standIn.base}/`)).evaluate(request);
    expect(response.answers['urgent']).toEqual({ type: 'noul', noul: 0.1 });
    const [seen] = standIn.requests;
    expect(seen.path).toBe('/api/decide');
    expect(seen.headers['authorization']).toBe(`Bearer ${TOKEN}`);
    expect(seen.headers['x-zelkor-owner']).toBe('org-7');
    expect(seen.headers['content-type']).toBe('application/json');
    expect(JSON.parse(seen.body)).toEqual(request);
  });

  it('reads a refusal of the cloud route like one of the service', async () => {
    standIn.replies.push({ status: 429, body: '{"error":"slow"}' });
    await expect(new CloudDecisionClient(session(standIn.base)).evaluate(request)).rejects.toThrow(
      'Orvalis rate limit reached (HTTP 429).',
    );
  });

  it.each([
    [
      'a plain http cloud address',
      'http://cloud.example.com',
      TOKEN,
      'The Zelkor Cloud address http://cloud.example.com does not use https, so the sign-in is not sent to it.',
    ],
    ['no session token', 'https://cloud.example.com', null, 'Sign in to Zelkor Cloud to use its decision service.'],
  ])('refuses before any request with %s', async (_label, base, token, message) => {
    let called = false;
    const fetch = async () => {
      called = true;
      return new Response('{}');
    };
    await expect(new CloudDecisionClient(session(base, token), { fetch }).evaluate(request)).rejects.toThrow(message);
    expect(called).toBe(false);
  });

  it('turns a failed fetch into a transport error', async () => {
    const fetch = async () => {
      throw new TypeError('connection refused');
    };
    const error = await failureOf(new CloudDecisionClient(session('https://cloud.example.com'), { fetch }).evaluate(request));
    expect(error).toBeInstanceOf(DataTransportError);
    expect(error).toMatchObject({ kind: 'unknown', message: 'Zelkor Cloud could not be reached: connection refused' });
  });
});
