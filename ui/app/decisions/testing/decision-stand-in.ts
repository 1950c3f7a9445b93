import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';

/** One request the stand-in received. */
export interface SeenDecisionRequest {
  method: string;
  path: string;
  headers: Record<string, string | string[] | undefined>;
  body: string;
}

/** A scripted reply: status, body text, extra headers, and an optional delay before answering. */
export interface DecisionReply {
  status: number;
  body: string;
  headers?: Record<string, string>;
  delayMs?: number;
}

/** A well-formed answer in the service's wire format for yes/no questions. */
export function yesNoAnswerBody(answers: Record<string, number>, usage = { input_tokens: 42, output_tokens: 3 }): string {
  const out: Record<string, unknown> = {};
  for (const [id, p] of Object.entries(answers)) out[id] = { type: 'noul', noul: p };
  return JSON.stringify({ model: 'tovik-7', answers: out, usage });
}

/**
 * The decision service (POST /v1/orvalis) and the managed cloud's decision route (POST /api/decide) on
 * 127.0.0.1. Each request is recorded; the next scripted reply answers it (a 404 when none is left).
 */
export class DecisionStandIn {
  readonly requests: SeenDecisionRequest[] = [];
  readonly replies: DecisionReply[] = [];
  private server: Server | null = null;
  private readonly timers = new Set<ReturnType<typeof setTimeout>>();

  get base(): string {
    const address = this.server?.address() as AddressInfo | null;
    if (!address) throw new Error('The decision stand-in is not started.');
    return `http://127.0.0.1:${address.port}`;
  }

  async start(): Promise<void> {
    this.server = createServer((req, res) => {
      const chunks: Buffer[] = [];
      req.on('data', (chunk: Buffer) => chunks.push(chunk));
      req.on('end', () => {
        this.requests.push({
          method: req.method ?? '',
          path: req.url ?? '',
          headers: req.headers,
          body: Buffer.concat(chunks).toString('utf8'),
        });
        const reply = this.replies.shift() ?? { status: 404, body: '{"error":"no scripted reply"}' };
        const send = () => {
          if (res.destroyed) return;
          res.writeHead(reply.status, { 'Content-Type': 'application/json', ...reply.headers });
          res.end(reply.body);
        };
        if (!reply.delayMs) return send();
        const timer = setTimeout(() => {
          this.timers.delete(timer);
          send();
        }, reply.delayMs);
        this.timers.add(timer);
      });
    });
    await new Promise<void>((resolve) => this.server!.listen(0, '127.0.0.1', resolve));
  }

  /** Forgets what was seen and what is still scripted, between tests. */
  reset(): void {
    this.requests.length = 0;
    this.replies.length = 0;
  }

  async stop(): Promise<void> {
    for (const timer of this.timers) clearTimeout(timer);
    this.timers.clear();
    const server = this.server;
    this.server = null;
    if (!server) return;
    server.closeAllConnections();
    await new Promise<void>((resolve) => server.close(() => resolve()));
  }
}
