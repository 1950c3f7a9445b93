import {
  connectionBaseUrl,
  credentialOriginRefusal,
  HttpStatusError,
  RESEND_API_BASE_URL,
  type DataRequest,
  type ResolvedConnection,
} from '../../connections/logic';
import type { WorkflowNode } from '../../workflow/logic';
import { markdownToEmailHtml } from '../markdown/email-html';
import type { StepBody, WorkflowEngine } from '../run-engine';
import { raceTimeout } from './data-node-error';
import { findEmailProvider, unknownEmailProviderMessage } from './email-providers';
import { applyConnectionAuth } from '../../connections/logic';
import { base64Of, MAX_IDEMPOTENCY_KEY_CHARS, statusPreview } from './http';

/** The most a Notify step attaches, all files together. */
export const MAX_ATTACHMENT_TOTAL_BYTES = 10_485_760;
export const NOTIFY_TIMEOUT_MS = 30_000;
export const NOTIFY_MAX_RESPONSE_BYTES = 4_194_304;
export const NOTIFY_CHANNELS = ['email', 'webhook', 'chat-webhook'] as const;
const RESEND_DEFAULT_PATH = '/emails';
const BODY_FORMATS = ['markdown', 'html', 'text'];

type Data = Record<string, unknown>;
const text = (value: unknown): string => (typeof value === 'string' ? value : '');

export interface EmailAttachment {
  fileName: string;
  mimeType: string;
  content: string;
}

/** What an e-mail provider request is built from; texts are rendered already. */
export interface EmailMessage {
  stepName: string;
  to: string;
  cc: string;
  from: string;
  replyTo: string;
  subject: string | undefined;
  body: string;
  bodyFormat: string;
  attachments: readonly EmailAttachment[];
}

/**
 * A recipient as events show it: an address as its first character, "***" and the domain; an http(s) URL as its
 * scheme and host (and "/***" when it has more); anything else as its first character and "***".
 */
export function maskTarget(target: string): string {
  const value = target.trim();
  if (value === '') return '';
  // URLs first: a URL may hold an at sign, and what follows it is as private as its path.
  if (/^https?:\/\//i.test(value)) {
    try {
      const url = new URL(value);
      const bare = (url.pathname === '' || url.pathname === '/') && url.search === '' && url.hash === '' && url.username === '';
      return `${url.protocol}//${url.host}${bare ? '' : '/***'}`;
    } catch {
      // not a URL after all: masked as text
    }
  }
  const at = value.lastIndexOf('@');
  if (at > 0 && at < value.length - 1) return `${Array.from(value)[0]}***${value.slice(at)}`;
  const chars = Array.from(value);
  return chars.length === 1 ? '***' : `${chars[0]}***`;
}

/** The addresses of a list separated by commas or semicolons. */
export function splitAddresses(list: string): string[] {
  return list
    .split(/[,;]/)
    .map((part) => part.trim())
    .filter((part) => part !== '');
}

function joinUrl(base: string, path: string): string {
  return `${base.replace(/\/+$/, '')}/${path.replace(/^\/+/, '')}`;
}

function configValue(connection: ResolvedConnection | undefined, key: string): string {
  return text(connection?.config[key]).trim();
}

/** The connection's own endpoint: its `notifyUrl`, else `baseUrl` joined with `notifyPath` when both are set, else `baseUrl`. */
function connectionEndpoint(connection: ResolvedConnection | undefined): string {
  const notifyUrl = configValue(connection, 'notifyUrl');
  if (notifyUrl !== '') return notifyUrl;
  const base = configValue(connection, 'baseUrl');
  const path = configValue(connection, 'notifyPath');
  return base !== '' && path !== '' ? joinUrl(base, path) : base;
}

function checkEndpoint(stepName: string, url: string, connection: ResolvedConnection | undefined, scrub: (t: string) => string): void {
  if (url === '') {
    const where = connection ? `set a "baseUrl" on connection "${connection.id}".` : 'set a connection.';
    throw new Error(`Step "${stepName}" has no notification endpoint: ${where}`);
  }
  if (!/^https?:\/\//i.test(url)) {
    throw new Error(`Step "${stepName}" cannot deliver to "${scrub(url)}": a notification endpoint must be an http or https url.`);
  }
}

