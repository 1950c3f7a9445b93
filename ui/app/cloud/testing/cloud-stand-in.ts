import { createHash } from 'node:crypto';
import type { IncomingMessage, ServerResponse } from 'node:http';
import type { FakeWorker } from './fake-worker';
import { LoopbackServer } from './loopback-server';

/** One request the stand-in received. */
export interface SeenRequest {
  method: string;
  path: string;
  /** The query string with its "?", or empty. */
  search: string;
  headers: Record<string, string | undefined>;
  body: unknown;
}

/** What a suite's own route answers. */
export interface StandInReply {
  status: number;
  body?: unknown;
}

/** A scripted answer of the redeem route: a status and body, or "drop" to cut the connection. */
export type RedeemReply = { status: number; body?: unknown } | 'drop';

export const STAND_IN_EMAIL = 'ada@example.com';
export const STAND_IN_AVATAR = 'https://img.zelkor-id.com/u/ada.png';

const sha256Hex = (text: string) => createHash('sha256').update(text, 'utf8').digest('hex');

/** A token in the cloud's form: a prefix, then a base64url JSON payload naming the user, then a signature. */
export function standInToken(userId: string): string {
  return `zlk_${Buffer.from(JSON.stringify({ s: userId })).toString('base64url')}.signature`;
}

/**
 * The managed cloud's device sign-in and profile routes on 127.0.0.1, in their wire format: start takes the
 * SHA-256 of a code, the page is approved by code, redeem answers 202 until then and the token after, and
 * GET /api/me wants the bearer token it issued.
 */
export class CloudStandIn {
  readonly requests: SeenRequest[] = [];
  /** Hashes announced by start calls, in order. */
  readonly announced: string[] = [];
  /** Scripted redeem answers, used first to last before the approval rule. */
  readonly redeemReplies: RedeemReply[] = [];
  /** Status of the start route. */
  startStatus = 200;
  /** The profile GET /api/me answers with a valid token; a string is sent as it stands. */
  profile: unknown = { level: 'builder', owners: [] };
  /** When set, GET /api/me answers this status with `profile` as its body, whatever the token. */
  profileStatus: number | null = null;
  token = standInToken('user_42');
  /**
   * Further routes a suite scripts (deployed runs' notifications and approvals, backups, proposals): asked for
   * every request the sign-in routes do not take, it answers or gives null to fall through. Each route checks
   * the bearer itself through `signedIn`.
   */
  routes: ((request: SeenRequest, query: URLSearchParams) => StandInReply | null) | null = null;
  /** When set, serves the deployed workflows' routes and the account's lists, as the managed cloud does too. */
  worker: FakeWorker | null = null;
  private readonly approved = new Set<string>();
  private readonly redeemed = new Set<string>();
  private readonly server = new LoopbackServer();

  start(): Promise<string> {
    return this.server.start((request, response) => void this.answer(request, response));
  }

  stop(): Promise<void> {
    return this.server.stop();
  }

  /** What the user does on the page: approves the code, which must match an announced hash. */
  approve(code: string): boolean {
    if (!this.announced.includes(sha256Hex(code))) return false;
    this.approved.add(code);
    return true;
  }

  /** Whether a request carries the bearer this stand-in issued. */
  signedIn(request: SeenRequest): boolean {
    return request.headers['authorization'] === `Bearer ${this.token}`;
  }

  of(path: string): SeenRequest[] {
    return this.requests.filter((r) => r.path === path);
  }

  private async answer(request: IncomingMessage, response: ServerResponse): Promise<void> {
    const url = new URL(request.url ?? '/', 'http://stand-in');
    const text = await new Promise<string>((done) => {
      let data = '';
      request.on('data', (chunk) => (data += chunk));
      request.on('end', () => done(data));
    });
    let body: unknown = text;
    try {
      body = text === '' ? null : JSON.parse(text);
    } catch {
      // Kept as text.
    }
    const headers = Object.fromEntries(Object.entries(request.headers).map(([k, v]) => [k, Array.isArray(v) ? v.join(', ') : v]));
    const seen: SeenRequest = { method: request.method ?? '', path: url.pathname, search: url.search, headers, body };
    if (request.method !== 'OPTIONS') this.requests.push(seen);
    // The cloud serves the page's own origin too, so it answers cross-origin checks like any browser API.
    const cors = {
      'access-control-allow-origin': request.headers.origin ?? '*',
      'access-control-allow-headers': 'content-type, authorization, x-zelkor-owner, if-match',
      'access-control-allow-methods': 'GET, POST, PUT, DELETE, OPTIONS',
    };
    if (request.method === 'OPTIONS') {
      response.writeHead(204, cors);
      return void response.end();
    }
    const field = (name: string) => (body && typeof body === 'object' ? (body as Record<string, unknown>)[name] : undefined);
    const send = (status: number, value: unknown) => {
      response.writeHead(status, { ...cors, 'content-type': 'application/json' });
      response.end(typeof value === 'string' ? value : JSON.stringify(value));
    };

    if (request.method === 'POST' && url.pathname === '/api/auth/device/start') {
      const hash = field('codeHash');
      if (typeof hash !== 'string' || !/^[0-9a-f]{64}$/.test(hash)) return send(400, { error: 'codeHash is required.' });
      this.announced.push(hash);
      return send(this.startStatus, {});
    }
    if (request.method === 'GET' && url.pathname === '/auth/device') {
      response.writeHead(200, { ...cors, 'content-type': 'text/html' });
      return void response.end('<!doctype html><title>Sign in to Zelkor Cloud</title><button>Approve</button>');
    }
    if (request.method === 'POST' && url.pathname === '/auth/device/approve') {
      const code = field('c');
      return send(typeof code === 'string' && this.approve(code) ? 200 : 404, {});
    }
    if (request.method === 'POST' && url.pathname === '/api/auth/device/redeem') {
      const scripted = this.redeemReplies.shift();
      if (scripted === 'drop') return void request.socket.destroy();
      if (scripted) return send(scripted.status, scripted.body ?? {});
      const code = field('code');
      if (typeof code !== 'string' || !this.announced.includes(sha256Hex(code)) || this.redeemed.has(code)) return send(404, {});
      if (!this.approved.has(code)) return send(202, {});
      this.redeemed.add(code);
      return send(200, { token: this.token, email: STAND_IN_EMAIL, imageUrl: STAND_IN_AVATAR });
    }
    if (request.method === 'GET' && url.pathname === '/api/me') {
      if (this.profileStatus !== null) return send(this.profileStatus, this.profile);
      if (request.headers['authorization'] !== `Bearer ${this.token}`) return send(401, { error: 'Your sign-in has expired.' });
      return send(200, this.profile);
    }
    const routed = this.routes?.(seen, url.searchParams);
    if (routed) return send(routed.status, routed.body ?? {});
    if (this.worker) {
      const at = (request.url ?? '/').indexOf('?');
      const reply = this.worker.handle({
        method: request.method ?? '',
        path: url.pathname,
        query: at < 0 ? '' : (request.url ?? '').slice(at),
        headers,
        body: text === '' ? null : text,
      });
      return send(reply.status, reply.body ?? '');
    }
    send(404, { error: 'No such route.' });
  }
}
