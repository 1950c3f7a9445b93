import { describe, expect, it } from 'vitest';
import { NODE_KINDS } from '../workflow/logic';
import {
  AWS_FARGATE_PROFILE,
  BROWSER_PROFILE,
  CLOUDFLARE_WORKER_PROFILE,
  DESKTOP_PROFILE,
  TARGET_PROFILES,
  targetProfileById,
  type TargetProfile,
} from './target-profiles.logic';
import {
  checkPortability,
  egressHostOf,
  nodeForPortRef,
  nodeLabel,
  portabilityFindings,
  secretRemedy,
  type CapabilityFinding,
  type PortabilityConnection,
} from './portability.logic';

type Json = Record<string, unknown>;

/** Names of the fixture's nodes, by kind: the node id is the kind. */
const NAMES: Record<string, string> = Object.fromEntries(NODE_KINDS.map((kind) => [kind, `The ${kind}`]));

/** Data that is valid on every profile for each kind. */
function baseData(kind: string): Json {
  switch (kind) {
    case 'http-request':
      return { url: 'https://API.example.com/items?x=1', method: 'GET' };
    case 'sql-query':
      return { connectionId: 'conn-db', statement: 'select :id', params: [{ name: 'id', expression: 'vars.limit + 1' }] };
    case 'transform':
      return { fields: [{ target: 'total', expression: 'input' }] };
    case 'aggregate':
      return { group: { metrics: [{ name: 'n', op: 'count', where: '' }] } };
    case 'assert':
      return { assertions: [{ name: 'has rows', expression: 'true' }] };
    case 'state-set':
      return { key: 'k', valueExpression: 'input' };
    case 'state-list':
      return { prefix: 'open:', limit: 10 };
    case 'render-document':
      return { markdown: '# Report {{ vars.limit }}', fileName: 'report.pdf', format: 'pdf' };
    case 'notify':
      return { channel: 'email', subject: 'Hi {{vars.limit}}', attachments: ['files.report'], bodyFormat: 'markdown' };
    case 'router':
      return { mode: 'keyword' };
    case 'mcp-tool':
      return { transport: 'http', url: 'https://tools.example.com/mcp', authMode: 'none' };
    default:
      return {};
  }
}

/** A workflow with one node of every kind, joined so that the agent has a tool and the trigger a hand-off. */
function fixture(): Json {
  const nodes = NODE_KINDS.map((kind) => ({
    id: kind,
    name: NAMES[kind],
    kind,
    category: 'flow',
    icon: 'ti-box',
    position: { x: 0, y: 0 },
    ports: [
      { id: `${kind}-p-in`, name: 'In', role: 'message-in' },
      { id: `${kind}-p-out`, name: 'Out', role: 'message-out' },
      { id: `${kind}-p-tools`, name: 'Tools', role: 'tools' },
    ],
    data: baseData(kind),
  }));
  return {
    version: 1,
    id: 'wf-1',
    name: 'Every kind',
    savedAt: '2026-01-01T00:00:00.000Z',
    settings: { variables: [{ name: 'limit', type: 'number', value: 5 }] },
    graph: {
      nodes,
      connections: [
        { id: 'c1', outputId: 'manual-trigger-p-out-out', inputId: 'agent-p-in-in', kind: 'handoff' },
        { id: 'c2', outputId: 'agent-p-tools-out', inputId: 'http-tool-p-in-in', kind: 'tool-link' },
      ],
    },
  };
}

const CONNECTIONS: PortabilityConnection[] = [
  {
    id: 'conn-db',
    name: 'Orders DB',
    type: 'sql',
    config: { host: 'DB.example.com', driver: 'postgres' },
    secretKeys: ['password'],
    secretsPresent: 1,
  },
  {
    id: 'conn-api',
    name: 'Orders API',
    type: 'http',
    config: { baseUrl: 'https://orders.example.com/v2' },
    secretKeys: [],
    secretsPresent: 0,
  },
];

function nodeOf(spec: Json, kind: string): Json {
  return ((spec['graph'] as Json)['nodes'] as Json[]).find((n) => n['id'] === kind)!;
}
function dataOf(spec: Json, kind: string): Json {
  return nodeOf(spec, kind)['data'] as Json;
}