/** The provider's HTTP request for one e-mail through the connection (without authentication). */
export function buildEmailRequest(
  message: EmailMessage,
  connection: ResolvedConnection,
  scrub: (text: string) => string = (t) => t,
): { url: string; headers: Record<string, string>; body: string } {
  const rawProvider = connection.config['emailProvider'];
  const provider = findEmailProvider(rawProvider);
  if (!provider) throw new Error(unknownEmailProviderMessage(connection.id, String(rawProvider).trim()));
  const format = message.bodyFormat.trim();
  if (format !== '' && !BODY_FORMATS.includes(format)) {
    throw new Error(`Step "${message.stepName}" declares body format "${format}"; use markdown, html or text.`);
  }
  const cc = splitAddresses(message.cc);
  const headers = { 'Content-Type': 'application/json' };
  let url: string;
  let body: Record<string, unknown>;
  switch (provider.id) {
    case 'generic-json': {
      url = connectionEndpoint(connection);
      body = {
        ...(message.to !== '' ? { to: message.to } : {}),
        ...(message.subject !== undefined ? { subject: message.subject } : {}),
        body: message.body,
        ...(message.from !== '' ? { from: message.from } : {}),
        ...(message.replyTo !== '' ? { replyTo: message.replyTo } : {}),
        ...(cc.length > 0 ? { cc } : {}),
        ...(format !== '' ? { bodyFormat: format } : {}),
        ...(format === 'markdown' ? { html: markdownToEmailHtml(message.body) } : {}),
        ...(message.attachments.length > 0 ? { attachments: message.attachments.map((a) => ({ ...a })) } : {}),
      };
      break;
    }
    case 'resend': {
      const from = message.from || configValue(connection, 'defaultFrom');
      if (from === '') {
        throw new Error(
          'Resend needs a sender: set "From" on the step or "defaultFrom" on the connection (an address on a domain verified in Resend).',
        );
      }
      const to = splitAddresses(message.to);
      if (to.length === 0) throw new Error('Resend needs at least one recipient.');
      const shown = format === '' ? 'markdown' : format;
      const notifyUrl = configValue(connection, 'notifyUrl');
      url =
        notifyUrl !== ''
          ? notifyUrl
          : joinUrl(
              configValue(connection, 'baseUrl') || RESEND_API_BASE_URL,
              configValue(connection, 'notifyPath') || RESEND_DEFAULT_PATH,
            );
      body = {
        from,
        to,
        subject: message.subject ?? '',
        ...(cc.length > 0 ? { cc } : {}),
        ...(message.replyTo !== '' ? { reply_to: message.replyTo } : {}),
        ...(shown === 'text' ? { text: message.body } : {}),
        ...(shown === 'html' ? { html: message.body } : {}),
        ...(shown === 'markdown' ? { html: markdownToEmailHtml(message.body), text: message.body } : {}),
        ...(message.attachments.length > 0
          ? { attachments: message.attachments.map((a) => ({ filename: a.fileName, content: a.content, content_type: a.mimeType })) }
          : {}),
      };
      break;
    }
    default: {
      const unknown: never = provider;
      throw new Error(`Unknown email provider ${JSON.stringify(unknown)}`);
    }
  }
  checkEndpoint(message.stepName, url, connection, scrub);
  return { url, headers, body: JSON.stringify(body) };
}

/** The files at the step's attachment paths, base64-encoded, within the total the step may attach. */
async function loadAttachments(
  engine: WorkflowEngine,
  node: WorkflowNode,
  payload: string,
  paths: readonly unknown[],
): Promise<{ files: EmailAttachment[]; omitted: number }> {
  const refs = engine.runFileRefsAt(node, payload, paths);
  const truncate = text(node.data?.['attachmentLimit']).trim() === 'truncate';
  const kept: { ref: (typeof refs)[number]; bytes: Uint8Array }[] = [];
  let total = 0;
  let omitted = 0;
  for (const [i, ref] of refs.entries()) {
    const stored = await engine.readRunFile(node, ref, 'attach run files');
    if (total + stored.bytes.length > MAX_ATTACHMENT_TOTAL_BYTES) {
      if (!truncate) {
        throw new Error(
          `Step "${node.name}" would attach ${refs.length} files totalling more than ${MAX_ATTACHMENT_TOTAL_BYTES} bytes. Attach fewer, or set the limit to truncate.`,
        );
      }
      omitted = refs.length - i;
      break;
    }
    total += stored.bytes.length;
    kept.push({ ref, bytes: stored.bytes });
  }
  // Encoded only once the set is settled, so a refused set costs no encoding.
  const files = kept.map(({ ref, bytes }) => ({
    fileName: ref.name,
    mimeType: ref.mimeType || 'application/octet-stream',
    content: base64Of(bytes),
  }));
  return { files, omitted };
}

function hasCredentials(connection: ResolvedConnection | undefined): connection is ResolvedConnection {
  const mode = (connection?.auth as { mode?: string } | undefined)?.mode;
  return connection !== undefined && mode !== undefined && mode !== 'none';
}

