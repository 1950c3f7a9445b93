/**
 * Connector files: the bundle format, its validation into findings, the scan that keeps credential values out of
 * a bundle, the file name and serialisation, and the template rules the connector service and its dialogs apply
 * (connection from a template, node data of a step, the preview graph, packaging a workflow's steps). No Angular.
 */
import { detectSecretKind, type WorkflowGraph, type WorkflowNode } from '../workflow/logic';
import {
  authSecretKeys,
  uniqueNames,
  type ConnectionAuth,
  type ConnectionLimits,
  type ConnectionRecord,
  type ConnectionType,
} from './connection.logic';

export interface ConnectorFinding {
  severity: 'error' | 'warning';
  /** Dotted path into the bundle with [n] for array items; "" for the whole file. */
  path: string;
  message: string;
}

export const CONNECTOR_FORMAT = 1;
export const CONNECTOR_MAX_CHARS = 2_097_152;
/** A picked file above this many bytes cannot hold an acceptable bundle, so it is refused before it is read. */
export const CONNECTOR_MAX_FILE_BYTES = 6 * 1024 * 1024;
export const CONNECTOR_MAX_STEPS = 64;
export const CONNECTOR_MAX_TABLES = 32;
export const CONNECTOR_MAX_TABLE_ENTRIES = 5000;
export const CONNECTOR_MAX_WORKFLOWS = 8;
export const CONNECTOR_SCAN_DEPTH = 32;

export const CONNECTOR_ID_PATTERN = /^cx-[A-Za-z0-9_-]{1,64}$/;
export const CONNECTOR_STEP_ID_PATTERN = /^[a-z0-9][a-z0-9_-]{0,63}$/;
export const CONNECTOR_TABLE_NAME_PATTERN = /^[A-Za-z][A-Za-z0-9_-]{0,63}$/;
export const CONNECTOR_FIELD_NAME_PATTERN = /^[A-Za-z][A-Za-z0-9_.-]{0,63}$/;

export const CONNECTOR_STEP_KINDS = ['http-request', 'sql-query', 'transform', 'aggregate'] as const;
export type ConnectorStepKind = (typeof CONNECTOR_STEP_KINDS)[number];
const TEMPLATE_TYPES: readonly string[] = ['http', 'oauth2', 'sql', 'aws-sigv4', 'smtp'];
const HTTP_TEMPLATE_TYPES: readonly string[] = ['http', 'oauth2', 'aws-sigv4'];
const AUTH_MODES: readonly string[] = [
  'none',
  'bearer',
  'basic',
  'basic-token',
  'header',
  'query',
  'oauth2-client-credentials',
  'oauth2-refresh',
  'aws-sigv4',
];
const STEP_METHODS: readonly string[] = ['GET', 'POST', 'PUT', 'PATCH', 'DELETE', 'HEAD'];

export interface ConnectorConfigField {
  name: string;
  label: string;
  default?: string;
  description?: string;
  placeholder?: string;
  required?: boolean;
}

export interface ConnectorSecretField {
  name: string;
  label: string;
  description?: string;
  docsUrl?: string;
}

export interface ConnectorTemplate {
  type: ConnectionType;
  configFields?: ConnectorConfigField[];
  secretFields?: ConnectorSecretField[];
  auth: ConnectionAuth;
  needsWrites?: boolean;
  limits?: ConnectionLimits;
}

export interface ConnectorStep {
  id: string;
  label: string;
  description?: string;
  icon?: string;
  keywords?: string[];
  kind: ConnectorStepKind;
  data: Record<string, unknown>;
  tables?: string[];
}

export interface ConnectorTable {
  name: string;
  description?: string;
  entries: Record<string, string | number | boolean>;
}

export interface ConnectorWorkflow {
  id: string;
  name: string;
  graph: { nodes: unknown[]; [key: string]: unknown };
  [key: string]: unknown;
}

export interface ConnectorBundle {
  format: number;
  id: string;
  name: string;
  version: string;
  description?: string;
  author?: string;
  icon?: string;
  minAppVersion?: string;
  connection: ConnectorTemplate;
  steps: ConnectorStep[];
  tables?: ConnectorTable[];
  workflows?: ConnectorWorkflow[];
}

export type ParsedConnector =
  { ok: true; bundle: ConnectorBundle; findings: ConnectorFinding[] } | { ok: false; findings: ConnectorFinding[] };

type Data = Record<string, unknown>;

