import type { IncomingMessage } from 'node:http';
import { LoopbackServer } from './loopback-server';

/** One request as the stand-in saw it. */
export interface RecordedRequest {
  method: string;
  /** The path without the query, exactly as sent (still percent-encoded). */
  path: string;
  /** The query string with its "?", or empty. */
  query: string;
  headers: Record<string, string | undefined>;
  /** The raw body text, or null when none was sent. */
  body: string | null;
}

/** A request as a stand-in records it, from its head and the body chunks it read. */
export function recordedRequest(request: IncomingMessage, chunks: readonly Buffer[]): RecordedRequest {
  const url = request.url ?? '/';
  const at = url.indexOf('?');
  return {
    method: request.method ?? '',
    path: at < 0 ? url : url.slice(0, at),
    query: at < 0 ? '' : url.slice(at),
    headers: Object.fromEntries(Object.entries(request.headers).map(([k, v]) => [k, Array.isArray(v) ? v.join(', ') : v])),
    body: chunks.length > 0 ? Buffer.concat(chunks).toString('utf8') : null,
  };
}

/** What the stand-in answers: a status and a body sent as it stands (a string) or as JSON. */
export interface ScriptedReply {
  status: number;
  body?: unknown;
}

/**
 * A deployed workflow's or the managed cloud's REST API on 127.0.0.1: it records every request and answers what
 * the test scripted for it (by default 200 with {}). It answers CORS preflights, as the real services must.
 */
export class CloudApiStandIn {
  readonly requests: RecordedRequest[] = [];
  reply: (request: RecordedRequest) => ScriptedReply = () => ({ status: 200, body: {} });
  private readonly server = new LoopbackServer();

  start(): Promise<string> {
    return this.server.start((request, response) => {
      const chunks: Buffer[] = [];
      request.on('data', (chunk: Buffer) => chunks.push(chunk));
      request.on('end', () => {
        const seen = recordedRequest(request, chunks);
        if (seen.method === 'OPTIONS') {
          response.writeHead(204, {
            'Access-Control-Allow-Origin': '*',
            'Access-Control-Allow-Methods': 'GET, POST, PUT, DELETE',
            'Access-Control-Allow-Headers': '*',
          });
          response.end();
          return;
        }
        this.requests.push(seen);
        const { status, body } = this.reply(seen);
        response.writeHead(status, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' });
        response.end(body === undefined ? '' : typeof body === 'string' ? body : JSON.stringify(body));
      });
    });
  }

  stop(): Promise<void> {
    return this.server.stop();
  }
}
