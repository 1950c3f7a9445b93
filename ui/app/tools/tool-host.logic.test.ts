import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { DataRequest, ResolvedConnection } from '../connections/logic';
import type { NodeData, NodeKind, WorkflowNode } from '../workflow/logic';
import { collectAgentTools } from './tool-definitions.logic';
import { ToolHost, type ToolHostDeps } from './tool-host.logic';
import { type Route, RouteServer } from './testing/route-server';

// One loopback server for HTTP tools, the search services and a remote tool server; each test routes by path.
const loopback = new RouteServer();
let origin: string;
const seen = loopback.seen;

const send =
  (status: number, body: unknown, type = 'application/json'): Route =>
  (response) => {
    response.writeHead(status, { 'Content-Type': type });
    response.end(typeof body === 'string' ? body : JSON.stringify(body));
  };

// A tool server: results per method; records every message.
const toolServer =
  (results: Record<string, unknown>): Route =>
  (response, request) => {
    const message = JSON.parse(request.body) as { id?: number; method: string };
    if (message.id === undefined) return void response.writeHead(202).end();
    send(200, { jsonrpc: '2.0', id: message.id, result: results[message.method] ?? {} })(response, request);
  };

beforeAll(async () => {
  await loopback.start();
  origin = loopback.origin;
});
afterAll(() => loopback.stop());
beforeEach(() => loopback.reset());

function node(kind: NodeKind, name: string, data: NodeData = {}, id = name): WorkflowNode {
  return { id, name, kind, category: 'tool', icon: 'tool', position: { x: 0, y: 0 }, ports: [], data };
}

interface Harness {
  host: ToolHost;
  errors: string[];
  hostCalls: { command: string; args: unknown }[];
  dataRequests: DataRequest[];
  tokens: Map<string, string>;
}

/** A tool host over the loopback server; `desktop` routes plain requests through a stand-in of the host's HTTP command. */
function harness(overrides: Partial<ToolHostDeps> = {}, desktop = false): Harness {
  const errors: string[] = [];
  const hostCalls: { command: string; args: unknown }[] = [];
  const dataRequests: DataRequest[] = [];
  const tokens = new Map<string, string>();
  const host = new ToolHost({
    isDesktop: desktop,
    mcpConnect: async (args) => {
      hostCalls.push({ command: 'mcp_connect', args });
      return JSON.stringify({ tools: [{ name: 'echo', description: 'Echoes.' }] });
    },
    mcpCall: async (args) => {
      hostCalls.push({ command: 'mcp_call', args });
      return JSON.stringify({ content: [{ type: 'text', text: 'hi' }, { type: 'image' }] });
    },
    httpRequest: async (args) => {
      hostCalls.push({ command: 'http_request', args });
      const response = await fetch(args.url, { method: args.method, headers: args.headers, body: args.body ?? undefined });
      return { status: response.status, body: await response.text() };
    },
    fetch: (url, init) => fetch(url, init),
    resolveConnection: async (id) => {
      if (id !== 'conn-api') throw new Error(`Connection "${id}" was not found.`);
      return {
        id,
        type: 'http',
        config: { baseUrl: origin },
        secrets: { token: 'zelkor-host-secret:conn-api#token' },
        auth: { mode: 'bearer', secretKey: 'token' },
        allowWrites: true,
      } as ResolvedConnection;
    },
    dataFetch: async (request) => {
      dataRequests.push(request);
      return { status: 418, headers: {}, body: 'teapot [redacted]', truncated: false, byteCount: 17, durationMs: 1 };
    },
    validAccessToken: async (id) => tokens.get(id) ?? null,
    resolveMcpBearer: async (id, key) => tokens.get(`${id}/${key}`) ?? null,
    recordError: (category) => errors.push(category),
    webSearch: { instantAnswerBase: `${origin}/ddg/`, encyclopediaBase: `${origin}/wiki`, productAddress: 'https://zelkor.example' },
    ...overrides,
  });
  return { host, errors, hostCalls, dataRequests, tokens };
}