function isRecord(value: unknown): value is Data {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function own(record: Data, key: string): unknown {
  return Object.prototype.hasOwnProperty.call(record, key) ? record[key] : undefined;
}

/** A JSON-shaped deep copy in which every key, `__proto__` included, stays a plain own entry. */
export function copyJson<T>(value: T): T {
  return copyInner(value, 0) as T;
}

function copyInner(value: unknown, depth: number): unknown {
  if (depth > 256) return null;
  if (Array.isArray(value)) return value.map((item) => copyInner(item, depth + 1));
  if (isRecord(value)) {
    const out: Data = {};
    for (const key of Object.keys(value)) setEntry(out, key, copyInner(value[key], depth + 1));
    return out;
  }
  return value;
}

/** Sets an own entry, never the prototype, whatever the key. */
function setEntry(target: Data, key: string, value: unknown): void {
  Object.defineProperty(target, key, { value, enumerable: true, writable: true, configurable: true });
}

// --- The credential scan ---------------------------------------------------------------------------------

const CREDENTIAL_WORDS = [
  'secret',
  'token',
  'password',
  'passwd',
  'pwd',
  'passphrase',
  'apikey',
  'credential',
  'privatekey',
  'accesskey',
  'bearer',
  'authorization',
];

/** Headers that carry authentication whatever their value. */
export const AUTH_HEADER_NAMES: readonly string[] = [
  'authorization',
  'proxy-authorization',
  'cookie',
  'set-cookie',
  'x-api-key',
  'api-key',
  'apikey',
  'x-auth-token',
  'x-access-token',
  'x-amz-security-token',
  'private-token',
  'x-functions-key',
];

/** Whether a field or key name says it holds a credential. */
export function isCredentialName(name: string): boolean {
  const squashed = name.toLowerCase().replace(/[^a-z0-9]/g, '');
  return CREDENTIAL_WORDS.some((word) => squashed.includes(word));
}

/** A text made only of {{ … }} placeholders (and whitespace). */
export function isOnlyPlaceholders(text: string): boolean {
  const trimmed = text.trim();
  return trimmed.includes('{{') && trimmed.replace(/\{\{[^{}]*\}\}/g, '').trim() === '';
}

/** A text shaped like a credential value: one long token of key characters mixing letters with digits or cases. */
export function looksLikeCredentialValue(text: string): boolean {
  const t = text.trim();
  if (t.length < 16 || t.length > 4096 || isOnlyPlaceholders(t)) return false;
  if (/\s/.test(t) || t.includes('://') || !/^[A-Za-z0-9+/=_.:-]+$/.test(t)) return false;
  const letters = /[A-Za-z]/.test(t);
  const digits = /[0-9]/.test(t);
  const bothCases = /[a-z]/.test(t) && /[A-Z]/.test(t);
  return letters && (digits || bothCases);
}

const DECLARES_BY_NAME = 'A connector declares the secrets it needs by name and never carries their values.';

function scanExempt(path: string): boolean {
  return path.startsWith('connection.auth.') || /^connection\.(?:secretFields|configFields)\[\d+\]\.name$/.test(path);
}

/** Every text of the value that holds or looks like a credential, depth first in key order. */
export function scanForCredentials(value: unknown): ConnectorFinding[] {
  const findings: ConnectorFinding[] = [];
  const onPath = new Set<object>();
  const visit = (item: unknown, path: string, key: string, depth: number): void => {
    if (depth > CONNECTOR_SCAN_DEPTH) return;
    if (typeof item === 'string') {
      const kind = detectSecretKind(item);
      let reason: string | undefined;
      if (kind) reason = `This value looks like ${kind}.`;
      else if (key !== '' && isCredentialName(key) && !scanExempt(path) && looksLikeCredentialValue(item)) {
        reason = `"${key}" holds what looks like a credential value.`;
      }
      if (reason) findings.push({ severity: 'error', path, message: `${reason} ${DECLARES_BY_NAME}` });
      return;
    }
    if (typeof item !== 'object' || item === null || onPath.has(item)) return;
    onPath.add(item);
    if (Array.isArray(item)) item.forEach((child, i) => visit(child, `${path}[${i}]`, key, depth + 1));
    else for (const k of Object.keys(item)) visit((item as Data)[k], path === '' ? k : `${path}.${k}`, k, depth + 1);
    onPath.delete(item);
  };
  visit(value, '', '', 0);
  return findings;
}

// --- Validation ------------------------------------------------------------------------------------------

class Findings {
  readonly list: ConnectorFinding[] = [];
  error(path: string, message: string): void {
    this.list.push({ severity: 'error', path, message });
  }
  warning(path: string, message: string): void {
    this.list.push({ severity: 'warning', path, message });
  }
  requiredText(record: Data, key: string, path: string, what: string, max: number): void {
    const value = own(record, key);
    if (typeof value !== 'string' || value.trim() === '') this.error(path, `${what}.`);
    else if (value.length > max) this.error(path, `${what} of at most ${max} characters.`);
  }
  optionalText(record: Data, key: string, path: string, max: number): void {
    const value = own(record, key);
    if (value === undefined) return;
    if (typeof value !== 'string') this.error(path, 'This field must be a string.');
    else if (value.length > max) this.error(path, `This field must be at most ${max} characters.`);
  }
}

const VERSION_PATTERN = /^v?(\d+)(?:\.(\d+))?(?:\.(\d+))?/;

function readVersion(text: unknown): [number, number, number] | undefined {
  if (typeof text !== 'string') return undefined;
  const m = VERSION_PATTERN.exec(text.trim());
  if (!m) return undefined;
  return [Number(m[1]), Number(m[2] ?? 0), Number(m[3] ?? 0)];
}

/** Whether the application version has reached the bundle's `minAppVersion`; an unreadable version accepts. */
export function meetsMinAppVersion(bundle: { minAppVersion?: unknown }, appVersion: string): boolean {
  if (bundle.minAppVersion === undefined) return true;
  const need = readVersion(bundle.minAppVersion);
  const have = readVersion(appVersion);
  if (!need || !have) return true;
  for (let i = 0; i < 3; i++) {
    if (have[i] !== need[i]) return have[i] > need[i];
  }
  return true;
}

/**
 * The checks every config or secret field shares (an object, a unique name of the pattern, a label), then the
 * kind's own checks; `clash` names a conflict with the other kind's names.
 */
function eachField(
  f: Findings,
  list: unknown,
  what: 'config' | 'secret',
  names: Set<string>,
  clash: ((name: string) => string | undefined) | undefined,
  visit: (field: Data, name: unknown, at: string) => void,
): void {
  (Array.isArray(list) ? list : []).forEach((field, i) => {
    const at = `connection.${what}Fields[${i}]`;
    if (!isRecord(field)) return f.error(at, `A ${what} field must be an object.`);
    const name = own(field, 'name');
    if (typeof name !== 'string' || !CONNECTOR_FIELD_NAME_PATTERN.test(name)) {
      f.error(`${at}.name`, `A ${what} field name must match ^[A-Za-z][A-Za-z0-9_.-]{0,63}$.`);
    } else if (names.has(name)) f.error(`${at}.name`, `Duplicate ${what} field "${name}".`);
    else {
      names.add(name);
      const conflict = clash?.(name);
      if (conflict) f.error(`${at}.name`, conflict);
    }
    f.requiredText(field, 'label', `${at}.label`, `A ${what} field needs a label`, 100);
    visit(field, name, at);
  });
}

function checkTemplate(f: Findings, connection: unknown): { type: unknown } | undefined {
  if (!isRecord(connection)) {
    f.error('connection', 'A connector must declare a `connection` template.');
    return undefined;
  }
  const type = own(connection, 'type');
  if (typeof type !== 'string' || !TEMPLATE_TYPES.includes(type)) {
    f.error('connection.type', 'Connection type must be one of http, oauth2, sql, aws-sigv4, smtp.');
  }
  const configNames = new Set<string>();
  eachField(f, own(connection, 'configFields'), 'config', configNames, undefined, (field, name, at) => {
    const fallback = own(field, 'default');
    if (fallback !== undefined && typeof fallback !== 'string') f.error(`${at}.default`, 'A config field default must be a string.');
    else if (fallback !== undefined && typeof name === 'string' && isCredentialName(name)) {
      f.error(
        `${at}.default`,
        `"${name}" looks like a credential, so it belongs in \`secretFields\` with no value rather than in \`configFields\` with a default.`,
      );
    }
  });
  const secretNames = new Set<string>();
  const clash = (name: string) => (configNames.has(name) ? `"${name}" is declared as both a config field and a secret field.` : undefined);
  eachField(f, own(connection, 'secretFields'), 'secret', secretNames, clash, (field, _name, at) => {
    f.optionalText(field, 'docsUrl', `${at}.docsUrl`, 500);
  });
  const auth = own(connection, 'auth');
  if (!isRecord(auth)) {
    f.error('connection.auth', 'A connector must declare an `auth` mode (use {"mode":"none"}).');
  } else {
    const mode = own(auth, 'mode');
    if (typeof mode !== 'string' || !AUTH_MODES.includes(mode)) {
      f.error(
        'connection.auth.mode',
        'Auth mode must be one of none, bearer, basic, basic-token, header, query, oauth2-client-credentials, oauth2-refresh, aws-sigv4.',
      );
    } else {
      for (const name of authSecretKeys(auth as Partial<ConnectionAuth>)) {
        if (!secretNames.has(name)) {
          f.error(
            'connection.auth',
            `Auth mode "${mode}" points at secret "${name}", which the connector does not declare in \`secretFields\`.`,
          );
        }
      }
    }
  }
  const needsWrites = own(connection, 'needsWrites');
  if (needsWrites !== undefined && typeof needsWrites !== 'boolean')
    f.error('connection.needsWrites', '`needsWrites` must be true or false.');
  return { type };
}

function checkTables(f: Findings, tables: unknown): Set<string> {
  const names = new Set<string>();
  if (tables === undefined) return names;
  if (!Array.isArray(tables)) {
    f.error('tables', '`tables` must be an array.');
    return names;
  }
  if (tables.length > CONNECTOR_MAX_TABLES) f.error('tables', 'A connector may declare at most 32 tables.');
  tables.slice(0, CONNECTOR_MAX_TABLES).forEach((table, i) => {
    const at = `tables[${i}]`;
    if (!isRecord(table)) return f.error(at, 'A mapping table must be an object.');
    const name = own(table, 'name');
    if (typeof name !== 'string' || !CONNECTOR_TABLE_NAME_PATTERN.test(name)) {
      f.error(`${at}.name`, 'A table name must match ^[A-Za-z][A-Za-z0-9_-]{0,63}$.');
    } else if (names.has(name)) f.error(`${at}.name`, `Duplicate mapping table "${name}".`);
    else names.add(name);
    const entries = own(table, 'entries');
    if (!isRecord(entries)) return f.error(`${at}.entries`, 'A mapping table needs an `entries` object.');
    const keys = Object.keys(entries);
    if (keys.length > CONNECTOR_MAX_TABLE_ENTRIES) {
      f.error(`${at}.entries`, `Table "${String(name)}" has ${keys.length} entries, over the 5000 limit.`);
    }
    for (const key of keys.slice(0, CONNECTOR_MAX_TABLE_ENTRIES)) {
      const value = entries[key];
      if (typeof value !== 'string' && typeof value !== 'number' && typeof value !== 'boolean') {
        f.error(`${at}.entries.${key}`, 'Mapping table values must be a string, number or boolean.');
      }
    }
  });
  return names;
}

function checkKeyValues(f: Findings, data: Data, at: string, name: 'headers' | 'query'): void {
  const list = own(data, name);
  if (list === undefined) return;
  if (!Array.isArray(list)) return f.error(`${at}.${name}`, `\`${name}\` must be an array of {key, value}.`);
  list.forEach((entry, j) => {
    const item = isRecord(entry) ? entry : {};
    const key = own(item, 'key');
    if (typeof key !== 'string' || key.trim() === '') return f.error(`${at}.${name}[${j}].key`, `Each ${name} entry needs a key.`);
    const carriesAuth = (name === 'headers' && AUTH_HEADER_NAMES.includes(key.trim().toLowerCase())) || isCredentialName(key);
    const value = own(item, 'value');
    if (carriesAuth && !(typeof value === 'string' && isOnlyPlaceholders(value))) {
      f.error(
        `${at}.${name}[${j}].value`,
        `"${key}" carries authentication, which comes from the connection. Remove it from ${name} and use the connector's auth mode instead.`,
      );
    }
  });
}

function checkSteps(f: Findings, steps: unknown, templateType: unknown, hasTemplate: boolean, tableNames: Set<string>): void {
  if (!Array.isArray(steps)) return f.error('steps', 'A connector must declare a `steps` array.');
  if (steps.length === 0) return f.error('steps', 'A connector with no steps installs nothing beyond a connection.');
  if (steps.length > CONNECTOR_MAX_STEPS) f.error('steps', 'A connector may declare at most 64 steps.');
  const ids = new Set<string>();
  steps.slice(0, CONNECTOR_MAX_STEPS).forEach((step, i) => {
    const at = `steps[${i}]`;
    if (!isRecord(step)) return f.error(at, 'A step must be an object.');
    const id = own(step, 'id');
    if (typeof id !== 'string' || !CONNECTOR_STEP_ID_PATTERN.test(id))
      f.error(`${at}.id`, 'A step id must match ^[a-z0-9][a-z0-9_-]{0,63}$.');
    else if (ids.has(id)) f.error(`${at}.id`, `Duplicate step id "${id}".`);
    else ids.add(id);
    f.requiredText(step, 'label', `${at}.label`, 'A step needs a label', 100);
    f.optionalText(step, 'description', `${at}.description`, 300);
    f.optionalText(step, 'icon', `${at}.icon`, 64);
    const kind = own(step, 'kind');
    if (typeof kind !== 'string' || !(CONNECTOR_STEP_KINDS as readonly string[]).includes(kind)) {
      const got = typeof kind === 'string' ? ` (got "${kind}")` : '';
      return f.error(`${at}.kind`, `A connector step must be one of http-request, sql-query, transform, aggregate${got}.`);
    }
    const data = own(step, 'data');
    if (!isRecord(data)) return f.error(`${at}.data`, 'A step needs a `data` object.');
    if (own(data, 'connectionId') !== undefined) {
      f.error(
        `${at}.data.connectionId`,
        'A step must not name a connection id. The installer binds its own connection, which is what makes the bundle portable.',
      );
    }
    const tables = own(step, 'tables');
    if (tables !== undefined) {
      if (!Array.isArray(tables)) f.error(`${at}.tables`, '`tables` must be an array of mapping table names.');
      if (kind !== 'transform') {
        f.error(`${at}.tables`, `Mapping tables become a transform step's lookups, so they have no effect on a ${kind} step.`);
      }
      if (Array.isArray(tables)) {
        tables.forEach((name, j) => {
          if (typeof name !== 'string' || !tableNames.has(name)) {
            f.error(`${at}.tables[${j}]`, `Step references mapping table "${String(name)}", which the connector does not declare.`);
          }
        });
      }
    }
    if (kind === 'http-request') {
      if (hasTemplate && !(typeof templateType === 'string' && HTTP_TEMPLATE_TYPES.includes(templateType))) {
        f.error(
          `${at}.kind`,
          `An http-request step needs a connection of type http, oauth2, aws-sigv4, but this connector declares "${String(templateType)}".`,
        );
      }
      const method = own(data, 'method');
      if (method !== undefined && !(typeof method === 'string' && STEP_METHODS.includes(method))) {
        f.error(`${at}.data.method`, 'Method must be one of GET, POST, PUT, PATCH, DELETE, HEAD.');
      }
      if (typeof own(data, 'url') !== 'string') f.error(`${at}.data.url`, 'An http-request step needs a url (a path or absolute url).');
      checkKeyValues(f, data, `${at}.data`, 'headers');
      checkKeyValues(f, data, `${at}.data`, 'query');
    } else if (kind === 'sql-query') {
      if (hasTemplate && templateType !== 'sql') {
        f.error(`${at}.kind`, `A sql-query step needs a connection of type sql, but this connector declares "${String(templateType)}".`);
      }
      const statement = own(data, 'statement');
      if (typeof statement !== 'string' || statement.trim() === '') f.error(`${at}.data.statement`, 'A sql-query step needs a statement.');
    }
  });
}

function checkWorkflows(f: Findings, workflows: unknown): void {
  if (workflows === undefined) return;
  if (!Array.isArray(workflows)) return f.error('workflows', '`workflows` must be an array.');
  if (workflows.length > CONNECTOR_MAX_WORKFLOWS) f.error('workflows', 'A connector may ship at most 8 workflows.');
  workflows.slice(0, CONNECTOR_MAX_WORKFLOWS).forEach((workflow, i) => {
    const at = `workflows[${i}]`;
    if (!isRecord(workflow)) return f.error(at, 'A shipped workflow must be an object.');
    f.requiredText(workflow, 'id', `${at}.id`, 'A shipped workflow needs an id', 100);
    f.requiredText(workflow, 'name', `${at}.name`, 'A shipped workflow needs a name', 100);
    const graph = own(workflow, 'graph');
    if (!isRecord(graph) || !Array.isArray(own(graph, 'nodes')))
      f.error(`${at}.graph`, 'A shipped workflow needs a graph with a `nodes` array.');
  });
}

/** Every finding of a value read as a connector bundle, in the order the checks run; the credential scan last. */
export function validateConnector(value: unknown): ConnectorFinding[] {
  const f = new Findings();
  if (!isRecord(value)) {
    f.error('', 'A connector must be a JSON object.');
    return f.list;
  }
  const format = own(value, 'format');
  if (typeof format !== 'number' || !Number.isInteger(format)) f.error('format', 'A connector must declare an integer `format` version.');
  else if (format > CONNECTOR_FORMAT) {
    f.error(
      'format',
      `This connector uses format ${format}, which this version of the studio does not read (it reads format 1). Update the studio.`,
    );
  } else if (format < CONNECTOR_FORMAT)
    f.error('format', `Connector format ${format} is no longer supported (this studio reads format 1).`);
  const id = own(value, 'id');
  if (typeof id !== 'string' || !CONNECTOR_ID_PATTERN.test(id)) {
    f.error('id', 'A connector id must match ^cx-[A-Za-z0-9_-]{1,64}$ (for example cx-xero).');
  }
  f.requiredText(value, 'name', 'name', 'A connector needs a name', 100);
  f.requiredText(value, 'version', 'version', 'A connector needs a version', 32);
  f.optionalText(value, 'description', 'description', 500);
  f.optionalText(value, 'author', 'author', 100);
  f.optionalText(value, 'icon', 'icon', 64);
  const minApp = own(value, 'minAppVersion');
  if (minApp !== undefined && !readVersion(minApp))
    f.warning('minAppVersion', '`minAppVersion` is not a version number, so it is ignored.');
  const template = checkTemplate(f, own(value, 'connection'));
  const tableNames = checkTables(f, own(value, 'tables'));
  checkSteps(f, own(value, 'steps'), template?.type, template !== undefined, tableNames);
  checkWorkflows(f, own(value, 'workflows'));
  f.list.push(...scanForCredentials(value));
  return f.list;
}

/** A connector file's text to a bundle, or the findings that stop it. */
export function parseConnectorFile(text: string): ParsedConnector {
  if (typeof text !== 'string' || text.trim() === '')
    return { ok: false, findings: [{ severity: 'error', path: '', message: 'The connector file is empty.' }] };
  if (text.length > CONNECTOR_MAX_CHARS) return { ok: false, findings: [overLimitFinding(text.length)] };
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch (error) {
    const reason = error instanceof Error ? error.message : String(error);
    return { ok: false, findings: [{ severity: 'error', path: '', message: `The connector file is not valid JSON: ${reason}` }] };
  }
  const findings = validateConnector(value);
  return findings.some((x) => x.severity === 'error') ? { ok: false, findings } : { ok: true, bundle: value as ConnectorBundle, findings };
}

/** The refusal of a file of that many characters (or bytes, for a file refused before it is read). */
export function overLimitFinding(size: number): ConnectorFinding {
  return { severity: 'error', path: '', message: `The connector file is ${Math.round(size / 1024)}kB, over the 2048kB limit.` };
}

export function serializeConnector(bundle: ConnectorBundle): string {
  return `${JSON.stringify(bundle, null, 2)}\n`;
}

function slug(text: string): string {
  return text
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '');
}

