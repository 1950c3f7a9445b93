import {
  HttpStatusError,
  HTTP_ERROR_BODY_PREVIEW_CHARS,
  appendQuery,
  applyConnectionAuth,
  setHeader,
  type DataRequest,
  type DataResponse,
  type ResolvedConnection,
} from '../../connections/logic';
import type { WorkflowNode } from '../../workflow/logic';
import { fnv1a32Hex } from '../canonical-json';
import { httpFingerprint } from '../fixtures';
import { getPath, mergeJson } from '../templates';
import type { StepBody, StepResult, WorkflowEngine } from '../run-engine';
import { raceTimeout } from './data-node-error';

export const HTTP_METHODS = ['GET', 'POST', 'PUT', 'PATCH', 'DELETE', 'HEAD'] as const;
export const HTTP_DEFAULT_TIMEOUT_MS = 30_000;
export const HTTP_DEFAULT_MAX_RESPONSE_BYTES = 4_194_304;
export const MAX_IDEMPOTENCY_KEY_CHARS = 255;
export const MAX_PAGES = 1000;
export const DEFAULT_MAX_PAGES = 100;

type Data = Record<string, unknown>;
const text = (value: unknown): string => (typeof value === 'string' ? value : '');
const entries = (value: unknown): { key: string; value: string }[] =>
  Array.isArray(value)
    ? value.filter((e): e is Data => typeof e === 'object' && e !== null).map((e) => ({ key: text(e['key']), value: text(e['value']) }))
    : [];
const isInt = (value: unknown, min: number, max: number): value is number =>
  typeof value === 'number' && Number.isInteger(value) && value >= min && value <= max;

// --- URL and query ------------------------------------------------------------------------------------

function absoluteHttpUrl(url: string, label: string): void {
  if (url.startsWith('//')) throw new Error(`${label} "${url}" is not an http or https url.`);
  const scheme = /^([A-Za-z][A-Za-z0-9+.-]*):/.exec(url);
  if (scheme && !['http', 'https'].includes(scheme[1]!.toLowerCase())) throw new Error(`${label} "${url}" is not an http or https url.`);
  try {
    const parsed = new URL(url);
    if (parsed.protocol !== 'http:' && parsed.protocol !== 'https:') throw new Error('scheme');
  } catch {
    throw new Error(`${label} "${url}" is not a valid absolute url.`);
  }
}