describe('listing the tools of a node', () => {
  it('gives one entry for an HTTP tool and a web search, none for another kind', async () => {
    const { host } = harness();
    const [http] = await host.listTools(node('http-tool', 'Get Weather!', { url: 'https://w.test/{{input}}' }));
    const [search] = await host.listTools(node('web-search-tool', 'Search'));
    expect([http!.definition.name, http!.nativeName, search!.definition.name, search!.nativeName]).toEqual([
      'Get_Weather',
      'Get_Weather',
      'Search',
      'Search',
    ]);
    expect(await host.listTools(node('agent', 'Agent'))).toEqual([]);
  });

  it('starts a local server through the host with its non-blank arguments', async () => {
    const { host, hostCalls } = harness({}, true);
    const tools = await host.listTools(
      node('mcp-tool', 'Everything', { transport: 'stdio', command: 'npx', args: ['-y', ' ', 'pkg'], presetId: 'p1' }, 'n1'),
    );
    expect(tools.map((tool) => [tool.definition.name, tool.nativeName])).toEqual([['Everything_echo', 'echo']]);
    expect(hostCalls).toEqual([
      { command: 'mcp_connect', args: { serverId: 'n1', command: 'npx', args: ['-y', 'pkg'], envKeys: [], presetId: 'p1' } },
    ]);
  });

  const refused: [string, NodeData, boolean, string][] = [
    [
      'a local server in a browser',
      { transport: 'stdio', command: 'x' },
      false,
      'Local (stdio) MCP servers need the desktop app. Use a remote URL in browser mode.',
    ],
    ['a remote server without URL', { transport: 'sse' }, true, 'MCP node "Srv" has no server URL.'],
    [
      'an OAuth server not signed in',
      { transport: 'sse', url: 'https://mcp.test', authMode: 'oauth' },
      true,
      '"Srv" is not connected. Select the node and click Connect to sign in.',
    ],
    [
      'a bearer server without a token',
      { transport: 'sse', url: 'https://mcp.test', authKey: 'TOKEN' },
      true,
      '"Srv" has no token configured. Select the node and add its credentials, or set an application default in Settings > Integrations.',
    ],
  ];
  it.each(refused)('rejects %s and counts it once as "mcp"', async (_label, data, desktop, message) => {
    const { host, errors, hostCalls } = harness({}, desktop);
    await expect(host.listTools(node('mcp-tool', 'Srv', data))).rejects.toThrow(message);
    expect(errors).toEqual(['mcp']);
    expect(hostCalls).toEqual([]);
  });

  it("collects an agent's tools with unique names across nodes", async () => {
    const { host } = harness();
    const tools = await collectAgentTools([node('http-tool', 'Fetch', {}, 'a'), node('http-tool', 'Fetch', {}, 'b')], host);
    expect(tools.map((tool) => [tool.definition.name, tool.nativeName, tool.nodeId])).toEqual([
      ['Fetch', 'Fetch', 'a'],
      ['Fetch_2', 'Fetch', 'b'],
    ]);
  });
});

describe('calling an HTTP tool', () => {
  it('sends the filled request and gives the body', async () => {
    loopback.routes['/items/42'] = send(200, 'item 42', 'text/plain');
    const { host } = harness();
    const tool = node('http-tool', 'Item', {
      method: 'post',
      url: `${origin}/items/{{id}}`,
      headers: { 'X-Trace': '{{id}}' },
      bodyTemplate: '{"id": {{id}}}',
      params: [{ name: 'id' }],
    });
    expect(await host.callTool(tool, 'Item', '{"id": 42}')).toBe('item 42');
    expect(seen.map((s) => [s.method, s.path, s.headers['x-trace'], s.body])).toEqual([['POST', '/items/42', '{{id}}', '{"id": 42}']]);
  });

  // The host counts any status below 400 as an answer; the browser's fetch only 2xx.
  const statuses: [number, boolean, string][] = [
    [200, false, 'body'],
    [304, false, 'HTTP 304: '],
    [302, true, 'body'],
    [404, false, 'HTTP 404: body'],
    [404, true, 'HTTP 404: body'],
  ];
  it.each(statuses)('status %i (desktop %s) gives %j', async (status, desktop, expected) => {
    loopback.routes['/s'] = (response) =>
      response.writeHead(status, { 'Content-Type': 'text/plain' }).end(status === 304 ? undefined : 'body');
    const { host } = harness({}, desktop);
    expect(await host.callTool(node('http-tool', 'S', { url: `${origin}/s` }), 'S', '{}')).toBe(expected);
  });

  it('answers configuration problems with a result text', async () => {
    const { host, errors } = harness();
    const cases: [WorkflowNode, string][] = [
      [node('http-tool', 'Empty', { url: '{{input}}' }), 'Error: the HTTP tool has no URL configured.'],
      [node('http-tool', 'Conn', { url: '{{baseUrl}}/x', connectionId: 'conn-gone' }), 'Error: Connection "conn-gone" was not found.'],
      [node('agent', 'Agent'), 'Error: node kind "agent" is not a tool.'],
    ];
    for (const [tool, expected] of cases) expect(await host.callTool(tool, tool.name, '{"input": ""}')).toBe(expected);
    expect(errors).toEqual([]);
  });

  it('sends a tool with a connection through the data request, with the base URL and the credentials as markers', async () => {
    const { host, dataRequests, hostCalls } = harness({}, true);
    const tool = node('http-tool', 'Api', { url: '{{baseUrl}}/v1/{{input}}', connectionId: 'conn-api' });
    expect(await host.callTool(tool, 'Api', '{"input": "users"}')).toBe('HTTP 418: teapot [redacted]');
    expect(dataRequests).toEqual([
      { url: `${origin}/v1/users`, method: 'GET', headers: { Authorization: 'Bearer zelkor-host-secret:conn-api#token' } },
    ]);
    expect(hostCalls).toEqual([]);
  });

  it('counts a transport failure once as "tool-call" and passes it on', async () => {
    const { host, errors } = harness();
    await expect(host.callTool(node('http-tool', 'Down', { url: 'http://127.0.0.1:1/x' }), 'Down', '{}')).rejects.toThrow();
    expect(errors).toEqual(['tool-call']);
  });
});

