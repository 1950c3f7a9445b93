import { createServer, type IncomingHttpHeaders, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { McpHttpClient, type McpFetch } from './mcp-http-client';

interface Seen {
  message: { jsonrpc: string; id?: number; method: string; params?: unknown };
  headers: IncomingHttpHeaders;
}
type Answer = (message: Seen['message'], response: ServerResponse) => void;

// A tool server on loopback speaking JSON-RPC over HTTP POST; each test says how it answers.
let server: Server;
let endpoint: string;
let seen: Seen[] = [];
let answer: Answer;

const nodeFetch: McpFetch = (url, init) => fetch(url, init);

function json(response: ServerResponse, body: unknown, status = 200, headers: Record<string, string> = {}): void {
  response.writeHead(status, { 'Content-Type': 'application/json', ...headers });
  response.end(typeof body === 'string' ? body : JSON.stringify(body));
}

function stream(response: ServerResponse, frames: string, end = true): void {
  response.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
  response.write(frames);
  if (end) response.end();
}

/** A conforming server: results per method, 202 for notifications. */
function results(byMethod: Record<string, unknown>, headers: Record<string, string> = {}): Answer {
  return (message, response) => {
    if (message.id === undefined) {
      response.writeHead(202, headers).end();
      return;
    }
    json(response, { jsonrpc: '2.0', id: message.id, result: byMethod[message.method] ?? {} }, 200, headers);
  };
}

const tools = [{ name: 'echo', description: 'Echoes', inputSchema: { type: 'object' } }];

beforeAll(async () => {
  server = createServer((request, response) => {
    let body = '';
    request.on('data', (chunk: Buffer) => (body += chunk.toString('utf8')));
    request.on('end', () => {
      const message = JSON.parse(body) as Seen['message'];
      seen.push({ message, headers: request.headers });
      answer(message, response);
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  endpoint = `http://127.0.0.1:${(server.address() as AddressInfo).port}/mcp`;
});

afterAll(async () => {
  server.closeAllConnections();
  await new Promise<void>((resolve) => server.close(() => resolve()));
});

beforeEach(() => {
  seen = [];
  answer = results({ 'tools/list': { tools }, 'tools/call': { content: [{ type: 'text', text: 'hi' }] } });
});

const sent = () => seen.map(({ message }) => [message.method, message.id]);

describe('the handshake and requests', () => {
  it('initializes once, then sends only its own requests, with increasing ids', async () => {
    const client = new McpHttpClient(endpoint, { Authorization: 'Bearer t0k' }, nodeFetch);
    expect(await client.listTools()).toEqual(tools);
    expect(await client.callTool('echo', '{"text":"hi"}')).toBe('hi');
    expect(sent()).toEqual([
      ['initialize', 1],
      ['notifications/initialized', undefined],
      ['tools/list', 2],
      ['tools/call', 3],
    ]);
    expect(seen[0].message).toEqual({
      jsonrpc: '2.0',
      id: 1,
      method: 'initialize',
      params: { protocolVersion: '2025-03-26', capabilities: {}, clientInfo: { name: 'zelkor-agent-studio', version: '0.1.0' } },
    });
    expect(seen[1].message).toEqual({ jsonrpc: '2.0', method: 'notifications/initialized' });
    expect(seen[2].message.params).toEqual({});
    expect(seen[3].message.params).toEqual({ name: 'echo', arguments: { text: 'hi' } });
    for (const { headers } of seen) {
      expect(headers['content-type']).toBe('application/json');
      expect(headers['accept']).toBe('application/json, text/event-stream');
      expect(headers['authorization']).toBe('Bearer t0k');
    }
  });

  it('sends arguments that are not JSON as an empty object and renders the call result', async () => {
    answer = results({
      'tools/call': {
        content: [
          { type: 'text', text: 'a' },
          { type: 'image', data: 'AA==' },
        ],
        isError: true,
      },
    });
    const client = new McpHttpClient(endpoint, {}, nodeFetch);
    expect(await client.callTool('draw', 'not json')).toBe('Tool error: a\n[image]');
    expect(seen.at(-1)?.message.params).toEqual({ name: 'draw', arguments: {} });
    expect(seen.at(-1)?.headers['authorization']).toBeUndefined();
  });

  it('carries the session id from the answer that sets it to every later request', async () => {
    let session = 0;
    answer = (message, response) => {
      const headers: Record<string, string> = message.method === 'initialize' ? { 'Mcp-Session-Id': `s-${++session}` } : {};
      results({ 'tools/list': { tools: [] } }, headers)(message, response);
    };
    const client = new McpHttpClient(endpoint, { 'mcp-session-id': 'ignored-until-set' }, nodeFetch);
    await client.listTools();
    await client.listTools();
    expect(seen.map(({ headers }) => headers['mcp-session-id'])).toEqual(['ignored-until-set', 's-1', 's-1', 's-1']);
  });

  it('gives [] for a listing without tools', async () => {
    answer = results({ 'tools/list': { nextCursor: 'x' } });
    expect(await new McpHttpClient(endpoint, {}, nodeFetch).listTools()).toEqual([]);
  });
});

describe('event-stream answers', () => {
  const respond = (message: Seen['message']) => JSON.stringify({ jsonrpc: '2.0', id: message.id, result: { tools } });
  const cases: [string, (message: Seen['message']) => string, boolean][] = [
    [
      'skips a progress notification before the response',
      (m) => `event: message\ndata: {"jsonrpc":"2.0","method":"notifications/progress","params":{"progress":1}}\n\ndata: ${respond(m)}\n\n`,
      true,
    ],
    ['reads frames separated by CRLF', (m) => `: ping\r\ndata: ${respond(m)}\r\n\r\n`, true],
    // The server keeps the stream open after its answer: the client must not wait for the end.
    ['stops at the response frame of a stream that stays open', (m) => `data: ${respond(m)}\n\n`, false],
  ];
  it.each(cases)('%s', async (_, frames, end) => {
    answer = (message, response) => (message.id === undefined ? response.writeHead(202).end() : stream(response, frames(message), end));
    expect(await new McpHttpClient(endpoint, {}, nodeFetch).listTools()).toEqual(tools);
  });

  it('fails when no data line holds an object with an id', async () => {
    answer = (message, response) => stream(response, ': keep-alive\n\ndata: [DONE]\n\ndata: {"jsonrpc":"2.0","method":"x"}\n\n');
    await expect(new McpHttpClient(endpoint, {}, nodeFetch).listTools()).rejects.toThrow('MCP server sent no response frame.');
  });

  it('gives up on a stream that brings no response frame in time', async () => {
    answer = (message, response) => stream(response, ': still working\n\n', false);
    const client = new McpHttpClient(endpoint, {}, nodeFetch, 50);
    await expect(client.listTools()).rejects.toThrow('MCP server sent no response frame within 0.05 seconds.');
  });
});

describe('failures', () => {
  it('fails an initialize answered 401 and starts the handshake again on the next use', async () => {
    let refuse = true;
    answer = (message, response) => {
      if (refuse) json(response, { error: 'unauthorized' }, 401);
      else results({ 'tools/list': { tools } })(message, response);
    };
    const client = new McpHttpClient(endpoint, {}, nodeFetch);
    await expect(client.listTools()).rejects.toThrow('MCP server returned HTTP 401.');
    refuse = false;
    expect(await client.listTools()).toEqual(tools);
    expect(sent()).toEqual([
      ['initialize', 1],
      ['initialize', 2],
      ['notifications/initialized', undefined],
      ['tools/list', 3],
    ]);
  });

  it('ignores a notification answered 500', async () => {
    answer = (message, response) =>
      message.id === undefined ? json(response, 'boom', 500) : results({ 'tools/list': { tools } })(message, response);
    expect(await new McpHttpClient(endpoint, {}, nodeFetch).listTools()).toEqual(tools);
  });

  const answers: [string, (id: number) => string, string][] = [
    [
      'a JSON-RPC error with a message',
      (id) => JSON.stringify({ jsonrpc: '2.0', id, error: { code: -32602, message: 'Unknown tool: nope' } }),
      'Unknown tool: nope',
    ],
    [
      'a JSON-RPC error without a message',
      (id) => JSON.stringify({ jsonrpc: '2.0', id, error: { code: -32603 } }),
      'MCP tools/call failed.',
    ],
    ['a body that is not JSON', () => '<html>gateway</html>', 'MCP server answered tools/call without a result.'],
    [
      'an object with neither result nor error',
      (id) => JSON.stringify({ jsonrpc: '2.0', id }),
      'MCP server answered tools/call without a result.',
    ],
  ];
  it.each(answers)('fails a call answered with %s and stays usable', async (_, body, message) => {
    let broken = true;
    answer = (request, response) => {
      if (request.method === 'tools/call' && broken) json(response, body(request.id ?? 0));
      else results({ 'tools/call': { content: [{ type: 'text', text: 'fine' }] } })(request, response);
    };
    const client = new McpHttpClient(endpoint, {}, nodeFetch);
    await expect(client.callTool('nope', '{}')).rejects.toThrow(message);
    broken = false;
    expect(await client.callTool('echo', '{}')).toBe('fine');
    expect(sent()).toEqual([
      ['initialize', 1],
      ['notifications/initialized', undefined],
      ['tools/call', 2],
      ['tools/call', 3],
    ]);
  });

  it('passes a network failure on unchanged', async () => {
    const closed = createServer();
    await new Promise<void>((resolve) => closed.listen(0, '127.0.0.1', resolve));
    const port = (closed.address() as AddressInfo).port;
    await new Promise<void>((resolve) => closed.close(() => resolve()));
    await expect(new McpHttpClient(`http://127.0.0.1:${port}/mcp`, {}, nodeFetch).listTools()).rejects.toThrow('fetch failed');
  });

  const addresses: [string, string | null][] = [
    ['http://tools.example.com/mcp', 'The MCP server address tools.example.com does not use https, so the token is not sent to it.'],
    ['http://10.0.0.5:8080/mcp', 'The MCP server address 10.0.0.5:8080 does not use https, so the token is not sent to it.'],
    ['https://tools.example.com/mcp', null],
    ['http://localhost:9/mcp', null],
  ];
  it.each(addresses)('sends a bearer token to %s only when the address allows it', async (url, refusal) => {
    const asked: string[] = [];
    const recording: McpFetch = async (target) => {
      asked.push(target);
      throw new TypeError('fetch failed');
    };
    const attempt = new McpHttpClient(url, { authorization: 'Bearer secret' }, recording).listTools();
    await expect(attempt).rejects.toThrow(refusal ?? 'fetch failed');
    expect(asked).toEqual(refusal ? [] : [url]);
  });
});