/** A finding on the fixture node of this kind. */
function at(kind: string, message: string, severity: CapabilityFinding['severity'] = 'error'): CapabilityFinding {
  return { severity, message, nodeId: kind, nodeName: NAMES[kind] };
}
const label = (kind: string) => `"${NAMES[kind]}"`;

const NO_DECISIONS: TargetProfile = {
  ...DESKTOP_PROFILE,
  id: 'custom',
  label: 'Custom',
  features: { ...DESKTOP_PROFILE.features, decisions: false },
};
const NO_ARTIFACTS: TargetProfile = {
  ...DESKTOP_PROFILE,
  id: 'bare',
  label: 'Bare',
  features: { ...DESKTOP_PROFILE.features, artifacts: false },
};

describe('target profiles', () => {
  it('are reachable by id, and only the four own entries count', () => {
    for (const profile of [DESKTOP_PROFILE, BROWSER_PROFILE, CLOUDFLARE_WORKER_PROFILE, AWS_FARGATE_PROFILE]) {
      expect(targetProfileById(profile.id)).toBe(profile);
    }
    expect(Object.keys(TARGET_PROFILES)).toEqual(['desktop-host', 'browser', 'cloudflare-worker', 'aws-fargate']);
    expect(targetProfileById('toString')).toBeNull();
    expect(targetProfileById('__proto__')).toBeNull();
  });
});