/** The "notify" step: one message by e-mail (through the connection's provider) or to a webhook. */
export const notifyStep: StepBody = async (engine, node, payload) => {
  const data: Data = node.data ?? {};
  const key = engine.render(text(data['idempotencyKey']), payload).trim();
  if (key.length > MAX_IDEMPOTENCY_KEY_CHARS) {
    throw new Error(
      `Step "${node.name}" renders an idempotency key of ${key.length} characters; the limit is ${MAX_IDEMPOTENCY_KEY_CHARS}.`,
    );
  }
  if (key !== '' && !(await engine.claimWrite(node, key))) return engine.skipLostClaim(payload);

  const attempt = async (): Promise<{ target: string; attachments: number; omitted: number; channel: string }> => {
    const dataFetch = engine.options.dataFetch;
    if (!dataFetch) throw engine.missingCapability(node, 'dataFetch', 'deliver Notify steps');
    const channel = text(data['channel']).trim();
    if (!(NOTIFY_CHANNELS as readonly string[]).includes(channel)) {
      throw new Error(
        `Step "${node.name}" has no usable notification channel: "${channel || '(none)'}" is not one of email, webhook or chat-webhook.`,
      );
    }
    const to = engine.render(text(data['to']), payload).trim();
    const connectionId = text(data['connectionId']).trim();
    if (channel === 'email') {
      if (connectionId === '') {
        throw new Error(
          `Step "${node.name}" sends email but has no connection selected. Choose the connection that holds the email provider credentials.`,
        );
      }
      if (to === '') {
        throw new Error(
          `Step "${node.name}" sends email but its recipient rendered empty. Set a recipient, optionally with {{field}} tokens from the payload.`,
        );
      }
    }
    const connection = await engine.resolveNodeConnection(node, connectionId);
    const subjectTemplate = text(data['subject']);
    const subject = subjectTemplate !== '' ? engine.render(subjectTemplate, payload) : undefined;
    const bodyTemplate = text(data['body']);
    const body = engine.render(bodyTemplate !== '' ? bodyTemplate : '{{input}}', payload);
    const paths = Array.isArray(data['attachments']) ? data['attachments'] : [];
    const declared = paths.some((p) => typeof p === 'string' && p.trim() !== '');
    if (declared && channel !== 'email')
      throw new Error(`Step "${node.name}" declares attachments, which only the email channel can deliver.`);

    let request: { url: string; headers: Record<string, string>; body: string };
    let attachments = { files: [] as EmailAttachment[], omitted: 0 };
    if (channel === 'email') {
      attachments = await loadAttachments(engine, node, payload, paths);
      request = buildEmailRequest(
        {
          stepName: node.name,
          to,
          cc: engine.render(text(data['cc']), payload),
          from: engine.render(text(data['from']), payload).trim(),
          replyTo: engine.render(text(data['replyTo']), payload).trim(),
          subject,
          body,
          bodyFormat: text(data['bodyFormat']),
          attachments: attachments.files,
        },
        connection!,
        (t) => engine.scrub(t),
      );
    } else {
      const url = /^https?:\/\//i.test(to) ? to : connectionEndpoint(connection);
      if (url === '') {
        const where = connection ? ` or a "baseUrl" on connection "${connection.id}"` : '';
        throw new Error(`Step "${node.name}" has no notification endpoint: set an https url on the step${where}.`);
      }
      checkEndpoint(node.name, url, connection, (t) => engine.scrub(t));
      request = {
        url,
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ ...(to !== '' ? { to } : {}), ...(subject !== undefined ? { subject } : {}), body }),
      };
    }
    if (hasCredentials(connection)) {
      // The connection's credentials go only to its own origin, whatever the recipient says.
      const refusal = credentialOriginRefusal(
        { id: connection.id, name: connection.name ?? connection.id, baseUrl: connectionBaseUrl(connection.config) },
        request.url,
      );
      if (refusal) throw new Error(engine.scrub(refusal));
    }
    const outgoing: DataRequest = {
      url: request.url,
      method: 'POST',
      headers: { ...request.headers, ...(key !== '' ? { 'Idempotency-Key': key } : {}) },
      body: request.body,
      timeoutMs: NOTIFY_TIMEOUT_MS,
      maxResponseBytes: NOTIFY_MAX_RESPONSE_BYTES,
    };
    if (connection) applyConnectionAuth(outgoing as { url: string; headers: Record<string, string> }, connection);
    const response = await raceTimeout(
      dataFetch(outgoing),
      NOTIFY_TIMEOUT_MS,
      `The request did not complete within ${Math.round(NOTIFY_TIMEOUT_MS / 1000)}s.`,
    );
    if (response.status < 200 || response.status > 299) {
      throw new HttpStatusError(
        response.status,
        response.headers,
        statusPreview(response.body, (t) => engine.scrub(t)),
      );
    }
    return { target: to !== '' ? to : request.url, attachments: attachments.files.length, omitted: attachments.omitted, channel };
  };

  let sent: Awaited<ReturnType<typeof attempt>>;
  try {
    sent = await engine.withNodeRetry(node, attempt);
  } catch (error) {
    await engine.releaseClaimOnNonDelivery(key === '' ? undefined : key, error);
    throw error;
  }
  engine.emit({
    type: 'notify-sent',
    nodeId: node.id,
    nodeName: node.name,
    channel: sent.channel,
    target: maskTarget(engine.scrub(sent.target)),
    ...(sent.attachments > 0 ? { attachments: sent.attachments } : {}),
    ...(sent.omitted > 0 ? { omittedAttachments: sent.omitted } : {}),
  });
  return engine.routeAwayFromErrorPort(node, payload);
};
