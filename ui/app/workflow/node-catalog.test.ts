import { afterEach, describe, expect, it } from 'vitest';
import {
  AGENT_DEFAULT_PROMPTS,
  NODE_CATALOG,
  type CatalogEntry,
  catalogEntryForKind,
  connectorStepEntryId,
  createNode,
  findCatalogEntry,
  installedConnectorId,
  isBuiltinConnectorId,
  parseConnectorStepEntryId,
  registerConnectorStepResolver,
} from './node-catalog';
import { MCP_PRESETS, findMcpPreset, mcpTransportClass } from './mcp-presets';
import { NODE_KINDS, NODE_KIND_CATEGORY, type PortRole } from './workflow.model';
import { cronToSchedule, localTimeZone } from './schedules';

const I = 'message-in';
const O = 'message-out';
const T = 'tools';
const AGENT: [string, PortRole][] = [
  ['Task', I],
  ['Result', O],
  ['Tools', T],
];
const TOOL: [string, PortRole][] = [['Tool', T]];
const STEP: [string, PortRole][] = [
  ['In', I],
  ['Out', O],
];

// id, kind, category, default name, ports, data at creation (undefined: checked separately)
const ENTRIES: [string, string, string, string, [string, PortRole][], Record<string, unknown> | undefined][] = [
  ['agent-blank', 'agent', 'agent', 'New Agent', AGENT, undefined],
  ['agent-researcher', 'agent', 'agent', 'Researcher', AGENT, undefined],
  ['agent-writer', 'agent', 'agent', 'Writer', AGENT, undefined],
  ['agent-reviewer', 'agent', 'agent', 'Reviewer', AGENT, undefined],
  ['agent-classifier', 'agent', 'agent', 'Classifier', AGENT, undefined],
  ['agent-coordinator', 'agent', 'agent', 'Coordinator', AGENT, undefined],
  ['trigger-manual', 'manual-trigger', 'trigger', 'Manual Trigger', [['Start', O]], {}],
  ['trigger-schedule', 'schedule-trigger', 'trigger', 'Schedule', [['Tick', O]], undefined],
  ['trigger-webhook', 'webhook-trigger', 'trigger', 'Webhook', [['Request', O]], { path: '' }],
  [
    'trigger-portal',
    'portal-trigger',
    'trigger',
    'Portal',
    [['Message', O]],
    { mode: 'chat', access: 'public', theme: 'auto', showBranding: true },
  ],
  ['tool-http', 'http-tool', 'tool', 'HTTP Request', TOOL, { method: 'GET', url: '' }],
  ['tool-web-search', 'web-search-tool', 'tool', 'Web Search', TOOL, { maxResults: 5 }],
  ['tool-mcp', 'mcp-tool', 'tool', 'MCP Server', TOOL, { transport: 'stdio', command: '', args: [] }],
  [
    'flow-router',
    'router',
    'flow',
    'Router',
    [
      ['In', I],
      ['Route A', O],
      ['Route B', O],
    ],
    { instructions: '' },
  ],
  [
    'flow-parallel',
    'parallel',
    'flow',
    'Parallel',
    [
      ['In', I],
      ['Branch A', O],
      ['Branch B', O],
    ],
    {},
  ],
  [
    'flow-aggregator',
    'aggregator',
    'flow',
    'Aggregator',
    [
      ['Input A', I],
      ['Input B', I],
      ['Merged', O],
    ],
    {},
  ],
  [
    'flow-approval',
    'approval-gate',
    'flow',
    'Approval Gate',
    [
      ['In', I],
      ['Approved', O],
      ['Rejected', O],
    ],
    { message: '' },
  ],
  [
    'flow-for-each',
    'for-each',
    'flow',
    'ForEach',
    [
      ['In', I],
      ['Each item', O],
      ['Done', O],
    ],
    { itemsPath: '', concurrency: 1, continueOnError: true },
  ],
  [
    'flow-wait-event',
    'wait-event',
    'flow',
    'Wait for Event',
    [
      ['In', I],
      ['Resumed', O],
    ],
    { correlationKey: '', message: '' },
  ],
  [
    'flow-ask-user',
    'ask-user',
    'flow',
    'Ask User',
    [
      ['In', I],
      ['Answered', O],
    ],
    { question: '', responseKey: 'userResponse' },
  ],
  [
    'flow-execute-workflow',
    'execute-workflow',
    'flow',
    'Execute Workflow',
    [
      ['Task', I],
      ['Result', O],
    ],
    {},
  ],
  ['flow-error-handler', 'error-handler', 'flow', 'Error Handler', [['Error', O]], {}],
  [
    'data-http-request',
    'http-request',
    'flow',
    'HTTP Request',
    [
      ['In', I],
      ['Response', O],
      ['On error', O],
    ],
    {
      method: 'GET',
      url: '',
      responseMode: 'json',
      bodyMode: 'none',
      pagination: { mode: 'none' },
      retry: { maxAttempts: 3, backoffMs: 1000, idempotent: true, honorRetryAfter: true },
      fixtures: 'off',
    },
  ],
  [
    'data-sql-query',
    'sql-query',
    'flow',
    'SQL Query',
    [
      ['In', I],
      ['Rows', O],
      ['On error', O],
    ],
    { statement: '', params: [], maxRows: 10000, resultKey: 'rows', fixtures: 'off' },
  ],
  ['data-transform', 'transform', 'flow', 'Transform', STEP, { fields: [], mode: 'record' }],
  ['data-aggregate', 'aggregate', 'flow', 'Aggregate', STEP, { op: 'group', group: { by: [], metrics: [] } }],
  [
    'data-assert',
    'assert',
    'flow',
    'Assert',
    [
      ['In', I],
      ['Passed', O],
      ['Failed', O],
    ],
    { assertions: [], onBreach: 'fail' },
  ],
  ['data-state-get', 'state-get', 'flow', 'State Get', STEP, { key: '', resultKey: 'state' }],
  ['data-state-set', 'state-set', 'flow', 'State Set', STEP, { key: '', valueExpression: '', semantics: 'value' }],
  [
    'data-notify',
    'notify',
    'flow',
    'Notify',
    [
      ['In', I],
      ['Sent', O],
      ['On error', O],
    ],
    { channel: 'webhook' },
  ],
  [
    'data-render-document',
    'render-document',
    'flow',
    'Render Document',
    [
      ['In', I],
      ['Rendered', O],
      ['On error', O],
    ],
    { markdown: '{{input}}', fileName: 'document', format: 'pdf', resultKey: 'document' },
  ],
  ['data-state-list', 'state-list', 'flow', 'State List', STEP, { prefix: '', limit: 100, resultKey: 'entries' }],
  [
    'data-decide',
    'decide',
    'flow',
    'Decide',
    [
      ['In', I],
      ['Decided', O],
      ['On error', O],
    ],
    {
      questions: [{ id: 'urgent', type: 'noul', instructions: 'Does the input convey urgency or time pressure?' }],
      resultKey: 'decisions',
    },
  ],
];

