import { Injectable, InjectionToken, inject } from '@angular/core';
import { DesktopBridgeService, USAGE_COUNTERS } from '../shell';
import { credentialOriginRefusal } from './connection.logic';
import { ConnectionStore } from './connection-store.service';
import {
  DataTransportError,
  browserFetch,
  toTransportError,
  type BrowserFetchDeps,
  type DataRequest,
  type DataResponse,
} from './data-fetch.logic';

/** The browser's fetch and clock for the plain-browser path; tests point it at a local server. */
export const DATA_FETCH_BROWSER = new InjectionToken<BrowserFetchDeps>('DATA_FETCH_BROWSER', {
  providedIn: 'root',
  factory: () => ({ fetch: (input, init) => fetch(input, init), now: () => Date.now() }),
});

/**
 * One HTTP request of a run: in the desktop host through `data_request` with the credentials of the
 * connection its markers name, in a plain browser with the browser's fetch.
 */
@Injectable({ providedIn: 'root' })
export class DataFetchService {
  private readonly desktopBridge = inject(DesktopBridgeService);
  private readonly connections = inject(ConnectionStore);
  private readonly counters = inject(USAGE_COUNTERS);
  private readonly browser = inject(DATA_FETCH_BROWSER);

  /** `perform`, bound so the engine can call it on its own. */
  readonly fetch = (request: DataRequest): Promise<DataResponse> => this.perform(request);

  async perform(request: DataRequest): Promise<DataResponse> {
    try {
      return this.desktopBridge.isDesktop ? await this.performDesktop(request) : await this.performBrowser(request);
    } catch (error) {
      if (error instanceof DataTransportError) this.counters.recordError('network');
      throw error;
    }
  }

  /**
   * Sends through the host. A request that carries a connection's markers goes only to that connection's own
   * origin; anything else is refused here, before the host is asked.
   */
  async performDesktop(request: DataRequest): Promise<DataResponse> {
    const found = this.connections.rememberedFor(request);
    if (found) {
      const refusal = credentialOriginRefusal({ id: found.connectionId, name: found.name, baseUrl: found.baseUrl }, request.url);
      if (refusal) throw new Error(refusal);
    }
    let result: DataResponse;
    try {
      result = await this.desktopBridge.invoke('data_request', {
        connectionId: found?.connectionId ?? null,
        secretKeys: found?.secretKeys ?? [],
        auth: found?.auth ?? null,
        request: {
          url: request.url,
          // The host applies the credentials only when the URL is on this origin.
          connectionBaseUrl: found?.baseUrl ?? null,
          method: request.method,
          headers: request.headers ?? {},
          body: request.body ?? null,
          bodyEncoding: request.bodyEncoding ?? null,
          timeoutMs: request.timeoutMs ?? null,
          maxResponseBytes: request.maxResponseBytes ?? null,
        },
      });
    } catch (error) {
      throw toTransportError(error);
    }
    return {
      status: result.status,
      headers: result.headers,
      body: result.body,
      truncated: result.truncated,
      byteCount: result.byteCount,
      durationMs: result.durationMs,
    };
  }

  performBrowser(request: DataRequest): Promise<DataResponse> {
    return browserFetch(request, this.browser);
  }
}
