/**
 * One HTTP request of the run engine: its request and response records, the two error classes that say how it
 * failed, the mapping of host errors onto them, and the plain-browser path over an injected `fetch`.
 */
import type { DataResponse } from '../shell/logic';
export type { DataResponse };

/** A data request; secret values never appear in it, markers stand where credentials go. */
export interface DataRequest {
  url: string;
  method: string;
  headers: Record<string, string>;
  body?: string;
  bodyEncoding?: 'base64';
  timeoutMs?: number;
  maxResponseBytes?: number;
}

export const TRANSPORT_ERROR_KINDS = ['connect', 'dns', 'tls', 'timeout', 'aborted', 'unknown'] as const;
export type TransportErrorKind = (typeof TRANSPORT_ERROR_KINDS)[number];

/** No response was obtained. `requestNeverSent` is true only when the request provably never left. */
export class DataTransportError extends Error {
  override readonly name = 'DataTransportError';
  readonly requestNeverSent: boolean;

  constructor(
    readonly kind: TransportErrorKind,
    message: string,
  ) {
    super(message);
    this.requestNeverSent = kind === 'connect' || kind === 'dns' || kind === 'tls';
  }
}

export const HTTP_ERROR_BODY_PREVIEW_CHARS = 512;

/** A response whose status the caller does not accept; a service may give its own sentence for it. */
export class HttpStatusError extends Error {
  override readonly name = 'HttpStatusError';

  constructor(
    readonly status: number,
    readonly headers: Record<string, string>,
    readonly bodyPreview: string,
    message?: string,
  ) {
    super(message ?? `HTTP ${status}`);
  }
}

/** The start of a body as an `HttpStatusError` keeps it. */
export function bodyPreview(body: string): string {
  return body.slice(0, HTTP_ERROR_BODY_PREVIEW_CHARS);
}

/**
 * A host error as the engine sees it: a transport kind becomes `DataTransportError`, "config" (and any other
 * kind) a plain error with the host's sentence; an error object passes unchanged; anything else becomes an
 * error of its text.
 */
export function toTransportError(error: unknown): Error {
  if (typeof error === 'object' && error !== null && !(error instanceof Error)) {
    const { kind, message } = error as { kind?: unknown; message?: unknown };
    if (typeof kind === 'string' && typeof message === 'string') {
      return (TRANSPORT_ERROR_KINDS as readonly string[]).includes(kind)
        ? new DataTransportError(kind as TransportErrorKind, message)
        : new Error(message);
    }
  }
  if (error instanceof Error) return error;
  return new Error(typeof error === 'string' ? error : String(error));
}

export const BROWSER_DEFAULT_TIMEOUT_MS = 30_000;
export const BROWSER_MIN_TIMEOUT_MS = 1_000;
export const BROWSER_MAX_TIMEOUT_MS = 300_000;
export const DEFAULT_MAX_RESPONSE_BYTES = 4_194_304;

export function browserTimeoutMs(value: unknown): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return BROWSER_DEFAULT_TIMEOUT_MS;
  return Math.min(BROWSER_MAX_TIMEOUT_MS, Math.max(BROWSER_MIN_TIMEOUT_MS, Math.floor(value)));
}

export function browserResponseLimit(value: unknown): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return DEFAULT_MAX_RESPONSE_BYTES;
  const n = Math.floor(value);
  return n > 0 ? n : DEFAULT_MAX_RESPONSE_BYTES;
}

const BASE64_ALPHABET = /^[A-Za-z0-9+/]*$/;

/** The engine's Base64 reading: whitespace and trailing "=" removed, then a strict alphabet and length check. */
export function decodeBase64Body(text: string): Uint8Array {
  const clean = text.replace(/\s+/g, '').replace(/=+$/, '');
  if (clean.length % 4 === 1) throw new Error('Invalid base64 length.');
  if (!BASE64_ALPHABET.test(clean)) throw new Error('Invalid base64 character.');
  const padded = clean + '='.repeat((4 - (clean.length % 4)) % 4);
  return Uint8Array.from(atob(padded), (c) => c.charCodeAt(0));
}

