import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import type { Duplex } from 'node:stream';

/** Takes over a connection that asked to switch protocols (a WebSocket). */
export type UpgradeHandler = (request: IncomingMessage, socket: Duplex, head: Buffer) => void;

/** One node:http server on 127.0.0.1 at a free port, closed with every connection it holds. */
export class LoopbackServer {
  private server: Server | null = null;
  private readonly upgraded = new Set<Duplex>();

  async start(handler: (request: IncomingMessage, response: ServerResponse) => void, upgrade?: UpgradeHandler): Promise<string> {
    const server = createServer(handler);
    this.server = server;
    if (upgrade) {
      server.on('upgrade', (request: IncomingMessage, socket: Duplex, head: Buffer) => {
        this.upgraded.add(socket);
        socket.on('close', () => this.upgraded.delete(socket));
        upgrade(request, socket, head);
      });
    }
    await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
    return `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  }

  async stop(): Promise<void> {
    const server = this.server;
    this.server = null;
    if (!server) return;
    // Upgraded sockets are no longer the server's connections, so they are ended here.
    for (const socket of this.upgraded) socket.destroy();
    this.upgraded.clear();
    server.closeAllConnections();
    await new Promise<void>((done) => server.close(() => done()));
  }
}