/** "REST API (generic)" → "rest-api-generic.connector.json". */
export function connectorFileName(bundle: { name: string }): string {
  return `${slug(String(bundle.name ?? '')) || 'connector'}.connector.json`;
}

/** A finding as one line: "<path>: <message>", or the message alone for the whole file. */
export function findingLine(finding: ConnectorFinding, separator = ': '): string {
  return finding.path === '' ? finding.message : `${finding.path}${separator}${finding.message}`;
}

/** The toast detail of a refused file: the first error and how many more, or the fallback sentence. */
export function installRefusalDetail(findings: readonly ConnectorFinding[]): string {
  const errors = findings.filter((x) => x.severity === 'error');
  if (errors.length === 0) return 'The file could not be read as a connector.';
  const more = errors.length > 1 ? ` (+${errors.length - 1} more)` : '';
  return findingLine(errors[0]) + more;
}

/** The "needs newer" refusal of a bundle whose `minAppVersion` the application has not reached. */
export function minAppVersionFinding(bundle: ConnectorBundle, appVersion: string): ConnectorFinding {
  return {
    severity: 'error',
    path: 'minAppVersion',
    message: `"${bundle.name}" needs Zelkor Agent Studio ${String(bundle.minAppVersion)} or newer. This build is ${appVersion}.`,
  };
}

