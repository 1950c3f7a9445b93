/**
 * Ready-made tool-server configurations. Local presets launch pinned package versions, so a launch runs the
 * code that was reviewed rather than whatever the registry serves that day. No preset carries a secret value:
 * every key, token and client secret is a field the user fills in, stored in the OS keychain.
 */

/** One setting a tool server needs; local servers get it as an environment variable. */
export interface McpEnvField {
  name: string;
  label: string;
  description: string;
  secret: boolean;
  placeholder: string;
}

/** An extra launch argument the user fills in; appended to `args`. */
export interface McpArgField {
  label: string;
  description: string;
  placeholder: string;
  default?: string;
}

/** Guided registration of an OAuth application for a remote server. */
export interface McpOauthSetup {
  registerUrlTemplate: string;
  needsClientSecret: boolean;
  note: string;
  /** A client the provider lets every install share, so no registration is needed. */
  defaultClient?: { clientId: string; clientSecret: string };
}

/** A ready-made tool-server configuration. */
export interface McpPreset {
  id: string;
  label: string;
  description: string;
  icon: string;
  /** "sse" for a remote server; absent for a local server started as a child process. */
  transport?: 'sse';
  url?: string;
  /** Name of the secret sent as a bearer token to a remote server. */
  authKey?: string;
  authMode?: 'oauth';
  command?: string;
  args?: string[];
  argFields?: McpArgField[];
  envSchema: McpEnvField[];
  keywords: string[];
  remoteAlternativeId?: string;
  oauthSetup?: McpOauthSetup;
}

/**
 * Defaults of the settings the presets are built from: the vendors' hosted tool-server origins and the maker's
 * home page used in the OAuth app registration. Named here so the settings can offer them as defaults and an
 * installation can point them elsewhere.
 */
export const MCP_PRESET_SETTING_DEFAULTS = {
  resendMcpOrigin: 'https://mcp.resend.com',
  githubMcpOrigin: 'https://api.githubcopilot.com',
  atlassianMcpOrigin: 'https://mcp.atlassian.com',
  makerHomePageUrl: 'https://zelkor.example',
} as const;

/** Exact package versions the local presets launch. */
export const MCP_PRESET_PACKAGES = {
  email: 'mcp-mail-server@1.2.1',
  filesystem: '@modelcontextprotocol/server-filesystem@2026.8.31',
  git: 'mcp-server-git==2026.10.19',
  fetch: 'mcp-server-fetch==2026.10.24',
  memory: '@modelcontextprotocol/server-memory@2026.8.31',
  sequentialThinking: '@modelcontextprotocol/server-sequential-thinking@2026.8.31',
  braveSearch: '@brave/brave-search-mcp-server@2.1.4',
  postgres: 'postgres-mcp==0.3.0',
  slack: '@zencoderai/slack-mcp-server@0.0.1',
  jira: 'mcp-atlassian==0.23.1',
  xero: '@xeroapi/xero-mcp-server@0.0.17',
  tsx: 'tsx@4.23.15',
} as const;

const S = MCP_PRESET_SETTING_DEFAULTS;
const P = MCP_PRESET_PACKAGES;

function secretField(name: string, label: string, description: string, placeholder: string): McpEnvField {
  return { name, label, description, secret: true, placeholder };
}

function plainField(name: string, label: string, description: string, placeholder: string): McpEnvField {
  return { name, label, description, secret: false, placeholder };
}

const GITHUB_REGISTER_URL =
  'https://github.com/settings/applications/new' +
  `?oauth_application%5Bname%5D=${encodeURIComponent('Zelkor Agent Studio')}` +
  `&oauth_application%5Burl%5D=${encodeURIComponent(S.makerHomePageUrl)}` +
  '&oauth_application%5Bcallback_url%5D={callback}';