describe('calling a tool server', () => {
  it('calls a local server by its native name and renders the result', async () => {
    const { host, hostCalls } = harness({}, true);
    const tool = node('mcp-tool', 'GitHub', { transport: 'stdio' }, 'gh');
    expect(await host.callTool(tool, 'create_issue', '{"title":"x"}')).toBe('hi\n[image]');
    expect(hostCalls).toEqual([{ command: 'mcp_call', args: { serverId: 'gh', name: 'create_issue', argumentsJson: '{"title":"x"}' } }]);
  });

  it('gives a remote node without URL an error text, and counts a host failure once', async () => {
    const failing = harness({ mcpCall: async () => Promise.reject(new Error('MCP server is not connected. Re-run the workflow.')) }, true);
    expect(await failing.host.callTool(node('mcp-tool', 'Srv', { transport: 'sse' }), 'x', '{}')).toBe(
      'Error: MCP node "Srv" has no server URL.',
    );
    await expect(failing.host.callTool(node('mcp-tool', 'Srv', { transport: 'stdio' }), 'x', '{}')).rejects.toThrow('not connected');
    expect(failing.errors).toEqual(['tool-call']);
  });

  it('keeps a remote client while URL and token stay, and starts a new one when either changes', async () => {
    loopback.routes['/mcp'] = toolServer({ 'tools/call': { content: [{ type: 'text', text: 'done' }] } });
    loopback.routes['/other'] = toolServer({ 'tools/call': { content: [{ type: 'text', text: 'other' }] } });
    const { host, tokens } = harness();
    const learned: string[] = [];
    const options = { addSecrets: (values: readonly string[]) => learned.push(...values) };
    const tool = (url: string) => node('mcp-tool', 'Remote', { transport: 'sse', url, authMode: 'oauth' }, 'r1');
    const sent = () => seen.map((s) => `${s.path} ${(JSON.parse(s.body) as { method: string }).method} ${s.headers.authorization}`);

    tokens.set('r1', 'tok-1');
    expect(await host.callTool(tool(`${origin}/mcp`), 'act', '{}', options)).toBe('done');
    expect(await host.callTool(tool(`${origin}/mcp`), 'act', '{}', options)).toBe('done');
    tokens.set('r1', 'tok-2');
    await host.callTool(tool(`${origin}/mcp`), 'act', '{}', options);
    expect(await host.callTool(tool(`${origin}/other`), 'act', '{}', options)).toBe('other');
    host.reset();
    await host.callTool(tool(`${origin}/other`), 'act', '{}', options);

    expect(sent()).toEqual([
      '/mcp initialize Bearer tok-1',
      '/mcp notifications/initialized Bearer tok-1',
      '/mcp tools/call Bearer tok-1',
      '/mcp tools/call Bearer tok-1',
      '/mcp initialize Bearer tok-2',
      '/mcp notifications/initialized Bearer tok-2',
      '/mcp tools/call Bearer tok-2',
      '/other initialize Bearer tok-2',
      '/other notifications/initialized Bearer tok-2',
      '/other tools/call Bearer tok-2',
      '/other initialize Bearer tok-2',
      '/other notifications/initialized Bearer tok-2',
      '/other tools/call Bearer tok-2',
    ]);
    expect(new Set(learned)).toEqual(new Set(['tok-1', 'tok-2']));
  });

  it('sends a bearer node its stored token and lists its tools under the node name', async () => {
    loopback.routes['/mcp'] = toolServer({ 'tools/list': { tools: [{ name: 'create_issue', inputSchema: { type: 'object' } }] } });
    const { host, tokens } = harness();
    tokens.set('gh/GITHUB_TOKEN', 'ghp-secret');
    const tools = await host.listTools(
      node('mcp-tool', 'GitHub', { transport: 'sse', url: `${origin}/mcp`, authKey: 'GITHUB_TOKEN' }, 'gh'),
    );
    expect(tools).toEqual([
      {
        definition: { name: 'GitHub_create_issue', description: 'create_issue (via GitHub)', parameters: { type: 'object' } },
        nativeName: 'create_issue',
      },
    ]);
    expect(seen.every((s) => s.headers.authorization === 'Bearer ghp-secret')).toBe(true);
  });
});

