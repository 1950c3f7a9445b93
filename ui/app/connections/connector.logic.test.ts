import { describe, expect, it } from 'vitest';
import { SECRET_FORMATS } from '../workflow/logic';
import { BUILTIN_CONNECTOR_BUNDLES } from './builtin-connectors.logic';
import type { ConnectionRecord } from './connection.logic';
import {
  connectionFromTemplate,
  connectorFileName,
  connectorMissingSecretKeys,
  connectorPreviewGraph,
  connectorStepNodeData,
  copyJson,
  installRefusalDetail,
  isCredentialName,
  isOnlyPlaceholders,
  meetsMinAppVersion,
  missingRequiredConfig,
  packageConnectorId,
  packageWorkflowAsConnector,
  parseConnectorFile,
  readableLabel,
  safeDocsUrl,
  serializeConnector,
  summarizeConnector,
  templateSecretKeys,
  validateConnector,
  type ConnectorBundle,
  type ConnectorFinding,
  type PackageStepInput,
} from './connector.logic';

type Json = Record<string, unknown>;

/** A small bundle that passes every check; each row below breaks it once. */
function fixture(): Json {
  return {
    format: 1,
    id: 'cx-orders',
    name: 'Orders API',
    version: '1.2.0',
    description: 'Reads orders.',
    connection: {
      type: 'http',
      configFields: [{ name: 'baseUrl', label: 'Base URL', required: true }],
      secretFields: [{ name: 'apiToken', label: 'API token', docsUrl: 'https://docs.example.test/tokens' }],
      auth: { mode: 'bearer', secretKey: 'apiToken' },
    },
    tables: [{ name: 'statusMap', entries: { a: 'A', n: 1, b: true } }],
    steps: [
      {
        id: 'get-order',
        label: 'Get order',
        kind: 'http-request',
        data: { method: 'GET', url: '/orders/{{id}}', headers: [{ key: 'Accept', value: 'application/json' }] },
      },
      { id: 'map-order', label: 'Map order', kind: 'transform', tables: ['statusMap'], data: { fields: [] } },
    ],
  };
}