/** The tool-server presets, in palette order. */
export const MCP_PRESETS: readonly McpPreset[] = [
  {
    id: 'email-remote',
    label: 'Email (send-only)',
    description:
      'Send email through Resend’s hosted MCP server with an API key. Runs in the cloud, so scheduled and deployed workflows can send mail. Sending needs a verified domain; it cannot read an existing inbox.',
    icon: 'ti ti-mail-forward',
    transport: 'sse',
    url: `${S.resendMcpOrigin}/mcp`,
    authKey: 'RESEND_API_KEY',
    envSchema: [
      secretField(
        'RESEND_API_KEY',
        'Resend API key',
        'Create the key under API Keys in your Resend dashboard and verify the sending domain under Domains. Sent as a bearer token to the Resend MCP server.',
        're_…',
      ),
    ],
    keywords: ['email', 'mail', 'send', 'resend', 'smtp', 'remote'],
  },
  {
    id: 'email',
    label: 'Email',
    description:
      'Read, search, send, reply, and forward email across Gmail, Outlook, Yahoo, and iCloud with an app password. Runs locally, so it cannot be deployed to the cloud — use the remote “Email (send-only)” server for scheduled workflows.',
    icon: 'ti ti-mail',
    command: 'npx',
    args: ['--yes', P.email],
    // The package reads exactly these eight variables and refuses to start without any of them.
    envSchema: [
      plainField('EMAIL_USER', 'Email address', 'The account the server signs in to IMAP and SMTP with.', 'you@example.com'),
      secretField(
        'EMAIL_PASS',
        'App password',
        'An app password for the account, created in its security settings (Gmail, Outlook, Yahoo and iCloud offer them).',
        'app-password',
      ),
      plainField('IMAP_HOST', 'IMAP server', 'The incoming mail server, for reading and searching.', 'imap.gmail.com'),
      plainField('IMAP_PORT', 'IMAP port', 'Usually 993 with TLS.', '993'),
      plainField('IMAP_SECURE', 'IMAP over TLS', 'true or false; true for port 993.', 'true'),
      plainField('SMTP_HOST', 'SMTP server', 'The outgoing mail server, for sending, replying and forwarding.', 'smtp.gmail.com'),
      plainField('SMTP_PORT', 'SMTP port', 'Usually 465 with SSL.', '465'),
      plainField('SMTP_SECURE', 'SMTP over SSL', 'true or false; true for port 465.', 'true'),
    ],
    keywords: ['email', 'mail', 'imap', 'smtp', 'gmail', 'outlook', 'inbox'],
    remoteAlternativeId: 'email-remote',
  },
  {
    id: 'filesystem',
    label: 'Filesystem',
    description: 'Read, write, and search files within an allowed directory.',
    icon: 'ti ti-folder',
    command: 'npx',
    args: ['-y', P.filesystem],
    argFields: [
      {
        label: 'Allowed directory',
        description: 'The only directory the server may access. An absolute path is recommended.',
        placeholder: '/home/you/projects',
      },
    ],
    envSchema: [],
    keywords: ['files', 'folder', 'directory', 'disk', 'read', 'write'],
  },
  {
    id: 'git',
    label: 'Git',
    description: 'Read, search, and manipulate local Git repositories.',
    icon: 'ti ti-git-branch',
    command: 'uvx',
    args: [P.git],
    envSchema: [],
    keywords: ['git', 'repository', 'commit', 'diff', 'version control'],
  },
  {
    id: 'fetch',
    label: 'Fetch',
    description: 'Fetch a URL and convert its contents to clean markdown for the model.',
    icon: 'ti ti-world-www',
    command: 'uvx',
    args: [P.fetch],
    envSchema: [],
    keywords: ['fetch', 'url', 'web', 'page', 'markdown', 'scrape'],
  },
  {
    id: 'memory',
    label: 'Memory',
    description: 'A knowledge-graph-based persistent memory the agent can read and write.',
    icon: 'ti ti-brain',
    command: 'npx',
    args: ['-y', P.memory],
    envSchema: [],
    keywords: ['memory', 'knowledge graph', 'remember', 'persist'],
  },
  {
    id: 'sequential-thinking',
    label: 'Sequential Thinking',
    description: 'Structured step-by-step reasoning through a sequence of revisable thoughts.',
    icon: 'ti ti-list-numbers',
    command: 'npx',
    args: ['-y', P.sequentialThinking],
    envSchema: [],
    keywords: ['thinking', 'reasoning', 'steps', 'plan'],
  },
  {
    id: 'brave-search',
    label: 'Brave Search',
    description: 'Web, news, image, video, and local search via the Brave Search API.',
    icon: 'ti ti-search',
    command: 'npx',
    args: ['-y', P.braveSearch, '--transport', 'stdio'],
    envSchema: [
      secretField('BRAVE_API_KEY', 'Brave API key', 'Create a key in the API keys section of your Brave Search API dashboard.', 'BSA…'),
    ],
    keywords: ['search', 'web', 'news', 'brave', 'images'],
  },
  {
    id: 'postgres',
    label: 'Postgres',
    description: 'Query a PostgreSQL database, inspect schema, and get health and index-tuning insights. Read-only by default.',
    icon: 'ti ti-database',
    command: 'uvx',
    args: [P.postgres, '--access-mode=restricted'],
    envSchema: [
      secretField(
        'DATABASE_URI',
        'Connection URI',
        'Full Postgres connection string. Contains your password, so it is stored as a secret.',
        'postgresql://user:password@localhost:5432/dbname',
      ),
    ],
    keywords: ['postgres', 'postgresql', 'sql', 'database', 'schema'],
  },
  {
    id: 'slack',
    label: 'Slack',
    description: 'List channels, post messages, reply to threads, add reactions, and read history in a Slack workspace.',
    icon: 'ti ti-brand-slack',
    command: 'npx',
    args: ['-y', P.slack],
    envSchema: [
      secretField(
        'SLACK_BOT_TOKEN',
        'Bot User OAuth token',
        'The Bot User OAuth Token from the OAuth & Permissions page of your Slack app.',
        'xoxb-…',
      ),
      plainField('SLACK_TEAM_ID', 'Team ID', 'Your workspace/team ID (starts with T).', 'T01234567'),
    ],
    keywords: ['slack', 'chat', 'channel', 'message', 'team'],
  },
  {
    id: 'atlassian-remote',
    label: 'Jira & Confluence (OAuth)',
    description:
      'Atlassian’s official Rovo MCP server, authorized by signing in with your Atlassian account. The sign-in session stays on this device, so deployed and scheduled workflows can’t authenticate with it yet. Local runs only.',
    icon: 'ti ti-brand-jira',
    transport: 'sse',
    url: `${S.atlassianMcpOrigin}/v1/mcp/authv2`,
    authMode: 'oauth',
    envSchema: [],
    keywords: ['jira', 'confluence', 'atlassian', 'issues', 'wiki', 'oauth'],
  },
  {
    id: 'jira',
    label: 'Jira',
    description:
      'Search issues with JQL, read and create issues, add comments, and transition status. Runs locally, so it cannot be deployed to the cloud.',
    icon: 'ti ti-brand-jira',
    command: 'uvx',
    args: [P.jira],
    envSchema: [
      plainField(
        'JIRA_URL',
        'Jira site URL',
        'Your Atlassian Cloud site, or the base URL of a Jira Server/Data Center (v8.14+).',
        'https://your-company.atlassian.net',
      ),
      plainField('JIRA_USERNAME', 'Account email', 'The email of the account the API token belongs to.', 'you@example.com'),
      secretField(
        'JIRA_API_TOKEN',
        'API token',
        'Create an API token in the security settings of your Atlassian account. Server/Data Center users paste a personal access token.',
        'ATATT…',
      ),
    ],
    keywords: ['jira', 'issues', 'jql', 'tickets', 'atlassian'],
    remoteAlternativeId: 'atlassian-remote',
  },
  {
    id: 'github',
    label: 'GitHub (token)',
    description:
      'Manage repositories, issues, pull requests, and code via GitHub’s official remote MCP server, authenticated with a personal access token.',
    icon: 'ti ti-brand-github',
    transport: 'sse',
    url: `${S.githubMcpOrigin}/mcp/`,
    authKey: 'GITHUB_TOKEN',
    envSchema: [
      secretField(
        'GITHUB_TOKEN',
        'GitHub token',
        'A fine-grained personal access token (or PAT). Sent as a bearer token to the GitHub MCP server.',
        'github_pat_… or ghp_…',
      ),
    ],
    keywords: ['github', 'git', 'repository', 'issues', 'pull requests', 'code'],
  },
  {
    id: 'github-oauth',
    label: 'GitHub (OAuth)',
    description:
      'GitHub’s official remote MCP server, authorized by signing in with GitHub. One-time setup: register a free OAuth app on your account (guided).',
    icon: 'ti ti-brand-github',
    transport: 'sse',
    url: `${S.githubMcpOrigin}/mcp/`,
    authMode: 'oauth',
    envSchema: [],
    keywords: ['github', 'git', 'repository', 'issues', 'pull requests', 'oauth'],
    oauthSetup: {
      registerUrlTemplate: GITHUB_REGISTER_URL,
      needsClientSecret: true,
      note: 'GitHub requires both the Client ID and a Client secret — generate the secret on the app page after registering.',
    },
  },
  {
    id: 'remote-mcp-oauth',
    label: 'Remote MCP (OAuth)',
    description: 'Connect to any OAuth-protected remote MCP server. Enter its URL, then click Connect to authorize.',
    icon: 'ti ti-plug-connected',
    transport: 'sse',
    url: '',
    authMode: 'oauth',
    envSchema: [],
    keywords: ['mcp', 'remote', 'oauth', 'custom', 'server'],
  },
  {
    id: 'xero',
    label: 'Xero',
    description:
      'Xero’s official MCP server: contacts, invoices, manual journals, reports, and chart of accounts for one organisation (Custom Connection).',
    icon: 'ti ti-wallet',
    command: 'npx',
    args: ['-y', P.xero],
    envSchema: [
      plainField(
        'XERO_CLIENT_ID',
        'Client ID',
        'From a Xero Custom Connection (one per organisation) in the Xero developer portal.',
        'ABCDEF0123456789…',
      ),
      secretField('XERO_CLIENT_SECRET', 'Client secret', 'The Custom Connection client secret.', '…'),
    ],
    keywords: ['xero', 'accounting', 'invoices', 'journals', 'contacts', 'reports'],
  },
  {
    id: 'zelkor-ledgerfold',
    label: 'Ledgerfold Suite',
    description:
      'Multi-organisation accounting over Xero: pay runs, payroll figures, journals, jobs and clients, activity-statement PDFs and e-signatures, with one firm sign-in for every client organisation.',
    icon: 'ti ti-briefcase',
    command: 'npx',
    args: ['-y', P.tsx, 'mcp/zelkor-ledgerfold-mcp/src/stdio.ts'],
    envSchema: [
      plainField('XERO_CLIENT_ID', 'Xero app Client ID', 'The Client ID of the firm’s Xero app.', 'ABCDEF0123456789…'),
      secretField('XERO_CLIENT_SECRET', 'Xero app Client secret', 'The client secret of the firm’s Xero app.', '…'),
      secretField(
        'XERO_REFRESH_TOKEN',
        'Xero refresh token',
        'A refresh token from the firm sign-in; it is rotated as the server uses it.',
        '…',
      ),
      plainField(
        'XPM_LEDGERFOLD_TENANT_ID',
        'XPM ledgerfold tenant ID',
        'The tenant ID of the practice-manager organisation that holds the jobs.',
        '00000000-0000-0000-0000-000000000000',
      ),
      plainField('ANNATURE_ID', 'Annature API ID', 'The API ID of the firm’s Annature account.', '…'),
      secretField('ANNATURE_KEY', 'Annature API key', 'The API key of the firm’s Annature account.', '…'),
    ],
    keywords: ['ledgerfold', 'xero', 'xpm', 'payroll', 'ias', 'bas', 'accounting', 'practice'],
  },
];

