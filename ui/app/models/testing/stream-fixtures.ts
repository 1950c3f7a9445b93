import { readFileSync } from 'node:fs';
import { createServer, type IncomingHttpHeaders, type IncomingMessage, type ServerResponse } from 'node:http';
import { resolve } from 'node:path';
import type { FakeHostBridge } from '../../shell/testing';
import type { ModelStreamEvent } from '../model.types';

/** A recorded provider body from fixtures/streams, byte for byte. */
export function readRecording(file: string): Buffer {
  return readFileSync(resolve(process.cwd(), 'fixtures/streams', file));
}

/** The lines the host relays for a body: split at line feeds, trimmed, blank ones dropped. */
export function hostLines(body: Buffer | string): string[] {
  return body
    .toString()
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '');
}

export async function collect(stream: AsyncIterable<ModelStreamEvent>): Promise<ModelStreamEvent[]> {
  const events: ModelStreamEvent[] = [];
  for await (const event of stream) events.push(event);
  return events;
}

/**
 * Answers `llm_proxy_stream` like the host: each line as an "llm-stream-event" "line", then "done", and
 * the command resolves with null once the stream has ended.
 */
export function relayLines(host: FakeHostBridge, lines: readonly string[]): void {
  host.handle('llm_proxy_stream', async (args) => {
    const requestId = String(args['requestId']);
    await Promise.resolve();
    for (const data of lines) host.emit('llm-stream-event', { requestId, kind: 'line', data });
    host.emit('llm-stream-event', { requestId, kind: 'done' });
    return null;
  });
}

export interface SeenRequest {
  method: string;
  url: string;
  headers: IncomingHttpHeaders;
  body: string;
}

export interface ReplayServer {
  /** "http://127.0.0.1:<port>" */
  origin: string;
  seen: SeenRequest[];
  close(): Promise<void>;
}

/** Writes a body in small pieces, so lines and UTF-8 characters are split across reads. */
export function sendInPieces(response: ServerResponse, body: Buffer, piece = 7): void {
  let offset = 0;
  const send = (): void => {
    if (offset >= body.length) {
      response.end();
      return;
    }
    response.write(body.subarray(offset, offset + piece));
    offset += piece;
    setImmediate(send);
  };
  send();
}

/** A loopback server that records each request and answers through `answer`. */
export async function startReplayServer(answer: (request: SeenRequest, response: ServerResponse) => void): Promise<ReplayServer> {
  const seen: SeenRequest[] = [];
  const server = createServer((request: IncomingMessage, response) => {
    let body = '';
    request.on('data', (chunk) => (body += chunk));
    request.on('end', () => {
      const entry = { method: request.method ?? '', url: request.url ?? '', headers: request.headers, body };
      seen.push(entry);
      answer(entry, response);
    });
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', () => done()));
  const address = server.address();
  const port = typeof address === 'object' && address ? address.port : 0;
  return {
    origin: `http://127.0.0.1:${port}`,
    seen,
    close: () => new Promise<void>((done) => server.close(() => done())),
  };
}

/** The page's fetch with every request sent to `origin` instead, path and query kept; `asked` gets the real URLs. */
export function fetchVia(origin: string, asked: string[] = []): typeof fetch {
  return (input, init) => {
    const url = new URL(typeof input === 'string' ? input : input instanceof URL ? input.href : input.url);
    asked.push(url.href);
    return fetch(`${origin}${url.pathname}${url.search}`, init);
  };
}
