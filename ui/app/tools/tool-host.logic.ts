import { applyBaseUrl, applyConnectionAuth, type DataRequest, type DataResponse, type ResolvedConnection } from '../connections/logic';
import type { WorkflowNode } from '../workflow/logic';
import { isRecord } from './json-values';
import { McpHttpClient } from './mcp-http-client';
import {
  type HttpToolRequest,
  type ServerTool,
  type ToolListingEntry,
  buildHttpToolRequest,
  httpToolDefinition,
  mcpToolEntries,
  renderToolCallResult,
  webSearchToolDefinition,
} from './tool-definitions.logic';
import { type WebSearchServices, runWebSearch } from './web-search.logic';

/** The page's fetch, as the tool host calls it. */
export type PageFetch = (url: string, init: { method: string; headers: Record<string, string>; body?: string }) => Promise<Response>;

/** What a caller may hand a listing or a call: the run's redactor learns every token sent to a tool server. */
export interface ToolCallOptions {
  addSecrets?(values: readonly string[]): void;
}

/** Everything the tool host reaches outside itself; the service binds the real ones, tests give stand-ins. */
export interface ToolHostDeps {
  isDesktop: boolean;
  mcpConnect(args: { serverId: string; command: string; args: string[]; envKeys: string[]; presetId: string | null }): Promise<string>;
  mcpCall(args: { serverId: string; name: string; argumentsJson: string }): Promise<string>;
  httpRequest(args: {
    url: string;
    method: string;
    headers: Record<string, string>;
    body: string | null;
  }): Promise<{ status: number; body: string }>;
  /** The page's own fetch: a plain browser's requests and every remote tool server. */
  fetch: PageFetch;
  resolveConnection(connectionId: string): Promise<ResolvedConnection>;
  /** A request with a connection's markers: the host puts the secrets in and redacts the answer. */
  dataFetch(request: DataRequest): Promise<DataResponse>;
  validAccessToken(nodeId: string): Promise<string | null>;
  resolveMcpBearer(nodeId: string, authKey: string, presetId: string | null): Promise<string | null>;
  recordError(category: string): void;
  webSearch: WebSearchServices;
}

/** The sentence of an OAuth tool-server node without a usable sign-in. */
export function notConnectedSentence(nodeName: string): string {
  return `"${nodeName}" is not connected. Select the node and click Connect to sign in.`;
}

/** The sentence of a bearer tool-server node without a stored token. */
export function noTokenSentence(nodeName: string): string {
  return `"${nodeName}" has no token configured. Select the node and add its credentials, or set an application default in Settings > Integrations.`;
}

export const STDIO_NEEDS_DESKTOP = 'Local (stdio) MCP servers need the desktop app. Use a remote URL in browser mode.';

const noServerUrl = (node: WorkflowNode) => `MCP node "${node.name}" has no server URL.`;
const text = (value: unknown): string => (typeof value === 'string' ? value : '');
const texts = (value: unknown): string[] => (Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : []);

interface CachedClient {
  url: string;
  authorization: string | null;
  client: McpHttpClient;
}

/**
 * Turns an agent's tool nodes into the tools the model sees and runs the model's calls against them: HTTP tools,
 * the web search, and local (through the host) or remote tool servers.
 */
export class ToolHost {
  private readonly httpMcpClients = new Map<string, CachedClient>();

  constructor(private readonly deps: ToolHostDeps) {}

  /** The tools of one node; rejects only for a tool server that cannot be listed. */
  async listTools(node: WorkflowNode, options: ToolCallOptions = {}): Promise<ToolListingEntry[]> {
    switch (node.kind) {
      case 'http-tool': {
        const definition = httpToolDefinition(node);
        return [{ definition, nativeName: definition.name }];
      }
      case 'web-search-tool': {
        const definition = webSearchToolDefinition(node);
        return [{ definition, nativeName: definition.name }];
      }
      case 'mcp-tool':
        try {
          return mcpToolEntries(node, await this.serverTools(node, options));
        } catch (error) {
          this.deps.recordError('mcp');
          throw error;
        }
      default:
        return [];
    }
  }

  /** Runs one tool call; configuration and remote problems come back as result texts, transport failures reject. */
  async callTool(node: WorkflowNode, nativeName: string, argumentsJson: string, options: ToolCallOptions = {}): Promise<string> {
    try {
      return await this.dispatchTool(node, nativeName, argumentsJson, options);
    } catch (error) {
      this.deps.recordError('tool-call');
      throw error;
    }
  }

  /** Forgets every remote client, so the next use of a node starts a new session. */
  reset(): void {
    this.httpMcpClients.clear();
  }