describe('checkPortability on a workflow with every node kind', () => {
  it('passes on the desktop, Cloudflare and AWS profiles and lists the hosts in first-seen order, lower-cased', () => {
    for (const profile of [DESKTOP_PROFILE, CLOUDFLARE_WORKER_PROFILE, AWS_FARGATE_PROFILE]) {
      expect(checkPortability(fixture(), profile, CONNECTIONS)).toEqual({
        findings: [],
        egressHosts: ['api.example.com', 'db.example.com', 'api.kestrova.com'],
      });
    }
  });

  it('refuses only the SQL step on the browser preview, without a driver check', () => {
    expect(portabilityFindings(fixture(), BROWSER_PROFILE, CONNECTIONS)).toEqual([
      at('sql-query', `${label('sql-query')} (sql-query) cannot run on Browser preview.`),
    ]);
  });

  interface Row {
    name: string;
    mutate: (spec: Json) => void;
    profile?: TargetProfile;
    connections?: unknown[];
    findings: CapabilityFinding[];
  }
  const rows: Row[] = [
    {
      name: 'a node with no kind',
      mutate: (s) => delete nodeOf(s, 'transform')['kind'],
      findings: [at('transform', `${label('transform')} declares no node kind, so it cannot run on Desktop (this machine).`)],
    },
    {
      name: 'an unknown kind',
      mutate: (s) => (nodeOf(s, 'transform')['kind'] = 'teleport'),
      profile: AWS_FARGATE_PROFILE,
      findings: [at('transform', `${label('transform')} has an unrecognised node kind "teleport", so it cannot run on AWS (ECS Fargate).`)],
    },
    {
      name: 'a node that is not an object',
      mutate: (s) => ((s['graph'] as Json)['nodes'] as unknown[]).push('oops'),
      findings: [{ severity: 'error', message: 'A node in this workflow could not be read.' }],
    },
    {
      name: 'node data that is not an object',
      mutate: (s) => (nodeOf(s, 'sql-query')['data'] = ['x']),
      findings: [
        at(
          'sql-query',
          `${label('sql-query')} (sql-query) has node data that could not be read, so it cannot be validated against Desktop (this machine).`,
        ),
      ],
    },
    {
      name: 'a connection reference that is no id',
      mutate: (s) => (dataOf(s, 'http-request')['connectionId'] = 7),
      findings: [at('http-request', `${label('http-request')} declares a connection reference that is not a connection id.`)],
    },
    {
      name: 'a connection the target does not have',
      mutate: (s) => (dataOf(s, 'sql-query')['connectionId'] = 'conn-gone'),
      profile: CLOUDFLARE_WORKER_PROFILE,
      findings: [
        at('sql-query', 'Connection "conn-gone" is not configured on Cloudflare Worker.'),
        at(
          'sql-query',
          `${label('sql-query')} (sql-query) declares no SQL driver, so it cannot run on Cloudflare Worker (supported drivers: postgres, mysql).`,
        ),
      ],
    },
    {
      name: 'a connection type the target lacks',
      mutate: (s) => (dataOf(s, 'http-request')['connectionId'] = 'conn-api'),
      profile: BROWSER_PROFILE,
      findings: [
        at('http-request', 'Connection "Orders API" is of type http, which is not available on Browser preview.'),
        at('sql-query', `${label('sql-query')} (sql-query) cannot run on Browser preview.`),
      ],
    },
    {
      name: 'a missing secret value on the desktop',
      mutate: () => {},
      connections: [{ ...CONNECTIONS[0], secretsPresent: 0 }],
      findings: [
        at(
          'sql-query',
          `Connection "Orders DB" is missing 1 of 1 secret values on Desktop (this machine) (secret keys: password). Enter it in Connections to store it in this machine's keychain.`,
        ),
      ],
    },
    {
      name: 'an SQLite driver on Cloudflare',
      mutate: (s) => (dataOf(s, 'sql-query')['driver'] = 'sqlite'),
      profile: CLOUDFLARE_WORKER_PROFILE,
      findings: [
        at(
          'sql-query',
          'SQL driver sqlite is not available on Cloudflare Worker (supported drivers: postgres, mysql). Run this workflow on the desktop host.',
        ),
      ],
    },
    {
      name: 'a local tool server in the cloud',
      mutate: (s) => (dataOf(s, 'mcp-tool')['transport'] = 'stdio'),
      profile: CLOUDFLARE_WORKER_PROFILE,
      findings: [
        at(
          'mcp-tool',
          `${label('mcp-tool')} (mcp-tool) uses a local (stdio) server, which cannot run on Cloudflare Worker. Use a remote MCP server URL instead.`,
        ),
      ],
    },
    {
      name: 'interactive tool-server sign-in on AWS',
      mutate: (s) => (dataOf(s, 'mcp-tool')['authMode'] = 'oauth'),
      profile: AWS_FARGATE_PROFILE,
      findings: [
        at(
          'mcp-tool',
          `${label('mcp-tool')} (mcp-tool) uses interactive OAuth sign-in, which cannot run on AWS (ECS Fargate) - the signed-in session never reaches the deployed worker.`,
        ),
      ],
    },
    {
      name: 'decision nodes on a profile without decisions (router warns, decide fails)',
      mutate: (s) => (dataOf(s, 'router')['mode'] = 'decide'),
      profile: NO_DECISIONS,
      findings: [
        at(
          'router',
          `${label('router')} (router) uses Orvalis, which is not available on Custom; it will fall back to keyword routing.`,
          'warning',
        ),
        at('decide', `${label('decide')} (decide) uses Orvalis, which is not available on Custom.`),
      ],
    },
    {
      name: 'an expression error in each kind that holds expressions',
      mutate: (s) => {
        dataOf(s, 'transform')['fields'] = [{ target: 'ok', expression: '1' }, { expression: '1 +' }];
        dataOf(s, 'aggregate')['group'] = { metrics: [{ name: 'n', where: '(1' }, { where: '   ' }] };
        dataOf(s, 'assert')['assertions'] = [{ expression: 'a.' }];
        dataOf(s, 'state-set')['valueExpression'] = '1 2';
        Object.assign(dataOf(s, 'router'), { mode: 'expression', expression: 'in' });
        dataOf(s, 'sql-query')['params'] = [{ expression: '1' }, { name: 'id', expression: "1 'x'" }];
      },
      findings: [
        at('router', `Expression error in the route expression of ${label('router')}: Unexpected operator 'in' (position 0)`),
        at('sql-query', `Expression error in parameter ":id" of ${label('sql-query')}: Unexpected string 'x' (position 2)`),
        at('transform', `Expression error in field "#2" of ${label('transform')}: Unexpected end of expression (position 3)`),
        at(
          'aggregate',
          `Expression error in metric "n" predicate of ${label('aggregate')}: Expected ')' but found end of expression (position 2)`,
        ),
        at(
          'assert',
          `Expression error in assertion "#1" of ${label('assert')}: Expected a field name after '.' but found end of expression (position 2)`,
        ),
        at('state-set', `Expression error in the value expression of ${label('state-set')}: Unexpected number 2 (position 2)`),
      ],
    },
    {
      name: 'references to variables that are not defined, in templates and expressions',
      mutate: (s) => {
        dataOf(s, 'agent')['prompt'] = { deep: ['{{vars.region}} and {{ vars.limit }} and {{ vars.region }}'] };
        dataOf(s, 'transform')['fields'] = [{ target: 'x', expression: 'vars.rate * 2' }];
      },
      findings: [
        at('agent', `${label('agent')} references workflow variable "region", which is not defined.`),
        at('transform', `${label('transform')} references workflow variable "rate", which is not defined.`),
      ],
    },
    {
      name: 'a broken variables list (the problems come without a node)',
      mutate: (s) =>
        ((s['settings'] as Json)['variables'] = [
          { name: 'limit', type: 'number', value: 5 },
          { name: 'api_key', type: 'string', value: 'x' },
        ]),
      findings: [
        {
          severity: 'error',
          message:
            'Variable "api_key" is named like a credential. Variables are visible configuration; store secrets in a Connection instead.',
        },
      ],
    },
    {
      name: 'every render-document problem',
      mutate: (s) =>
        Object.assign(dataOf(s, 'render-document'), { markdown: ' ', fileName: '', format: 'docx', layout: { pageSize: 'a3' } }),
      profile: NO_ARTIFACTS,
      findings: [
        at('notify', `${label('notify')} (notify) attaches files, which needs run artifact storage that Bare does not provide.`),
        at(
          'render-document',
          `${label('render-document')} (render-document) produces a file, which needs run artifact storage that Bare does not provide.`,
        ),
        at('render-document', `${label('render-document')} (render-document) has no markdown to render.`),
        at('render-document', `${label('render-document')} (render-document) has no file name.`),
        at('render-document', `${label('render-document')} (render-document) declares format "docx"; only pdf is supported.`),
        at('render-document', `${label('render-document')} (render-document): page size "a3" is not a4 or letter.`),
      ],
    },
    {
      name: 'notify attachments that are not a list, and unknown formats',
      mutate: (s) => Object.assign(dataOf(s, 'notify'), { attachments: 'files.report', bodyFormat: 'rtf', attachmentLimit: 'drop' }),
      findings: [
        at('notify', `${label('notify')} (notify) declares attachments that are not a list of payload paths.`),
        at('notify', `${label('notify')} (notify) declares body format "rtf"; use markdown, html or text.`),
        at('notify', `${label('notify')} (notify) declares attachment limit "drop"; use fail or truncate.`),
      ],
    },
    {
      name: 'attachments on a channel other than e-mail',
      mutate: (s) => Object.assign(dataOf(s, 'notify'), { channel: 'slack', attachments: ['', 'files.a'] }),
      findings: [at('notify', `${label('notify')} (notify) declares attachments, which only the email channel can deliver.`)],
    },
    {
      name: 'an e-mail connection naming an unknown provider (case counts), and one naming Resend',
      mutate: (s) => (dataOf(s, 'notify')['connectionId'] = 'conn-mail'),
      connections: [
        ...CONNECTIONS,
        { id: 'conn-mail', name: 'Mailer', type: 'http', config: { baseUrl: 'https://mail.example.com', emailProvider: 'Resend' } },
      ],
      findings: [at('notify', 'Connection "Mailer" names email provider "Resend", which is not one of generic-json, resend.')],
    },
    {
      name: 'an unknown provider on a channel other than e-mail is not read',
      mutate: (s) => Object.assign(dataOf(s, 'notify'), { connectionId: 'conn-mail', channel: 'webhook', attachments: [] }),
      connections: [...CONNECTIONS, { id: 'conn-mail', name: 'Mailer', type: 'http', config: { emailProvider: 'sendgrid' } }],
      findings: [],
    },
    {
      name: 'an empty multipart body sent with GET',
      mutate: (s) => Object.assign(dataOf(s, 'http-request'), { bodyMode: 'multipart', multipart: { files: [], fields: [] } }),
      findings: [
        at('http-request', `${label('http-request')} (http-request) sends a multipart body with no parts.`),
        at('http-request', `${label('http-request')} (http-request) cannot send a multipart body with GET; use POST or PUT.`),
      ],
    },
    {
      name: 'multipart parts without names or artifacts',
      mutate: (s) =>
        Object.assign(dataOf(s, 'http-request'), {
          bodyMode: 'multipart',
          method: 'head',
          multipart: { files: [{ name: 'a', artifact: 'files.a' }, { name: 'b' }], fields: [{ value: 'x' }] },
        }),
      profile: NO_ARTIFACTS,
      findings: [
        at('http-request', `${label('http-request')} (http-request) cannot send a multipart body with HEAD; use POST or PUT.`),
        at('http-request', `${label('http-request')} (http-request) file part #2 needs a part name and an artifact payload path.`),
        at('http-request', `${label('http-request')} (http-request) field part #1 has no name.`),
        at(
          'http-request',
          `${label('http-request')} (http-request) uploads files, which needs run artifact storage that Bare does not provide.`,
        ),
        at('notify', `${label('notify')} (notify) attaches files, which needs run artifact storage that Bare does not provide.`),
        at(
          'render-document',
          `${label('render-document')} (render-document) produces a file, which needs run artifact storage that Bare does not provide.`,
        ),
      ].sort((a, b) => NODE_KINDS.indexOf(a.nodeId as never) - NODE_KINDS.indexOf(b.nodeId as never)),
    },
    {
      name: 'a state list without a prefix and a fractional limit',
      mutate: (s) => Object.assign(dataOf(s, 'state-list'), { prefix: '  ', limit: 1.5 }),
      findings: [
        at('state-list', `${label('state-list')} (state-list) has no key prefix. Set one such as "open:".`),
        at('state-list', `${label('state-list')} (state-list) limit must be a whole number from 1 to 1000.`),
      ],
    },
    {
      name: 'a state list in a reserved namespace, limit above the range',
      mutate: (s) => Object.assign(dataOf(s, 'state-list'), { prefix: 'wm:orders', limit: 1001 }),
      findings: [
        at('state-list', `${label('state-list')} (state-list) lists the reserved "wm:" namespace, which is never returned.`),
        at('state-list', `${label('state-list')} (state-list) limit must be a whole number from 1 to 1000.`),
      ],
    },
    {
      name: 'an HTTP url that is only an input template',
      mutate: (s) => (dataOf(s, 'http-request')['url'] = '{{input.url}}'),
      findings: [
        at(
          'http-request',
          `The url of ${label('http-request')} (http-request) is not statically determinable, so its outbound host is omitted from the declared egress list.`,
          'warning',
        ),
      ],
    },
    {
      name: 'a data node attached to an agent as a tool',
      mutate: (s) =>
        ((s['graph'] as Json)['connections'] as Json[]).push({
          id: 'c3',
          outputId: 'agent-p-tools-out',
          inputId: 'transform-p-in-in',
          kind: 'tool-link',
        }),
      findings: [at('transform', `${label('transform')} (transform): Data nodes cannot be attached to an agent as a tool.`)],
    },
  ];

  it.each(rows)('$name', ({ mutate, profile, connections, findings }) => {
    const spec = fixture();
    mutate(spec);
    expect(portabilityFindings(spec, profile ?? DESKTOP_PROFILE, connections ?? CONNECTIONS)).toEqual(findings);
  });
});

