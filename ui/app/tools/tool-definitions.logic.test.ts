import { describe, expect, it } from 'vitest';
import type { NodeData, NodeKind, WorkflowNode } from '../workflow/logic';
import {
  type ToolListingEntry,
  buildHttpToolRequest,
  collectAgentTools,
  httpToolDefinition,
  mcpToolEntries,
  renderToolCallResult,
  sanitizeToolName,
  webSearchToolDefinition,
} from './tool-definitions.logic';

function toolNode(kind: NodeKind, name: string, data: NodeData = {}, id = name, description?: string): WorkflowNode {
  return { id, name, kind, category: 'tool', icon: 'tool', position: { x: 0, y: 0 }, ports: [], data, description };
}

describe('sanitizeToolName', () => {
  const cases: [string, string][] = [
    ['Get Weather!', 'Get_Weather'],
    ['?!. ,;', 'tool'],
    ['', 'tool'],
    ['a  --  b', 'a_--_b'],
    ['__lead__trail__', 'lead_trail'],
    ['x'.repeat(60), 'x'.repeat(48)],
    // The cut at 48 comes first, so underscores it leaves at the end are stripped afterwards.
    [`${'x'.repeat(47)}   yyyy`, 'x'.repeat(47)],
    ['Grüße an alle', 'Gr_e_an_alle'],
  ];
  it.each(cases)('%j becomes %j', (name, expected) => {
    expect(sanitizeToolName(name)).toBe(expected);
  });
});

describe('tool definitions', () => {
  it('describes an HTTP tool by method, URL and description, with its named params as string arguments', () => {
    const node = toolNode(
      'http-tool',
      'Get Weather!',
      {
        method: 'POST',
        url: 'https://api.example.com/w/{{city}}',
        params: [
          { name: 'city', description: 'City name', required: true },
          { name: 'units' },
          { name: 'debug', required: false },
          { name: '   ' },
        ],
      },
      'w',
      'Current weather',
    );
    expect(httpToolDefinition(node)).toEqual({
      name: 'Get_Weather',
      description: 'POST https://api.example.com/w/{{city}} \u2014 Current weather',
      parameters: {
        type: 'object',
        properties: { city: { type: 'string', description: 'City name' }, units: { type: 'string' }, debug: { type: 'string' } },
        required: ['city', 'units'],
      },
    });
  });

  it('gives an HTTP tool without params the one required input argument, and names what is missing', () => {
    expect(httpToolDefinition(toolNode('http-tool', 'Ping', { params: [{ name: ' ' }] }))).toEqual({
      name: 'Ping',
      description: 'GET (no URL configured)',
      parameters: {
        type: 'object',
        properties: { input: { type: 'string', description: 'Interpolated into the {{input}} placeholder of the URL and body template.' } },
        required: ['input'],
      },
    });
  });

  it('gives a web search tool its query argument', () => {
    expect(webSearchToolDefinition(toolNode('web-search-tool', 'Web search', { maxResults: 3 }))).toEqual({
      name: 'Web_search',
      description: 'Search the web and return a short summary of top results.',
      parameters: { type: 'object', properties: { query: { type: 'string', description: 'The search query.' } }, required: ['query'] },
    });
  });

  it("prefixes a server's tools with the node name and keeps each tool's own name for the call", () => {
    const schema = { type: 'object', properties: { title: { type: 'string' } } };
    const entries = mcpToolEntries(toolNode('mcp-tool', 'GitHub'), [
      { name: 'create_issue', description: 'Opens an issue', inputSchema: schema },
      { name: 'list.repos' },
      { name: 'y'.repeat(40) },
    ]);
    expect(entries).toEqual([
      { definition: { name: 'GitHub_create_issue', description: 'Opens an issue', parameters: schema }, nativeName: 'create_issue' },
      {
        definition: { name: 'GitHub_list_repos', description: 'list.repos (via GitHub)', parameters: { type: 'object', properties: {} } },
        nativeName: 'list.repos',
      },
      {
        definition: {
          name: `GitHub_${'y'.repeat(40)}`,
          description: `${'y'.repeat(40)} (via GitHub)`,
          parameters: { type: 'object', properties: {} },
        },
        nativeName: 'y'.repeat(40),
      },
    ]);
    const long = mcpToolEntries(toolNode('mcp-tool', 'S'.repeat(50)), [{ name: 'z'.repeat(50) }]);
    expect(long[0].definition.name).toBe(`${'S'.repeat(48)}_${'z'.repeat(11)}`);
  });
});

