import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { WorkflowNode } from '../workflow/logic';
import { McpHttpClient } from './mcp-http-client';
import { ToolHost, type ToolHostDeps } from './tool-host.logic';
import { type StandIn, startToolServerStandIn } from './testing/tool-server-stand-ins';

// The tool-server SDK's own HTTP transport with the reference server's tools, answering with event streams or JSON.
describe.each([
  ['event streams', false],
  ['JSON answers', true],
])('the remote client against the SDK transport with %s', (_label, enableJsonResponse) => {
  let standIn: StandIn;
  beforeAll(async () => {
    standIn = await startToolServerStandIn({ enableJsonResponse });
  });
  afterAll(() => standIn.close());

  it('lists the reference tools and calls echo and the image tool within one session', async () => {
    const client = new McpHttpClient(standIn.mcpUrl, {}, (url, init) => fetch(url, init));
    const names = (await client.listTools()).map((tool) => tool.name);
    expect(names).toEqual(expect.arrayContaining(['echo', 'get-sum', 'get-tiny-image']));
    expect(await client.callTool('echo', '{"message": "hello"}')).toBe('Echo: hello');
    expect(await client.callTool('get-sum', '{"a": 2, "b": 3}')).toContain('5');
    expect(await client.callTool('get-tiny-image', '{}')).toBe(
      "Here's the image you requested:\n[image]\nThe image above is the MCP logo.",
    );
    expect(await client.callTool('echo', 'not json')).toMatch(/^Tool error: /);
  });

  it('names the tools after the node through the tool host', async () => {
    // Only what a remote node without credentials reaches.
    const deps: Pick<ToolHostDeps, 'isDesktop' | 'fetch' | 'recordError'> = {
      isDesktop: false,
      fetch: (url, init) => fetch(url, init),
      recordError: () => undefined,
    };
    const host = new ToolHost(deps as ToolHostDeps);
    const node: WorkflowNode = {
      id: 'n1',
      name: 'Everything',
      kind: 'mcp-tool',
      category: 'tool',
      icon: 'tool',
      position: { x: 0, y: 0 },
      ports: [],
      data: { transport: 'sse', url: standIn.mcpUrl },
    };
    const tools = await host.listTools(node);
    expect(tools.find((tool) => tool.nativeName === 'echo')?.definition.name).toBe('Everything_echo');
    expect(await host.callTool(node, 'echo', '{"message": "via host"}')).toBe('Echo: via host');
  });
});
