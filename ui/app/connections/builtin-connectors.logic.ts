/** The connectors that ship with the app. Their addresses are fictitious examples; the user enters real ones. */
import type { ConnectorBundle } from './connector.logic';

const HTTP_RETRY = { maxAttempts: 3, backoffMs: 1000, idempotent: true, honorRetryAfter: true };

const REST_API: ConnectorBundle = {
  format: 1,
  id: 'cx-rest-api',
  name: 'REST API (generic)',
  version: '1.0.0',
  author: 'Zelkor',
  icon: 'ti ti-api',
  description:
    'A starting point for any bearer-authenticated JSON API: a paginated list step, a single-record fetch, and a transform wired to an editable mapping table.',
  connection: {
    type: 'http',
    configFields: [
      {
        name: 'baseUrl',
        label: 'API base URL',
        required: true,
        description: 'Everything before the path, for example https://api.example.test/v1',
        placeholder: 'https://api.example.test/v1',
      },
    ],
    secretFields: [
      { name: 'apiToken', label: 'API token', description: 'Sent as an Authorization: Bearer header. Stored in your OS keychain.' },
    ],
    auth: { mode: 'bearer', secretKey: 'apiToken' },
  },
  steps: [
    {
      id: 'list-records',
      label: 'List records (paginated)',
      kind: 'http-request',
      keywords: ['list', 'collection', 'page', 'cursor', 'rest'],
      data: {
        method: 'GET',
        url: '/records',
        responseMode: 'json',
        bodyMode: 'none',
        resultKey: 'records',
        pagination: { mode: 'cursor', cursorPath: 'next_cursor', cursorParam: 'cursor', itemsPath: 'data', maxPages: 20 },
        retry: { ...HTTP_RETRY },
        fixtures: 'off',
      },
    },
    {
      id: 'get-record',
      label: 'Get one record',
      kind: 'http-request',
      keywords: ['get', 'fetch', 'record', 'rest'],
      data: {
        method: 'GET',
        url: '/records/{{id}}',
        responseMode: 'json',
        bodyMode: 'none',
        resultKey: 'record',
        pagination: { mode: 'none' },
        retry: { ...HTTP_RETRY },
        fixtures: 'off',
      },
    },
    {
      id: 'map-record',
      label: 'Map record to your fields',
      kind: 'transform',
      keywords: ['map', 'rename', 'cast', 'lookup'],
      tables: ['statusMap'],
      data: {
        mode: 'record',
        passthrough: false,
        fields: [
          { target: 'id', expression: 'item.id', cast: 'string', required: true },
          { target: 'amount', expression: 'item.amount', cast: 'number', default: 0 },
          { target: 'status', expression: "lookup('statusMap', item.status)", cast: 'string' },
          { target: 'occurredAt', expression: 'item.created_at', cast: 'date-iso' },
        ],
      },
    },
  ],
  tables: [
    {
      name: 'statusMap',
      description: 'Vendor status vocabulary mapped to yours. Edit to match your API.',
      entries: { active: 'Active', pending: 'Pending', paid: 'Settled', cancelled: 'Cancelled', failed: 'Failed' },
    },
  ],
};

const SQL_REPORTING: ConnectorBundle = {
  format: 1,
  id: 'cx-sql-reporting',
  name: 'SQL reporting database',
  version: '1.0.0',
  author: 'Zelkor',
  icon: 'ti ti-database-search',
  description: 'Read-only reporting queries against Postgres or MySQL, with row and timeout guard rails set on the connection.',
  connection: {
    type: 'sql',
    configFields: [
      { name: 'driver', label: 'Driver', placeholder: 'postgres', required: true, default: 'postgres' },
      { name: 'host', label: 'Host', required: true, placeholder: 'reporting-db.internal.example.test' },
      { name: 'port', label: 'Port', placeholder: '5432', default: '5432' },
      { name: 'database', label: 'Database', placeholder: 'reporting', required: true },
      { name: 'user', label: 'User', placeholder: 'reporting_ro', required: true },
    ],
    secretFields: [{ name: 'password', label: 'Password', description: 'Stored in your OS keychain. Use a read-only database role.' }],
    auth: { mode: 'none' },
    limits: { statementTimeoutMs: 30000, maxRows: 10000 },
  },
  steps: [
    {
      id: 'period-totals',
      label: 'Totals for a period',
      kind: 'sql-query',
      keywords: ['sql', 'total', 'period', 'report'],
      data: {
        statement: 'SELECT account, SUM(amount) AS total FROM ledger WHERE period = :period GROUP BY account ORDER BY account',
        params: [{ name: 'period', expression: 'period' }],
        maxRows: 10000,
        resultKey: 'rows',
        fixtures: 'off',
      },
    },
    {
      id: 'roll-up',
      label: 'Roll up by account',
      kind: 'aggregate',
      keywords: ['group', 'sum', 'roll up'],
      data: {
        op: 'group',
        itemsPath: 'rows',
        group: {
          by: ['account'],
          metrics: [
            { name: 'total', fn: 'sum', path: 'total' },
            { name: 'entries', fn: 'count' },
          ],
        },
        resultKey: 'summary',
      },
    },
  ],
};

/** The built-in bundles, in the order the connector list shows them. */
export const BUILTIN_CONNECTOR_BUNDLES: readonly ConnectorBundle[] = [REST_API, SQL_REPORTING];
