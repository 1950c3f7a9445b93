import { readFileSync } from 'node:fs';
import { createServer, type Server, type ServerResponse } from 'node:http';
import { resolve } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { AppSession, ROOT, newProfile } from './harness';

// The real app and its host proxy against one loopback stand-in for the local model daemon, which answers
// /v1/chat/completions with a recorded stream, and for the Anthropic API (the test build sends that provider's
// requests here, with the key from the keychain), which answers /v1/messages.
const recording = readFileSync(resolve(ROOT, 'fixtures/streams/ollama-openai-chat.sse'));
const anthropicRecording = readFileSync(resolve(ROOT, 'fixtures/streams/anthropic-messages-text.sse'));
/** The answer's text as the recording carries it, in its text deltas. */
const anthropicText = anthropicRecording
  .toString()
  .split('\n')
  .filter((line) => line.startsWith('data: {'))
  .map((line) => JSON.parse(line.slice(6)) as { delta?: { type?: string; text?: string } })
  .map((event) => (event.delta?.type === 'text_delta' ? (event.delta.text ?? '') : ''))
  .join('');

// A keychain service of its own, so the run never touches a user's real entries.
const SERVICE = `zelkor-agent-studio-e2e-models-${process.pid}`;
const KEY = 'sk-ant-e2e-model-7f3c9a1b5d2e8f40';
const lines = recording.toString().split('\n');
/** One more text delta in the recording's own form, for the answer that never ends by itself. */
const textLine = lines.find((line) => line.includes('"content":"') && !line.includes('"content":""'))!;

/** Longest a never-ending answer keeps sending: 400 lines, one every 25 ms. */
const ENDLESS_LINES = 400;

interface ServedStream {
  path: string;
  headers: Record<string, string | string[] | undefined>;
  body: string;
  closedEarly: boolean;
  linesSent: number;
}

let server: Server;
let origin = '';
let endless = false;
/** Lines the local daemon stand-in answers with instead of the recording, when set. */
let answerLines: string[] | null = null;
/** How the Anthropic stand-in answers: the recorded stream, or a refusal that quotes the key it was sent. */
let anthropicAnswer: 'recording' | 'quoting-the-key' = 'recording';
const served: ServedStream[] = [];

function streamEndless(response: ServerResponse, entry: ServedStream): void {
  response.write(`${lines.slice(0, 2).join('\n')}\n`);
  const timer = setInterval(() => {
    if (entry.linesSent >= ENDLESS_LINES) {
      clearInterval(timer);
      response.end();
      return;
    }
    response.write(`${textLine}\n\n`);
    entry.linesSent += 1;
  }, 25);
  response.on('close', () => {
    clearInterval(timer);
    if (!response.writableFinished) entry.closedEarly = true;
  });
}

