import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { FakeHostBridge } from '../shell/testing';
import { CLOUD_SIGN_IN_FOR_MODELS, CloudModelStream, type CloudModelAccount } from './cloud-model-stream';
import { DesktopModelStream } from './desktop-model-stream';
import { ModelRequestError } from './model-errors';
import type { ModelRequest } from './model.types';
import { collect, hostLines, readRecording, relayLines, sendInPieces, startReplayServer, type ReplayServer } from './testing';

const recording = readRecording('openrouter-chat-reasoning.sse');
const TOKEN = 'session-token-abc123';
const request: ModelRequest = { provider: 'zelkor-cloud', model: 'anthropic/claude-sonnet-4', messages: [{ role: 'user', content: 'Hi' }] };

let cloud: ReplayServer;
let answer: { status: number; body: string } | null = null;

beforeAll(async () => {
  // The cloud's POST /api/infer: it refuses a request without the session token or the owner header.
  cloud = await startReplayServer((seen, response) => {
    if (seen.method !== 'POST' || seen.url !== '/api/infer') {
      response.writeHead(404).end();
      return;
    }
    if (seen.headers['authorization'] !== `Bearer ${TOKEN}` || seen.headers['x-zelkor-owner'] !== 'org-7') {
      response.writeHead(401, { 'content-type': 'application/json' }).end('{"error":"Not signed in.","code":"auth"}');
      return;
    }
    if (answer) {
      response.writeHead(answer.status, { 'content-type': 'application/json' }).end(answer.body);
      return;
    }
    response.writeHead(200, { 'content-type': 'text/event-stream' });
    sendInPieces(response, recording, 5);
  });
});
afterAll(() => cloud.close());
beforeEach(() => {
  answer = null;
  cloud.seen.length = 0;
});

const signedIn: CloudModelAccount = { sessionToken: async () => TOKEN, ownerHeader: () => ({ 'X-Zelkor-Owner': 'org-7' }) };

describe('CloudModelStream', () => {
  it('posts the chat body with the token and owner header and replays the router stream', async () => {
    const events = await collect(new CloudModelStream(signedIn, `${cloud.origin}/`).stream(request));
    const host = new FakeHostBridge();
    relayLines(host, hostLines(recording));
    expect(events).toEqual(await collect(new DesktopModelStream(host).stream({ ...request, provider: 'openrouter' })));
    expect(events.some((event) => event.type === 'text')).toBe(true);
    const sent = cloud.seen[0]!;
    expect(sent.headers['content-type']).toBe('application/json');
    expect(JSON.parse(sent.body)).toMatchObject({ model: 'anthropic/claude-sonnet-4', stream: true, usage: { include: true } });
  });

  it.each([
    {
      label: 'a JSON error with a code',
      status: 503,
      body: '{"error":"Inference is paused.","code":"capacity"}',
      message: 'Zelkor Cloud request failed (503): Inference is paused.',
      code: 'capacity',
    },
    {
      label: 'a JSON error without a code',
      status: 402,
      body: '{"error":"Out of credit.","code":""}',
      message: 'Zelkor Cloud request failed (402): Out of credit.',
      code: undefined,
    },
    {
      label: 'plain text cut at 300',
      status: 500,
      body: 'e'.repeat(400),
      message: `Zelkor Cloud request failed (500): ${'e'.repeat(300)}`,
      code: undefined,
    },
  ])('fails on $label with a ModelRequestError', async ({ status, body, message, code }) => {
    answer = { status, body };
    const error = await collect(new CloudModelStream(signedIn, cloud.origin).stream(request)).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ModelRequestError);
    expect(error).toMatchObject({ message, status, code });
  });

  it.each([
    {
      label: 'without a session',
      account: { ...signedIn, sessionToken: async () => null },
      base: () => cloud.origin,
      message: CLOUD_SIGN_IN_FOR_MODELS,
    },
    {
      label: 'to a plain-http address off this machine',
      account: signedIn,
      base: () => 'http://cloud.example.com',
      message: 'is not https',
    },
  ])('sends nothing $label', async ({ account, base, message }) => {
    const asked: string[] = [];
    const fetcher: typeof fetch = (input, init) => {
      asked.push(String(input));
      return fetch(input, init);
    };
    await expect(collect(new CloudModelStream(account, base(), fetcher).stream(request))).rejects.toThrow(message);
    expect(asked).toEqual([]);
    expect(cloud.seen).toEqual([]);
  });

  it('does not push text after the last line feed', async () => {
    const body = 'data: {"choices":[{"delta":{"content":"A"}}]}\ndata: {"choices":[{"delta":{"content":"B"}}]}';
    const fetcher: typeof fetch = async () => new Response(body, { status: 200 });
    const events = await collect(new CloudModelStream(signedIn, 'https://api.zelkor.cloud', fetcher).stream(request));
    expect(events).toEqual([{ type: 'text', text: 'A' }]);
  });
});
