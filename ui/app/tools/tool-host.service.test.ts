import { TestBed } from '@angular/core/testing';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { USAGE_COUNTERS } from '../shell';
import { FakeHostBridge, RecordingUsageCounters, provideFakeHostBridge } from '../shell/testing';
import type { WorkflowNode } from '../workflow/logic';
import { TOOL_HOST_FETCH, ToolHostService, WEB_SEARCH_SERVICES } from './tool-host.service';
import { RouteServer, json } from './testing/route-server';

const loopback = new RouteServer();
beforeAll(() => loopback.start());
afterAll(() => loopback.stop());
afterEach(() => {
  TestBed.resetTestingModule();
  loopback.reset();
});

const node = (kind: string, name: string, data: Record<string, unknown>, id = name): WorkflowNode =>
  ({ id, name, kind, category: 'tool', icon: 'tool', position: { x: 0, y: 0 }, ports: [], data }) as WorkflowNode;

function setup(host: FakeHostBridge) {
  const counters = new RecordingUsageCounters();
  TestBed.configureTestingModule({
    providers: [
      provideFakeHostBridge(host),
      { provide: USAGE_COUNTERS, useValue: counters },
      { provide: TOOL_HOST_FETCH, useValue: (url: string, init: RequestInit) => fetch(url, init) },
      {
        provide: WEB_SEARCH_SERVICES,
        useValue: { instantAnswerBase: `${loopback.origin}/ddg/`, encyclopediaBase: loopback.origin, productAddress: 'https://p.test' },
      },
    ],
  });
  return { toolHost: TestBed.inject(ToolHostService), counters };
}

// The service as the app wires it: the host's commands, the keychain's bearer tokens and the usage counters.
describe('the tool host service in the desktop app', () => {
  it('lists and calls a local server through the host and counts a failed call as "tool-call"', async () => {
    const host = new FakeHostBridge({ isDesktop: true })
      .handle('mcp_connect', JSON.stringify({ tools: [{ name: 'echo' }] }))
      .handle('mcp_call', (args) =>
        args['argumentsJson'] === '{}'
          ? JSON.stringify({ content: [{ type: 'text', text: 'pong' }] })
          : Promise.reject('Tool server gone.'),
      );
    const { toolHost, counters } = setup(host);
    const local = node('mcp-tool', 'Local', { transport: 'stdio', command: 'srv', args: ['a'], envKeys: ['K'], presetId: 'p' }, 'n1');
    expect((await toolHost.listTools(local)).map((tool) => tool.definition.name)).toEqual(['Local_echo']);
    expect(await toolHost.callTool(local, 'echo', '{}')).toBe('pong');
    await expect(toolHost.callTool(local, 'echo', '{"x":1}')).rejects.toBe('Tool server gone.');
    expect(host.calls.find((call) => call.command === 'mcp_connect')?.args).toEqual({
      serverId: 'n1',
      command: 'srv',
      args: ['a'],
      envKeys: ['K'],
      presetId: 'p',
    });
    expect(counters.errors).toEqual(['tool-call']);
  });

  it('sends a remote server the keychain bearer token and fetches plain requests through the host', async () => {
    loopback.routes['/mcp'] = (response, seen) => {
      const message = JSON.parse(seen.body) as { id?: number; method: string };
      if (message.id === undefined) return void response.writeHead(202).end();
      json({ jsonrpc: '2.0', id: message.id, result: message.method === 'tools/list' ? { tools: [{ name: 'search' }] } : {} })(
        response,
        seen,
      );
    };
    const host = new FakeHostBridge({ isDesktop: true })
      .handle('get_mcp_bearer', (args) => (args['authKey'] === 'TOKEN' && args['serverId'] === 'n2' ? 'tok-from-keychain' : null))
      .handle('http_request', { status: 503, body: 'busy', headers: {} });
    const { toolHost } = setup(host);
    const remote = node('mcp-tool', 'Remote', { transport: 'sse', url: `${loopback.origin}/mcp`, authKey: 'TOKEN' }, 'n2');
    expect((await toolHost.listTools(remote)).map((tool) => tool.nativeName)).toEqual(['search']);
    expect(loopback.seen.every((seen) => seen.headers.authorization === 'Bearer tok-from-keychain')).toBe(true);
    expect(await toolHost.callTool(node('http-tool', 'Api', { url: 'https://api.test/x' }), 'Api', '{}')).toBe('HTTP 503: busy');
    expect(host.calls.find((call) => call.command === 'http_request')?.args).toEqual({
      url: 'https://api.test/x',
      method: 'GET',
      headers: {},
      body: null,
    });
  });
});