/**
 * The kind of a failed browser fetch, from its name and message. Only failures that happen before anything is
 * written (the name lookup, the TLS handshake, a refused connection) say the request was never sent; a reset or
 * closed connection may come after the server read the request, so it stays "unknown".
 */
export function classifyFetchFailure(error: unknown): TransportErrorKind {
  const e = error as { name?: unknown; message?: unknown; cause?: unknown } | null;
  const parts = [e?.name, e?.message];
  // Runtimes put the socket-level reason on `cause` (its code and message).
  const cause = e?.cause as { code?: unknown; message?: unknown } | undefined;
  if (cause && typeof cause === 'object') parts.push(cause.code, cause.message);
  const text = parts
    .filter((p) => typeof p === 'string')
    .join(' ')
    .toLowerCase();
  if (/\b(certificat\w*|tls|ssl)\b/.test(text) || text.includes('handshake') || /self.signed/.test(text)) return 'tls';
  if (/\bdns\b/.test(text) || /getaddrinfo|enotfound|eai_again|name not resolved|could not be resolved/.test(text)) return 'dns';
  if (/econnrefused|connection refused|failed to connect|could not connect/.test(text)) return 'connect';
  return 'unknown';
}

export interface BrowserFetchDeps {
  fetch: typeof fetch;
  now: () => number;
}

/** Performs a data request with the browser's own fetch (no credentials are added). */
export async function browserFetch(request: DataRequest, deps: BrowserFetchDeps): Promise<DataResponse> {
  const timeoutMs = browserTimeoutMs(request.timeoutMs);
  const limit = browserResponseLimit(request.maxResponseBytes);
  const method = (request.method ?? '').toUpperCase() || 'GET';
  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, timeoutMs);
  const started = deps.now();
  try {
    const init: RequestInit = {
      method,
      headers: { ...(request.headers ?? {}) },
      mode: 'cors',
      redirect: 'follow',
      signal: controller.signal,
    };
    if (request.body !== undefined && request.body !== null && method !== 'GET' && method !== 'HEAD') {
      init.body = request.bodyEncoding === 'base64' ? (decodeBase64Body(request.body) as BodyInit) : request.body;
    }
    const response = await deps.fetch(request.url, init);
    const { bytes, truncated } = await readLimited(response, limit);
    const headers: Record<string, string> = {};
    response.headers.forEach((value, name) => (headers[name.toLowerCase()] = value));
    let body = new TextDecoder('utf-8', { fatal: false }).decode(bytes);
    if (body.charCodeAt(0) === 0xfeff) body = body.slice(1);
    return { status: response.status, headers, body, truncated, byteCount: bytes.length, durationMs: Math.max(0, deps.now() - started) };
  } catch (error) {
    if (error instanceof Error && /^Invalid base64 (length|character)\.$/.test(error.message)) throw error;
    if (timedOut) throw new DataTransportError('timeout', `Request timed out after ${timeoutMs} ms.`);
    const name = (error as { name?: unknown } | null)?.name;
    if (name === 'AbortError') throw new DataTransportError('aborted', 'Request was aborted.');
    const kind = classifyFetchFailure(error);
    const message = (error as { message?: unknown } | null)?.message;
    throw new DataTransportError(kind, typeof message === 'string' && message !== '' ? message : `Transport failure (${kind}).`);
  } finally {
    clearTimeout(timer);
  }
}

async function readLimited(response: Response, limit: number): Promise<{ bytes: Uint8Array; truncated: boolean }> {
  if (!response.body) return { bytes: new Uint8Array(0), truncated: false };
  const reader = response.body.getReader();
  const chunks: Uint8Array[] = [];
  let size = 0;
  let truncated = false;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      if (!value || value.length === 0) continue;
      const room = limit - size;
      if (value.length < room) {
        chunks.push(value);
        size += value.length;
        continue;
      }
      chunks.push(value.subarray(0, room));
      size += room;
      if (value.length > room) truncated = true;
      else {
        // Exactly full: one more read tells whether anything follows.
        const next = await reader.read();
        truncated = !next.done && !!next.value && next.value.length > 0;
      }
      break;
    }
  } finally {
    reader.cancel().catch(() => undefined);
  }
  const bytes = new Uint8Array(size);
  let offset = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, offset);
    offset += chunk.length;
  }
  return { bytes, truncated };
}