/** The preset with that id, or undefined. */
export function findMcpPreset(id: string): McpPreset | undefined {
  return MCP_PRESETS.find((p) => p.id === id);
}

/** How a tool server is reached: a local child process, a remote server, or a remote one behind an OAuth sign-in. */
export type McpTransportClass = 'local' | 'remote' | 'oauth';

/** "local" unless the transport is "sse"; then "oauth" for auth mode "oauth", else "remote". */
export function mcpTransportClass(transport: unknown, authMode: unknown): McpTransportClass {
  if (transport !== 'sse') return 'local';
  return authMode === 'oauth' ? 'oauth' : 'remote';
}

export const MCP_LOCAL_ICON = 'ti ti-device-desktop';
export const MCP_OAUTH_ICON = 'ti ti-key';

/** Icon of each transport class, drawn on every tool-server node. */
export const MCP_TRANSPORT_ICONS: Readonly<Record<McpTransportClass, string>> = {
  local: MCP_LOCAL_ICON,
  remote: 'ti ti-cloud',
  oauth: MCP_OAUTH_ICON,
};

/** Tooltip of each transport class. */
export const MCP_TRANSPORT_TOOLTIPS: Readonly<Record<McpTransportClass, string>> = {
  local: 'Local server - runs on this machine, cannot be deployed to the cloud',
  remote: 'Remote server - runs in the cloud, works in deployed workflows',
  oauth: 'Sign-in (OAuth) server - the signed-in session stays on this device, so it cannot be deployed or scheduled',
};