describe('NODE_CATALOG', () => {
  it('has the 33 entries in order, covering all 28 kinds, 11 of them in the Data section', () => {
    expect(NODE_CATALOG.map((e) => e.id)).toEqual(ENTRIES.map((e) => e[0]));
    expect(new Set(NODE_CATALOG.map((e) => e.kind))).toEqual(new Set(NODE_KINDS));
    expect(
      NODE_CATALOG.filter((e) => e.section === 'Data')
        .map((e) => e.kind)
        .sort(),
    ).toEqual(
      [
        'http-request',
        'sql-query',
        'transform',
        'aggregate',
        'assert',
        'state-get',
        'state-set',
        'notify',
        'decide',
        'render-document',
        'state-list',
      ].sort(),
    );
  });

  it.each(ENTRIES)('%s creates a %s node with its ports and data', (id, kind, category, name, ports, data) => {
    const entry = findCatalogEntry(id) as CatalogEntry;
    const node = createNode(entry, { x: 12.5, y: -4 });
    expect(node).toMatchObject({ kind, category, name, icon: entry.icon, position: { x: 12.5, y: -4 }, description: entry.description });
    expect(NODE_KIND_CATEGORY[node.kind]).toBe(category);
    expect(node.ports.map((p) => [p.name, p.role])).toEqual(ports);
    expect(node.id).toMatch(/^node-[0-9a-z]+-\d+$/);
    node.ports.forEach((p, i) => expect(p.id).toMatch(new RegExp(`^${node.id}-p${i}-[0-9a-z]+-\\d+$`)));
    const errorPort = node.ports.find((p) => p.name === 'On error');
    if (data) expect(node.data).toEqual(errorPort ? { ...data, errorPortId: errorPort.id } : data);
    else if (kind === 'agent') expect(node.data).toEqual({ prompt: AGENT_DEFAULT_PROMPTS[id] });
  });

  const withErrorPort = NODE_CATALOG.filter((e) => e.ports.some((p) => p.name === 'On error'));

  it.each(withErrorPort.map((e) => [e.id, e] as const))(
    '%s names its "On error" port, so a success does not leave through it',
    (_id, entry) => {
      const node = createNode(entry, { x: 0, y: 0 });
      const errorPort = node.ports.find((p) => p.name === 'On error')!;
      expect(errorPort.role).toBe('message-out');
      expect(node.data['errorPortId']).toBe(errorPort.id);
      expect(entry.defaultData()).not.toHaveProperty('errorPortId');
    },
  );

  it('names no error port on nodes without an "On error" port', () => {
    expect(withErrorPort.map((e) => e.kind)).toEqual(['http-request', 'sql-query', 'notify', 'render-document', 'decide']);
    for (const entry of NODE_CATALOG.filter((e) => !withErrorPort.includes(e))) {
      expect(createNode(entry, { x: 0, y: 0 }).data, entry.id).not.toHaveProperty('errorPortId');
    }
  });

  it('writes agent prompts as Markdown sections ending in the input line', () => {
    expect(AGENT_DEFAULT_PROMPTS['agent-blank']).toBe('# Role\nYou are a helpful agent.\n\n# Task\n{{input}}\n');
    expect(AGENT_DEFAULT_PROMPTS['agent-reviewer']).toContain(
      '# Output\n- A verdict: APPROVE or REVISE.\n- A numbered list of specific, actionable issues (empty when approving).\n\n# Work to review\n{{input}}\n',
    );
    for (const text of Object.values(AGENT_DEFAULT_PROMPTS)) expect(text.endsWith('\n{{input}}\n')).toBe(true);
  });

  it('gives a schedule trigger the local zone and weekdays 09:00 there', () => {
    const node = createNode(findCatalogEntry('trigger-schedule')!, { x: 0, y: 0 });
    expect(node.data['timezone']).toBe(localTimeZone());
    const schedule = cronToSchedule(node.data['cron'] as string, node.data['timezone'] as string);
    expect(schedule).toMatchObject({ frequency: 'weekly', hour: 9, minute: 0, weekdays: [1, 2, 3, 4, 5] });
  });

  it('gives every node its own ids and its own data object', () => {
    const entry = findCatalogEntry('data-http-request')!;
    const a = createNode(entry, { x: 0, y: 0 });
    const b = createNode(entry, { x: 0, y: 0 });
    (a.data['retry'] as { maxAttempts: number }).maxAttempts = 9;
    expect((b.data['retry'] as { maxAttempts: number }).maxAttempts).toBe(3);
    const ids = [a.id, b.id, ...a.ports.map((p) => p.id), ...b.ports.map((p) => p.id)];
    expect(new Set(ids).size).toBe(ids.length);
  });

  it('finds the first entry of a kind', () => {
    expect(catalogEntryForKind('agent')?.id).toBe('agent-blank');
    expect(catalogEntryForKind('mcp-tool')?.id).toBe('tool-mcp');
  });
});

