import { createServer, type IncomingHttpHeaders, type Server } from 'node:http';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { BrowserModelStream } from './browser-model-stream';
import { ModelRequestError } from './model-errors';
import type { ModelRequest, ModelStreamEvent } from './model.types';

const recording = readFileSync(resolve(process.cwd(), 'fixtures/streams/ollama-openai-chat.sse'));

let server: Server;
let baseUrl = '';
const seen: { url: string; headers: IncomingHttpHeaders; body: string }[] = [];

beforeAll(async () => {
  server = createServer((request, response) => {
    let body = '';
    request.on('data', (chunk) => (body += chunk));
    request.on('end', () => {
      seen.push({ url: request.url ?? '', headers: request.headers, body });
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
});
