import { Injectable, InjectionToken, inject } from '@angular/core';
import { ConnectionStore, DataFetchService } from '../connections';
import { SettingsService } from '../settings';
import { DesktopBridgeService, USAGE_COUNTERS } from '../shell';
import { MCP_PRESET_SETTING_DEFAULTS, type WorkflowNode } from '../workflow';
import { McpOAuthService } from './mcp-oauth.service';
import type { ToolListingEntry } from './tool-definitions.logic';
import { type PageFetch, type ToolCallOptions, ToolHost } from './tool-host.logic';
import type { WebSearchServices } from './web-search.logic';

/** The search services the web search asks, a build setting; tests point them at loopback. */
export const WEB_SEARCH_SERVICES = new InjectionToken<WebSearchServices>('WEB_SEARCH_SERVICES', {
  providedIn: 'root',
  factory: () => ({
    instantAnswerBase: 'https://api.duckduckgo.com/',
    encyclopediaBase: 'https://en.wikipedia.org',
    productAddress: MCP_PRESET_SETTING_DEFAULTS.makerHomePageUrl,
  }),
});

/** The page's fetch the tool host sends with (remote tool servers, a plain browser's HTTP tools). */
export const TOOL_HOST_FETCH = new InjectionToken<PageFetch>('TOOL_HOST_FETCH', {
  providedIn: 'root',
  factory: () => (url, init) => fetch(url, init),
});

/** Where an agent's tools meet the outside world; the run engine gets it as its tool host. */
@Injectable({ providedIn: 'root' })
export class ToolHostService {
  private readonly desktopBridge = inject(DesktopBridgeService);
  private readonly settings = inject(SettingsService);
  private readonly connections = inject(ConnectionStore);
  private readonly dataFetch = inject(DataFetchService);
  private readonly oauth = inject(McpOAuthService);
  private readonly counters = inject(USAGE_COUNTERS);

  private readonly host = new ToolHost({
    isDesktop: this.desktopBridge.isDesktop,
    mcpConnect: (args) => this.desktopBridge.invoke('mcp_connect', args),
    mcpCall: (args) => this.desktopBridge.invoke('mcp_call', args),
    httpRequest: (args) => this.desktopBridge.invoke('http_request', args),
    fetch: inject(TOOL_HOST_FETCH),
    resolveConnection: (id) => this.connections.resolve(id),
    dataFetch: (request) => this.dataFetch.perform(request),
    validAccessToken: (nodeId) => this.oauth.validAccessToken(nodeId),
    resolveMcpBearer: (nodeId, authKey, presetId) => this.settings.resolveMcpBearer(nodeId, authKey, presetId),
    recordError: (category) => this.counters.recordError(category),
    webSearch: inject(WEB_SEARCH_SERVICES),
  });

  listTools(node: WorkflowNode, options?: ToolCallOptions): Promise<ToolListingEntry[]> {
    return this.host.listTools(node, options);
  }

  callTool(node: WorkflowNode, nativeName: string, argumentsJson: string, options?: ToolCallOptions): Promise<string> {
    return this.host.callTool(node, nativeName, argumentsJson, options);
  }

  reset(): void {
    this.host.reset();
  }
}
