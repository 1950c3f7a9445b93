import type { IncomingMessage, ServerResponse } from 'node:http';
import type { Duplex } from 'node:stream';
import { recordedRequest, type RecordedRequest, type ScriptedReply } from './cloud-api-stand-in';
import { LoopbackServer } from './loopback-server';
import { FrameReader, OPCODE, acceptKey, closeFrame, encodeFrame } from './websocket-frames';

/** What a deployed workflow holds on the fake worker. */
export interface FakeDeployment {
  spec: unknown;
  savedAt: string;
}

/** A deployed workflow's run history as the worker answers it. */
export interface FakeRunHistory {
  runs: unknown[];
  activeRunId: string | null;
}

/** One open monitor socket: the workflow it watches and the messages it sent, parsed. */
export interface FakeMonitor {
  workflowId: string;
  readonly received: unknown[];
  send(message: unknown): void;
  /** Many messages in one write, so a burst reaches the app as fast as the connection carries it. */
  sendAll(messages: readonly unknown[]): void;
  close(code: number): void;
}

const INSTANCE_PREFIX = '/agents/workflow-agent/';

/**
 * A bring-your-own worker on 127.0.0.1 in its wire format: the per-workflow routes under
 * "/agents/workflow-agent/<id>", the account routes under "/api", and the live monitor WebSocket on the workflow's
 * own address ("?token=" carries the bearer token; a wrong one is closed with 4001). With `token` set, every
 * request must carry it as a bearer token (401 otherwise). It records every request and every monitor message.
 */
export class FakeWorker {
  readonly requests: RecordedRequest[] = [];
  readonly monitors: FakeMonitor[] = [];
  readonly deployments = new Map<string, FakeDeployment>();
  readonly connections = new Map<string, unknown[]>();
  readonly runHistory = new Map<string, FakeRunHistory>();
  readonly runRecords = new Map<string, unknown>();
  readonly artifacts = new Map<string, { artifact: unknown; base64: string }>();
  readonly secretNames: string[] = [];
  /** The account's deployments list ("/api/deployments"). */
  accountDeployments: unknown[] = [];
  token = '';
  /** Answers a request before the routes do, to script a failure; undefined lets the routes answer. */
  override: (request: RecordedRequest) => ScriptedReply | undefined = () => undefined;
  /** Called for each accepted trigger, after it is answered; the test plays the run's events from here. */
  onTrigger: (workflowId: string, runId: string, input: string) => void = () => undefined;
  private triggers = 0;
  private readonly server = new LoopbackServer();

  start(): Promise<string> {
    return this.server.start(
      (request, response) => void this.answer(request, response),
      (request, socket) => this.upgrade(request, socket),
    );
  }

  stop(): Promise<void> {
    return this.server.stop();
  }

  of(method: string, suffix: string): RecordedRequest[] {
    return this.requests.filter((r) => r.method === method && r.path.endsWith(suffix));
  }

  /** Sends one run event (or any text) to every open monitor of the workflow. */
  emit(workflowId: string, message: unknown): void {
    for (const monitor of this.monitors) if (monitor.workflowId === workflowId) monitor.send(message);
  }

  /** Sends a burst of messages, in one write per monitor. */
  emitAll(workflowId: string, messages: readonly unknown[]): void {
    for (const monitor of this.monitors) if (monitor.workflowId === workflowId) monitor.sendAll(messages);
  }

  /** The messages the app sent on the workflow's monitors, in order. */
  received(workflowId: string): unknown[] {
    return this.monitors.filter((m) => m.workflowId === workflowId).flatMap((m) => m.received);
  }

  private upgrade(request: IncomingMessage, socket: Duplex): void {
    const url = new URL(request.url ?? '/', 'http://fake-worker');
    const key = request.headers['sec-websocket-key'];
    const workflowId = instanceOf(url.pathname)?.workflowId;
    if (typeof key !== 'string' || !workflowId) {
      socket.end('HTTP/1.1 400 Bad Request\r\n\r\n');
      return;
    }
    socket.write(
      'HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
        `Sec-WebSocket-Accept: ${acceptKey(key)}\r\n\r\n`,
    );
    const received: unknown[] = [];
    let open = true;
    const monitor: FakeMonitor = {
      workflowId,
      received,
      send: (message) => {
        if (open) socket.write(encodeFrame(OPCODE.text, typeof message === 'string' ? message : JSON.stringify(message)));
      },
      sendAll: (messages) => {
        if (!open) return;
        socket.write(Buffer.concat(messages.map((m) => encodeFrame(OPCODE.text, typeof m === 'string' ? m : JSON.stringify(m)))));
      },
      close: (code) => {
        if (!open) return;
        open = false;
        socket.write(closeFrame(code));
        socket.end();
      },
    };
    const reader = new FrameReader();
    socket.on('data', (chunk: Buffer) => {
      for (const message of reader.push(chunk)) {
        if (message.opcode === OPCODE.text) received.push(parsed(message.payload.toString('utf8')));
        else if (message.opcode === OPCODE.ping) socket.write(encodeFrame(OPCODE.pong, message.payload));
        else if (message.opcode === OPCODE.close) monitor.close(message.payload.length >= 2 ? message.payload.readUInt16BE(0) : 1000);
      }
    });
    socket.on('error', () => (open = false));
    socket.on('close', () => (open = false));
    this.monitors.push(monitor);
    if (this.token !== '' && url.searchParams.get('token') !== this.token) monitor.close(4001);
  }