  private async dispatchTool(node: WorkflowNode, nativeName: string, argumentsJson: string, options: ToolCallOptions): Promise<string> {
    switch (node.kind) {
      case 'http-tool':
        return this.callHttpTool(node, argumentsJson);
      case 'web-search-tool':
        return runWebSearch(
          argumentsJson,
          (url, headers) => this.fetchText({ url, method: 'GET', headers, body: null }),
          this.deps.webSearch,
        );
      case 'mcp-tool':
        return this.callMcpTool(node, nativeName, argumentsJson, options);
      default:
        return `Error: node kind "${node.kind}" is not a tool.`;
    }
  }

  private async callHttpTool(node: WorkflowNode, argumentsJson: string): Promise<string> {
    const request = buildHttpToolRequest(node, argumentsJson);
    if (request.url === '') return 'Error: the HTTP tool has no URL configured.';
    const connectionId = text(node.data['connectionId']);
    if (connectionId === '') return this.fetchText(request);
    let prepared: DataRequest;
    try {
      const connection = await this.deps.resolveConnection(connectionId);
      prepared = { url: applyBaseUrl(request.url, connection), method: request.method, headers: { ...request.headers } };
      if (request.body !== null) prepared.body = request.body;
      applyConnectionAuth(prepared, connection);
    } catch (error) {
      return `Error: ${error instanceof Error ? error.message : String(error)}`;
    }
    // The connection's secrets are markers here: only the data request puts the real values in (and masks them
    // in the answer), so a connection's request never goes through the plain HTTP command.
    const response = await this.deps.dataFetch(prepared);
    return this.statusText(response.status, response.body);
  }

  /** One plain request: through the host in the desktop app, the page's fetch in a browser. */
  private async fetchText(request: HttpToolRequest): Promise<string> {
    if (this.deps.isDesktop) {
      const response = await this.deps.httpRequest(request);
      return this.statusText(response.status, response.body);
    }
    const init: Parameters<PageFetch>[1] = { method: request.method, headers: request.headers };
    if (request.body !== null) init.body = request.body;
    const response = await this.deps.fetch(request.url, init);
    return this.statusText(response.status, await response.text());
  }

  // The host counts any answer below 400 as a body; the browser only 2xx.
  private statusText(status: number, body: string): string {
    const failed = this.deps.isDesktop ? status >= 400 : status < 200 || status > 299;
    return failed ? `HTTP ${status}: ${body}` : body;
  }

  private async serverTools(node: WorkflowNode, options: ToolCallOptions): Promise<ServerTool[]> {
    if (node.data['transport'] === 'stdio') {
      if (!this.deps.isDesktop) throw new Error(STDIO_NEEDS_DESKTOP);
      const answer = await this.deps.mcpConnect({
        serverId: node.id,
        command: text(node.data['command']),
        args: texts(node.data['args']).filter((arg) => arg.trim() !== ''),
        envKeys: texts(node.data['envKeys']),
        presetId: text(node.data['presetId']) || null,
      });
      const parsed: unknown = JSON.parse(answer);
      const tools = isRecord(parsed) ? parsed['tools'] : undefined;
      return Array.isArray(tools) ? (tools as ServerTool[]) : [];
    }
    const url = text(node.data['url']);
    if (url === '') throw new Error(noServerUrl(node));
    return (await this.httpMcpFor(node, url, options)).listTools();
  }

  private async callMcpTool(node: WorkflowNode, nativeName: string, argumentsJson: string, options: ToolCallOptions): Promise<string> {
    if (node.data['transport'] === 'stdio') {
      const answer = await this.deps.mcpCall({ serverId: node.id, name: nativeName, argumentsJson });
      return renderToolCallResult(JSON.parse(answer));
    }
    const url = text(node.data['url']);
    if (url === '') return `Error: ${noServerUrl(node)}`;
    return (await this.httpMcpFor(node, url, options)).callTool(nativeName, argumentsJson);
  }

  /**
   * The node's remote client. It is kept only while its address and Authorization value stay the same: a refreshed
   * OAuth token or an edited URL must reach the server without waiting for a reset.
   */
  private async httpMcpFor(node: WorkflowNode, url: string, options: ToolCallOptions): Promise<McpHttpClient> {
    const token = await this.tokenFor(node);
    if (token !== null) options.addSecrets?.([token]);
    const authorization = token === null ? null : `Bearer ${token}`;
    const cached = this.httpMcpClients.get(node.id);
    if (cached && cached.url === url && cached.authorization === authorization) return cached.client;
    const client = new McpHttpClient(url, authorization === null ? {} : { Authorization: authorization }, this.deps.fetch);
    this.httpMcpClients.set(node.id, { url, authorization, client });
    return client;
  }

  private async tokenFor(node: WorkflowNode): Promise<string | null> {
    if (node.data['authMode'] === 'oauth') {
      const token = await this.deps.validAccessToken(node.id);
      if (!token) throw new Error(notConnectedSentence(node.name));
      return token;
    }
    const authKey = text(node.data['authKey']);
    if (authKey === '') return null;
    const token = await this.deps.resolveMcpBearer(node.id, authKey, text(node.data['presetId']) || null);
    if (!token) throw new Error(noTokenSentence(node.name));
    return token;
  }
}
