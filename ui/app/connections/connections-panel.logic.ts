/**
 * What the connections panel and the connection editor show and store: the auth mode form, the record a save
 * writes, the secrets section's sentences and badges, and the confirmation texts. No Angular.
 */
import {
  CONNECTION_TYPES,
  CONNECTION_TYPE_LABELS,
  authSecretKeys,
  connectionEnvVar,
  uniqueNames,
  type ConnectionAuth,
  type ConnectionAuthMode,
  type ConnectionLimits,
  type ConnectionType,
} from './connection.logic';
import { plural } from './connector.logic';

export interface AuthFieldChoice {
  key: string;
  label: string;
  placeholder: string;
  /** Left out of the stored auth when blank. */
  optional?: boolean;
}

export interface AuthModeChoice {
  mode: ConnectionAuthMode;
  label: string;
  fields: readonly AuthFieldChoice[];
  note?: string;
}

const TOKEN_URL: AuthFieldChoice = { key: 'tokenUrl', label: 'Token URL', placeholder: 'https://auth.example.test/oauth/token' };
const CLIENT_ID: AuthFieldChoice = { key: 'clientIdSecretKey', label: 'Client ID secret key', placeholder: 'clientId' };
const CLIENT_SECRET: AuthFieldChoice = { key: 'clientSecretKey', label: 'Client secret key', placeholder: 'clientSecret' };

export const AUTH_MODE_CHOICES: readonly AuthModeChoice[] = [
  { mode: 'none', label: 'None', fields: [] },
  { mode: 'bearer', label: 'Bearer token', fields: [{ key: 'secretKey', label: 'Secret key name', placeholder: 'apiKey' }] },
  {
    mode: 'basic',
    label: 'Basic (user + password)',
    fields: [
      { key: 'userSecretKey', label: 'User secret key', placeholder: 'user' },
      { key: 'passwordSecretKey', label: 'Password secret key', placeholder: 'password' },
    ],
  },
  {
    mode: 'basic-token',
    label: 'Basic (token)',
    fields: [{ key: 'tokenSecretKey', label: 'Token secret key', placeholder: 'basicToken' }],
    note: 'The secret must hold the whole Base64 credential text; it is sent unchanged after "Basic " in the Authorization header.',
  },
  {
    mode: 'header',
    label: 'Custom header',
    fields: [
      { key: 'header', label: 'Header name', placeholder: 'X-Api-Key' },
      { key: 'secretKey', label: 'Secret key name', placeholder: 'apiKey' },
      { key: 'prefix', label: 'Prefix', placeholder: 'Bearer ', optional: true },
    ],
  },
  {
    mode: 'query',
    label: 'Query parameter',
    fields: [
      { key: 'param', label: 'Query parameter', placeholder: 'api_key' },
      { key: 'secretKey', label: 'Secret key name', placeholder: 'apiKey' },
    ],
  },
  {
    mode: 'oauth2-client-credentials',
    label: 'OAuth2 client credentials',
    fields: [TOKEN_URL, CLIENT_ID, CLIENT_SECRET, { key: 'scope', label: 'Scope', placeholder: 'read write', optional: true }],
  },
  {
    mode: 'oauth2-refresh',
    label: 'OAuth2 refresh token',
    fields: [
      TOKEN_URL,
      CLIENT_ID,
      CLIENT_SECRET,
      { key: 'refreshTokenSecretKey', label: 'Refresh token secret key', placeholder: 'refreshToken' },
    ],
  },
  {
    mode: 'aws-sigv4',
    label: 'AWS SigV4',
    fields: [
      { key: 'service', label: 'Service', placeholder: 'execute-api' },
      { key: 'region', label: 'Region', placeholder: 'us-east-1' },
      { key: 'accessKeySecretKey', label: 'Access key secret key', placeholder: 'accessKeyId' },
      { key: 'secretKeySecretKey', label: 'Secret key secret key', placeholder: 'secretAccessKey' },
    ],
  },
];

export const TYPE_CHOICES: readonly { type: ConnectionType; label: string }[] = CONNECTION_TYPES.map((type) => ({
  type,
  label: CONNECTION_TYPE_LABELS[type],
}));

export const EDITOR_NAME_ERROR = 'Name must be between 1 and 100 characters.';

export interface ConfigRow {
  key: string;
  value: string;
}

/** Rows with a key, trimmed; a later row wins over an earlier one with the same key. */
export function configFromRows(rows: readonly ConfigRow[]): Record<string, string> {
  const out: Record<string, string> = {};
  for (const row of rows) {
    const key = row.key.trim();
    if (key !== '') Object.defineProperty(out, key, { value: row.value, enumerable: true, writable: true, configurable: true });
  }
  return out;
}

/**
 * The auth of a mode from the fields as typed, each trimmed; optional ones only when not blank. A header prefix
 * keeps its spaces: it is sent just before the secret, so "Bearer " trimmed would glue the two together.
 */
