import { Injectable, InjectionToken, computed, inject, signal } from '@angular/core';
import { DesktopBridgeService } from '../shell';
import { SettingsService } from '../settings';
import { type CallbackCapture, type CallbackResult, McpOAuth } from './mcp-oauth.logic';
import { type OAuthClientInfo, type OAuthFetch, OAuthFlowClient, webCrypto } from './oauth-flow-client';

/** The preferred port of the loopback receiver, as registered with providers by hand. */
export const OAUTH_LOOPBACK_PORT = 7328;
/** How long a plain browser waits for the callback page's message. */
export const BROWSER_CAPTURE_LIMIT_MS = 300_000;
export const OAUTH_CALLBACK_MESSAGE_TYPE = 'zelkor-oauth-callback';
export const OAUTH_CALLBACK_PATH = '/oauth/callback.html';

/** The page's window (popups, messages, its origin) and fetch; tests give stand-ins. */
export interface OAuthPage {
  origin: string;
  fetch: OAuthFetch;
  open(url: string, name: string, features: string): { close(): void } | null;
  addMessageListener(listener: (event: { origin: string; data: unknown }) => void): () => void;
}

export const OAUTH_PAGE = new InjectionToken<OAuthPage>('OAUTH_PAGE', {
  providedIn: 'root',
  factory: () => ({
    origin: window.location.origin,
    fetch: (url, init) => fetch(url, init),
    open: (url, name, features) => window.open(url, name, features),
    addMessageListener: (listener) => {
      const handler = (event: MessageEvent) => listener({ origin: event.origin, data: event.data });
      window.addEventListener('message', handler);
      return () => window.removeEventListener('message', handler);
    },
  }),
});

/**
 * Sign-in to OAuth tool servers per node: the redirect capture (loopback receiver in the app, the callback page
 * in a browser), the stored tokens and their refresh. It also opens external links for the whole app.
 */
@Injectable({ providedIn: 'root' })
export class McpOAuthService {
  private readonly desktopBridge = inject(DesktopBridgeService);
  private readonly settings = inject(SettingsService);
  private readonly page = inject(OAUTH_PAGE);
  private readonly tick = signal(0);
  private readonly connectedCache = signal<ReadonlyMap<string, boolean>>(new Map());

  /** Grows by one after every sign-in and sign-out. */
  readonly connectionChangeTick = this.tick.asReadonly();

  /** Every request of the flow: through the host's HTTP command in the app (no CORS there), else the page's fetch. */
  readonly routedFetch: OAuthFetch = (url, init) => (this.desktopBridge.isDesktop ? this.hostFetch(url, init) : this.page.fetch(url, init));

  private readonly client = new McpOAuth({
    flow: new OAuthFlowClient(webCrypto, this.routedFetch),
    fetch: this.routedFetch,
    secrets: {
      read: (nodeId, name) => this.settings.resolveMcpBearer(nodeId, name, null),
      write: (nodeId, name, value) => this.settings.setMcpSecret(nodeId, name, value),
    },
    beginCapture: () => this.beginCallbackCapture(),
    now: () => Date.now(),
  });

  /** The canvas's view: a synchronous answer from the cache that `refresh` fills. */
  readonly canvasState = {
    connectionChangeTick: computed(() => this.tick()),
    isConnected: (nodeId: string) => this.connectedCache().get(nodeId) === true,
    refresh: (nodeId: string) => void this.refresh(nodeId),
  };

  async connect(nodeId: string, serverUrl: string, options: { fallbackClient?: OAuthClientInfo | null } = {}): Promise<string> {
    const token = await this.client.connect(nodeId, serverUrl, options);
    this.remember(nodeId, true);
    this.tick.update((value) => value + 1);
    return token;
  }

  validAccessToken(nodeId: string): Promise<string | null> {
    return this.client.validAccessToken(nodeId);
  }

  isConnected(nodeId: string): Promise<boolean> {
    return this.client.isConnected(nodeId);
  }

  async disconnect(nodeId: string): Promise<void> {
    await this.client.disconnect(nodeId);
    this.remember(nodeId, false);
    this.tick.update((value) => value + 1);
  }

