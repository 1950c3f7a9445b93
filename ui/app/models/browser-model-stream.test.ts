import { createServer, type IncomingHttpHeaders, type Server } from 'node:http';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { BrowserModelStream } from './browser-model-stream';
import { isRetryableModelError, ModelRequestError } from './model-errors';
import type { ModelRequest, ModelStreamEvent } from './model.types';

const recording = readFileSync(resolve(process.cwd(), 'fixtures/streams/ollama-openai-chat.sse'));
const overloaded = readFileSync(resolve(process.cwd(), 'fixtures/streams/anthropic-error-overloaded.json'), 'utf8');

let server: Server;
let baseUrl = '';
const seen: { url: string; headers: IncomingHttpHeaders; body: string }[] = [];

beforeAll(async () => {
  server = createServer((request, response) => {
    let body = '';
    request.on('data', (chunk) => (body += chunk));
    request.on('end', () => {
      seen.push({ url: request.url ?? '', headers: request.headers, body });
      if (request.url === '/v1/messages') {
        response.writeHead(529, { 'content-type': 'application/json' });
        response.end(overloaded);
        return;
      }
      if (request.url?.startsWith('/echo-key')) {
        // Some servers quote the credential they refused.
        response.writeHead(401, { 'content-type': 'text/plain' });
        response.end(`Incorrect API key provided: ${String(request.headers['authorization']).slice(7)}.`);
        return;
      }
      if (request.url?.startsWith('/fail')) {
        response.writeHead(503, { 'content-type': 'text/plain' });
        response.end('x'.repeat(400));
        return;
      }
      response.writeHead(200, { 'content-type': 'text/event-stream' });
      // Small pieces, so lines and characters are split across reads.
      let offset = 0;
      const send = (): void => {
        if (offset >= recording.length) {
          response.end();
          return;
        }
        response.write(recording.subarray(offset, offset + 7));
        offset += 7;
        setImmediate(send);
      };
      send();
    });
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', () => done()));
  const address = server.address();
  baseUrl = `http://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}`;
});
afterAll(() => new Promise<void>((done) => server.close(() => done())));

async function collect(stream: AsyncIterable<ModelStreamEvent>): Promise<ModelStreamEvent[]> {
  const events: ModelStreamEvent[] = [];
  for await (const event of stream) events.push(event);
  return events;
}

const request: ModelRequest = { provider: 'ollama', model: 'llama3.2', messages: [{ role: 'user', content: 'Hi' }] };

describe('BrowserModelStream', () => {
  it('streams a local server answer without a key and never yields done', async () => {
    const stream = new BrowserModelStream(() => null);
    const events = await collect(stream.stream({ ...request, ollamaBaseUrl: `${baseUrl}/` }));
    expect(events.length).toBeGreaterThan(0);
    expect(events.some((e) => e.type === 'done')).toBe(false);
    expect(events.some((e) => e.type === 'text')).toBe(true);
    const sent = seen.at(-1)!;
    expect(sent.url).toBe('/v1/chat/completions');
    expect(sent.headers['authorization']).toBeUndefined();
    expect(JSON.parse(sent.body).model).toBe('llama3.2');
  });

  it('puts the key into the header and fails clearly without one', async () => {
    const withoutKey = new BrowserModelStream(() => undefined);
    await expect(collect(withoutKey.stream({ ...request, provider: 'openai' }))).rejects.toThrow(
      'No API key configured for openai. Add one in Settings.',
    );
    let seenHeaders: Record<string, string> = {};
    const fetcher = (async (_url: string, init?: RequestInit) => {
      seenHeaders = init?.headers as Record<string, string>;
      return new Response('data: [DONE]\n', { status: 200 });
    }) as typeof fetch;
    const withKey = new BrowserModelStream(async () => 'sk-test-123', fetcher);
    expect(await collect(withKey.stream({ ...request, provider: 'openai' }))).toEqual([]);
    expect(seenHeaders['Authorization']).toBe('Bearer sk-test-123');
  });

  it('reports a failed status with the cut-down body', async () => {
    const stream = new BrowserModelStream(() => null);
    const failure = collect(stream.stream({ ...request, ollamaBaseUrl: `${baseUrl}/fail` }));
    await expect(failure).rejects.toBeInstanceOf(ModelRequestError);
    await failure.catch((error: ModelRequestError) => {
      expect(error.status).toBe(503);
      expect(error.message).toBe(`ollama request failed (503): ${'x'.repeat(300)}…`);
    });
  });

  it("reports the provider's recorded overload answer as a retryable failure", async () => {
    const toLocal = ((url: string, init?: RequestInit) => fetch(url.replace('https://api.anthropic.com', baseUrl), init)) as typeof fetch;
    const stream = new BrowserModelStream(() => 'sk-ant-test-key', toLocal);
    const anthropic: ModelRequest = { ...request, provider: 'anthropic', model: 'claude-haiku-4-5' };
    const error = await collect(stream.stream(anthropic)).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ModelRequestError);
    expect((error as ModelRequestError).message).toBe(`anthropic request failed (529): ${overloaded}`);
    expect((error as ModelRequestError).status).toBe(529);
    expect(isRetryableModelError(error)).toBe(true);
    expect(seen.at(-1)!.headers['x-api-key']).toBe('sk-ant-test-key');
  });

  it('never repeats the key in the failure text', async () => {
    const key = 'sk-proj-abcdefghijklmnop';
    const toLocal = ((url: string, init?: RequestInit) =>
      fetch(url.replace('https://api.openai.com', `${baseUrl}/echo-key`), init)) as typeof fetch;
    const stream = new BrowserModelStream(() => key, toLocal);
    const openai: ModelRequest = { ...request, provider: 'openai', model: 'gpt-4o' };
    const error = await collect(stream.stream(openai)).catch((e: unknown) => e);
    expect((error as ModelRequestError).status).toBe(401);
    expect((error as ModelRequestError).message).toBe('openai request failed (401): Incorrect API key provided: [redacted].');
  });

  it('ends at the first end of the answer and releases the body when the consumer stops early', async () => {
    let cancelled = 0;
    const lines = [
      'data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"one"}}',
      'data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"two"}}',
      'data: {"type":"message_stop"}',
      'data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"after the end"}}',
    ];
    const fetcher = (async () =>
      new Response(
        new ReadableStream<Uint8Array>({
          start(controller) {
            for (const line of lines) controller.enqueue(new TextEncoder().encode(`${line}\n\n`));
          },
          cancel() {
            cancelled += 1;
          },
        }),
        { status: 200 },
      )) as typeof fetch;
    const stream = new BrowserModelStream(() => 'key-12345678', fetcher);
    const anthropic: ModelRequest = { ...request, provider: 'anthropic', model: 'claude-haiku-4-5' };
    expect(await collect(stream.stream(anthropic))).toEqual([
      { type: 'text', text: 'one' },
      { type: 'text', text: 'two' },
    ]);
    expect(cancelled).toBe(1);
    for await (const event of stream.stream(anthropic)) {
      expect(event).toEqual({ type: 'text', text: 'one' });
      break;
    }
    expect(cancelled).toBe(2);
  });
});