// --- Template rules --------------------------------------------------------------------------------------

/** The declared secret field names followed by the auth mode's, without repeats. */
export function templateSecretKeys(template: Partial<ConnectorTemplate> | undefined): string[] {
  const declared = (template?.secretFields ?? []).map((f) => f?.name).filter((n): n is string => typeof n === 'string' && n !== '');
  return uniqueNames([...declared, ...authSecretKeys(template?.auth)]);
}

/** Config field name → its text default. */
export function templateConfigDefaults(template: Partial<ConnectorTemplate> | undefined): Record<string, string> {
  const out: Record<string, string> = {};
  for (const field of template?.configFields ?? []) {
    if (typeof field?.name === 'string' && typeof field.default === 'string') setEntry(out, field.name, field.default);
  }
  return out;
}

/** The required config fields whose value is missing or blank, in field order. */
export function missingRequiredConfig(
  template: Partial<ConnectorTemplate> | undefined,
  values: Readonly<Record<string, unknown>>,
): string[] {
  return (template?.configFields ?? [])
    .filter((field) => field?.required === true)
    .map((field) => field.name)
    .filter((name) => {
      const value = Object.prototype.hasOwnProperty.call(values, name) ? values[name] : undefined;
      return typeof value !== 'string' || value.trim() === '';
    });
}