  private async answer(request: IncomingMessage, response: ServerResponse): Promise<void> {
    const chunks: Buffer[] = [];
    for await (const chunk of request) chunks.push(chunk as Buffer);
    const seen = recordedRequest(request, chunks);
    const cors = {
      'Access-Control-Allow-Origin': request.headers.origin ?? '*',
      'Access-Control-Allow-Methods': 'GET, POST, PUT, DELETE',
      'Access-Control-Allow-Headers': 'content-type, authorization, x-zelkor-owner',
    };
    if (seen.method === 'OPTIONS') {
      response.writeHead(204, cors);
      return void response.end();
    }
    const { status, body } = this.handle(seen);
    response.writeHead(status, { ...cors, 'Content-Type': 'application/json' });
    response.end(body === undefined ? '' : typeof body === 'string' ? body : JSON.stringify(body));
  }

  /** Records and answers one request; also for a server that serves these routes beside its own. */
  handle(request: RecordedRequest): ScriptedReply {
    this.requests.push(request);
    return this.override(request) ?? this.route(request);
  }

  private route(request: RecordedRequest): ScriptedReply {
    if (this.token !== '' && request.headers['authorization'] !== `Bearer ${this.token}`) {
      return { status: 401, body: { error: 'Unauthorized' } };
    }
    const body = parsed(request.body ?? '') as Record<string, unknown> | null;
    const key = `${request.method} ${request.path}`;
    if (key === 'GET /api/deployments') return { status: 200, body: { month: '2026-12', deployments: this.accountDeployments } };
    if (key === 'GET /api/connection-secrets') return { status: 200, body: { secrets: this.secretNames.map((name) => ({ name })) } };
    if (key === 'POST /api/connection-secrets') {
      this.secretNames.push(`${String(body?.['connectionId'])}:${String(body?.['secretKey'])}`);
      return { status: 200, body: { ok: true } };
    }
    const instance = instanceOf(request.path);
    if (!instance) return { status: 404, body: { error: 'No such route.' } };
    const { workflowId, rest } = instance;
    const deployed = this.deployments.get(workflowId);
    switch (
      `${request.method} ${rest.replace(/^\/runs\/[^/]+\/artifacts\/[^/]+$/, '/runs/:id/artifacts/:file').replace(/^\/runs\/[^/]+$/, '/runs/:id')}`
    ) {
      case 'GET /status':
        return { status: 200, body: { hasWorkflow: deployed !== undefined, savedAt: deployed?.savedAt ?? null } };
      case 'POST /connections':
        this.connections.set(workflowId, Array.isArray(body?.['connections']) ? (body['connections'] as unknown[]) : []);
        return { status: 200, body: { ok: true } };
      case 'GET /connections':
        return { status: 200, body: { connections: this.connections.get(workflowId) ?? [] } };
      case 'POST /workflow':
        this.deployments.set(workflowId, { spec: body, savedAt: new Date().toISOString() });
        return { status: 200, body: { ok: true } };
      case 'GET /workflow':
        return deployed ? { status: 200, body: { spec: deployed.spec } } : { status: 404, body: { error: 'No workflow deployed.' } };
      case 'DELETE /workflow':
      case 'DELETE /workflow/purge':
        this.deployments.delete(workflowId);
        return { status: 200, body: { ok: true } };
      case 'POST /trigger': {
        if (!deployed) return { status: 404, body: { error: 'No workflow deployed.' } };
        this.triggers += 1;
        const runId = `cloud-run-${this.triggers}`;
        const input = typeof body?.['input'] === 'string' ? body['input'] : '';
        setTimeout(() => this.onTrigger(workflowId, runId, input), 0);
        return { status: 200, body: { ok: true, runId } };
      }
      case 'GET /runs':
        return { status: 200, body: this.runHistory.get(workflowId) ?? { runs: [], activeRunId: null } };
      case 'GET /runs/:id': {
        const record = this.runRecords.get(`${workflowId}/${lastSegment(rest)}`);
        return record ? { status: 200, body: record } : { status: 404, body: { error: 'No such run.' } };
      }
      case 'GET /runs/:id/artifacts/:file': {
        const [, , runId, , file] = rest.split('/');
        const artifact = this.artifacts.get(`${workflowId}/${decodeURIComponent(runId!)}/${decodeURIComponent(file!)}`);
        return artifact ? { status: 200, body: artifact } : { status: 404, body: { error: 'No such file.' } };
      }
      case 'GET /usage':
        return { status: 200, body: { usage: [] } };
      default:
        return { status: 404, body: { error: 'No such route.' } };
    }
  }
}

/** The workflow id (decoded) and the rest of an instance path, or null for any other path. */
function instanceOf(path: string): { workflowId: string; rest: string } | null {
  if (!path.startsWith(INSTANCE_PREFIX)) return null;
  const tail = path.slice(INSTANCE_PREFIX.length);
  const cut = tail.indexOf('/');
  const id = decodeURIComponent(cut < 0 ? tail : tail.slice(0, cut));
  return id === '' ? null : { workflowId: id, rest: cut < 0 ? '' : tail.slice(cut) };
}

function lastSegment(path: string): string {
  return decodeURIComponent(path.slice(path.lastIndexOf('/') + 1));
}

function parsed(text: string): unknown {
  try {
    return text === '' ? null : JSON.parse(text);
  } catch {
    return text;
  }
}