describe('collectAgentTools', () => {
  const listing = (...names: string[]): ToolListingEntry[] =>
    names.map((name) => ({ definition: { name, description: name, parameters: {} }, nativeName: `native-${name}` }));

  const cases: [string, string[][], string[]][] = [
    ['same-named HTTP tools get _2 and _3', [['Lookup'], ['Lookup'], ['Lookup']], ['Lookup', 'Lookup_2', 'Lookup_3']],
    ['a suffix already taken is skipped', [['a', 'a_2'], ['a']], ['a', 'a_2', 'a_3']],
    [
      'a name at the limit is cut before its suffix',
      [['n'.repeat(60)], ['n'.repeat(60)], ['n'.repeat(60)]],
      ['n'.repeat(60), `${'n'.repeat(58)}_2`, `${'n'.repeat(58)}_3`],
    ],
    ['a name one short of the limit keeps its suffix whole', [['m'.repeat(59)], ['m'.repeat(59)]], ['m'.repeat(59), `${'m'.repeat(58)}_2`]],
  ];
  it.each(cases)('%s', async (_, perNode, expected) => {
    const nodes = perNode.map((_names, index) => toolNode('http-tool', `node ${index}`, {}, `n${index}`));
    const host = { listTools: async (node: WorkflowNode) => listing(...perNode[Number(node.id.slice(1))]) };
    const tools = await collectAgentTools(nodes, host);
    expect(tools.map((tool) => tool.definition.name)).toEqual(expected);
    expect(tools.every((tool) => tool.definition.name.length <= 60)).toBe(true);
  });

  it('keeps each native name and the id of the node that runs it', async () => {
    const nodes = [toolNode('mcp-tool', 'A', {}, 'first'), toolNode('mcp-tool', 'B', {}, 'second')];
    const tools = await collectAgentTools(nodes, { listTools: async () => listing('x') });
    expect(tools.map(({ definition, nativeName, nodeId }) => [definition.name, nativeName, nodeId])).toEqual([
      ['x', 'native-x', 'first'],
      ['x_2', 'native-x', 'second'],
    ]);
  });

  it('rejects the whole listing when one node cannot be listed', async () => {
    const nodes = [toolNode('http-tool', 'A'), toolNode('mcp-tool', 'B')];
    const host = {
      listTools: async (node: WorkflowNode) => {
        if (node.kind === 'mcp-tool') throw new Error('MCP node "B" has no server URL.');
        return listing('A');
      },
    };
    await expect(collectAgentTools(nodes, host)).rejects.toThrow('MCP node "B" has no server URL.');
  });
});

describe('buildHttpToolRequest', () => {
  const items = { url: 'https://api.example.com/items/{{id}}', params: [{ name: 'id' }] };
  const cases: [string, NodeData, string, { method: string; url: string; body: string | null }][] = [
    ['a named param fills its placeholder', items, '{"id":42}', { method: 'GET', url: 'https://api.example.com/items/42', body: null }],
    ['a missing argument becomes two double quotes', items, '{}', { method: 'GET', url: 'https://api.example.com/items/""', body: null }],
    [
      'argument text that is not JSON counts as no arguments',
      items,
      'id=4',
      { method: 'GET', url: 'https://api.example.com/items/""', body: null },
    ],
    [
      'a string argument is not URL-encoded',
      { url: 'https://x.example/q={{input}}' },
      '{"input":"a b"}',
      { method: 'GET', url: 'https://x.example/q=a b', body: null },
    ],
    [
      'every occurrence is filled, non-strings as JSON',
      {
        method: 'post',
        url: 'https://x.example/{{n}}/{{n}}',
        bodyTemplate: '{"tags":{{tags}},"n":{{n}}}',
        params: [{ name: 'n' }, { name: 'tags' }],
      },
      '{"n":"7","tags":["a",null]}',
      { method: 'POST', url: 'https://x.example/7/7', body: '{"tags":["a",null],"n":7}' },
    ],
    [
      'a POST with an empty body template sends no body',
      { method: 'POST', url: 'https://x.example', bodyTemplate: '' },
      '{}',
      { method: 'POST', url: 'https://x.example', body: null },
    ],
    [
      'a GET never sends a body',
      { method: 'get', url: 'https://x.example', bodyTemplate: 'b={{input}}' },
      '{"input":"1"}',
      { method: 'GET', url: 'https://x.example', body: null },
    ],
    ['a node without URL gives an empty one', { method: 'DELETE' }, '{}', { method: 'DELETE', url: '', body: null }],
    [
      'only the params placeholders are filled when there are params',
      { url: 'https://x.example/{{input}}/{{id}}', params: [{ name: 'id' }] },
      '{"input":"i","id":"d"}',
      { method: 'GET', url: 'https://x.example/{{input}}/d', body: null },
    ],
    [
      'a replacement pattern in an argument is inserted literally',
      { url: 'https://x.example/{{input}}' },
      '{"input":"$&$1"}',
      { method: 'GET', url: 'https://x.example/$&$1', body: null },
    ],
  ];
  it.each(cases)('%s', (_, data, argumentsJson, expected) => {
    const request = buildHttpToolRequest(toolNode('http-tool', 'T', data), argumentsJson);
    expect({ method: request.method, url: request.url, body: request.body }).toEqual(expected);
  });

  it('sends the node headers unchanged, placeholders included, and a copy of them', () => {
    const headers = { 'X-Id': '{{input}}', Accept: 'text/plain' };
    const request = buildHttpToolRequest(toolNode('http-tool', 'T', { url: 'https://x.example', headers }), '{"input":"1"}');
    expect(request.headers).toEqual({ 'X-Id': '{{input}}', Accept: 'text/plain' });
    request.headers['Accept'] = 'changed';
    expect(headers.Accept).toBe('text/plain');
    expect(buildHttpToolRequest(toolNode('http-tool', 'T', { url: 'https://x.example' }), '{}').headers).toEqual({});
  });
});

describe('renderToolCallResult', () => {
  const cases: [string, unknown, string][] = [
    [
      'text and an image',
      {
        content: [
          { type: 'text', text: 'a' },
          { type: 'image', data: 'AA==' },
        ],
      },
      'a\n[image]',
    ],
    ['an error result', { content: [{ type: 'text', text: 'a' }, { type: 'image' }], isError: true }, 'Tool error: a\n[image]'],
    ['an empty content list', { content: [] }, '(empty result)'],
    ['no content at all', {}, '(empty result)'],
    ['an error without content', { isError: true }, 'Tool error: '],
    ['a text item without text', { content: [{ type: 'text' }, { type: 'text', text: 'b' }] }, '\nb'],
    ['a truthy isError that is not true', { content: [{ type: 'text', text: 'ok' }], isError: 'yes' }, 'ok'],
    ['a result that is no object', null, '(empty result)'],
  ];
  it.each(cases)('%s', (_, result, expected) => {
    expect(renderToolCallResult(result)).toBe(expected);
  });
});
