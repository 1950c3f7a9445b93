import { createServer, type IncomingHttpHeaders, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';

/** One request as the server saw it. */
export interface Seen {
  method: string;
  path: string;
  headers: IncomingHttpHeaders;
  body: string;
}

/** How one path answers. */
export type Route = (response: ServerResponse, seen: Seen) => void;

/** A JSON answer (a string goes out as it stands). */
export const json =
  (body: unknown, status = 200): Route =>
  (response) => {
    response.writeHead(status, { 'Content-Type': 'application/json' });
    response.end(typeof body === 'string' ? body : JSON.stringify(body));
  };

/** A loopback server whose answers each test sets by path (without the query); an unknown path is a 404. */
export class RouteServer {
  routes: Record<string, Route> = {};
  readonly seen: Seen[] = [];
  origin = '';
  private server: Server | null = null;

  async start(): Promise<void> {
    const server = createServer((request, response) => {
      let body = '';
      request.on('data', (chunk: Buffer) => (body += chunk.toString('utf8')));
      request.on('end', () => {
        const entry = { method: request.method ?? '', path: request.url ?? '', headers: request.headers, body };
        this.seen.push(entry);
        const route = this.routes[entry.path.split('?')[0]!];
        if (route) route(response, entry);
        else response.writeHead(404).end('not found');
      });
    });
    this.server = server;
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    this.origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  }

  /** Forgets the routes and what was seen. */
  reset(): void {
    this.routes = {};
    this.seen.length = 0;
  }

  async stop(): Promise<void> {
    const server = this.server;
    if (!server) return;
    server.closeAllConnections();
    await new Promise<void>((resolve) => server.close(() => resolve()));
  }
}