describe('checkPortability: reading the spec defensively', () => {
  it.each([
    ['no graph', { id: 'x' }],
    ['a graph without nodes', { graph: { connections: [] } }],
    ['no spec at all', null],
    ['an array', []],
  ])('gives exactly one error for %s', (_name, spec) => {
    expect(checkPortability(spec, DESKTOP_PROFILE, [])).toEqual({
      findings: [{ severity: 'error', message: 'The workflow graph could not be read.' }],
      egressHosts: [],
    });
  });

  it('names a broken sub-workflow, examines the main graph and the others in key order with their own variables', () => {
    const spec = fixture();
    const sub = (name: string | undefined, graph: unknown, settings?: unknown) => ({
      id: 'ignored',
      ...(name ? { name } : {}),
      graph,
      settings,
    });
    const broken = fixture();
    dataOf(broken, 'state-list')['prefix'] = '';
    dataOf(broken, 'agent')['prompt'] = '{{ vars.region }}';
    const subs: Json = {
      'wf-b': sub('Billing', broken['graph'], {
        variables: [
          { name: 'region', type: 'text', value: 'eu' },
          { name: 'limit', type: 'number', value: 1 },
        ],
      }),
      'wf-a': sub(undefined, 'not a graph'),
    };
    // A key named like the prototype is a plain entry.
    Object.defineProperty(subs, '__proto__', {
      value: sub('Proto', { nodes: [{ id: 'n', kind: 'state-list', data: { prefix: '' } }] }),
      enumerable: true,
    });
    spec['subWorkflows'] = subs;
    dataOf(spec, 'transform')['fields'] = [{ target: 'x', expression: '1 +' }];
    const { findings } = checkPortability(JSON.parse(JSON.stringify(spec)), DESKTOP_PROFILE, CONNECTIONS);
    expect(findings).toEqual([
      { severity: 'error', message: 'Sub-workflow "wf-a": the workflow graph could not be read.', subWorkflowId: 'wf-a' },
      at('transform', `Expression error in field "x" of ${label('transform')}: Unexpected end of expression (position 3)`),
      {
        severity: 'error',
        message: 'Sub-workflow "Proto": Node n (state-list) has no key prefix. Set one such as "open:".',
        nodeId: 'n',
        subWorkflowId: '__proto__',
        subWorkflowName: 'Proto',
      },
      {
        ...at('state-list', `Sub-workflow "Billing": ${label('state-list')} (state-list) has no key prefix. Set one such as "open:".`),
        subWorkflowId: 'wf-b',
        subWorkflowName: 'Billing',
      },
    ]);
  });

  it('uses the first connection of an id and ignores entries without a string id', () => {
    const spec = fixture();
    const connections = [
      { id: 7, type: 'http' },
      null,
      { ...CONNECTIONS[0], name: 'First' },
      { ...CONNECTIONS[0], name: 'Second', type: 'ftp' },
    ];
    expect(portabilityFindings(spec, DESKTOP_PROFILE, connections)).toEqual([]);
    expect(portabilityFindings(spec, DESKTOP_PROFILE, 'not a list')).toEqual([
      at('sql-query', 'Connection "conn-db" is not configured on Desktop (this machine).'),
      at(
        'sql-query',
        `${label('sql-query')} (sql-query) declares no SQL driver, so it cannot run on Desktop (this machine) (supported drivers: postgres, mysql, mssql, sqlite).`,
      ),
    ]);
  });

  it('lists two missing keys without an ellipsis for three keys and one present on AWS', () => {
    const spec = fixture();
    const connection = {
      ...CONNECTIONS[0],
      secretKeys: ['user', 'password', 'token'],
      secretsPresent: 1,
      missingSecretKeys: ['token', 'password', 'other'],
    };
    expect(portabilityFindings(spec, AWS_FARGATE_PROFILE, [connection])).toEqual([
      at(
        'sql-query',
        'Connection "Orders DB" is missing 2 of 3 secret values on AWS (ECS Fargate) (secret keys: password, token). Create them in AWS Secrets Manager as zelkor/conn/conn-db/password, zelkor/conn/conn-db/token - use the cloud button beside the secret in Connections, or the AWS CLI: `aws secretsmanager create-secret --name zelkor/conn/conn-db/password --secret-string <value>` - then push again.',
      ),
    ]);
  });

  it('resolves variable templates in an HTTP url (with or without inner blanks) and falls back to the connection base', () => {
    const hosts = (url: string, extra: Json = {}) => {
      const spec = fixture();
      (spec['settings'] as Json)['variables'] = [
        { name: 'limit', type: 'number', value: 5 },
        { name: 'base', type: 'text', value: 'https://Hooks.Example.org:8443' },
      ];
      Object.assign(dataOf(spec, 'http-request'), { url, ...extra });
      return checkPortability(spec, DESKTOP_PROFILE, CONNECTIONS).egressHosts[0];
    };
    expect(hosts('{{ vars.base }}/v1/items')).toBe('hooks.example.org');
    expect(hosts('{{vars.base}}/v1')).toBe('hooks.example.org');
    expect(hosts('/orders?page=1', { connectionId: 'conn-api' })).toBe('orders.example.com');
    expect(hosts('  http://user:p%40ss@[::1]:9000/x  ')).toBe('[::1]');
  });
});

