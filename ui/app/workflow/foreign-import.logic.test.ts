import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { detectWorkflowExport, foreignSummaryText, foreignTaskLabel, foreignTaskRequest } from './foreign-import.logic';

const fixture = (name: string): string => readFileSync(resolve(process.cwd(), 'fixtures/imports', name), 'utf8');
const difyYaml = fixture('dify-support-triage.yml');
const flowiseFile = fixture('flowise-support-triage.json');
const n8nFile = fixture('n8n-lead-intake.json');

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

  it('reads a Dify export written as YAML, its app name included', () => {
    const summary = detectWorkflowExport(difyYaml)!;
    expect(summary).toMatchObject({ source: 'dify', name: 'Support triage' });
    expect(summary.nodes.map((n) => [n.id, n.type, n.name])).toEqual([
      ['1718000000001', 'start', 'Start'],
      ['1718000000002', 'if-else', 'Is it urgent?'],
      ['1718000000003', 'http-request', 'Page the on-call'],
      ['1718000000004', 'end', 'End'],
    ]);
  });

  it.each([
    ['a workflow of this studio', JSON.stringify({ version: 1, id: 'wf-1', name: 'X', graph: { nodes: [], connections: [] } })],
    ['nodes whose types lack "n8n" and have no data', JSON.stringify({ nodes: [{ type: 'custom' }], connections: {}, edges: [] })],
    ['text starting with "["', JSON.stringify([n8n])],
    ['prose before the JSON', `Here is my export: ${JSON.stringify(n8n)}`],
    ['broken JSON', '{"nodes": ['],
    ['a JSON object of settings', JSON.stringify({ theme: 'dark', nodes: [] })],
    ['YAML of another kind of workflow', 'name: CI\non: push\njobs:\n  build:\n    runs-on: linux\n'],
    ['Dify-shaped YAML without nodes', 'workflow:\n  graph:\n    edges: []\n    nodes: []\n'],
    ['Dify-shaped YAML that does not parse', 'workflow:\n  graph:\n    nodes: [\n    edges: []\n'],
    ['YAML with a repeated key', 'workflow:\n  graph:\n    nodes: [{id: a}]\n    nodes: [{id: b}]\n    edges: []\n'],
    ['prose mentioning a workflow', 'workflow: the one from yesterday\nand its graph: broken'],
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

describe('branches of condition nodes', () => {
  it.each([
    [
      'Flowise handles "-output-0" and "-output-1"',
      flowiseFile,
      [
        { from: 'startAgentflow_0', to: 'conditionAgentflow_0' },
        { from: 'conditionAgentflow_0', to: 'httpAgentflow_0', label: 'output 0' },
        { from: 'conditionAgentflow_0', to: 'llmAgentflow_0', label: 'output 1' },
        { from: 'llmAgentflow_0', to: 'directReplyAgentflow_0' },
      ],
    ],
    [
      'Dify handles "true" and "false"',
      difyYaml,
      [
        { from: '1718000000001', to: '1718000000002' },
        { from: '1718000000002', to: '1718000000003', label: 'true' },
        { from: '1718000000002', to: '1718000000004', label: 'false' },
      ],
    ],
  ])('%s label the edges that leave a branch', (_label, text, edges) => {
    expect(detectWorkflowExport(text)!.edges).toEqual(edges);
  });

  it("names a Flowise output by its handle, or by the edge's own label", () => {
    const text = JSON.stringify({
      nodes: [
        { id: 'ifElseFunction_0', data: { name: 'ifElseFunction' } },
        { id: 'a', data: { name: 'a' } },
        { id: 'b', data: { name: 'b' } },
      ],
      edges: [
        { source: 'ifElseFunction_0', sourceHandle: 'ifElseFunction_0-output-returnTrue-string|number|json', target: 'a' },
        {
          source: 'ifElseFunction_0',
          sourceHandle: 'ifElseFunction_0-output-returnFalse-string|number|json',
          target: 'b',
          data: { label: 'otherwise' },
        },
      ],
    });
    expect(detectWorkflowExport(text)!.edges.map((e) => e.label)).toEqual(['returnTrue', 'otherwise']);
  });

  it('writes the branch after the edge in the task text', () => {
    expect(foreignSummaryText(detectWorkflowExport(difyYaml)!)).toContain(
      '- 1718000000002 -> 1718000000003 [true]\n- 1718000000002 -> 1718000000004 [false]',
    );
  });
});

describe('credentials never leave the summary', () => {
  it.each([
    ['n8n', n8nFile, ['n8n-fixture-query-key', 'n8n-fixture-raw-header'], ['"nodeCredentialType":"hubspotApi"', '={{ $json.body.plan }}']],
    ['Flowise', flowiseFile, ['flowise-fixture-webhook-token', 'flowise-fixture-raw-header'], ['"key":"Authorization"']],
    ['Dify (YAML)', difyYaml, ['dify-fixture-bearer-key', 'dify-fixture-query-key'], ['{{#1718000000001.message#}}']],
  ])('the %s fixture keeps its planted secrets out and its references in', (_label, text, secrets, kept) => {
    const request = foreignTaskRequest(detectWorkflowExport(text)!);
    for (const secret of secrets) expect(request).not.toContain(secret);
    expect(request).not.toContain('fixture');
    for (const reference of kept) expect(request).toContain(reference);
  });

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