export interface ConnectorSummary {
  stepCount: number;
  tableCount: number;
  workflowCount: number;
  secretKeys: string[];
  requiredConfig: string[];
  needsWrites: boolean;
}

export function summarizeConnector(bundle: ConnectorBundle): ConnectorSummary {
  return {
    stepCount: bundle.steps?.length ?? 0,
    tableCount: bundle.tables?.length ?? 0,
    workflowCount: bundle.workflows?.length ?? 0,
    secretKeys: templateSecretKeys(bundle.connection),
    requiredConfig: missingRequiredConfig(bundle.connection, templateConfigDefaults(bundle.connection)),
    needsWrites: bundle.connection?.needsWrites === true,
  };
}

/** The fields of a new connection made from a template; the service adds the id. */
export function connectionFromTemplate(
  bundle: ConnectorBundle,
  name: string | undefined,
  config: Readonly<Record<string, string>> | undefined,
  now: string,
): Omit<ConnectionRecord, 'id'> {
  const template = bundle.connection;
  const values = { ...templateConfigDefaults(template), ...(config ?? {}) };
  const out: Record<string, string> = {};
  for (const field of template.configFields ?? []) {
    const value = Object.prototype.hasOwnProperty.call(values, field.name) ? values[field.name] : undefined;
    if (typeof value === 'string' && value !== '') setEntry(out, field.name, value);
  }
  const given = (name?.trim() || bundle.name?.trim() || 'Connector').trim().slice(0, 100).trim();
  return {
    name: given || 'Connector',
    type: template.type,
    config: out,
    secretKeys: templateSecretKeys(template),
    auth: copyJson(template.auth),
    ...(template.type === 'sql' && isRecord(template.limits) ? { limits: { ...template.limits } } : {}),
    createdAt: now,
    updatedAt: now,
  };
}

