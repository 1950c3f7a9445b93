/**
 * Removal of credentials from other tools' exports before any part of one reaches a prompt or a view. Exports
 * keep secrets in many shapes: a text or an object under a credential-like key, the value of a {name, value}
 * header row, a query parameter or webhook token inside a URL, a "Name: value" header line, JSON written into
 * a text. Each becomes "[redacted]". What only refers to a credential stays: its type name ("wordpressApi"
 * under `nodeCredentialType`) and template references such as `={{ $json.API_PASSWORD }}`.
 */
import { SECRET_FORMATS } from './secret-formats';
import { isCredentialLikeName } from './variables';

/** What replaces a credential. */
export const REDACTED = '[redacted]';

/** Deeper nesting than this is cut off whole rather than walked. */
const MAX_DEPTH = 64;

type Json = Record<string, unknown>;

function isObject(value: unknown): value is Json {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The words of a key: "nodeCredentialType" gives node, credential, type; "X-Api-Key" gives x, api, key. */
function keyWords(key: string): string[] {
  return key
    .replace(/([a-z0-9])([A-Z])/g, '$1 $2')
    .replace(/([A-Z]+)([A-Z][a-z])/g, '$1 $2')
    .toLowerCase()
    .split(/[^a-z0-9]+/)
    .filter((w) => w !== '');
}

/** Keys that are a credential as a whole word ("key", "api_key", "Authorization"). */
const CREDENTIAL_KEYS = new Set(['key', 'token', 'secret', 'authorization', 'auth', 'apikey', 'accesstoken', 'pass', 'pwd']);
/** Words before a final "key" that make it a credential ("clientKey"), unlike "primaryKey" or "sortKey". */
const KEY_PREFIXES = new Set([
  'api',
  'access',
  'secret',
  'private',
  'client',
  'auth',
  'app',
  'subscription',
  'signing',
  'encryption',
  'master',
  'license',
  'consumer',
  'service',
  'account',
  'bot',
]);
/** Words before a final "token" that make it a count ("maxToken"), not a credential. */
const COUNT_WORDS = new Set(['max', 'min', 'num', 'total', 'count', 'limit']);

/** Whether a settings key, header name or query parameter names a credential. */
export function isCredentialKey(key: string): boolean {
  const words = keyWords(key);
  const last = words.at(-1);
  // A type name says which kind of credential a node uses; it holds no secret.
  if (last === undefined || last === 'type' || last === 'types') return false;
  const before = words.at(-2);
  if (CREDENTIAL_KEYS.has(words.join(''))) return true;
  if (last === 'key' && before !== undefined && KEY_PREFIXES.has(before)) return true;
  if (last === 'token' && !(before !== undefined && COUNT_WORDS.has(before))) return true;
  return words.includes('authorization') || isCredentialLikeName(key);
}

const TEMPLATE_SPAN = /\{\{[\s\S]*?\}\}/g;

/**
 * Whether a text only refers to a value held elsewhere: an n8n expression ("={{ $json.API_PASSWORD }}"), a
 * Flowise or Dify variable ("{{$vars.apiKey}}", "{{#env.API_KEY#}}"), optionally after an auth scheme.
 */
function isTemplateReference(text: string): boolean {
  const trimmed = text.trim();
  if (!/\{\{[\s\S]*?\}\}/.test(trimmed)) return false;
  const rest = trimmed.replace(/^=/, '').replace(TEMPLATE_SPAN, '').trim();
  return rest === '' || /^(Bearer|Basic|Token)$/i.test(rest);
}

const GLOBAL_SECRET_FORMATS = SECRET_FORMATS.map(
  (f) => new RegExp(f.pattern.source, f.pattern.flags.includes('g') ? f.pattern.flags : `${f.pattern.flags}g`),
);
/** A whole PEM private key: the key material sits between the markers, so the block goes, not only its header. */
const PEM_PRIVATE_KEY_BLOCK = /-----BEGIN (?:[A-Z0-9]+ )*PRIVATE KEY-----[\s\S]*?(?:-----END (?:[A-Z0-9]+ )*PRIVATE KEY-----|$)/g;
/** Scheme + credentials in a header value ("Bearer abc…", "Basic abc…"). */
const AUTH_VALUE = /\b(Bearer|Basic|Token)\s+[A-Za-z0-9._~+/=-]{8,}/gi;
/** "user:pass@" in a URL. */
const URL_CREDENTIALS = /(\b[a-z][a-z0-9+.-]*:\/\/)[^\s/:@]+:[^\s/@]+@/gi;
/** Webhook addresses whose path is the secret: the part after the first group goes. */
const WEBHOOK_TOKENS = [
  /(\bhttps?:\/\/(?:[a-z0-9-]+\.)?discord(?:app)?\.com\/api\/(?:v\d+\/)?webhooks\/\d+\/)[A-Za-z0-9_-]+/gi,
  /(\bhttps?:\/\/hooks\.slack\.com\/(?:services|workflows|triggers)\/)[A-Za-z0-9_/-]+/gi,
  /(\bhttps?:\/\/api\.telegram\.org\/(?:file\/)?bot)\d+:[A-Za-z0-9_-]+/gi,
  /(\bhttps?:\/\/[a-z0-9-]+\.webhook\.office\.com\/webhookb2\/)[^\s"'?#]+/gi,
];
/** A query or form parameter: "?api_key=…", "&access_token=…", or "token=…" at the start of a text. */
const QUERY_PARAMETER = /(^|[?&])([A-Za-z0-9_.%[\]-]{1,64})=([^&#\s"'<>]*)/g;
/** A quoted key and quoted value, as in JSON or code that does not parse on its own. */
const QUOTED_PAIR = /(["'])([^"'\n]{1,64})\1(\s*:\s*)(["'])((?:\\.|(?!\4)[^\\\n])*)\4/g;
/** A header line "Name: value", as Dify and raw HTTP texts write headers. */
const HEADER_LINE = /^([ \t]*)([A-Za-z][A-Za-z0-9_.-]{0,63})([ \t]*:[ \t]*)(\S[^\n]*)$/gm;

function decodedName(name: string): string {
  try {
    return decodeURIComponent(name);
  } catch {
    return name;
  }
}

/** Whether a text found under a credential name is a secret to remove. */
const isSecretText = (value: string): boolean => value.trim() !== '' && value !== REDACTED && !isTemplateReference(value);

/**
 * A text with every known credential format, auth header value, URL password, webhook token, credential-like
 * query parameter, quoted credential pair and credential header line replaced.
 */
export function redactSecretsInText(text: string): string {
  let out = text.replace(PEM_PRIVATE_KEY_BLOCK, REDACTED);
  for (const format of GLOBAL_SECRET_FORMATS) out = out.replace(format, REDACTED);
  out = out.replace(AUTH_VALUE, (_m, scheme: string) => `${scheme} ${REDACTED}`);
  out = out.replace(URL_CREDENTIALS, (_m, scheme: string) => `${scheme}${REDACTED}@`);
  for (const hook of WEBHOOK_TOKENS) out = out.replace(hook, (_m, kept: string) => `${kept}${REDACTED}`);
  out = out.replace(QUERY_PARAMETER, (m, lead: string, name: string, value: string) =>
    isCredentialKey(decodedName(name)) && isSecretText(value) && !value.startsWith('{{') ? `${lead}${name}=${REDACTED}` : m,
  );
  out = out.replace(QUOTED_PAIR, (m, q: string, name: string, sep: string, vq: string, value: string) =>
    isCredentialKey(name) && isSecretText(value) ? `${q}${name}${q}${sep}${vq}${REDACTED}${vq}` : m,
  );
  out = out.replace(HEADER_LINE, (m, indent: string, name: string, sep: string, value: string) =>
    isCredentialKey(name) && isSecretText(value) ? `${indent}${name}${sep}${REDACTED}` : m,
  );
  return out;
}

/** A text value: JSON written into the text is walked like settings, anything else gets the text rules. */
function redactText(text: string, depth: number): string {
  const trimmed = text.trim();
  if (trimmed.startsWith('{') || trimmed.startsWith('[')) {
    try {
      const parsed: unknown = JSON.parse(trimmed);
      if (typeof parsed === 'object' && parsed !== null) return JSON.stringify(redactSecrets(parsed, depth + 1));
    } catch {
      // Not JSON on its own (templates inside, or cut off): the text rules below still find quoted pairs.
    }
  }
  return redactSecretsInText(text);
}

/** A value held under a credential name: texts, numbers and filled objects go whole; references and flags stay. */
function redactCredentialValue(value: unknown, depth: number): unknown {
  if (typeof value === 'string') return isSecretText(value) ? REDACTED : redactText(value, depth);
  if (typeof value === 'number') return REDACTED;
  if (Array.isArray(value)) return value.length === 0 ? value : REDACTED;
  if (isObject(value)) return Object.keys(value).length === 0 ? value : REDACTED;
  return value;
}

/** The label of a {name, value} or {key, value} row (header and query lists), or undefined. */
function rowLabel(row: Json): string | undefined {
  if (!('value' in row)) return undefined;
  if (typeof row['name'] === 'string') return row['name'];
  if (typeof row['key'] === 'string') return row['key'];
  return undefined;
}

/** A row whose declared type marks its value secret ({type: "secret", value} or {value_type: "secret", value}). */
function isSecretTypedRow(row: Json): boolean {
  if (!('value' in row)) return false;
  return [row['type'], row['value_type'], row['valueType']].some((t) => typeof t === 'string' && t.toLowerCase().includes('secret'));
}

function setOwn(target: Json, key: string, value: unknown): void {
  // defineProperty, so a "__proto__" key of parsed JSON stays a plain key.
  Object.defineProperty(target, key, { value, enumerable: true, writable: true, configurable: true });
}

/** A deep copy of a settings value with every credential replaced by "[redacted]". */
export function redactSecrets(value: unknown, depth = 0): unknown {
  if (depth > MAX_DEPTH) return REDACTED;
  if (typeof value === 'string') return redactText(value, depth);
  if (Array.isArray(value)) return value.map((v) => redactSecrets(v, depth + 1));
  if (!isObject(value)) return value;
  const label = rowLabel(value);
  const secretRow = (label !== undefined && isCredentialKey(label)) || isSecretTypedRow(value);
  const out: Json = {};
  for (const [key, inner] of Object.entries(value)) {
    let kept: unknown;
    if (key === 'value' && secretRow) kept = redactCredentialValue(inner, depth + 1);
    else if (label !== undefined && (key === 'name' || key === 'key') && inner === label) kept = redactSecretsInText(label);
    else if (isCredentialKey(key)) kept = redactCredentialValue(inner, depth + 1);
    else kept = redactSecrets(inner, depth + 1);
    setOwn(out, key, kept);
  }
  return out;
}
