/**
 * The framed answers of the deploy runtime's "zelkor-aws" tool: data lines on standard output, each
 * "__zelkor__:<sequence>:<base64 chunk>", that together carry one JSON payload.
 */

export const SENTINEL_PREFIX = '__zelkor__:';

/**
 * How many characters of sentinel lines one verb may print. A run record can be large, so the bound is wide,
 * but an answer without end must not fill the page's memory.
 */
export const SENTINEL_TEXT_BOUND = 64 * 1024 * 1024;

export const SENTINEL_TOO_LARGE = 'The AWS tool printed an answer larger than 64 MiB, so it was not read.';

export type SentinelDecodeResult = { ok: true; payload: string } | { ok: false; error: string; missingSeq?: number };

/** Whether a standard-output line carries data (leading blanks allowed). */
export const isSentinelLine = (line: string): boolean => line.trimStart().startsWith(SENTINEL_PREFIX);

/** Collects the sentinel lines of one verb up to `SENTINEL_TEXT_BOUND` characters; past it, nothing more is kept. */
export class SentinelCollector {
  readonly lines: string[] = [];
  private size = 0;
  private overflowedState = false;

  constructor(private readonly bound = SENTINEL_TEXT_BOUND) {}

  get overflowed(): boolean {
    return this.overflowedState;
  }

  add(line: string): void {
    if (this.overflowedState) return;
    this.size += line.length;
    if (this.size > this.bound) {
      this.overflowedState = true;
      this.lines.length = 0;
      return;
    }
    this.lines.push(line);
  }
}

const DIGITS = /^\d+$/;
const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/;

/** Padding only on a chunk of whole quads, and never a lone trailing character, so the decoder cannot refuse it. */
const isBase64 = (chunk: string): boolean =>
  BASE64.test(chunk) && chunk.length % 4 !== 1 && (!chunk.endsWith('=') || chunk.length % 4 === 0);

/** The number of bytes a checked base64 chunk holds. */
function decodedLength(chunk: string): number {
  const padding = chunk.endsWith('==') ? 2 : chunk.endsWith('=') ? 1 : 0;
  const body = chunk.length - padding;
  return Math.floor((body * 3) / 4);
}

/**
 * The payload of the sentinel lines among `lines`. The chunks' bytes are joined before the text is decoded, so a
 * character whose bytes fall into two chunks comes through whole; invalid UTF-8 becomes replacement characters.
 */
export function decodeSentinelEnvelope(lines: readonly string[]): SentinelDecodeResult {
  const chunks = new Map<number, string>();
  let highest = -1;
  for (const raw of lines) {
    const line = raw.trim();
    if (!line.startsWith(SENTINEL_PREFIX)) continue;
    const rest = line.slice(SENTINEL_PREFIX.length);
    const colon = rest.indexOf(':');
    const seqText = colon < 0 ? rest : rest.slice(0, colon);
    const chunk = colon < 0 ? '' : rest.slice(colon + 1);
    if (!DIGITS.test(seqText)) {
      return { ok: false, error: `Sentinel envelope malformed: "${line}" carries no sequence number` };
    }
    const seq = Number(seqText);
    if (!Number.isSafeInteger(seq)) {
      return { ok: false, error: `Sentinel envelope malformed: sequence "${seqText}" is out of range` };
    }
    const seen = chunks.get(seq);
    if (seen !== undefined) {
      if (seen !== chunk) return { ok: false, error: `Sentinel envelope conflict: sequence ${seq} arrived twice with differing content` };
      continue;
    }
    chunks.set(seq, chunk);
    if (seq > highest) highest = seq;
  }
  if (chunks.size === 0) return { ok: false, error: 'Sentinel envelope missing: the command produced no sentinel line' };
  // With n distinct sequences the first gap is below n whenever the highest is n or more, so the search is bounded.
  if (highest >= chunks.size) {
    let gap = 0;
    while (chunks.has(gap)) gap += 1;
    return { ok: false, error: `Sentinel envelope incomplete: sequence ${gap} is missing`, missingSeq: gap };
  }
  // Sizes first, so each chunk's bytes go straight into one buffer and no copy of the whole answer is held twice.
  const ordered: string[] = [];
  let total = 0;
  for (let seq = 0; seq <= highest; seq += 1) {
    const chunk = chunks.get(seq) ?? '';
    if (!isBase64(chunk)) {
      return { ok: false, error: `Sentinel envelope malformed: sequence ${seq} is not valid base64` };
    }
    ordered.push(chunk);
    total += decodedLength(chunk);
  }
  const buffer = new Uint8Array(total);
  let offset = 0;
  for (const chunk of ordered) {
    const bytes = atob(chunk);
    for (let i = 0; i < bytes.length; i += 1) buffer[offset + i] = bytes.charCodeAt(i);
    offset += bytes.length;
  }
  return { ok: true, payload: new TextDecoder('utf-8').decode(buffer) };
}

export interface AwsHttpResponse {
  status: number;
  headers: Record<string, string>;
  body: string;
}

export interface AwsDeployOutputs {
  triggerApiUrl: string;
  monitorApiUrl: string;
}

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);

function parseKind(payload: string, kind: string): Record<string, unknown> | null {
  let value: unknown;
  try {
    value = JSON.parse(payload);
  } catch {
    return null;
  }
  return isRecord(value) && value['kind'] === kind ? value : null;
}

/** An "http-response" payload: a finite status, the string headers only, a string body; else null. */
export function readHttpResponse(payload: string): AwsHttpResponse | null {
  const value = parseKind(payload, 'http-response');
  if (!value) return null;
  const status = value['status'];
  const body = value['body'];
  if (typeof status !== 'number' || !Number.isFinite(status) || typeof body !== 'string') return null;
  const headers: Record<string, string> = {};
  const given = value['headers'];
  if (!isRecord(given)) return null;
  for (const [name, text] of Object.entries(given)) if (typeof text === 'string') headers[name] = text;
  return { status, headers, body };
}

/** The non-empty URL of a "monitor-url" payload, else null. */
export function readMonitorUrl(payload: string): string | null {
  const url = parseKind(payload, 'monitor-url')?.['url'];
  return typeof url === 'string' && url !== '' ? url : null;
}

/** The endpoints of a "deploy-outputs" payload, trimmed, missing ones empty; null for any other payload. */
export function readDeployOutputs(payload: string): AwsDeployOutputs | null {
  const value = parseKind(payload, 'deploy-outputs');
  if (!value) return null;
  const text = (name: string): string => {
    const found = value[name];
    return typeof found === 'string' ? found.trim() : '';
  };
  return { triggerApiUrl: text('triggerApiUrl'), monitorApiUrl: text('monitorApiUrl') };
}

/** The deploy outputs carried by these lines, or null when they carry none. */
export function deployOutputsOf(lines: readonly string[]): AwsDeployOutputs | null {
  const decoded = decodeSentinelEnvelope(lines);
  return decoded.ok ? readDeployOutputs(decoded.payload) : null;
}
