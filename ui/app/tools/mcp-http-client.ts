import { parseToolArguments } from '../models/logic';
import { mayCarryToken } from '../shell/logic';
import { hostOf, isRecord } from './json-values';
import { type ServerTool, renderToolCallResult } from './tool-definitions.logic';

/** The fetch the client sends with: the web view's own in the app, any fetch in tests. */
export type McpFetch = (url: string, init: { method: string; headers: Record<string, string>; body: string }) => Promise<Response>;

/** Protocol values of the handshake, the same as the host's local sessions. */
export const MCP_PROTOCOL_VERSION = '2025-03-26';
export const MCP_CLIENT_INFO = { name: 'zelkor-agent-studio', version: '0.1.0' } as const;

/** How long an event-stream answer may take to bring its response frame. */
export const MCP_FRAME_TIMEOUT_MS = 120_000;

type JsonRpcMessage = { jsonrpc: '2.0'; id?: number; method: string; params?: unknown };

/**
 * One remote tool server reached with JSON-RPC over HTTP POST to a single endpoint; answers may be plain JSON
 * or an event stream. The session id of the server travels from each answer to the next request.
 */
export class McpHttpClient {
  private requestId = 0;
  private sessionId: string | null = null;
  private initialized = false;

  constructor(
    readonly endpoint: string,
    readonly authHeaders: Readonly<Record<string, string>>,
    private readonly fetchFn: McpFetch,
    private readonly frameTimeoutMs = MCP_FRAME_TIMEOUT_MS,
  ) {}

  /** The server's tools, [] when its listing has none. */
  async listTools(): Promise<ServerTool[]> {
    await this.initialize();
    const result = await this.rpc('tools/list', {});
    const tools = isRecord(result) ? result['tools'] : undefined;
    return Array.isArray(tools) ? (tools as ServerTool[]) : [];
  }

  /** Calls a tool by its own name with the model's argument text; the result rendered as for local servers. */
  async callTool(name: string, argumentsJson: string): Promise<string> {
    await this.initialize();
    const result = await this.rpc('tools/call', { name, arguments: parseToolArguments(argumentsJson) });
    return renderToolCallResult(result);
  }

  /** The handshake, once; a failed one leaves the client to try again on its next use. */
  async initialize(): Promise<void> {
    if (this.initialized) return;
    await this.rpc('initialize', { protocolVersion: MCP_PROTOCOL_VERSION, capabilities: {}, clientInfo: MCP_CLIENT_INFO });
    await this.notify('notifications/initialized');
    this.initialized = true;
  }

  /** One request; its `result`, or a failure naming the method when the answer holds none. */
  async rpc(method: string, params: unknown): Promise<unknown> {
    this.requestId += 1;
    const response = await this.post({ jsonrpc: '2.0', id: this.requestId, method, params }, false);
    const answer = isRecord(response) ? response : {};
    if (answer['error']) {
      const error = answer['error'];
      const message = isRecord(error) && typeof error['message'] === 'string' && error['message'] ? error['message'] : '';
      throw new Error(message || `MCP ${method} failed.`);
    }
    if (!('result' in answer)) throw new Error(`MCP server answered ${method} without a result.`);
    return answer['result'];
  }

  /** A notification; the server's answer, and any failure, do not matter. */
  async notify(method: string): Promise<void> {
    try {
      await this.post({ jsonrpc: '2.0', method }, true);
    } catch {
      // A server may refuse notifications it does not care about; the next request shows real trouble.
    }
  }

  /** Sends one message; the parsed answer, or null for a notification. */
  async post(message: JsonRpcMessage, isNotification: boolean): Promise<unknown> {
    const headers = this.requestHeaders();
    if (Object.keys(headers).some((name) => name.toLowerCase() === 'authorization') && !mayCarryToken(this.endpoint)) {
      throw new Error(insecureEndpointSentence(this.endpoint));
    }
    const response = await this.fetchFn(this.endpoint, { method: 'POST', headers, body: JSON.stringify(message) });
    const sessionId = response.headers.get('mcp-session-id');
    if (sessionId !== null) this.sessionId = sessionId;
    if (isNotification) {
      void response.body?.cancel().catch(() => undefined);
      return null;
    }
    if (response.status < 200 || response.status > 299) {
      void response.body?.cancel().catch(() => undefined);
      throw new Error(`MCP server returned HTTP ${response.status}.`);
    }
    if ((response.headers.get('content-type') ?? '').includes('text/event-stream')) return this.firstResponseFrame(response);
    return parseToolArguments(await response.text());
  }

  private requestHeaders(): Record<string, string> {
    const headers: Record<string, string> = {};
    const set = (name: string, value: string) => {
      for (const existing of Object.keys(headers)) if (existing.toLowerCase() === name.toLowerCase()) delete headers[existing];
      headers[name] = value;
    };
    set('Content-Type', 'application/json');
    set('Accept', 'application/json, text/event-stream');
    for (const [name, value] of Object.entries(this.authHeaders)) set(name, value);
    if (this.sessionId !== null) set('Mcp-Session-Id', this.sessionId);
    return headers;
  }

  /**
   * Reads an event stream only up to the first data line holding an object with an `id`: a server may keep the
   * stream open after its answer, so waiting for the end would hang the call.
   */
  private async firstResponseFrame(response: Response): Promise<unknown> {
    const noFrame = () => new Error('MCP server sent no response frame.');
    if (!response.body) throw noFrame();
    const reader = response.body.getReader();
    const decoder = new TextDecoder();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const deadline = new Promise<never>((_, reject) => {
      timer = setTimeout(
        () => reject(new Error(`MCP server sent no response frame within ${this.frameTimeoutMs / 1000} seconds.`)),
        this.frameTimeoutMs,
      );
    });
    let pending = '';
    try {
      for (;;) {
        const { done, value } = await Promise.race([reader.read(), deadline]);
        pending += done ? decoder.decode() : decoder.decode(value, { stream: true });
        const lines = pending.split('\n');
        pending = done ? '' : (lines.pop() ?? '');
        for (const line of lines) {
          const frame = frameOf(line);
          if (frame !== undefined) return frame;
        }
        if (done) throw noFrame();
      }
    } finally {
      clearTimeout(timer);
      void reader.cancel().catch(() => undefined);
    }
  }
}

/** Why a token is not sent to a tool server: its address is neither https nor this machine. */
export function insecureEndpointSentence(endpoint: string): string {
  return `The MCP server address ${hostOf(endpoint)} does not use https, so the token is not sent to it.`;
}

function frameOf(line: string): unknown {
  if (!line.startsWith('data:')) return undefined;
  const value = parseToolArguments(line.slice(5).trim());
  return isRecord(value) && 'id' in value ? value : undefined;
}