export function authFromDraft(mode: ConnectionAuthMode, draft: Readonly<Record<string, string>>): ConnectionAuth {
  const choice = AUTH_MODE_CHOICES.find((c) => c.mode === mode) ?? AUTH_MODE_CHOICES[0];
  const out: Record<string, string> = { mode: choice.mode };
  for (const field of choice.fields) {
    const typed = draft[field.key] ?? '';
    if (field.optional && typed.trim() === '') continue;
    out[field.key] = field.key === 'prefix' ? typed : typed.trim();
  }
  return out as unknown as ConnectionAuth;
}

/** Every text field of an auth but its mode, for the form. */
export function draftFromAuth(auth: ConnectionAuth | undefined): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [key, value] of Object.entries(auth ?? {})) if (key !== 'mode' && typeof value === 'string') out[key] = value;
  return out;
}

/** The SQL guard rails that are set, only for type "sql"; undefined when none is set. */
export function limitsFor(type: ConnectionType, limits: ConnectionLimits): ConnectionLimits | undefined {
  if (type !== 'sql') return undefined;
  const out: ConnectionLimits = {};
  for (const key of ['maxRows', 'statementTimeoutMs', 'maxResultBytes'] as const) {
    const value = limits[key];
    if (typeof value === 'number' && Number.isFinite(value)) out[key] = value;
  }
  return Object.keys(out).length > 0 ? out : undefined;
}

/** The declared names followed by the auth mode's names not yet declared. */
export function editedSecretKeys(declared: readonly string[], auth: ConnectionAuth): string[] {
  return uniqueNames([...declared, ...authSecretKeys(auth)]);
}

/** The sentence on top of the secrets section, by where values can go. */
export function secretsSectionNote(keychain: boolean, target: boolean): string {
  if (!keychain && !target) {
    return 'Secret storage needs the desktop app (OS keychain) or a deploy target set in Settings > Cloud. This host has neither, so secret entry is disabled here.';
  }
  if (!keychain)
    return 'This host has no local secret store, so saving a value sends it straight to your deploy target. Local runs here cannot use it.';
  if (!target) return '';
  return "Deployed runs cannot read this machine's keychain, so saving a value stores it both here and on your deploy target. Badges show where each one landed.";
}

export interface SecretRowView {
  name: string;
  badges: { text: string; tone: 'ok' | 'warn' }[];
  placeholder: string;
  saveTitle: string;
  /** The target has no copy yet: offer sending the value there only. */
  offerSendOnly: boolean;
  /** The target has a copy: offer removing it. */
  offerRemoveCloud: boolean;
}

/** One row of the secrets section. */
export function secretRowView(
  connectionId: string,
  name: string,
  state: { keychain: boolean; present: boolean; target: boolean; targetNames: readonly string[] },
): SecretRowView {
  const onTarget = state.target && state.targetNames.includes(connectionEnvVar(connectionId, name));
  const badges: SecretRowView['badges'] = [];
  if (state.present) badges.push({ text: 'Stored on this machine', tone: 'ok' });
  if (onTarget) badges.push({ text: 'Stored on your deploy target', tone: 'ok' });
  else if (state.target) badges.push({ text: 'Not on your deploy target yet - deployed runs cannot resolve it', tone: 'warn' });
  const saveTitle =
    state.keychain && state.target
      ? 'Save on this machine and send to your deploy target'
      : state.keychain
        ? 'Save on this machine'
        : 'Send to your deploy target';
  return {
    name,
    badges,
    placeholder: state.present ? '••••••••  (replace stored value)' : 'Enter value',
    saveTitle,
    offerSendOnly: state.target && !onTarget,
    offerRemoveCloud: onTarget,
  };
}

/** The message of the delete confirmation, naming the workflows that use the connection. */
export function deleteConnectionMessage(name: string, users: readonly { name: string }[]): string {
  if (users.length === 0) return `"${name}" and every secret stored for it will be removed. This can't be undone.`;
  return `"${name}" is used by ${plural(users.length, 'workflow')}: ${users.map((u) => u.name).join(', ')}. Deleting it removes every stored secret; those workflows will fail to resolve this connection at run time.`;
}

export function removeConnectorMessage(name: string, steps: number): string {
  return `"${name}" and its ${plural(steps, 'palette step')} will be removed. Nodes already on a canvas keep working - they are ordinary data nodes - and the connection and its secrets are left in place.`;
}

export function cloudConsentMessage(connectionName: string | undefined): string {
  const which = connectionName ? `"${connectionName}"` : 'this connection';
  return `The secret values of ${which} are stored encrypted on Zelkor Cloud so deployed runs can use them; you can remove them from this dialog at any time. A bring-your-own Cloudflare deployment keeps them within your own infrastructure instead.`;
}
