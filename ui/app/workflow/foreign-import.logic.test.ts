import { describe, expect, it } from 'vitest';
import { detectWorkflowExport, foreignSummaryText, foreignTaskLabel, foreignTaskRequest } from './foreign-import.logic';

const n8n = {
  name: 'Lead intake',
  nodes: [
    { name: 'Webhook', type: 'n8n-nodes-base.webhook', parameters: { path: 'lead' } },
    { name: 'IF', type: 'n8n-nodes-base.if', parameters: {} },
    { name: 'Slack', type: 'n8n-nodes-base.slack', parameters: { token: 'plain-text-token-value', text: 'New lead' } },
    { type: 'n8n-nodes-base.noOp' },
  ],
  connections: {
    Webhook: { main: [[{ node: 'IF', type: 'main', index: 0 }]] },
    IF: { main: [[{ node: 'Slack' }], [{ node: 'Node 4' }]] },
    Slack: { ai_tool: [[{ node: 'IF' }]] },
  },
};

const flowise = {
  nodes: [
    {
      id: 'chatOpenAI_0',
      data: { name: 'chatOpenAI', label: 'ChatOpenAI', inputs: { modelName: 'gpt-4o', openAIApiKey: 'sk-abcdefghijklmnopqrstuvwx' } },
    },
    { id: 'llmChain_0', data: { type: 'LLMChain', inputs: {} } },
  ],
  edges: [{ source: 'chatOpenAI_0', target: 'llmChain_0' }, { source: 'x' }],
};

const dify = {
  app: { mode: 'workflow' },
  workflow: {
    graph: {
      nodes: [
        { id: 'start', data: { type: 'start', title: 'Start' } },
        { id: 'call', data: { type: 'http-request', headers: 'Authorization: Bearer abcdefghijklmnop12345' } },
      ],
      edges: [{ source: 'start', target: 'call' }],
    },
  },
};

describe('recognition', () => {
  it.each([
    ['n8n', JSON.stringify(n8n), 'n8n', 4, 'Lead intake'],
    ['Flowise', JSON.stringify(flowise), 'flowise', 2, undefined],
    ['Dify without app name', `  ${JSON.stringify(dify)}\n`, 'dify', 2, undefined],
  ])('%s is recognised', (_label, text, source, nodes, name) => {
    const summary = detectWorkflowExport(text);
    expect(summary?.source).toBe(source);
    expect(summary?.nodes).toHaveLength(nodes);
    expect(summary?.name).toBe(name);
  });

  it.each([
    ['a workflow of this studio', JSON.stringify({ version: 1, id: 'wf-1', name: 'X', graph: { nodes: [], connections: [] } })],
    ['nodes whose types lack "n8n" and have no data', JSON.stringify({ nodes: [{ type: 'custom' }], connections: {}, edges: [] })],
    ['text starting with "["', JSON.stringify([n8n])],
    ['prose before the JSON', `Here is my export: ${JSON.stringify(n8n)}`],
    ['broken JSON', '{"nodes": ['],
    ['a JSON object of settings', JSON.stringify({ theme: 'dark', nodes: [] })],
  ])('%s is not an export', (_label, text) => {
    expect(detectWorkflowExport(text)).toBeUndefined();
  });
});

describe('n8n fields', () => {
  const summary = detectWorkflowExport(JSON.stringify(n8n))!;
  it('ids, names and fallbacks', () => {
    expect(summary.nodes.map((n) => [n.id, n.name])).toEqual([
      ['Webhook', 'Webhook'],
      ['IF', 'IF'],
      ['Slack', 'Slack'],
      ['node-3', 'Node 4'],
    ]);
    expect(summary.nodes[1].parameters).toBeUndefined();
  });
  it('edge labels: one "main" output unlabelled, two outputs numbered, other output types named', () => {
    expect(summary.edges).toEqual([
      { from: 'Webhook', to: 'IF' },
      { from: 'IF', to: 'Slack', label: 'main output 0' },
      { from: 'IF', to: 'Node 4', label: 'main output 1' },
      { from: 'Slack', to: 'IF', label: 'ai_tool' },
    ]);
  });
});

describe('credentials never leave the summary', () => {
  it.each([
    ['n8n value under a credential-like key', JSON.stringify(n8n), 'plain-text-token-value'],
    ['Flowise key in a known format', JSON.stringify(flowise), 'sk-abcdefghijklmnopqrstuvwx'],
    ['Dify bearer header', JSON.stringify(dify), 'abcdefghijklmnop12345'],
    [
      'PEM private key body in a plain field',
      JSON.stringify({
        nodes: [
          {
            name: 'Code',
            type: 'n8n-nodes-base.code',
            parameters: { js: 'const k = `-----BEGIN RSA PRIVATE KEY-----\nMIIEpAIBAAKCAQEAx9q7\n-----END RSA PRIVATE KEY-----`;' },
          },
        ],
        connections: {},
      }),
      'MIIEpAIBAAKCAQEAx9q7',
    ],
  ])('%s', (_label, text, secret) => {
    const summary = detectWorkflowExport(text)!;
    const request = foreignTaskRequest(summary);
    expect(request).not.toContain(secret);
    expect(request).toContain('[redacted]');
  });

  it('a header list in name/value form is judged by the name', () => {
    const text = JSON.stringify({
      nodes: [
        {
          name: 'HTTP',
          type: 'n8n-nodes-base.httpRequest',
          parameters: {
            headers: [
              { name: 'X-Api-Key', value: 'abc123xyz' },
              { name: 'Accept', value: 'json' },
            ],
          },
        },
      ],
      connections: {},
    });
    const params = detectWorkflowExport(text)!.nodes[0].parameters!;
    expect(params).not.toContain('abc123xyz');
    expect(params).toContain('"value":"json"');
  });
});

describe('summary text', () => {
  it('cuts 2,000 characters of settings to 600 and an ellipsis', () => {
    const text = JSON.stringify({
      nodes: [{ name: 'Code', type: 'n8n-nodes-base.code', parameters: { js: 'x'.repeat(2000) } }],
      connections: {},
    });
    const params = detectWorkflowExport(text)!.nodes[0].parameters!;
    expect(params).toHaveLength(601);
    expect(params.endsWith('…')).toBe(true);
  });

  it('writes the line format and the task label', () => {
    const summary = detectWorkflowExport(JSON.stringify(dify))!;
    expect(foreignTaskLabel(summary)).toBe('Import from Dify (2 nodes)');
    expect(foreignSummaryText(summary).split('\n').slice(0, 4)).toEqual([
      'Source tool: dify',
      '',
      'Nodes:',
      expect.stringMatching(/^- id=start type=start name="Start" params=/),
    ]);
    const flow = detectWorkflowExport(JSON.stringify(n8n))!;
    expect(foreignTaskLabel(flow)).toBe('Import from n8n: "Lead intake" (4 nodes)');
    expect(
      foreignTaskRequest(flow).startsWith(
        'Convert this n8n workflow to a Zelkor workflow:\n\nSource tool: n8n\nWorkflow name: "Lead intake"\n',
      ),
    ).toBe(true);
    const noEdges = detectWorkflowExport(JSON.stringify({ ...flowise, edges: [] }))!;
    expect(foreignSummaryText(noEdges).endsWith('Edges:\n(none)')).toBe(true);
  });
});