describe('the web search', () => {
  it('answers from the instant answer, at most six lines', async () => {
    const topics = Array.from({ length: 8 }, (_, i) => ({ Text: `topic ${i}`, FirstURL: i % 2 ? `https://t.test/${i}` : '' }));
    loopback.routes['/ddg/'] = send(200, {
      Answer: '',
      AbstractText: 'Abstract',
      AbstractURL: 'https://a.test',
      RelatedTopics: [{ Topics: [] }, ...topics],
    });
    const { host } = harness();
    const answer = await host.callTool(node('web-search-tool', 'Search'), 'Search', '{"query": "a b"}');
    expect(answer.split('\n')).toEqual([
      'Abstract (https://a.test)',
      '- topic 0',
      '- topic 1 (https://t.test/1)',
      '- topic 2',
      '- topic 3 (https://t.test/3)',
      '- topic 4',
    ]);
    const query = new URL(seen[0]!.path, origin).searchParams;
    expect([query.get('q'), query.get('format'), query.get('no_html'), query.get('skip_disambig')]).toEqual(['a b', 'json', '1', '1']);
    expect(seen[0]!.headers['user-agent']).toBe('ZelkorAgentStudio/0.1 (https://zelkor.example)');
  });

  it('falls back to the encyclopedia: extract first, snippets without tags and with entities decoded', async () => {
    loopback.routes['/ddg/'] = send(500, 'down', 'text/plain');
    loopback.routes['/wiki/w/api.php'] = (response, request) => {
      const query = new URL(request.path, origin).searchParams;
      const body =
        query.get('list') === 'search'
          ? {
              query: {
                search: [
                  { title: 'Ada Lovelace', snippet: '<span class="m">Ada</span> &amp; Babbage' },
                  { snippet: 'no title' },
                  { title: 'Analytical Engine' },
                ],
              },
            }
          : { query: { pages: { '7': { extract: '  Ada was a mathematician.  ' } } } };
      send(200, body)(response, request);
    };
    const { host } = harness();
    expect(await host.callTool(node('web-search-tool', 'Search'), 'Search', '{"query": "ada"}')).toBe(
      'Ada was a mathematician.\n(Wikipedia: Ada Lovelace)\n- Ada Lovelace: Ada & Babbage\n- Analytical Engine: ',
    );
    expect(new URL(seen[2]!.path, origin).searchParams.get('titles')).toBe('Ada Lovelace');
  });

  it('says when neither source found anything, and asks nothing without a query', async () => {
    loopback.routes['/ddg/'] = send(200, {});
    loopback.routes['/wiki/w/api.php'] = send(200, { query: { search: [] } });
    const { host } = harness();
    expect(await host.callTool(node('web-search-tool', 'S'), 'S', '{"query": 7}')).toBe('No results found for "7".');
    seen.length = 0;
    for (const args of ['{}', '{"query": "  "}', 'not json']) {
      expect(await host.callTool(node('web-search-tool', 'S'), 'S', args)).toBe('Error: no search query provided.');
    }
    expect(seen).toEqual([]);
  });
});