  setClientCredentials(nodeId: string, clientId: string, clientSecret?: string): Promise<void> {
    return this.client.setClientCredentials(nodeId, clientId, clientSecret);
  }

  hasClientCredentials(nodeId: string): Promise<boolean> {
    return this.client.hasClientCredentials(nodeId);
  }

  /** Reads the node's sign-in state into the cache the canvas asks. */
  async refresh(nodeId: string): Promise<void> {
    this.remember(nodeId, await this.client.isConnected(nodeId));
  }

  redirectUriHint(): string {
    return this.desktopBridge.isDesktop ? `http://127.0.0.1:${OAUTH_LOOPBACK_PORT}/callback` : `${this.page.origin}${OAUTH_CALLBACK_PATH}`;
  }

  /** Opens a link outside the app: the system's default handler, or a new tab without access to this page. */
  async openExternal(url: string): Promise<void> {
    if (this.desktopBridge.isDesktop) await this.desktopBridge.openUrl(url);
    else this.page.open(url, '_blank', 'noopener,noreferrer');
  }

  private remember(nodeId: string, connected: boolean): void {
    if (this.connectedCache().get(nodeId) === connected) return;
    this.connectedCache.update((cache) => new Map(cache).set(nodeId, connected));
  }

  private async hostFetch(url: string, init: Parameters<OAuthFetch>[1]): Promise<Response> {
    const headers: Record<string, string> = {};
    for (const [name, value] of Object.entries(init.headers)) headers[name.toLowerCase()] = value;
    const answer = await this.desktopBridge.invoke('http_request', {
      url,
      method: (init.method || 'GET').toUpperCase(),
      headers,
      body: typeof init.body === 'string' ? init.body : null,
    });
    // Statuses without a body (204, 304) may not carry one in a Response.
    const bodyless = answer.status === 204 || answer.status === 205 || answer.status === 304;
    return new Response(bodyless ? null : answer.body, { status: answer.status, headers: answer.headers });
  }

  private async beginCallbackCapture(): Promise<CallbackCapture> {
    if (this.desktopBridge.isDesktop) {
      const { listenerId, redirectUri } = await this.desktopBridge.invoke('oauth_loopback_start', { preferredPort: OAUTH_LOOPBACK_PORT });
      return {
        redirectUri,
        open: (url) => this.desktopBridge.openUrl(url),
        wait: () => this.desktopBridge.invoke('oauth_loopback_wait', { listenerId }),
        cancel: async () => {
          try {
            await this.desktopBridge.invoke('oauth_loopback_cancel', { listenerId });
          } catch {
            // The listener is gone already once its wait ended.
          }
        },
      };
    }
    return this.browserCapture();
  }

  private browserCapture(): CallbackCapture {
    let popup: { close(): void } | null = null;
    let stop: () => void = () => undefined;
    return {
      redirectUri: `${this.page.origin}${OAUTH_CALLBACK_PATH}`,
      open: async (url) => {
        popup = this.page.open(url, 'zelkor-oauth', 'popup,width=520,height=720');
      },
      wait: () =>
        new Promise<CallbackResult>((resolve, reject) => {
          const timer = setTimeout(() => {
            stop();
            reject(new Error('Timed out waiting for OAuth consent.'));
          }, BROWSER_CAPTURE_LIMIT_MS);
          const unlisten = this.page.addMessageListener((event) => {
            const data = event.data as Record<string, unknown> | null;
            if (event.origin !== this.page.origin || typeof data !== 'object' || data === null) return;
            if (data['type'] !== OAUTH_CALLBACK_MESSAGE_TYPE) return;
            stop();
            const text = (value: unknown) => (typeof value === 'string' ? value : null);
            resolve({
              code: text(data['code']),
              state: text(data['state']),
              error: text(data['error']),
              errorDescription: text(data['error_description']),
            });
          });
          stop = () => {
            clearTimeout(timer);
            unlisten();
          };
        }),
      cancel: async () => {
        stop();
        popup?.close();
      },
    };
  }
}