/** The request URL from the rendered `url`, joined to the connection's base URL when relative. */
export function resolveRequestUrl(rendered: string, baseUrl: string | undefined): string {
  const url = rendered.trim();
  if (url === '') throw new Error('HTTP Request url is empty after interpolation.');
  if (url.startsWith('//')) throw new Error(`HTTP Request url "${url}" is not an http or https url.`);
  if (/^[A-Za-z][A-Za-z0-9+.-]*:/.test(url)) {
    absoluteHttpUrl(url, 'HTTP Request url');
    return url;
  }
  const base = (baseUrl ?? '').trim();
  if (base === '') throw new Error(`HTTP Request url "${url}" is relative and no connection base url is available.`);
  if (!/^[A-Za-z][A-Za-z0-9+.-]*:/.test(base) && !base.startsWith('//')) {
    throw new Error(`connection base url "${base}" is not a valid absolute url.`);
  }
  absoluteHttpUrl(base, 'connection base url');
  const trimmedBase = base.replace(/#.*$/, '').replace(/\?.*$/, '').replace(/\/+$/, '');
  return `${trimmedBase}/${url.replace(/^\/+/, '')}`;
}

// --- Pagination ---------------------------------------------------------------------------------------

export type PageCursor =
  | { mode: 'start' }
  | { mode: 'cursor'; value: string }
  | { mode: 'page'; page: number; pageSize?: number }
  | { mode: 'offset'; offset: number; limit: number }
  | { mode: 'link'; url: string };

const PAGINATION_MODES = ['cursor', 'page', 'offset', 'link-header'];

/** The value of a "link" header's entry whose rel holds `rel`, or undefined. */
export function nextLink(headers: Record<string, string>, rel: string): string | undefined {
  const header = headers['link'] ?? Object.entries(headers).find(([name]) => name.toLowerCase() === 'link')?.[1];
  if (typeof header !== 'string') return undefined;
  const wanted = rel.trim().toLowerCase() || 'next';
  const parts: string[] = [];
  let current = '';
  let quoted = false;
  let angled = false;
  for (const ch of header) {
    if (ch === '"' && !angled) quoted = !quoted;
    else if (ch === '<' && !quoted) angled = true;
    else if (ch === '>' && !quoted) angled = false;
    if (ch === ',' && !quoted && !angled) {
      parts.push(current);
      current = '';
    } else current += ch;
  }
  parts.push(current);
  for (const part of parts) {
    const match = /^\s*<([^>]*)>(.*)$/s.exec(part);
    if (!match) continue;
    for (const param of match[2]!.split(';')) {
      const eq = param.indexOf('=');
      if (eq < 0 || param.slice(0, eq).trim().toLowerCase() !== 'rel') continue;
      const value = param
        .slice(eq + 1)
        .trim()
        .replace(/^"(.*)"$/s, '$1');
      if (
        value
          .split(/\s+/)
          .map((v) => v.toLowerCase())
          .includes(wanted)
      )
        return match[1]!;
    }
  }
  return undefined;
}

/** Walks the pages of a paginated API, stopping on a repeated cursor, a missing one or the page limit. */
export class Paginator {
  readonly mode: string;
  readonly maxPages: number;
  cursor: PageCursor;
  pages = 0;
  readonly items: unknown[] = [];
  private readonly seen = new Set<string>();
  private done = false;

  constructor(private readonly settings: Data) {
    const mode = text(settings['mode']);
    this.mode = PAGINATION_MODES.includes(mode) ? mode : 'none';
    this.maxPages = this.mode === 'none' ? 1 : isInt(settings['maxPages'], 1, MAX_PAGES) ? settings['maxPages'] : DEFAULT_MAX_PAGES;
    this.cursor = this.first();
    this.seen.add(this.key(this.cursor));
  }

  get paginated(): boolean {
    return this.mode !== 'none';
  }

  get canRequest(): boolean {
    return !this.done && this.pages < this.maxPages;
  }

  private first(): PageCursor {
    const s = this.settings;
    if (this.mode === 'page') {
      const size = s['pageSize'];
      return {
        mode: 'page',
        page: Number.isInteger(s['startPage']) ? (s['startPage'] as number) : 1,
        ...(typeof size === 'number' && Number.isFinite(size) ? { pageSize: size } : {}),
      };
    }
    if (this.mode === 'offset') {
      return { mode: 'offset', offset: 0, limit: isInt(s['limit'], 1, Number.MAX_SAFE_INTEGER) ? s['limit'] : 1 };
    }
    return { mode: 'start' };
  }

  /** The cycle key of a cursor. */
  key(cursor: PageCursor): string {
    switch (cursor.mode) {
      case 'start':
        return 'start';
      case 'cursor':
        return `cursor:${text(this.settings['cursorParam'])}=${cursor.value}`;
      case 'page':
        return `page:${text(this.settings['pageParam'])}=${cursor.page}`;
      case 'offset':
        return `offset:${text(this.settings['offsetParam'])}=${cursor.offset}`;
      case 'link':
        return `link:${cursor.url}`;
    }
  }

  /** The query parameters the current cursor adds. */
  params(): [string, string][] {
    const s = this.settings;
    const c = this.cursor;
    if (c.mode === 'cursor') {
      const name = text(s['cursorParam']).trim();
      return name === '' ? [] : [[name, c.value]];
    }
    if (c.mode === 'page') {
      const out: [string, string][] = [];
      const pageParam = text(s['pageParam']).trim();
      if (pageParam !== '') out.push([pageParam, String(c.page)]);
      const sizeParam = text(s['sizeParam']).trim();
      if (sizeParam !== '' && c.pageSize !== undefined) out.push([sizeParam, String(c.pageSize)]);
      return out;
    }
    if (c.mode === 'offset') {
      return [
        [text(s['offsetParam']).trim(), String(c.offset)],
        [text(s['limitParam']).trim(), String(c.limit)],
      ].filter(([k]) => k !== '') as [string, string][];
    }
    return [];
  }

  /** The items of one parsed page. */
  pageItems(body: unknown): unknown[] {
    const path = text(this.settings['itemsPath']).trim();
    const value = path === '' ? body : getPath(body, path);
    if (value === undefined || value === null) return [];
    if (Array.isArray(value)) return value;
    const kind = typeof value === 'object' ? 'an object' : `a ${typeof value}`;
    throw new Error(`Pagination itemsPath "${path}" resolved to ${kind}, not an array.`);
  }

  /** Takes one page: its items, and the cursor of the next; tells whether a next cursor existed. */
  accept(body: unknown, headers: Record<string, string>): { items: unknown[]; hasMore: boolean } {
    const items = this.pageItems(body);
    this.pages += 1;
    this.items.push(...items);
    const next = this.next(body, items, headers);
    if (!next || this.seen.has(this.key(next))) this.done = true;
    else {
      this.seen.add(this.key(next));
      this.cursor = next;
    }
    return { items, hasMore: next !== undefined };
  }

  private next(body: unknown, items: unknown[], headers: Record<string, string>): PageCursor | undefined {
    const c = this.cursor;
    switch (this.mode) {
      case 'cursor': {
        const value = getPath(body, text(this.settings['cursorPath']).trim());
        if (typeof value === 'string' && value.trim() !== '') return { mode: 'cursor', value: value.trim() };
        if (typeof value === 'number' && Number.isFinite(value)) return { mode: 'cursor', value: String(value) };
        return undefined;
      }
      case 'page':
        return items.length === 0 || c.mode !== 'page' ? undefined : { ...c, page: c.page + 1 };
      case 'offset':
        return c.mode !== 'offset' || items.length < c.limit ? undefined : { ...c, offset: c.offset + c.limit };
      case 'link-header': {
        const url = nextLink(headers, text(this.settings['rel']));
        return url === undefined ? undefined : { mode: 'link', url };
      }
      default:
        return undefined;
    }
  }
}

// --- Multipart ----------------------------------------------------------------------------------------

export type MultipartPart =
  { kind: 'field'; name: string; value: string } | { kind: 'file'; name: string; fileName: string; mimeType?: string; bytes: Uint8Array };

function quoted(value: string): string {
  return `"${value
    .replace(/\r\n|\r|\n/g, ' ')
    .replace(/\\/g, '\\\\')
    .replace(/"/g, '\\"')}"`;
}

function contains(haystack: Uint8Array, needle: Uint8Array): boolean {
  outer: for (let i = 0; i + needle.length <= haystack.length; i++) {
    for (let j = 0; j < needle.length; j++) if (haystack[i + j] !== needle[j]) continue outer;
    return true;
  }
  return false;
}

/** The boundary for round r of a body whose parts are summarised as given. */
export function multipartBoundary(summary: string, round: number): string {
  return `----zelkor-${fnv1a32Hex(`${summary}#${round}`)}${fnv1a32Hex(`${round}#${summary}`)}x${round}`;
}

/** A multipart/form-data body: the first boundary that occurs in no part's bytes. */
export function encodeMultipart(parts: readonly MultipartPart[]): { contentType: string; bytes: Uint8Array } {
  const encoder = new TextEncoder();
  const payloads = parts.map((p) => (p.kind === 'field' ? encoder.encode(p.value) : p.bytes));
  const summary = parts.map((p) => `${p.kind}:${p.name}:${p.kind === 'field' ? p.value.length : p.bytes.length}`).join('|');
  let boundary = '';
  for (let round = 0; ; round++) {
    boundary = multipartBoundary(summary, round);
    const marker = encoder.encode(`--${boundary}`);
    if (!payloads.some((bytes) => contains(bytes, marker))) break;
  }
  const chunks: Uint8Array[] = [];
  parts.forEach((part, i) => {
    const head =
      part.kind === 'field'
        ? `--${boundary}\r\nContent-Disposition: form-data; name=${quoted(part.name)}\r\n\r\n`
        : `--${boundary}\r\nContent-Disposition: form-data; name=${quoted(part.name)}; filename=${quoted(part.fileName)}\r\nContent-Type: ${
            part.mimeType || 'application/octet-stream'
          }\r\n\r\n`;
    chunks.push(encoder.encode(head), payloads[i]!, encoder.encode('\r\n'));
  });
  chunks.push(encoder.encode(`--${boundary}--\r\n`));
  const bytes = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
  let offset = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, offset);
    offset += chunk.length;
  }
  return { contentType: `multipart/form-data; boundary=${boundary}`, bytes };
}