/** Sets the value at a dotted path (with [n] items) of the object; undefined deletes the key. */
function mutate(path: string, value: unknown): Json {
  const root = fixture();
  const parts = path.split(/\.|(?=\[)/).map((p) => (p.startsWith('[') ? Number(p.slice(1, -1)) : p));
  let target: Record<string | number, unknown> = root;
  for (const part of parts.slice(0, -1)) target = target[part] as Record<string | number, unknown>;
  const last = parts[parts.length - 1];
  if (value === undefined) delete target[last];
  else target[last] = value;
  return root;
}

const errorsOf = (findings: ConnectorFinding[]) => findings.filter((f) => f.severity === 'error');

describe('validateConnector', () => {
  it('accepts the fixture and both built-in bundles with no error', () => {
    expect(validateConnector(fixture())).toEqual([]);
    for (const bundle of BUILTIN_CONNECTOR_BUNDLES) expect(errorsOf(validateConnector(bundle)), bundle.id).toEqual([]);
  });

  const longText = (n: number) => 'x'.repeat(n);
  it.each<[string, unknown, string, string, ('error' | 'warning')?]>([
    ['format', undefined, 'format', 'A connector must declare an integer `format` version.'],
    ['format', 1.5, 'format', 'A connector must declare an integer `format` version.'],
    [
      'format',
      2,
      'format',
      'This connector uses format 2, which this version of the studio does not read (it reads format 1). Update the studio.',
    ],
    ['format', 0, 'format', 'Connector format 0 is no longer supported (this studio reads format 1).'],
    ['id', 'orders', 'id', 'A connector id must match ^cx-[A-Za-z0-9_-]{1,64}$ (for example cx-xero).'],
    ['name', '  ', 'name', 'A connector needs a name.'],
    ['name', longText(101), 'name', 'A connector needs a name of at most 100 characters.'],
    ['version', longText(33), 'version', 'A connector needs a version of at most 32 characters.'],
    ['description', 5, 'description', 'This field must be a string.'],
    ['description', longText(501), 'description', 'This field must be at most 500 characters.'],
    ['author', longText(101), 'author', 'This field must be at most 100 characters.'],
    ['icon', longText(65), 'icon', 'This field must be at most 64 characters.'],
    ['minAppVersion', 'soon', 'minAppVersion', '`minAppVersion` is not a version number, so it is ignored.', 'warning'],
    ['connection', undefined, 'connection', 'A connector must declare a `connection` template.'],
    ['connection.type', 'ftp', 'connection.type', 'Connection type must be one of http, oauth2, sql, aws-sigv4, smtp.'],
    ['connection.configFields[0]', 'baseUrl', 'connection.configFields[0]', 'A config field must be an object.'],
    [
      'connection.configFields[0].name',
      '1base',
      'connection.configFields[0].name',
      'A config field name must match ^[A-Za-z][A-Za-z0-9_.-]{0,63}$.',
    ],
    ['connection.configFields[0].label', '', 'connection.configFields[0].label', 'A config field needs a label.'],
    ['connection.configFields[0].default', 5, 'connection.configFields[0].default', 'A config field default must be a string.'],
    ['connection.secretFields[0]', null, 'connection.secretFields[0]', 'A secret field must be an object.'],
    [
      'connection.secretFields[0].name',
      'x y',
      'connection.secretFields[0].name',
      'A secret field name must match ^[A-Za-z][A-Za-z0-9_.-]{0,63}$.',
    ],
    [
      'connection.secretFields[0].label',
      longText(101),
      'connection.secretFields[0].label',
      'A secret field needs a label of at most 100 characters.',
    ],
    [
      'connection.secretFields[0].docsUrl',
      longText(501),
      'connection.secretFields[0].docsUrl',
      'This field must be at most 500 characters.',
    ],
    ['connection.auth', 'bearer', 'connection.auth', 'A connector must declare an `auth` mode (use {"mode":"none"}).'],
    [
      'connection.auth.mode',
      'digest',
      'connection.auth.mode',
      'Auth mode must be one of none, bearer, basic, basic-token, header, query, oauth2-client-credentials, oauth2-refresh, aws-sigv4.',
    ],
    [
      'connection.auth.secretKey',
      'token',
      'connection.auth',
      'Auth mode "bearer" points at secret "token", which the connector does not declare in `secretFields`.',
    ],
    ['connection.needsWrites', 'yes', 'connection.needsWrites', '`needsWrites` must be true or false.'],
    ['tables', {}, 'tables', '`tables` must be an array.'],
    ['tables[0]', 'statusMap', 'tables[0]', 'A mapping table must be an object.'],
    ['tables[0].name', '9map', 'tables[0].name', 'A table name must match ^[A-Za-z][A-Za-z0-9_-]{0,63}$.'],
    ['tables[0].entries', [], 'tables[0].entries', 'A mapping table needs an `entries` object.'],
    ['tables[0].entries.a', { nested: 1 }, 'tables[0].entries.a', 'Mapping table values must be a string, number or boolean.'],
    ['steps', undefined, 'steps', 'A connector must declare a `steps` array.'],
    ['steps', [], 'steps', 'A connector with no steps installs nothing beyond a connection.'],
    ['steps[0]', 'get', 'steps[0]', 'A step must be an object.'],
    ['steps[0].id', 'Get', 'steps[0].id', 'A step id must match ^[a-z0-9][a-z0-9_-]{0,63}$.'],
    ['steps[1].id', 'get-order', 'steps[1].id', 'Duplicate step id "get-order".'],
    ['steps[0].label', undefined, 'steps[0].label', 'A step needs a label.'],
    ['steps[0].description', longText(301), 'steps[0].description', 'This field must be at most 300 characters.'],
    [
      'steps[0].kind',
      'notify',
      'steps[0].kind',
      'A connector step must be one of http-request, sql-query, transform, aggregate (got "notify").',
    ],
    ['steps[0].kind', 3, 'steps[0].kind', 'A connector step must be one of http-request, sql-query, transform, aggregate.'],
    ['steps[0].data', [], 'steps[0].data', 'A step needs a `data` object.'],
    [
      'steps[0].data.connectionId',
      'conn-1',
      'steps[0].data.connectionId',
      'A step must not name a connection id. The installer binds its own connection, which is what makes the bundle portable.',
    ],
    ['steps[1].tables', 'statusMap', 'steps[1].tables', '`tables` must be an array of mapping table names.'],
    [
      'steps[0].tables',
      [],
      'steps[0].tables',
      "Mapping tables become a transform step's lookups, so they have no effect on a http-request step.",
    ],
    ['steps[1].tables', ['codes'], 'steps[1].tables[0]', 'Step references mapping table "codes", which the connector does not declare.'],
    ['steps[0].data.method', 'get', 'steps[0].data.method', 'Method must be one of GET, POST, PUT, PATCH, DELETE, HEAD.'],
    ['steps[0].data.url', undefined, 'steps[0].data.url', 'An http-request step needs a url (a path or absolute url).'],
    ['steps[0].data.headers', {}, 'steps[0].data.headers', '`headers` must be an array of {key, value}.'],
    ['steps[0].data.query', [{ key: ' ', value: 'x' }], 'steps[0].data.query[0].key', 'Each query entry needs a key.'],
    [
      'steps[0].data.headers',
      [{ key: 'Authorization', value: 'Bearer {{token}}' }],
      'steps[0].data.headers[0].value',
      '"Authorization" carries authentication, which comes from the connection. Remove it from headers and use the connector\'s auth mode instead.',
    ],
    [
      'steps[0].data.headers',
      [{ key: 'X-Custom-Token', value: 'abc' }],
      'steps[0].data.headers[0].value',
      '"X-Custom-Token" carries authentication, which comes from the connection. Remove it from headers and use the connector\'s auth mode instead.',
    ],
    [
      'steps[0].data.query',
      [{ key: 'api_key', value: 'abc' }],
      'steps[0].data.query[0].value',
      '"api_key" carries authentication, which comes from the connection. Remove it from query and use the connector\'s auth mode instead.',
    ],
    ['steps[0].kind', 'sql-query', 'steps[0].kind', 'A sql-query step needs a connection of type sql, but this connector declares "http".'],
    ['workflows', 'none', 'workflows', '`workflows` must be an array.'],
    ['workflows', [7], 'workflows[0]', 'A shipped workflow must be an object.'],
    ['workflows', [{ name: 'W', graph: { nodes: [] } }], 'workflows[0].id', 'A shipped workflow needs an id.'],
    [
      'workflows',
      [{ id: 'w', name: longText(101), graph: { nodes: [] } }],
      'workflows[0].name',
      'A shipped workflow needs a name of at most 100 characters.',
    ],
    ['workflows', [{ id: 'w', name: 'W', graph: {} }], 'workflows[0].graph', 'A shipped workflow needs a graph with a `nodes` array.'],
  ])('%s = %j gives at %s: %s', (path, value, at, message, severity = 'error') => {
    const findings = validateConnector(mutate(path, value));
    expect(findings).toContainEqual({ severity, path: at, message });
  });

  it('gives only the object error for a value that is not an object', () => {
    for (const value of [null, [], 'x', 3]) {
      expect(validateConnector(value)).toEqual([{ severity: 'error', path: '', message: 'A connector must be a JSON object.' }]);
    }
  });

  it('reports repeated and crossing field names', () => {
    const bundle = fixture();
    const connection = bundle['connection'] as Json;
    connection['configFields'] = [
      { name: 'region', label: 'Region' },
      { name: 'region', label: 'Region again' },
    ];
    connection['secretFields'] = [
      { name: 'apiToken', label: 'Token' },
      { name: 'apiToken', label: 'Token' },
      { name: 'region', label: 'Region' },
    ];
    const findings = validateConnector(bundle);
    expect(findings).toContainEqual({
      severity: 'error',
      path: 'connection.configFields[1].name',
      message: 'Duplicate config field "region".',
    });
    expect(findings).toContainEqual({
      severity: 'error',
      path: 'connection.secretFields[1].name',
      message: 'Duplicate secret field "apiToken".',
    });
    expect(findings).toContainEqual({
      severity: 'error',
      path: 'connection.secretFields[2].name',
      message: '"region" is declared as both a config field and a secret field.',
    });
  });

  it('refuses a credential-named config field with a default', () => {
    const bundle = mutate('connection.configFields', [{ name: 'apiKey', label: 'Key', default: 'x' }]);
    expect(validateConnector(bundle)).toContainEqual({
      severity: 'error',
      path: 'connection.configFields[0].default',
      message:
        '"apiKey" looks like a credential, so it belongs in `secretFields` with no value rather than in `configFields` with a default.',
    });
  });

  it('lets a header value that is only a placeholder through', () => {
    const bundle = mutate('steps[0].data.headers', [{ key: 'Authorization', value: ' {{token}} ' }]);
    expect(validateConnector(bundle)).toEqual([]);
  });

  it('a step of an unknown kind gets only the kind error', () => {
    const bundle = mutate('steps[0]', { id: 'Bad', label: 'L', kind: 'notify', data: { connectionId: 'c' } });
    const findings = validateConnector(bundle).filter((f) => f.path.startsWith('steps[0]'));
    expect(findings.map((f) => f.path)).toEqual(['steps[0].id', 'steps[0].kind']);
  });

  it('examines only the first 64 of 65 steps and reports the overflow once', () => {
    const steps = Array.from({ length: 65 }, (_, i) => ({ id: `s${i}`, label: 'S', kind: 'http-request', data: { url: '/' } }));
    steps[63].label = '';
    steps[64].label = '';
    const findings = validateConnector(mutate('steps', steps));
    expect(findings.filter((f) => f.path === 'steps')).toEqual([
      { severity: 'error', path: 'steps', message: 'A connector may declare at most 64 steps.' },
    ]);
    expect(findings.map((f) => f.path)).toContain('steps[63].label');
    expect(findings.map((f) => f.path)).not.toContain('steps[64].label');
  });

  it('counts table and workflow limits', () => {
    const tables = Array.from({ length: 33 }, (_, i) => ({ name: `t${i}`, entries: {} }));
    expect(validateConnector(mutate('tables', tables))).toContainEqual({
      severity: 'error',
      path: 'tables',
      message: 'A connector may declare at most 32 tables.',
    });
    const entries = Object.fromEntries(Array.from({ length: 5001 }, (_, i) => [`k${i}`, i]));
    expect(validateConnector(mutate('tables[0].entries', entries))).toContainEqual({
      severity: 'error',
      path: 'tables[0].entries',
      message: 'Table "statusMap" has 5001 entries, over the 5000 limit.',
    });
    const workflows = Array.from({ length: 9 }, (_, i) => ({ id: `w${i}`, name: 'W', graph: { nodes: [] } }));
    expect(validateConnector(mutate('workflows', workflows))).toContainEqual({
      severity: 'error',
      path: 'workflows',
      message: 'A connector may ship at most 8 workflows.',
    });
  });

  it('an http-request step under a sql template is refused with the type', () => {
    const bundle = fixture();
    (bundle['connection'] as Json)['type'] = 'sql';
    expect(validateConnector(bundle)).toContainEqual({
      severity: 'error',
      path: 'steps[0].kind',
      message: 'An http-request step needs a connection of type http, oauth2, aws-sigv4, but this connector declares "sql".',
    });
  });

  it('a sql-query step needs a statement', () => {
    const bundle = mutate('steps', [{ id: 'q', label: 'Q', kind: 'sql-query', data: { statement: '  ' } }]);
    (bundle['connection'] as Json)['type'] = 'sql';
    (bundle['connection'] as Json)['auth'] = { mode: 'none' };
    expect(validateConnector(bundle)).toEqual([
      { severity: 'error', path: 'steps[0].data.statement', message: 'A sql-query step needs a statement.' },
    ]);
  });
});

describe('the credential scan', () => {
  const DECLARES = 'A connector declares the secrets it needs by name and never carries their values.';

  // One sample per known format, assembled here so no credential-shaped literal sits in the source.
  const samples: Record<string, string> = {
    'an OpenAI or Anthropic style key': 'sk' + '-' + 'a1B2'.repeat(5),
    'a Stripe key': 'sk_' + 'live_' + 'a1B2c3D4e5F6',
    'a GitHub token': 'ghp' + '_' + 'a1B2'.repeat(6),
    'a GitLab token': 'glpat' + '-' + 'a1B2'.repeat(5),
    'a Slack token': 'xox' + 'b-' + '1234-abcd-EFGH',
    'an AWS access key id': 'AK' + 'IA' + 'ABCD1234EFGH5678',
    'a Google API key': 'AI' + 'za' + 'a'.repeat(35),
    'a Resend API key': 're' + '_' + 'a1B2'.repeat(5),
    'an npm token': 'npm' + '_' + 'a1B2'.repeat(8),
    'a Shopify access token': 'shp' + 'at_' + 'a1B2'.repeat(6),
    'a SendGrid key': 'S' + 'G.' + 'a1B2'.repeat(5) + '.' + 'c3D4'.repeat(5),
    'a JSON Web Token': 'ey' + 'J' + 'hbGciOi' + '.' + 'eyJzdWIiOiIx' + '.' + 'c2lnbmF0dXJl',
    'a PEM private key': '-----BEGIN ' + 'RSA PRIVATE KEY-----\nMIIE',
  };

  it('names every known format, at the value path, whatever the key', () => {
    expect(Object.keys(samples).sort()).toEqual(SECRET_FORMATS.map((f) => f.label).sort());
    for (const [label, value] of Object.entries(samples)) {
      const findings = validateConnector(mutate('description', `see ${value}`));
      expect(findings, label).toEqual([{ severity: 'error', path: 'description', message: `This value looks like ${label}. ${DECLARES}` }]);
    }
  });

  it('finds a token-shaped value under a credential-like key but not where it is exempt', () => {
    const value = 'Zq8xLm2Np4Rs6Tv8Wx0Yz';
    const hit = validateConnector(mutate('steps[0].data.body', { clientSecret: value }));
    expect(hit).toContainEqual({
      severity: 'error',
      path: 'steps[0].data.body.clientSecret',
      message: `"clientSecret" holds what looks like a credential value. ${DECLARES}`,
    });
    const listed = validateConnector(mutate('steps[0].data.tokens', [value]));
    expect(listed).toContainEqual({
      severity: 'error',
      path: 'steps[0].data.tokens[0]',
      message: `"tokens" holds what looks like a credential value. ${DECLARES}`,
    });
    expect(errorsOf(validateConnector(mutate('connection.auth.tokenUrl', value)))).toEqual([]);
    expect(errorsOf(validateConnector(mutate('steps[0].data.body', { token: '{{vars.token}}' })))).toEqual([]);
    expect(errorsOf(validateConnector(mutate('steps[0].data.body', { token: 'short' })))).toEqual([]);
    expect(errorsOf(validateConnector(mutate('steps[0].data.body', { tokenUrl: 'https://example.test/oauth/token' })))).toEqual([]);
  });

  it('does not scan below 32 levels', () => {
    const deep = (n: number): unknown => (n === 0 ? samples['a GitHub token'] : { x: deep(n - 1) });
    // description sits at depth 1; steps[0].data.deep at depth 4, so 28 more levels reach depth 32.
    expect(errorsOf(validateConnector(mutate('steps[0].data.deep', deep(28))))).toHaveLength(1);
    expect(errorsOf(validateConnector(mutate('steps[0].data.deep', deep(29))))).toEqual([]);
  });

  it.each([
    ['apiKey', true],
    ['X-Custom-Token', true],
    ['client_secret', true],
    ['Private_Key', true],
    ['baseUrl', false],
    ['region', false],
  ])('isCredentialName(%s) is %s', (name, expected) => {
    expect(isCredentialName(name)).toBe(expected);
  });

  it.each([
    ['{{token}}', true],
    [' {{a}} {{ b.c }} ', true],
    ['Bearer {{token}}', false],
    ['{{a}', false],
    ['plain', false],
  ])('isOnlyPlaceholders(%j) is %s', (text, expected) => {
    expect(isOnlyPlaceholders(text)).toBe(expected);
  });
});

describe('parseConnectorFile', () => {
  it.each([
    ['', 'The connector file is empty.'],
    ['  \n', 'The connector file is empty.'],
    ['x'.repeat(2_097_153), 'The connector file is 2048kB, over the 2048kB limit.'],
  ])('refuses %#', (text, message) => {
    expect(parseConnectorFile(text)).toEqual({ ok: false, findings: [{ severity: 'error', path: '', message }] });
  });

  it('refuses text that is not JSON with the parser message', () => {
    const result = parseConnectorFile('{"format":');
    expect(result.ok).toBe(false);
    expect(result.findings[0].message).toMatch(/^The connector file is not valid JSON: .+/);
  });

  it('reads a file of exactly the limit', () => {
    const text = JSON.stringify(fixture());
    const padded = text.slice(0, -1) + ' '.repeat(2_097_152 - text.length) + '}';
    expect(padded).toHaveLength(2_097_152);
    expect(parseConnectorFile(padded)).toMatchObject({ ok: true, findings: [] });
  });

  it('is ok with warnings only, and keeps `__proto__` entries as plain data', () => {
    const text = JSON.stringify(fixture())
      .replace('"a":"A"', '"__proto__":"A"')
      .replace('"version":"1.2.0"', '"version":"1.2.0","minAppVersion":"soon"');
    const result = parseConnectorFile(text);
    expect(result.ok).toBe(true);
    expect(result.findings.map((f) => f.severity)).toEqual(['warning']);
    if (!result.ok) return;
    const data = connectorStepNodeData(result.bundle, result.bundle.steps[1]);
    const lookup = (data['lookups'] as Json)['statusMap'] as Json;
    expect(Object.keys(lookup)).toEqual(['__proto__', 'n', 'b']);
    expect(Object.getPrototypeOf(lookup)).toBe(Object.prototype);
  });

  it('gives the first error and how many more for a toast', () => {
    const result = parseConnectorFile(JSON.stringify(mutate('name', '')).replace('"cx-orders"', '"orders"'));
    expect(installRefusalDetail(result.findings)).toBe(
      'id: A connector id must match ^cx-[A-Za-z0-9_-]{1,64}$ (for example cx-xero). (+1 more)',
    );
    expect(installRefusalDetail([{ severity: 'error', path: '', message: 'The connector file is empty.' }])).toBe(
      'The connector file is empty.',
    );
    expect(installRefusalDetail([])).toBe('The file could not be read as a connector.');
  });
});

describe('file name, serialisation and versions', () => {
  it.each([
    ['REST API (generic)', 'rest-api-generic.connector.json'],
    ['  ***  ', 'connector.connector.json'],
    ['Ünïcode Orders', 'n-code-orders.connector.json'],
  ])('connectorFileName(%j) is %s', (name, expected) => {
    expect(connectorFileName({ name })).toBe(expected);
  });

  it('serialises with two-space indentation and one line feed', () => {
    const text = serializeConnector(fixture() as unknown as ConnectorBundle);
    expect(text.endsWith('}\n')).toBe(true);
    expect(text.split('\n')[1]).toBe('  "format": 1,');
    expect(JSON.parse(text)).toEqual(fixture());
  });

  it.each([
    ['v2', '1.0.0-beta.7', false],
    ['1.0', '1.0.0-beta.7', true],
    ['1.0.1', '1.0.0', false],
    ['0.9.9', '1.0.0', true],
    ['1.2', '1.10.0', true],
    ['soon', '1.0.0', true],
    [undefined, '1.0.0', true],
  ])('meetsMinAppVersion(%j, %s) is %s', (minAppVersion, version, expected) => {
    expect(meetsMinAppVersion({ minAppVersion }, version)).toBe(expected);
  });
});

describe('template rules', () => {
  const [rest, sql] = BUILTIN_CONNECTOR_BUNDLES;

  it('summarises a bundle', () => {
    expect(summarizeConnector(rest)).toEqual({
      stepCount: 3,
      tableCount: 1,
      workflowCount: 0,
      secretKeys: ['apiToken'],
      requiredConfig: ['baseUrl'],
      needsWrites: false,
    });
    expect(summarizeConnector(sql)).toMatchObject({
      stepCount: 2,
      tableCount: 0,
      secretKeys: ['password'],
      requiredConfig: ['host', 'database', 'user'],
    });
  });

  it('secret names come from the declared fields then the auth mode, without repeats', () => {
    expect(
      templateSecretKeys({
        secretFields: [{ name: 'user', label: 'U' }],
        auth: { mode: 'basic', userSecretKey: 'user', passwordSecretKey: 'pass' },
      }),
    ).toEqual(['user', 'pass']);
  });

  it('required config counts blank values as missing', () => {
    expect(missingRequiredConfig(sql.connection, { driver: 'postgres', host: ' ', database: 'r', user: 'u' })).toEqual(['host']);
  });

  it('builds a connection from a template with only the non-empty declared values and the sql limits', () => {
    const made = connectionFromTemplate(
      sql,
      '  ',
      { host: 'db.example.test', database: 'r', user: '', stray: 'x' },
      '2026-01-01T00:00:00.000Z',
    );
    expect(made).toEqual({
      name: 'SQL reporting database',
      type: 'sql',
      config: { driver: 'postgres', host: 'db.example.test', port: '5432', database: 'r' },
      secretKeys: ['password'],
      auth: { mode: 'none' },
      limits: { statementTimeoutMs: 30000, maxRows: 10000 },
      createdAt: '2026-01-01T00:00:00.000Z',
      updatedAt: '2026-01-01T00:00:00.000Z',
    });
    expect(connectionFromTemplate(rest, 'x'.repeat(120), {}, '').name).toHaveLength(100);
  });

  it('node data binds the connection and turns tables into lookups over existing ones', () => {
    const get = rest.steps.find((s) => s.id === 'get-record')!;
    expect(connectorStepNodeData(rest, get, 'conn-x')['connectionId']).toBe('conn-x');
    expect(connectorStepNodeData(rest, get, '')).not.toHaveProperty('connectionId');
    const map = { ...rest.steps.find((s) => s.id === 'map-record')!, data: { lookups: { statusMap: { x: 1 }, other: { y: 2 } } } };
    const data = connectorStepNodeData(rest, map, 'conn-x');
    expect(data).not.toHaveProperty('connectionId');
    expect(data['lookups']).toEqual({ statusMap: rest.tables![0].entries, other: { y: 2 } });
    // The copy is deep: editing the node leaves the bundle alone.
    ((data['lookups'] as Json)['statusMap'] as Json)['active'] = 'changed';
    expect(rest.tables![0].entries['active']).toBe('Active');
  });

  it('the preview graph has one unconnected node per step', () => {
    const graph = connectorPreviewGraph(rest, 'conn-x');
    expect(graph.connections).toEqual([]);
    expect(graph.nodes.map((n) => [n.id, n.name, n.kind, n.data['connectionId']])).toEqual([
      ['cx-preview-0', 'List records (paginated)', 'http-request', 'conn-x'],
      ['cx-preview-1', 'Get one record', 'http-request', 'conn-x'],
      ['cx-preview-2', 'Map record to your fields', 'transform', undefined],
    ]);
    expect(graph.nodes[0].ports).toEqual([
      { id: 'cx-preview-0-in', name: 'In', role: 'message-in' },
      { id: 'cx-preview-0-out', name: 'Out', role: 'message-out' },
    ]);
  });

  it('missing secrets are the template names the connection lacks', () => {
    expect(connectorMissingSecretKeys(rest, { secretKeys: ['apiToken'] })).toEqual([]);
    expect(connectorMissingSecretKeys(rest, { secretKeys: ['other'] })).toEqual(['apiToken']);
    expect(connectorMissingSecretKeys(rest, undefined)).toEqual(['apiToken']);
  });

  it('offers a docs link only for http(s)', () => {
    expect(safeDocsUrl('https://docs.example.test/a')).toBe('https://docs.example.test/a');
    expect(safeDocsUrl('javascript:alert(1)')).toBeUndefined();
    expect(safeDocsUrl('file:///etc/passwd')).toBeUndefined();
    expect(safeDocsUrl('not a url')).toBeUndefined();
  });

  it('copyJson keeps a `__proto__` key as an own entry', () => {
    const source = JSON.parse('{"__proto__": {"polluted": true}, "a": [1, {"b": 2}]}') as Json;
    const copy = copyJson(source);
    expect(Object.keys(copy)).toEqual(['__proto__', 'a']);
    expect(({} as Json)['polluted']).toBeUndefined();
    expect((copy as { polluted?: unknown }).polluted).toBeUndefined();
  });
});

describe('packageWorkflowAsConnector', () => {
  const connection: ConnectionRecord = {
    id: 'conn-1',
    name: 'Orders',
    type: 'http',
    config: { baseUrl: 'http://127.0.0.1:9/api', region: '', 'bad key': 'x' },
    secretKeys: ['apiToken'],
    auth: { mode: 'header', header: 'X-Api-Key', secretKey: 'apiKey' },
    createdAt: '',
    updatedAt: '',
  };
  const pack = (steps: PackageStepInput[], record = connection) =>
    packageWorkflowAsConnector({ id: 'cx-orders', name: 'Orders', version: '1.0.0', connection: record, steps });

  it('carries the connection shape without any value', () => {
    const { bundle, findings } = pack([
      { label: 'Get record', kind: 'http-request', data: { url: '/r', connectionId: 'conn-1', errorPortId: 'p' } },
    ]);
    expect(findings).toEqual([]);
    expect(bundle.connection.configFields).toEqual([
      { name: 'baseUrl', label: 'Base url', required: true },
      { name: 'region', label: 'Region', required: false },
    ]);
    expect(bundle.connection.secretFields).toEqual([
      { name: 'apiToken', label: 'Api token' },
      { name: 'apiKey', label: 'Api key' },
    ]);
    expect(bundle.connection.needsWrites).toBe(false);
    expect(bundle.steps[0].data).toEqual({ url: '/r' });
    expect(serializeConnector(bundle)).not.toContain('127.0.0.1');
  });

  it('names steps uniquely by label or position', () => {
    const { bundle } = pack([
      { label: 'Get record', kind: 'http-request', data: { url: '/a' } },
      { label: 'Get record', kind: 'http-request', data: { url: '/b' } },
      { label: '!!!', kind: 'http-request', data: { url: '/c' } },
      { label: ' ', kind: 'http-request', data: { url: '/d', method: 'post' } },
    ]);
    expect(bundle.steps.map((s) => [s.id, s.label])).toEqual([
      ['get-record', 'Get record'],
      ['get-record-2', 'Get record'],
      ['step-3', '!!!'],
      ['step-4', 'Step 4'],
    ]);
    expect(bundle.connection.needsWrites).toBe(true);
  });

  it('shares identical lookups as one table and renames different ones', () => {
    const transform = (lookups: Json): PackageStepInput => ({ label: 'Map', kind: 'transform', data: { fields: [], lookups } });
    const { bundle, findings } = pack([
      transform({ statusMap: { a: 'A' } }),
      transform({ statusMap: { a: 'A' } }),
      transform({ statusMap: { a: 'B', drop: { nested: 1 } }, '9bad': { z: true } }),
    ]);
    expect(findings).toEqual([]);
    expect(bundle.tables).toEqual([
      { name: 'statusMap', entries: { a: 'A' } },
      { name: 'statusMap-2', entries: { a: 'B' } },
      { name: 'table3', entries: { z: true } },
    ]);
    expect(bundle.steps.map((s) => s.tables)).toEqual([['statusMap'], ['statusMap'], ['statusMap-2', 'table3']]);
    expect(bundle.steps[0].data).not.toHaveProperty('lookups');
  });

  it.each([
    ['apiBaseURL', 'Api base url'],
    ['db_host.name', 'Db host name'],
    ['user2Name', 'User2 name'],
    ['---', '---'],
  ])('readableLabel(%s) is %s', (key, label) => {
    expect(readableLabel(key)).toBe(label);
  });

  it.each([
    ['My Orders!', 'cx-my-orders'],
    ['', 'cx-connector'],
    ['a'.repeat(60), `cx-${'a'.repeat(48)}`],
  ])('packageConnectorId(%j) is %s', (name, id) => {
    expect(packageConnectorId(name)).toBe(id);
  });
});