/** The data a node made from the step starts with, bound to the connection when one is given. */
export function connectorStepNodeData(bundle: ConnectorBundle, step: ConnectorStep, connectionId?: string): Record<string, unknown> {
  const data: Data = isRecord(step.data) ? copyJson(step.data) : {};
  if (step.kind === 'http-request' || step.kind === 'sql-query') {
    if (typeof connectionId === 'string' && connectionId !== '') data['connectionId'] = connectionId;
    else delete data['connectionId'];
  }
  if (step.kind === 'transform' && Array.isArray(step.tables) && step.tables.length > 0) {
    const lookups: Data = isRecord(data['lookups']) ? (data['lookups'] as Data) : {};
    for (const name of step.tables) {
      const table = (bundle.tables ?? []).find((t) => t.name === name);
      if (table) setEntry(lookups, name, copyJson(table.entries));
    }
    data['lookups'] = lookups;
  }
  return data;
}

/** The bundle's steps as an unconnected graph, for the portability check before installing. */
export function connectorPreviewGraph(bundle: ConnectorBundle, connectionId?: string): WorkflowGraph {
  const nodes: WorkflowNode[] = bundle.steps.map((step, i) => {
    const id = `cx-preview-${i}`;
    return {
      id,
      name: step.label || `Step ${i + 1}`,
      kind: step.kind,
      category: 'flow',
      icon: step.icon ?? '',
      position: { x: 0, y: 0 },
      ports: [
        { id: `${id}-in`, name: 'In', role: 'message-in' },
        { id: `${id}-out`, name: 'Out', role: 'message-out' },
      ],
      data: connectorStepNodeData(bundle, step, connectionId),
    };
  });
  return { nodes, connections: [] };
}