export function base64Of(bytes: Uint8Array): string {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

// --- The request --------------------------------------------------------------------------------------

export interface HttpBuildContext {
  data: Data;
  render: (template: string) => string;
  connection?: ResolvedConnection;
  multipart?: { contentType: string; bytes: Uint8Array };
}

/** One request of the step for the paginator's current cursor. */
export function buildHttpRequest(context: HttpBuildContext, paginator: Paginator): DataRequest {
  const { data, render, connection } = context;
  const method = text(data['method']).trim().toUpperCase();
  if (!(HTTP_METHODS as readonly string[]).includes(method)) {
    throw new Error(`Unsupported HTTP method "${text(data['method'])}": expected one of ${HTTP_METHODS.join(', ')}.`);
  }
  const headers: Record<string, string> = {};
  let body: string | undefined;
  let bodyEncoding: 'base64' | undefined;
  const bodyMode = typeof data['bodyMode'] === 'string' ? data['bodyMode'] : 'none';
  if (bodyMode === 'multipart') {
    if (!context.multipart) throw new Error('HTTP Request multipart body was not encoded.');
    headers['Content-Type'] = context.multipart.contentType;
    body = base64Of(context.multipart.bytes);
    bodyEncoding = 'base64';
  } else if (bodyMode !== 'none') {
    body = render(text(data['body']));
    if (bodyMode === 'json') {
      try {
        JSON.parse(body);
      } catch (error) {
        throw new Error(`HTTP Request body template did not render valid JSON: ${error instanceof Error ? error.message : String(error)}`);
      }
      headers['Content-Type'] = 'application/json';
    } else if (bodyMode === 'form') headers['Content-Type'] = 'application/x-www-form-urlencoded';
    else headers['Content-Type'] = 'text/plain; charset=utf-8';
  }
  for (const { key, value } of entries(data['headers'])) {
    const name = key.trim();
    if (name === '' || name.toLowerCase() === 'authorization') continue;
    setHeader(headers, name, render(value));
  }
  const idem = render(text(data['idempotencyKey'])).trim();
  if (idem.length >= 1 && idem.length <= MAX_IDEMPOTENCY_KEY_CHARS) setHeader(headers, 'Idempotency-Key', idem);

  let url: string;
  if (paginator.cursor.mode === 'link') {
    url = paginator.cursor.url;
    if (!/^https?:\/\//i.test(url) && /^[A-Za-z][A-Za-z0-9+.-]*:/.test(url)) {
      throw new Error(`HTTP Request pagination next link "${url}" is not an http or https url.`);
    }
    try {
      const parsed = new URL(url);
      if (parsed.protocol !== 'http:' && parsed.protocol !== 'https:') throw new Error('scheme');
    } catch {
      throw new Error(`HTTP Request pagination next link "${url}" is not a valid absolute url.`);
    }
  } else {
    url = resolveRequestUrl(render(text(data['url'])), connection?.config?.['baseUrl']);
    const query: [string, string][] = entries(data['query'])
      .filter((e) => e.key.trim() !== '')
      .map((e) => [e.key, render(e.value)]);
    url = appendQuery(url, [...query, ...paginator.params()]);
  }
  const request: DataRequest = {
    url,
    method,
    headers,
    timeoutMs: isInt(data['timeoutSec'], 1, 300) ? data['timeoutSec'] * 1000 : HTTP_DEFAULT_TIMEOUT_MS,
    maxResponseBytes: isInt(data['maxResponseBytes'], 1, Number.MAX_SAFE_INTEGER)
      ? data['maxResponseBytes']
      : HTTP_DEFAULT_MAX_RESPONSE_BYTES,
  };
  if (body !== undefined) request.body = body;
  if (bodyEncoding) request.bodyEncoding = bodyEncoding;
  if (connection) applyConnectionAuth(request, connection);
  return request;
}

/** The statuses that pass: 2xx, and the first 20 `successCodes` that are integers from 100 to 599. */
export function passesStatus(status: number, successCodes: unknown): boolean {
  if (status >= 200 && status <= 299) return true;
  const listed = Array.isArray(successCodes) ? successCodes.slice(0, 20) : [];
  return listed.some((code) => isInt(code, 100, 599) && code === status);
}

/** The start of an error body for an `HttpStatusError`, marked when cut. */
export function statusPreview(body: string, scrub: (text: string) => string): string {
  // Redacted before the cut: a secret that straddled the cut would otherwise show its first half.
  const clean = scrub(body);
  return clean.length > HTTP_ERROR_BODY_PREVIEW_CHARS ? `${clean.slice(0, HTTP_ERROR_BODY_PREVIEW_CHARS)}…` : clean;
}

/** The step's output from the parsed body: the value at `resultPath`, as JSON or merged under `resultKey`. */
export function extractResult(parsed: unknown, data: Data, payload: string): string {
  const path = text(data['resultPath']).trim();
  const value = path === '' ? parsed : getPath(parsed, path);
  if (path !== '' && value === undefined) throw new Error(`Response has no value at "${path}".`);
  const key = text(data['resultKey']).trim();
  if (key === '') return JSON.stringify(value ?? null);
  return mergeJson(payload, JSON.stringify({ [key]: value ?? null }));
}

function parseBody(node: WorkflowNode, data: Data, response: DataResponse): unknown {
  if (data['responseMode'] === 'text') return response.body;
  if (response.body.trim() === '') return null;
  try {
    return JSON.parse(response.body);
  } catch (error) {
    const why = response.truncated ? 'the body was truncated at the response byte cap' : 'the body was not truncated';
    throw new Error(
      `Step "${node.name}" response body was not valid JSON (${why}): ${error instanceof Error ? error.message : String(error)}`,
    );
  }
}

async function multipartParts(engine: WorkflowEngine, node: WorkflowNode, data: Data, payload: string): Promise<MultipartPart[]> {
  const spec = (typeof data['multipart'] === 'object' && data['multipart'] !== null ? data['multipart'] : {}) as Data;
  const parts: MultipartPart[] = [];
  for (const field of Array.isArray(spec['fields']) ? (spec['fields'] as Data[]) : []) {
    const name = text(field?.['name']);
    if (name.trim() !== '') parts.push({ kind: 'field', name, value: engine.render(text(field['value']), payload) });
  }
  const files = (Array.isArray(spec['files']) ? (spec['files'] as Data[]) : []).filter(
    (f) => text(f?.['name']).trim() !== '' && text(f?.['artifact']).trim() !== '',
  );
  if (files.length > 0 && !engine.options.artifacts)
    throw engine.missingCapability(node, 'artifacts', 'attach run files to a multipart body');
  for (const file of files) {
    // The part's header carries the name in quotes, so line breaks and quotes may not reach it.
    const named = engine.render(text(file['fileName']), payload).replace(/[\r\n"]/g, ' ');
    for (const ref of engine.runFileRefsAt(node, payload, [file['artifact']])) {
      const stored = await engine.readRunFile(node, ref, 'attach run files to a multipart body');
      parts.push({
        kind: 'file',
        name: text(file['name']),
        fileName: named.trim() !== '' ? named : ref.name,
        mimeType: ref.mimeType,
        bytes: stored.bytes,
      });
    }
  }
  if (parts.length === 0) throw new Error(`Step "${node.name}" sends a multipart body with no parts.`);
  return parts;
}

class LostClaim extends Error {}

/** The "http-request" step: one request (or one per page) on a stored connection, under the node's retry policy. */
export const httpRequestStep: StepBody = async (engine, node, payload, executionKey): Promise<StepResult> => {
  const data = node.data ?? {};
  const dataFetch = engine.options.dataFetch;
  if (!dataFetch) throw engine.missingCapability(node, 'dataFetch', 'run HTTP Request steps');
  const connectionId = text(data['connectionId']).trim();
  const connection = await engine.resolveNodeConnection(node, connectionId);
  const multipart = data['bodyMode'] === 'multipart' ? encodeMultipart(await multipartParts(engine, node, data, payload)) : undefined;
  const context: HttpBuildContext = { data, render: (t) => engine.render(t, payload), connection, multipart };
  const occurrence = engine.occurrenceOf(executionKey);
  let claimedKey: string | undefined;

  const attempt = async (n: number): Promise<string> => {
    const paginator = new Paginator(
      typeof data['pagination'] === 'object' && data['pagination'] !== null ? (data['pagination'] as Data) : {},
    );
    let output = '';
    let first = true;
    while (paginator.canRequest) {
      const request = buildHttpRequest(context, paginator);
      if (first && n === 1) {
        if (!(await engine.claimHttpWrite(node, request))) throw new LostClaim();
        if (engine.options.state) claimedKey = Object.entries(request.headers).find(([k]) => k.toLowerCase() === 'idempotency-key')?.[1];
      }
      first = false;
      const response = await fetchPage(engine, node, data, payload, occurrence, request, n, dataFetch);
      if (!passesStatus(response.status, data['successCodes'])) {
        throw new HttpStatusError(
          response.status,
          response.headers,
          statusPreview(response.body, (t) => engine.scrub(t)),
        );
      }
      const parsed = parseBody(node, data, response);
      if (!paginator.paginated) {
        output = extractResult(parsed, data, payload);
        break;
      }
      const { items, hasMore } = paginator.accept(parsed, response.headers);
      engine.emit({ type: 'page-fetched', nodeId: node.id, page: paginator.pages, items: items.length, hasMore });
    }
    return paginator.paginated ? extractResult({ items: paginator.items, pages: paginator.pages }, data, payload) : output;
  };

  try {
    const output = await engine.withNodeRetry(node, attempt);
    return engine.routeAwayFromErrorPort(node, output);
  } catch (error) {
    if (error instanceof LostClaim) return engine.skipLostClaim(payload);
    await engine.releaseClaimOnNonDelivery(claimedKey, error);
    throw error;
  }
};

async function fetchPage(
  engine: WorkflowEngine,
  node: WorkflowNode,
  data: Data,
  payload: string,
  occurrence: number,
  request: DataRequest,
  attempt: number,
  dataFetch: (request: DataRequest) => Promise<DataResponse>,
): Promise<DataResponse> {
  const fixture = engine.fixtureFor('http', node, payload, occurrence, httpFingerprint(request));
  const recorded = await fixture.read();
  const timeoutMs = request.timeoutMs ?? HTTP_DEFAULT_TIMEOUT_MS;
  const bodyField =
    data['persistRequestBody'] === true && request.body !== undefined
      ? {
          body:
            request.bodyEncoding === 'base64'
              ? `[binary body, ${Math.floor((request.body.length * 3) / 4)} bytes]`
              : engine.scrub(request.body),
        }
      : {};
  engine.emit({
    type: 'http-request',
    nodeId: node.id,
    nodeName: node.name,
    method: request.method,
    url: engine.scrub(request.url),
    attempt,
    ...bodyField,
  });
  const response: DataResponse = recorded
    ? {
        status: recorded.value.status,
        headers: recorded.value.headers,
        body: recorded.value.body,
        byteCount: recorded.value.byteCount,
        durationMs: 0,
        truncated: recorded.value.truncated === true,
      }
    : await raceTimeout(dataFetch(request), timeoutMs, `The request did not complete within ${Math.round(timeoutMs / 1000)}s.`);
  const rounded = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? Math.max(0, Math.round(v)) : 0);
  engine.emit({
    type: 'http-response',
    nodeId: node.id,
    status: response.status,
    durationMs: recorded ? 0 : rounded(response.durationMs),
    byteCount: rounded(response.byteCount),
    ...(response.truncated === true ? { truncated: true } : {}),
    ...(data['persistResponseBody'] === true ? { body: engine.scrub(response.body) } : {}),
    ...(recorded ? { replayed: true } : {}),
  });
  if (!recorded && fixture.writes && passesStatus(response.status, data['successCodes'])) {
    const written = await fixture.write({
      kind: 'http',
      status: response.status,
      headers: response.headers,
      body: response.body,
      byteCount: rounded(response.byteCount),
      ...(response.truncated === true ? { truncated: true as const } : {}),
    });
    if (written.warning) console.warn(written.warning);
  }
  return response;
}