describe('egressHostOf', () => {
  it.each([
    ['https://API.Example.com/path?q=1#f', 'api.example.com'],
    ['http://user:pa:ss@host.example.com:8080/x', 'host.example.com'],
    ['https://a@b@c.example.com', 'c.example.com'],
    ['http://[2001:DB8::1]:8443/status', '[2001:db8::1]'],
    ['wss://stream.example.com?x', 'stream.example.com'],
    ['  db.internal:5432  ', 'db.internal'],
    ['Mail.Example.COM', 'mail.example.com'],
    ['https://{{ input.host }}/x', null],
    ['{{ vars.host }}', null],
    ['/relative/path', null],
    ['two words', null],
    ['host?x', null],
    ['', null],
    ['https:///nothing', null],
  ])('%s → %s', (value, host) => {
    expect(egressHostOf(value)).toBe(host);
  });
});

describe('secretRemedy', () => {
  it.each([
    [
      'cloudflare-worker-env',
      ['api_key'],
      ' Store it on the deployed worker as CONN_CONN_AB_1_API_KEY - use the cloud button beside the secret in Connections, or `npx wrangler secret put CONN_CONN_AB_1_API_KEY` - then push again.',
    ],
    [
      'cloudflare-worker-env',
      ['a', 'b'],
      ' Store them on the deployed worker as CONN_CONN_AB_1_A, CONN_CONN_AB_1_B - use the cloud button beside the secret in Connections, or `npx wrangler secret put CONN_CONN_AB_1_A` - then push again.',
    ],
    [
      'cloudflare-worker-env',
      ['a', 'b', 'c'],
      ' Store them on the deployed worker as CONN_CONN_AB_1_A, CONN_CONN_AB_1_B, ... - use the cloud button beside the secret in Connections, or `npx wrangler secret put CONN_CONN_AB_1_A` - then push again.',
    ],
    [
      'aws-secrets-manager',
      ['k'],
      ' Create it in AWS Secrets Manager as zelkor/conn/conn-ab_1/k - use the cloud button beside the secret in Connections, or the AWS CLI: `aws secretsmanager create-secret --name zelkor/conn/conn-ab_1/k --secret-string <value>` - then push again.',
    ],
    [
      'aws-secrets-manager',
      ['k', 'l'],
      ' Create them in AWS Secrets Manager as zelkor/conn/conn-ab_1/k, zelkor/conn/conn-ab_1/l - use the cloud button beside the secret in Connections, or the AWS CLI: `aws secretsmanager create-secret --name zelkor/conn/conn-ab_1/k --secret-string <value>` - then push again.',
    ],
    [
      'aws-secrets-manager',
      ['k', 'l', 'm'],
      ' Create them in AWS Secrets Manager as zelkor/conn/conn-ab_1/k, zelkor/conn/conn-ab_1/l, ... - use the cloud button beside the secret in Connections, or the AWS CLI: `aws secretsmanager create-secret --name zelkor/conn/conn-ab_1/k --secret-string <value>` - then push again.',
    ],
    ['os-keychain', ['k'], " Enter it in Connections to store it in this machine's keychain."],
    ['os-keychain', ['k', 'l'], " Enter them in Connections to store them in this machine's keychain."],
    ['os-keychain', ['k', 'l', 'm'], " Enter them in Connections to store them in this machine's keychain."],
    ['none', ['k'], ''],
    ['os-keychain', [], ''],
  ])('%s with %j', (scheme, keys, remedy) => {
    expect(secretRemedy(scheme, 'conn-ab_1', keys)).toBe(remedy);
  });

  it('is empty for a connection id that is not a string', () => {
    expect(secretRemedy('os-keychain', 12, ['k'])).toBe('');
  });
});

describe('node labels and port references', () => {
  it('labels by name, then id, then as unnamed', () => {
    expect([nodeLabel({ name: 'Fetch', id: 'n1' }), nodeLabel({ name: '', id: 'n1' }), nodeLabel({ id: '' }), nodeLabel(null)]).toEqual([
      '"Fetch"',
      'Node n1',
      'An unnamed node',
      'An unnamed node',
    ]);
  });

  it('finds the node owning a port, with exactly one end suffix removed', () => {
    const graph = fixture()['graph'];
    expect(nodeForPortRef(graph, 'agent-p-tools-out')?.id).toBe('agent');
    expect(nodeForPortRef(graph, 'agent-p-in-in')?.id).toBe('agent');
    expect(nodeForPortRef(graph, 'agent-p-in')).toBeUndefined();
    expect(nodeForPortRef({ nodes: 'x' }, 'a-in')).toBeUndefined();
  });
});