describe('tool-server preset entries', () => {
  it.each([
    ['git', { transport: 'stdio', command: 'uvx', args: ['mcp-server-git==2026.10.19'], envKeys: [], presetId: 'git' }],
    [
      'filesystem',
      {
        transport: 'stdio',
        command: 'npx',
        args: ['-y', '@modelcontextprotocol/server-filesystem@2026.8.31', ''],
        envKeys: [],
        presetId: 'filesystem',
      },
    ],
    [
      'github',
      {
        transport: 'sse',
        url: 'https://api.githubcopilot.com/mcp/',
        envKeys: ['GITHUB_TOKEN'],
        authKey: 'GITHUB_TOKEN',
        authMode: 'bearer',
        presetId: 'github',
      },
    ],
    [
      'github-oauth',
      { transport: 'sse', url: 'https://api.githubcopilot.com/mcp/', envKeys: [], authMode: 'oauth', presetId: 'github-oauth' },
    ],
    ['remote-mcp-oauth', { transport: 'sse', url: '', envKeys: [], authMode: 'oauth', presetId: 'remote-mcp-oauth' }],
    [
      'slack',
      {
        transport: 'stdio',
        command: 'npx',
        args: ['-y', '@zencoderai/slack-mcp-server@0.0.1'],
        envKeys: ['SLACK_BOT_TOKEN', 'SLACK_TEAM_ID'],
        presetId: 'slack',
      },
    ],
    [
      'email',
      {
        transport: 'stdio',
        command: 'npx',
        args: ['--yes', 'mcp-mail-server@1.2.1'],
        envKeys: ['EMAIL_USER', 'EMAIL_PASS', 'IMAP_HOST', 'IMAP_PORT', 'IMAP_SECURE', 'SMTP_HOST', 'SMTP_PORT', 'SMTP_SECURE'],
        presetId: 'email',
      },
    ],
  ])('%s', (presetId, data) => {
    const entry = findCatalogEntry(`mcp-preset:${presetId}`)!;
    expect(entry).toMatchObject({ kind: 'mcp-tool', category: 'tool', label: findMcpPreset(presetId)!.label });
    const node = createNode(entry, { x: 0, y: 0 });
    expect(node.data).toEqual(data);
    expect(node.name).toBe(findMcpPreset(presetId)!.label);
    expect(node.ports.map((p) => p.role)).toEqual(['tools']);
  });

  it("keeps only the Email preset's password secret: the address, hosts, ports and TLS switches are plain settings", () => {
    expect(
      findMcpPreset('email')!
        .envSchema.filter((f) => f.secret)
        .map((f) => f.name),
    ).toEqual(['EMAIL_PASS']);
  });

  it('finds nothing for a preset that does not exist', () => {
    expect(findCatalogEntry('mcp-preset:nope')).toBeUndefined();
    expect(findCatalogEntry('agent-nope')).toBeUndefined();
  });

  it('lists the 17 presets in order', () => {
    expect(MCP_PRESETS.map((p) => p.id)).toEqual([
      'email-remote',
      'email',
      'filesystem',
      'git',
      'fetch',
      'memory',
      'sequential-thinking',
      'brave-search',
      'postgres',
      'slack',
      'atlassian-remote',
      'jira',
      'github',
      'github-oauth',
      'remote-mcp-oauth',
      'xero',
      'zelkor-ledgerfold',
    ]);
  });

  it('launches only pinned package versions', () => {
    for (const preset of MCP_PRESETS.filter((p) => p.transport !== 'sse')) {
      const packages = (preset.args ?? []).filter((a) => !a.startsWith('-') && a !== 'stdio' && !a.includes('/src/'));
      expect(packages.length, preset.id).toBeGreaterThan(0);
      for (const pkg of packages) {
        expect(pkg, preset.id).toMatch(
          preset.command === 'uvx' ? /^[a-z0-9-]+==\d+(\.\d+)+$/ : /^(@[a-z0-9-]+\/)?[a-z0-9.-]+@\d+(\.\d+)+$/,
        );
      }
    }
  });

  it('carries no secret value: every secret is a field the user fills in', () => {
    for (const preset of MCP_PRESETS) {
      expect(JSON.stringify(preset)).not.toMatch(/client_secret=|secret=[^{]/i);
      for (const field of preset.envSchema) {
        if (field.secret) expect(Object.keys(field)).not.toContain('default');
      }
    }
    expect(findMcpPreset('github-oauth')!.oauthSetup!.registerUrlTemplate).toContain('{callback}');
  });

  it.each([
    [undefined, undefined, 'local'],
    ['stdio', 'oauth', 'local'],
    ['sse', undefined, 'remote'],
    ['sse', 'bearer', 'remote'],
    ['sse', 'oauth', 'oauth'],
  ])('transport %s with auth %s is %s', (transport, auth, expected) => {
    expect(mcpTransportClass(transport, auth)).toBe(expected);
  });
});

describe('connector-step ids', () => {
  afterEach(() => registerConnectorStepResolver(null));

  it('round-trips a built-in connector id that holds a colon', () => {
    const id = connectorStepEntryId(installedConnectorId('cx-rest-api', 'builtin'), 'list');
    expect(id).toBe('connector-step:builtin:cx-rest-api:list');
    expect(parseConnectorStepEntryId(id)).toEqual({ connectorId: 'builtin:cx-rest-api', stepId: 'list' });
    expect(isBuiltinConnectorId('builtin:cx-rest-api')).toBe(true);
    expect(installedConnectorId('cx-mine', 'file')).toBe('cx-mine');
  });

  it.each(['connector-step::step', 'connector-step:cx:', 'connector-step:nocolon', 'other:cx:step'])('%s parses to nothing', (id) => {
    expect(parseConnectorStepEntryId(id)).toBeUndefined();
  });

  it('finds a connector step only once a resolver is registered', () => {
    const id = connectorStepEntryId('cx-a', 's');
    expect(findCatalogEntry(id)).toBeUndefined();
    const made = { ...catalogEntryForKind('http-request')!, id };
    registerConnectorStepResolver((entryId) => (entryId === id ? made : undefined));
    expect(findCatalogEntry(id)).toBe(made);
  });
});