/** The template's secret names the connection does not declare; all of them without a connection. */
export function connectorMissingSecretKeys(
  bundle: ConnectorBundle,
  connection: Pick<ConnectionRecord, 'secretKeys'> | undefined,
): string[] {
  const wanted = templateSecretKeys(bundle.connection);
  if (!connection) return wanted;
  return wanted.filter((name) => !connection.secretKeys.includes(name));
}

/** Report findings that only say a connection is not set up yet do not block an installation. */
export function blockingInstallFindings<T extends { severity: string; message: string }>(findings: readonly T[]): T[] {
  return findings.filter((x) => x.severity === 'error' && !x.message.includes('is not configured'));
}

/** "1 step", "3 steps". */
export function plural(n: number, one: string, many = `${one}s`): string {
  return `${n} ${n === 1 ? one : many}`;
}

/** The summary lines of the install dialog. */
export function installSummaryLines(summary: ConnectorSummary, type: string): string[] {
  const lines = [`${plural(summary.stepCount, 'step')} in the palette`];
  if (summary.tableCount > 0) lines.push(plural(summary.tableCount, 'mapping table'));
  if (summary.workflowCount > 0) lines.push(plural(summary.workflowCount, 'starter workflow'));
  lines.push(`1 ${type} connection`);
  return lines;
}

/** The "Connector installed" detail. */
export function installedToastDetail(name: string, missing: readonly string[]): string {
  return missing.length > 0
    ? `"${name}" is ready. Add ${missing.join(', ')} in Connections before running it.`
    : `"${name}" is ready. Its steps are in the palette under Data.`;
}

/** Only an http(s) address is offered as a link; anything else in a file stays text. */
export function safeDocsUrl(url: unknown): string | undefined {
  if (typeof url !== 'string') return undefined;
  try {
    const parsed = new URL(url.trim());
    return parsed.protocol === 'http:' || parsed.protocol === 'https:' ? parsed.href : undefined;
  } catch {
    return undefined;
  }
}

// --- Packaging a workflow's steps ------------------------------------------------------------------------

export const PACKAGEABLE_KINDS: readonly string[] = CONNECTOR_STEP_KINDS;

/** "apiBaseURL" → "Api base url", "db_host.name" → "Db host name". */
export function readableLabel(key: string): string {
  const text = key
    .replace(/[_.-]+/g, ' ')
    .replace(/([a-z0-9])([A-Z])/g, '$1 $2')
    .trim()
    .toLowerCase();
  return text === '' ? key : text.charAt(0).toUpperCase() + text.slice(1);
}

