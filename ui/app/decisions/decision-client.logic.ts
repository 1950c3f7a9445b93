/**
 * The clients that call a decision service over `fetch` from the page: directly with the user's own key,
 * and through the managed cloud with the session token. Both check where a credential may go before it
 * leaves (https, or http to this machine) and keep it out of every sentence they return.
 */
import { DataTransportError } from '../connections/logic';
import { insecureCloudSentence, mayCarryToken } from '../shell/logic';
import {
  DECISION_ENDPOINT,
  DECISION_TIMEOUT_MS,
  DECISION_USER_AGENT,
  NO_DECISION_KEY,
  lowerCaseHeaders,
  parseDecisionResponse,
  type DecisionEvaluator,
  type DecisionRequest,
  type DecisionResponse,
} from './decision.logic';

export type FetchLike = (input: string, init: RequestInit) => Promise<Response>;

export interface DecisionClientOptions {
  fetch?: FetchLike;
  timeoutMs?: number;
  url?: string;
  headers?: Record<string, string>;
}

const REDACTED = '[redacted]';

/** The secret and the forms in which a server may echo it, longest first. */
function secretForms(secret: string): string[] {
  const forms = new Set([secret, JSON.stringify(secret).slice(1, -1), encodeURIComponent(secret)]);
  return [...forms].filter((form) => form !== '').sort((a, b) => b.length - a.length);
}

/** Replaces every occurrence of the secret in a text by "[redacted]". */
export function maskSecret(text: string, secret: string): string {
  let out = text;
  for (const form of secretForms(secret)) out = out.split(form).join(REDACTED);
  return out;
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function headersOf(response: Response): Record<string, string> {
  const out: Record<string, string> = {};
  response.headers.forEach((value, name) => {
    out[name] = value;
  });
  return lowerCaseHeaders(out);
}

async function bodyText(response: Response): Promise<string> {
  try {
    return await response.text();
  } catch {
    return '';
  }
}

/** Why the key is not sent: the address would carry it in the clear. */
export function insecureDecisionUrlSentence(url: string): string {
  return `The Orvalis address ${url} does not use https, so the Kestrova API key is not sent to it.`;
}

/** Calls the decision service directly with the user's Kestrova key. */
export class DecisionClient implements DecisionEvaluator {
  private readonly fetchFn: FetchLike;
  private readonly timeoutMs: number;
  private readonly url: string;
  private readonly extraHeaders: Record<string, string>;

  constructor(
    private readonly resolveKey: () => string | null | undefined | Promise<string | null | undefined>,
    options: DecisionClientOptions = {},
  ) {
    this.fetchFn = options.fetch ?? ((input, init) => fetch(input, init));
    this.timeoutMs = options.timeoutMs ?? DECISION_TIMEOUT_MS;
    this.url = options.url ?? DECISION_ENDPOINT;
    this.extraHeaders = options.headers ?? {};
  }

  async evaluate(request: DecisionRequest): Promise<DecisionResponse> {
    const key = (await this.resolveKey())?.trim() ?? '';
    if (key === '') throw new Error(NO_DECISION_KEY);
    if (!mayCarryToken(this.url)) throw new Error(insecureDecisionUrlSentence(this.url));
    const controller = new AbortController();
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      controller.abort();
    }, this.timeoutMs);
    try {
      let response: Response;
      try {
        response = await this.fetchFn(this.url, {
          method: 'POST',
          headers: {
            'content-type': 'application/json',
            accept: 'application/json',
            authorization: `Bearer ${key}`,
            'user-agent': DECISION_USER_AGENT,
            ...this.extraHeaders,
          },
          body: JSON.stringify(request),
          signal: controller.signal,
        });
      } catch (error) {
        if (timedOut) throw new DataTransportError('timeout', `Orvalis did not answer within ${this.timeoutMs / 1000}s.`);
        throw new DataTransportError('unknown', maskSecret(`Orvalis could not be reached: ${errorText(error)}`, key));
      }
      const body = maskSecret(await bodyText(response), key);
      const headers: Record<string, string> = {};
      for (const [name, value] of Object.entries(headersOf(response))) headers[name] = maskSecret(value, key);
      return parseDecisionResponse(response.status, headers, body, Object.keys(request.questions));
    } finally {
      clearTimeout(timer);
    }
  }
}

/** What the cloud client needs of the cloud account; the root binds it. */
export interface DecisionCloudSession {
  /** The cloud base URL as set. */
  baseUrl(): string;
  /** The session token, or null when signed out. */
  token(): Promise<string | null>;
  ownerHeader(): Record<string, string>;
}

export const CLOUD_SIGN_IN_REQUIRED = 'Sign in to Zelkor Cloud to use its decision service.';

/** Asks the managed cloud's decision route with the session token and the active owner. */
export class CloudDecisionClient implements DecisionEvaluator {
  private readonly fetchFn: FetchLike;

  constructor(
    private readonly session: DecisionCloudSession,
    options: { fetch?: FetchLike } = {},
  ) {
    this.fetchFn = options.fetch ?? ((input, init) => fetch(input, init));
  }

  async evaluate(request: DecisionRequest): Promise<DecisionResponse> {
    const base = this.session.baseUrl().trim().replace(/\/+$/, '');
    if (!mayCarryToken(base)) throw new Error(insecureCloudSentence(base));
    const token = await this.session.token();
    if (!token) throw new Error(CLOUD_SIGN_IN_REQUIRED);
    let response: Response;
    try {
      response = await this.fetchFn(`${base}/api/decide`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}`, ...this.session.ownerHeader() },
        body: JSON.stringify(request),
      });
    } catch (error) {
      throw new DataTransportError('unknown', maskSecret(`Zelkor Cloud could not be reached: ${errorText(error)}`, token));
    }
    const body = await bodyText(response);
    return parseDecisionResponse(response.status, headersOf(response), body, Object.keys(request.questions));
  }
}
