import { Injectable, InjectionToken, inject } from '@angular/core';
import { cloudBaseUrl } from '../settings';
import { DesktopBridgeService, PreferenceStore, hostErrorText, mayCarryToken } from '../shell';
import { htmlToReadable, normalizeUserUrl, type WebFetchResponse } from './web-fetch.logic';

/** A page read as text for a model. */
export interface ReadablePage {
  title: string;
  text: string;
  truncated: boolean;
  url: string;
  status: number;
}

/** Every failure of the page reader; its message is a sentence for the user. */
export class WebFetchError extends Error {
  override readonly name = 'WebFetchError';
}

/**
 * What the page reader needs of the cloud account: the sign-in state and token, the active owner's header
 * and the cloud's base URL. The root binds the cloud account; without it (tests of this row) nobody is signed in.
 */
export interface WebFetchCloudAccess {
  signedIn(): boolean;
  /** The session token; reading it may ask the keychain or the hosted session. */
  token(): Promise<string | null>;
  ownerHeader(): Record<string, string>;
  baseUrl(): string;
}

export const WEB_FETCH_CLOUD = new InjectionToken<WebFetchCloudAccess>('WEB_FETCH_CLOUD', {
  providedIn: 'root',
  factory: () => {
    const preferences = inject(PreferenceStore);
    return { signedIn: () => false, token: async () => null, ownerHeader: () => ({}), baseUrl: () => cloudBaseUrl(preferences) };
  },
});

/** The page's fetch, replaceable in tests. */
export const WEB_FETCH_HTTP = new InjectionToken<typeof fetch>('WEB_FETCH_HTTP', {
  providedIn: 'root',
  factory: () => (input, init) => fetch(input, init),
});

export const CLOUD_SIGN_IN_NEEDED =
  'Reading web pages in the browser needs a Zelkor Cloud sign-in (browsers block most sites from being read directly). Sign in, or use the desktop app.';

function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function isWebFetchResponse(value: unknown): value is WebFetchResponse {
  if (!value || typeof value !== 'object') return false;
  const v = value as Record<string, unknown>;
  return (
    typeof v['status'] === 'number' &&
    typeof v['finalUrl'] === 'string' &&
    (v['contentType'] === null || v['contentType'] === undefined || typeof v['contentType'] === 'string') &&
    typeof v['body'] === 'string'
  );
}

/** The one way the front end reads a public web page: the desktop host's guarded reader, or the cloud route. */
@Injectable({ providedIn: 'root' })
export class WebFetchService {
  private readonly desktop = inject(DesktopBridgeService);
  private readonly cloud = inject(WEB_FETCH_CLOUD);
  private readonly http = inject(WEB_FETCH_HTTP);

  available(): boolean {
    return this.desktop.isDesktop || this.cloud.signedIn();
  }

  async read(url: string, options: { maxChars?: number } = {}): Promise<ReadablePage> {
    const normalized = normalizeUserUrl(url);
    if (normalized === null) throw new WebFetchError(`"${url}" is not a valid web address.`);
    const response = await this.fetchRaw(normalized);
    if (response.status >= 400) {
      let host = response.finalUrl;
      try {
        host = new URL(response.finalUrl).host;
      } catch {
        // The whole address names the page then.
      }
      throw new WebFetchError(`${host} answered HTTP ${response.status}.`);
    }
    const readable = htmlToReadable(response.body, {
      url: response.finalUrl,
      contentType: response.contentType,
      maxChars: options.maxChars,
    });
    return {
      title: readable.title,
      text: readable.text,
      truncated: readable.truncated || response.truncated,
      url: response.finalUrl,
      status: response.status,
    };
  }

  /** One already-normalised address, unconverted. */
  async fetchRaw(url: string): Promise<WebFetchResponse> {
    if (this.desktop.isDesktop) {
      try {
        return await this.desktop.invoke('web_fetch', { url, maxBytes: null });
      } catch (error) {
        throw new WebFetchError(hostErrorText(error));
      }
    }
    return this.fetchThroughCloud(url);
  }

  private async fetchThroughCloud(url: string): Promise<WebFetchResponse> {
    const base = this.cloud.baseUrl()?.replace(/\/$/, '') ?? '';
    const token = this.cloud.signedIn() ? await this.cloud.token() : null;
    if (!base || !token) throw new WebFetchError(CLOUD_SIGN_IN_NEEDED);
    // The sign-in token travels only over https (or plain http to this machine).
    if (!mayCarryToken(base)) {
      throw new WebFetchError(`The Zelkor Cloud address ${base} does not use https, so the sign-in is not sent to it.`);
    }
    let response: Response;
    try {
      response = await this.http(`${base}/api/fetch`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}`, ...this.cloud.ownerHeader() },
        body: JSON.stringify({ url }),
      });
    } catch (error) {
      throw new WebFetchError(`Could not reach Zelkor Cloud: ${errorMessage(error)}`);
    }
    let answer: unknown = null;
    try {
      answer = JSON.parse(await response.text());
    } catch {
      answer = null;
    }
    const error =
      answer && typeof answer === 'object' && typeof (answer as { error?: unknown }).error === 'string'
        ? (answer as { error: string }).error
        : null;
    if (!response.ok || answer === null || error !== null) {
      throw new WebFetchError(error ?? `HTTP ${response.status}`);
    }
    if (!isWebFetchResponse(answer)) throw new WebFetchError('Zelkor Cloud sent an answer that is not a page.');
    return {
      status: answer.status,
      finalUrl: answer.finalUrl,
      contentType: answer.contentType ?? null,
      body: answer.body,
      truncated: answer.truncated === true,
    };
  }
}