/** "cx-" + the name's slug cut to 48 characters ("connector" when empty). */
export function packageConnectorId(name: string): string {
  return `cx-${slug(name).slice(0, 48).replace(/-+$/, '') || 'connector'}`;
}

export interface PackageStepInput {
  label: string;
  kind: string;
  data: Record<string, unknown>;
  description?: string;
  icon?: string;
  keywords?: unknown[];
}

export interface PackageInput extends Pick<
  ConnectorBundle,
  'id' | 'name' | 'version' | 'description' | 'author' | 'icon' | 'minAppVersion'
> {
  connection: ConnectionRecord;
  steps: PackageStepInput[];
}

function sameJson(a: unknown, b: unknown): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

function uniqueName(base: string, taken: (name: string) => boolean): string {
  if (!taken(base)) return base;
  for (let n = 2; ; n++) if (!taken(`${base}-${n}`)) return `${base}-${n}`;
}

/** A connector file from a workflow's data steps: the connection's shape without its values, the steps unbound. */
export function packageWorkflowAsConnector(input: PackageInput): { bundle: ConnectorBundle; findings: ConnectorFinding[] } {
  const record = input.connection;
  const configFields: ConnectorConfigField[] = Object.keys(record.config ?? {})
    .filter((key) => CONNECTOR_FIELD_NAME_PATTERN.test(key))
    .map((key) => {
      const value = record.config[key];
      return { name: key, label: readableLabel(key), required: typeof value === 'string' && value.trim() !== '' };
    });
  const secretFields: ConnectorSecretField[] = uniqueNames([...(record.secretKeys ?? []), ...authSecretKeys(record.auth)])
    .filter((name) => CONNECTOR_FIELD_NAME_PATTERN.test(name))
    .map((name) => ({ name, label: readableLabel(name) }));
  const writes = input.steps.some(
    (s) =>
      s.kind === 'http-request' &&
      !['GET', 'HEAD'].includes(String(typeof s.data['method'] === 'string' ? s.data['method'] : 'GET').toUpperCase()),
  );
  const connection: ConnectorTemplate = {
    type: record.type,
    configFields,
    secretFields,
    auth: record.auth ? copyJson(record.auth) : { mode: 'none' },
    needsWrites: writes || record.allowWrites === true,
    ...(record.type === 'sql' && record.limits ? { limits: { ...record.limits } } : {}),
  };
  const tables: ConnectorTable[] = [];
  const stepIds = new Set<string>();
  const steps: ConnectorStep[] = input.steps.map((s, i) => {
    const label = (s.label ?? '').trim() || `Step ${i + 1}`;
    const data = copyJson(s.data ?? {});
    delete data['connectionId'];
    delete data['errorPortId'];
    let id = slug(label).slice(0, 48);
    if (id === '' || !CONNECTOR_STEP_ID_PATTERN.test(id)) id = `step-${i + 1}`;
    id = uniqueName(id, (x) => stepIds.has(x));
    stepIds.add(id);
    const step: ConnectorStep = { id, label: label.slice(0, 100), kind: s.kind as ConnectorStepKind, data };
    const description = s.description?.trim();
    if (description) step.description = description.slice(0, 300);
    if (s.icon) step.icon = s.icon;
    const keywords = (s.keywords ?? []).filter((k): k is string => typeof k === 'string');
    if (keywords.length > 0) step.keywords = keywords;
    if (s.kind === 'transform' && isRecord(data['lookups'])) {
      const lookups = data['lookups'] as Data;
      const names: string[] = [];
      for (const lookupName of Object.keys(lookups)) {
        const lookup = lookups[lookupName];
        if (!isRecord(lookup)) continue;
        const entries: Record<string, string | number | boolean> = {};
        for (const key of Object.keys(lookup)) {
          const v = lookup[key];
          if (typeof v === 'string' || typeof v === 'number' || typeof v === 'boolean') setEntry(entries, key, v);
        }
        const base = CONNECTOR_TABLE_NAME_PATTERN.test(lookupName) ? lookupName : `table${tables.length + 1}`;
        const same = tables.find((t) => t.name === base && sameJson(t.entries, entries));
        if (same) names.push(same.name);
        else {
          const tableName = uniqueName(base, (x) => tables.some((t) => t.name === x));
          tables.push({ name: tableName, entries });
          names.push(tableName);
        }
      }
      delete data['lookups'];
      step.tables = names;
    }
    return step;
  });
  const bundle: ConnectorBundle = {
    format: CONNECTOR_FORMAT,
    id: input.id,
    name: input.name,
    version: input.version,
    ...(input.description ? { description: input.description } : {}),
    ...(input.author ? { author: input.author } : {}),
    ...(input.icon ? { icon: input.icon } : {}),
    ...(input.minAppVersion ? { minAppVersion: input.minAppVersion } : {}),
    connection,
    steps,
    ...(tables.length > 0 ? { tables } : {}),
  };
  return { bundle, findings: validateConnector(bundle) };
}