beforeAll(async () => {
  server = createServer((request, response) => {
    let body = '';
    request.on('data', (chunk) => (body += chunk));
    request.on('end', () => {
      const entry: ServedStream = { path: request.url ?? '', headers: request.headers, body, closedEarly: false, linesSent: 0 };
      served.push(entry);
      if (request.method === 'POST' && request.url === '/v1/messages') {
        if (anthropicAnswer === 'recording') {
          response.writeHead(200, { 'content-type': 'text/event-stream' }).end(anthropicRecording);
        } else {
          // As a provider quotes a wrong key back in its refusal.
          const sent = String(request.headers['x-api-key'] ?? '');
          const refusal = { type: 'error', error: { type: 'authentication_error', message: `invalid x-api-key: ${sent}` } };
          response.writeHead(401, { 'content-type': 'application/json' }).end(JSON.stringify(refusal));
        }
        return;
      }
      if (request.method !== 'POST' || request.url !== '/v1/chat/completions') {
        response.writeHead(404).end();
        return;
      }
      response.writeHead(200, { 'content-type': 'text/event-stream' });
      if (endless) streamEndless(response, entry);
      else if (answerLines) response.end(`${answerLines.join('\n')}\n`);
      else response.end(recording);
    });
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', () => done()));
  const address = server.address();
  origin = `http://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}`;
});
afterAll(() => new Promise<void>((done) => server.close(() => done())));
beforeEach(() => {
  served.length = 0;
  endless = false;
  answerLines = null;
  anthropicAnswer = 'recording';
});

describe('model calls of the desktop app through the host proxy', () => {
  let app: AppSession;
  beforeAll(async () => {
    app = await AppSession.start(newProfile(), { ZELKOR_KEYCHAIN_SERVICE: SERVICE, ZELKOR_TEST_PROVIDER_ENDPOINT_ANTHROPIC: origin });
    // Every model-stream event the page receives (the host object is frozen: commands cannot be watched here,
    // so the cancel shows by its effect, the host dropping the stand-in's connection).
    await app.execute(
      `window.__llmEvents = [];
       window.__ZELKOR_IPC__.listen('llm-stream-event', (event) => window.__llmEvents.push({ ...event.payload, at: Date.now() }));`,
    );
  });
  afterAll(async () => {
    await app?.invoke('set_provider_key', { provider: 'anthropic', key: '' });
    await app?.close();
  });

  /** Streams a short Anthropic answer from the page; gives its events or its failure, and every host event it saw. */
  async function streamAnthropic(): Promise<{ events: { type: string; text?: string }[]; failure?: string; seen: unknown[] }> {
    return app.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.__llmEvents.length = 0;
       window.__zelkorTest
         .streamModel({ provider: 'anthropic', model: 'claude-haiku-4-5', messages: [{ role: 'user', content: 'Say OK' }] })
         .then((events) => ({ events }), (e) => ({ events: [], failure: String(e) }))
         .then((outcome) => done({ ...outcome, seen: window.__llmEvents }));`,
    );
  }

  it('runs the settings model test against the stand-in and gives the recorded answer', async () => {
    const result = await app.executeAsync<{ ok: boolean; reply?: string; message?: string }>(
      `const done = arguments[arguments.length - 1];
       window.__zelkorTest.testModel({ provider: 'ollama', model: ' llama3.2 ', ollamaBaseUrl: arguments[0] }).then(done, (e) => done({ ok: false, message: String(e) }));`,
      origin,
    );
    const expected = lines
      .filter((line) => line.startsWith('data: {'))
      .map((line) => JSON.parse(line.slice(6)).choices?.[0]?.delta?.content ?? '')
      .join('')
      .trim();
    expect(result).toMatchObject({ ok: true, reply: expected });
    expect(expected).not.toBe('');
    expect(served).toHaveLength(1);
    expect(JSON.parse(served[0]!.body)).toMatchObject({ model: 'llama3.2', max_tokens: 16 });
  });

  it('hands the page each line exactly as the stand-in sent it, whatever characters it holds', async () => {
    const content = `it's "quoted", a back\\slash, a tab\t, </script> and caf\u00e9 \u{1F600} \u2028 \u2029 \u0001`;
    answerLines = [
      `data: ${JSON.stringify({ choices: [{ index: 0, delta: { content }, finish_reason: null }] })}`,
      `: a comment with 'single' and "double" quotes, \\ \\n, \t a raw tab, \u2028 and \u00e9`,
      `data: ${JSON.stringify({ choices: [{ index: 0, delta: {}, finish_reason: 'stop' }] })}`,
      'data: [DONE]',
    ];
    const outcome = await app.executeAsync<{ events: { type: string; text?: string }[]; seen: { kind: string; data?: string }[] }>(
      `const done = arguments[arguments.length - 1];
       window.__llmEvents.length = 0;
       window.__zelkorTest
         .streamModel({ provider: 'ollama', model: 'llama3.2', messages: [{ role: 'user', content: 'Hi' }], ollamaBaseUrl: arguments[0] })
         .then((events) => done({ events, seen: window.__llmEvents }), (e) => done({ events: [{ type: 'failed', text: String(e) }], seen: [] }));`,
      origin,
    );
    expect(outcome.seen.filter((event) => event.kind === 'line').map((event) => event.data)).toEqual(answerLines);
    expect(outcome.events.filter((event) => event.type === 'text')).toEqual([{ type: 'text', text: content }]);
  });

  it('stops the host stream when the page stops reading at the first text', async () => {
    endless = true;
    const events = await app.executeAsync<{ type: string }[]>(
      `const done = arguments[arguments.length - 1];
       window.__llmEvents.length = 0;
       window.__stoppedAt = 0;
       window.__zelkorTest
         .streamModel({ provider: 'ollama', model: 'llama3.2', messages: [{ role: 'user', content: 'Hi' }], ollamaBaseUrl: arguments[0] }, true)
         .then((events) => { window.__stoppedAt = Date.now(); done(events); }, (e) => done([{ type: 'failed', message: String(e) }]));`,
      origin,
    );
    expect(events.at(-1)).toMatchObject({ type: 'text' });
    // The host drops the connection to the stand-in well before its answer would end.
    const deadline = Date.now() + 5_000;
    while (!served[0]?.closedEarly && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
    expect(served[0]?.closedEarly).toBe(true);
    expect(served[0]!.linesSent).toBeLessThan(ENDLESS_LINES);

    // Nothing more reaches the page once the cancel has settled (a line already in flight may still land).
    await new Promise((r) => setTimeout(r, 300));
    const before = await app.execute<number>('return window.__llmEvents.length');
    await new Promise((r) => setTimeout(r, 500));
    const after = await app.execute<{ requestId: string; kind: string }[]>('return window.__llmEvents');
    expect(after.length).toBe(before);
    expect(before).toBeGreaterThan(0);
    expect(new Set(after.map((event) => event.requestId)).size).toBe(1);
    expect(after.some((event) => event.kind === 'error')).toBe(false);
  });

  it('sends the keychain key of a keyed provider in its header to the stand-in and gives the recorded text', async () => {
    expect(await app.invoke('set_provider_key', { provider: 'anthropic', key: KEY })).toEqual({ ok: true, value: null });
    const outcome = await streamAnthropic();

    expect(outcome.failure).toBeUndefined();
    expect(anthropicText).not.toBe('');
    expect(
      outcome.events
        .filter((event) => event.type === 'text')
        .map((event) => event.text)
        .join(''),
    ).toBe(anthropicText);
    expect(served).toHaveLength(1);
    expect(served[0]).toMatchObject({ path: '/v1/messages', headers: { 'x-api-key': KEY, 'anthropic-version': '2023-06-01' } });
    // The key travels in the header only: neither the body nor anything the page saw holds it.
    expect(served[0]!.body).not.toContain(KEY);
    expect(outcome.seen.length).toBeGreaterThan(0);
    expect(JSON.stringify(outcome)).not.toContain(KEY);
  });

  it('keeps the key out of the error when the provider quotes it back', async () => {
    expect(await app.invoke('set_provider_key', { provider: 'anthropic', key: KEY })).toEqual({ ok: true, value: null });
    anthropicAnswer = 'quoting-the-key';
    const outcome = await streamAnthropic();

    expect(served).toHaveLength(1);
    expect(served[0]!.headers['x-api-key']).toBe(KEY);
    expect(outcome.events).toEqual([]);
    expect(outcome.failure).toContain('anthropic request failed (401)');
    expect(outcome.failure).toContain('invalid x-api-key: [redacted]');
    expect(outcome.seen).toContainEqual(expect.objectContaining({ kind: 'error' }));
    expect(JSON.stringify(outcome)).not.toContain(KEY);
  });
});
