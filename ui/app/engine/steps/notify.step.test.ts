import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterEach, describe, expect, it } from 'vitest';
import { browserFetch, RESEND_API_BASE_URL, type DataRequest, type DataResponse, type ResolvedConnection } from '../../connections/logic';
import type { RunFileRef } from '../run-files';
import { MemoryRunFiles } from '../testing/memory-run-files';
import { MemoryStateStore } from '../testing/memory-state';
import { runStep } from '../testing/run-step';
import { buildEmailRequest, maskTarget, type EmailMessage } from './notify.step';

const connection = (
  config: Record<string, string>,
  auth: Record<string, unknown> = { mode: 'none' },
  secrets: Record<string, string> = {},
) => ({ id: 'conn-mail', name: 'Mail', type: 'http', config, secrets, auth, allowWrites: true }) as unknown as ResolvedConnection;

const message = (extra: Partial<EmailMessage> = {}): EmailMessage => ({
  stepName: 'Send',
  to: 'ann@example.com; bo@example.com',
  cc: '',
  from: '',
  replyTo: '',
  subject: 'Hi',
  body: '**Done**',
  bodyFormat: '',
  attachments: [],
  ...extra,
});

function recordingFetch(status = 200, body = '{"id":"x"}') {
  const seen: DataRequest[] = [];
  const fetch = async (request: DataRequest): Promise<DataResponse> => {
    seen.push(request);
    return { status, headers: {}, body, truncated: false, byteCount: body.length, durationMs: 1 };
  };
  return { seen, fetch };
}

describe('masked notification targets', () => {
  it.each([
    ['', ''],
    ['  ann@example.com ', 'a***@example.com'],
    ['@example.com', '@***'],
    ['ann@', 'a***'],
    ['https://hooks.test', 'https://hooks.test'],
    ['https://hooks.test/', 'https://hooks.test'],
    ['https://hooks.test:8443/services/T0/B1/secret', 'https://hooks.test:8443/***'],
    ['https://hooks.test/?token=abc', 'https://hooks.test/***'],
    ['https://user@hooks.test/path', 'https://hooks.test/***'],
    ['x', '***'],
    ['#ops-room', '#***'],
  ])('%j is shown as %j', (target, shown) => {
    expect(maskTarget(target)).toBe(shown);
  });
});

describe('e-mail provider requests', () => {
  it('posts generic JSON with the Markdown body rendered to HTML', () => {
    const request = buildEmailRequest(
      message({
        cc: 'c@x.test, ,d@x.test',
        from: 'me@x.test',
        bodyFormat: 'markdown',
        attachments: [{ fileName: 'a.pdf', mimeType: 'application/pdf', content: 'JVBE' }],
      }),
      connection({ baseUrl: 'https://hooks.test/', notifyPath: '/mail' }),
    );
    expect(request.url).toBe('https://hooks.test/mail');
    expect(request.headers).toEqual({ 'Content-Type': 'application/json' });
    expect(JSON.parse(request.body)).toEqual({
      to: 'ann@example.com; bo@example.com',
      subject: 'Hi',
      body: '**Done**',
      from: 'me@x.test',
      cc: ['c@x.test', 'd@x.test'],
      bodyFormat: 'markdown',
      html: '<p><strong>Done</strong></p>',
      attachments: [{ fileName: 'a.pdf', mimeType: 'application/pdf', content: 'JVBE' }],
    });
  });

  it.each([
    ['notifyUrl first', { notifyUrl: 'https://n.test/x', baseUrl: 'https://b.test', notifyPath: '/p' }, 'https://n.test/x'],
    ['baseUrl alone', { baseUrl: 'https://b.test/in' }, 'https://b.test/in'],
    ['a path without a base', { notifyPath: '/p', baseUrl: '' }, ''],
  ])('finds the generic endpoint: %s', (_label, config, url) => {
    if (url === '') {
      expect(() => buildEmailRequest(message(), connection(config))).toThrow(
        'Step "Send" has no notification endpoint: set a "baseUrl" on connection "conn-mail".',
      );
    } else {
      expect(buildEmailRequest(message(), connection(config)).url).toBe(url);
    }
  });

  it.each([
    ['markdown by default', '', { html: '<p><strong>Done</strong></p>', text: '**Done**' }],
    ['text', 'text', { text: '**Done**' }],
    ['html', 'html', { html: '**Done**' }],
  ])('builds Resend mail with %s', (_label, bodyFormat, content) => {
    const request = buildEmailRequest(
      message({ bodyFormat, replyTo: 'r@x.test', cc: 'c@x.test', subject: undefined }),
      connection({ emailProvider: 'resend', defaultFrom: 'Ops <ops@x.test>' }),
    );
    expect(request.url).toBe(`${RESEND_API_BASE_URL}/emails`);
    expect(JSON.parse(request.body)).toEqual({
      from: 'Ops <ops@x.test>',
      to: ['ann@example.com', 'bo@example.com'],
      subject: '',
      cc: ['c@x.test'],
      reply_to: 'r@x.test',
      ...content,
    });
  });

  it.each([
    [
      'no sender',
      message(),
      { emailProvider: 'resend' },
      'Resend needs a sender: set "From" on the step or "defaultFrom" on the connection (an address on a domain verified in Resend).',
    ],
    ['no recipient', message({ to: ' ; ', from: 'a@x.test' }), { emailProvider: 'resend' }, 'Resend needs at least one recipient.'],
    [
      'an unknown provider',
      message(),
      { emailProvider: ' smtp ' },
      'Connection "conn-mail" names email provider "smtp", which is not one of generic-json, resend.',
    ],
    [
      'an unknown body format',
      message({ bodyFormat: 'rtf' }),
      { baseUrl: 'https://b.test' },
      'Step "Send" declares body format "rtf"; use markdown, html or text.',
    ],
    [
      'a non-http endpoint',
      message(),
      { notifyUrl: 'ftp://b.test/x' },
      'Step "Send" cannot deliver to "ftp://b.test/x": a notification endpoint must be an http or https url.',
    ],
  ])('refuses %s', (_label, given, config, error) => {
    expect(() => buildEmailRequest(given, connection(config))).toThrow(error);
  });
});

describe('the Notify step', () => {
  const resolver = (conn: ResolvedConnection) => ({ resolve: async () => conn });

  it('posts a webhook to an https recipient URL without a connection and shows its host', async () => {
    const { seen, fetch } = recordingFetch();
    const run = await runStep(
      'notify',
      { channel: 'webhook', to: 'https://hooks.test/services/{{team}}', subject: 'S', body: '' },
      '{"team":"t1"}',
      { dataFetch: fetch },
    );
    expect(run.error).toBeUndefined();
    expect(run.output).toBe('{"team":"t1"}');
    expect(seen).toEqual([
      {
        url: 'https://hooks.test/services/t1',
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ to: 'https://hooks.test/services/t1', subject: 'S', body: '{"team":"t1"}' }),
        timeoutMs: 30000,
        maxResponseBytes: 4194304,
      },
    ]);
    expect(run.events.find((e) => e.type === 'notify-sent')).toMatchObject({ channel: 'webhook', target: 'https://hooks.test/***' });
  });

  it.each([
    ['no channel', { channel: ' ' }, 'Step "s" has no usable notification channel: "(none)" is not one of email, webhook or chat-webhook.'],
    [
      'an email without a connection',
      { channel: 'email', to: 'a@x.test' },
      'Step "s" sends email but has no connection selected. Choose the connection that holds the email provider credentials.',
    ],
    [
      'an email to nobody',
      { channel: 'email', connectionId: 'conn-mail', to: '   ' },
      'Step "s" sends email but its recipient rendered empty. Set a recipient, optionally with {{field}} tokens from the payload.',
    ],
    [
      'attachments on a webhook',
      { channel: 'webhook', to: 'https://h.test/x', attachments: ['doc'] },
      'Step "s" declares attachments, which only the email channel can deliver.',
    ],
    [
      'a webhook with no endpoint',
      { channel: 'chat-webhook', to: '#room' },
      'Step "s" has no notification endpoint: set an https url on the step.',
    ],
    [
      'an idempotency key too long',
      { channel: 'webhook', idempotencyKey: 'k'.repeat(256) },
      'Step "s" renders an idempotency key of 256 characters; the limit is 255.',
    ],
  ])('fails for %s', async (_label, data, error) => {
    const { seen, fetch } = recordingFetch();
    const run = await runStep('notify', data, '{}', { dataFetch: fetch, connections: resolver(connection({ baseUrl: '' })) });
    expect(run.error).toBe(error);
    expect(seen).toEqual([]);
  });

  it('needs dataFetch', async () => {
    const run = await runStep('notify', { channel: 'webhook', to: 'https://h.test' }, '{}');
    expect(run.error).toBe('Step "s" needs the "dataFetch" capability to deliver Notify steps, which this host does not provide.');
  });

  it('refuses to send a credentialed connection to a recipient URL on another origin', async () => {
    const { seen, fetch } = recordingFetch();
    const conn = connection({ baseUrl: 'https://hooks.test' }, { mode: 'bearer', secretKey: 'token' }, { token: 'secret-token-value' });
    const run = await runStep('notify', { channel: 'webhook', connectionId: 'conn-mail', to: 'https://elsewhere.test/x' }, '{}', {
      dataFetch: fetch,
      connections: resolver(conn),
    });
    expect(run.error).toBe(
      'Connection "Mail" (conn-mail) sends its credentials only to https://hooks.test; the request to https://elsewhere.test was refused.',
    );
    expect(seen).toEqual([]);
    const own = await runStep('notify', { channel: 'webhook', connectionId: 'conn-mail', to: 'https://hooks.test/in' }, '{}', {
      dataFetch: fetch,
      connections: resolver(conn),
    });
    expect(own.error).toBeUndefined();
    expect(seen[0]!.headers).toMatchObject({ Authorization: 'Bearer secret-token-value' });
  });

  it("sends a keyed Resend connection without a base URL to Resend's API, the origin its key belongs to", async () => {
    const { seen, fetch } = recordingFetch();
    const conn = connection(
      { emailProvider: 'resend', defaultFrom: 'ops@x.test' },
      { mode: 'bearer', secretKey: 'apiKey' },
      { apiKey: 're_key_0123456789' },
    );
    const run = await runStep('notify', { channel: 'email', connectionId: 'conn-mail', to: 'ann@example.com' }, '{}', {
      dataFetch: fetch,
      connections: resolver(conn),
    });
    expect(run.error).toBeUndefined();
    expect(seen.map((r) => [r.url, r.headers?.['Authorization']])).toEqual([[`${RESEND_API_BASE_URL}/emails`, 'Bearer re_key_0123456789']]);
    const moved = connection(
      { emailProvider: 'resend', defaultFrom: 'ops@x.test', notifyUrl: 'https://relay.test/emails' },
      { mode: 'bearer', secretKey: 'apiKey' },
      { apiKey: 're_key_0123456789' },
    );
    const refused = await runStep('notify', { channel: 'email', connectionId: 'conn-mail', to: 'ann@example.com' }, '{}', {
      dataFetch: fetch,
      connections: resolver(moved),
    });
    expect(refused.error).toBe(
      'Connection "Mail" (conn-mail) sends its credentials only to https://api.resend.com; the request to https://relay.test was refused.',
    );
    expect(seen).toHaveLength(1);
  });

  it('claims its idempotency key, sends it, and skips a second send of the same key', async () => {
    const { seen, fetch } = recordingFetch();
    const state = new MemoryStateStore();
    const data = { channel: 'webhook', to: 'https://h.test/x', idempotencyKey: ' order-{{id}} ' };
    const first = await runStep('notify', data, '{"id":7}', { dataFetch: fetch, state, wire: ['out'], outs: ['out'] });
    expect(first.error).toBeUndefined();
    expect(seen[0]!.headers).toMatchObject({ 'Idempotency-Key': 'order-7' });
    const second = await runStep('notify', data, '{"id":7}', { dataFetch: fetch, state });
    expect(second.events.some((e) => e.type === 'notify-sent')).toBe(false);
    expect(seen).toHaveLength(1);
  });

  it('releases its claim when a refused request proves nothing was delivered', async () => {
    const state = new MemoryStateStore();
    const failing = async (): Promise<DataResponse> => {
      throw Object.assign(new Error('connection refused'), { name: 'DataTransportError', kind: 'connect', requestNeverSent: true });
    };
    const run = await runStep(
      'notify',
      { channel: 'webhook', to: 'https://h.test/x', idempotencyKey: 'k1', retry: { maxAttempts: 1 } },
      '{}',
      { dataFetch: failing, state },
    );
    expect(run.error).toBe('connection refused');
    expect(state.values.size).toBe(0);
  });

  it('fails on a status outside 200 to 299 with the body redacted and cut', async () => {
    const { fetch } = recordingFetch(422, `{"message":"bad ${'x'.repeat(600)}"}`);
    const run = await runStep('notify', { channel: 'webhook', to: 'https://h.test/x', retry: { maxAttempts: 1 } }, '{}', {
      dataFetch: fetch,
    });
    expect(run.error).toBe('HTTP 422');
  });

  // These move eleven 1 MiB files through base64 and JSON, which takes seconds on a busy machine.
  describe('attachments', { timeout: 30_000 }, () => {
    const MiB = 1_048_576;
    function elevenFiles() {
      const files = new MemoryRunFiles();
      const refs: RunFileRef[] = [];
      for (let i = 0; i < 11; i++) {
        const id = `art-${i.toString(16).padStart(8, '0')}-00000000`;
        refs.push(
          files.seed(
            'run-1',
            { id, name: `part-${i}.bin`, mimeType: 'application/octet-stream', sizeBytes: MiB },
            new Uint8Array(MiB).fill(i),
          ),
        );
      }
      return { files, payload: JSON.stringify({ parts: refs, first: refs[0] }) };
    }
    const data = (extra: Record<string, unknown>) => ({
      channel: 'email',
      connectionId: 'conn-mail',
      to: 'ann@example.com',
      attachments: ['parts', ''],
      ...extra,
    });

    it('sends what fits in 10 MiB and reports the rest as omitted when truncating', async () => {
      const { files, payload } = elevenFiles();
      const { seen, fetch } = recordingFetch();
      const run = await runStep('notify', data({ attachmentLimit: 'truncate' }), payload, {
        dataFetch: fetch,
        artifacts: files,
        connections: resolver(connection({ baseUrl: 'https://hooks.test' })),
      });
      expect(run.error).toBeUndefined();
      const sent = JSON.parse(seen[0]!.body!) as { attachments: { fileName: string; content: string }[] };
      expect(sent.attachments.map((a) => a.fileName)).toEqual(Array.from({ length: 10 }, (_, i) => `part-${i}.bin`));
      expect(Buffer.from(sent.attachments[3]!.content, 'base64').equals(Buffer.alloc(MiB, 3))).toBe(true);
      expect(run.events.find((e) => e.type === 'notify-sent')).toMatchObject({
        channel: 'email',
        target: 'a***@example.com',
        attachments: 10,
        omittedAttachments: 1,
      });
    });

    it('fails without truncation, before sending', async () => {
      const { files, payload } = elevenFiles();
      const { seen, fetch } = recordingFetch();
      const run = await runStep('notify', data({}), payload, {
        dataFetch: fetch,
        artifacts: files,
        connections: resolver(connection({ baseUrl: 'https://hooks.test' })),
      });
      expect(run.error).toBe(
        'Step "s" would attach 11 files totalling more than 10485760 bytes. Attach fewer, or set the limit to truncate.',
      );
      expect(seen).toEqual([]);
    });

    it('needs the run-file store for attachments', async () => {
      const { payload } = elevenFiles();
      const { fetch } = recordingFetch();
      const run = await runStep('notify', data({ attachments: ['first'] }), payload, {
        dataFetch: fetch,
        connections: resolver(connection({ baseUrl: 'https://hooks.test' })),
      });
      expect(run.error).toBe('Step "s" needs the "artifacts" capability to attach run files, which this host does not provide.');
    });
  });
});

describe('the Notify step against a server speaking Resend and generic JSON', () => {
  let server: Server | undefined;
  afterEach(async () => {
    await new Promise((r) => (server ? server.close(r) : r(undefined)));
    server = undefined;
  });

  async function standIn() {
    const received: { path: string; headers: Record<string, unknown>; body: Record<string, unknown> }[] = [];
    server = createServer((req, res) => {
      let raw = '';
      req.setEncoding('utf8');
      req.on('data', (chunk: string) => (raw += chunk));
      req.on('end', () => {
        const body = JSON.parse(raw) as Record<string, unknown>;
        received.push({ path: req.url ?? '', headers: req.headers, body });
        res.setHeader('Content-Type', 'application/json');
        if (req.method !== 'POST') {
          res.writeHead(405).end('{"statusCode":405,"name":"method_not_allowed","message":"Method is not allowed."}');
        } else if (req.url === '/emails' && req.headers.authorization !== 'Bearer re_test_key_123456') {
          res.writeHead(401).end('{"statusCode":401,"name":"missing_api_key","message":"Missing API key in the authorization header."}');
        } else if (req.url === '/emails' && typeof body['from'] !== 'string') {
          res.writeHead(422).end('{"statusCode":422,"name":"validation_error","message":"Missing `from` field."}');
        } else {
          res.writeHead(200).end('{"id":"4ef9a417-02e9-4d39-ad75-9611e0fcc33c"}');
        }
      });
    });
    await new Promise<void>((r) => server!.listen(0, '127.0.0.1', r));
    return { base: `http://127.0.0.1:${(server.address() as AddressInfo).port}`, received };
  }
  const viaBrowser = (request: DataRequest) => browserFetch(request, { fetch: globalThis.fetch, now: Date.now });

  it('sends one Resend e-mail with its key, sender, Markdown body and attachment', async () => {
    const { base, received } = await standIn();
    const files = new MemoryRunFiles();
    const doc = files.seed(
      'run-1',
      { id: 'art-00000001-00000002', name: 'Report.pdf', mimeType: 'application/pdf', sizeBytes: 4 },
      Uint8Array.of(37, 80, 68, 70),
    );
    const resend = connection(
      { emailProvider: 'resend', baseUrl: base, defaultFrom: 'ops@x.test' },
      { mode: 'bearer', secretKey: 'apiKey' },
      { apiKey: 're_test_key_123456' },
    );
    const run = await runStep(
      'notify',
      {
        channel: 'email',
        connectionId: 'conn-mail',
        to: '{{who}}',
        subject: 'Report {{n}}',
        body: '# Report\n\nSee [site](https://x.test).',
        attachments: ['doc'],
        idempotencyKey: 'rep-{{n}}',
      },
      JSON.stringify({ who: 'ann@example.com', n: 3, doc }),
      { dataFetch: viaBrowser, artifacts: files, connections: { resolve: async () => resend } },
    );
    expect(run.error).toBeUndefined();
    expect(received).toHaveLength(1);
    expect(received[0]!.path).toBe('/emails');
    expect(received[0]!.headers).toMatchObject({ 'content-type': 'application/json', 'idempotency-key': 'rep-3' });
    expect(received[0]!.body).toEqual({
      from: 'ops@x.test',
      to: ['ann@example.com'],
      subject: 'Report 3',
      html: '<h1>Report</h1>\n<p>See <a href="https://x.test">site</a>.</p>',
      text: '# Report\n\nSee [site](https://x.test).',
      attachments: [{ filename: 'Report.pdf', content: 'JVBERg==', content_type: 'application/pdf' }],
    });
    expect(run.events.find((e) => e.type === 'notify-sent')).toMatchObject({ target: 'a***@example.com', attachments: 1 });
  });

  it('reports the service refusing a wrong key, without the key', async () => {
    const { base } = await standIn();
    const resend = connection(
      { emailProvider: 'resend', baseUrl: base, defaultFrom: 'ops@x.test' },
      { mode: 'bearer', secretKey: 'apiKey' },
      { apiKey: 're_wrong_key_abcdef' },
    );
    const run = await runStep('notify', { channel: 'email', connectionId: 'conn-mail', to: 'a@x.test', retry: { maxAttempts: 1 } }, '{}', {
      dataFetch: viaBrowser,
      connections: { resolve: async () => resend },
    });
    expect(run.error).toBe('HTTP 401');
    expect(JSON.stringify(run.events)).not.toContain('re_wrong_key_abcdef');
  });

  it('posts generic JSON to the connection endpoint', async () => {
    const { base, received } = await standIn();
    const generic = connection({ baseUrl: base, notifyPath: 'hooks/mail' });
    const run = await runStep(
      'notify',
      { channel: 'email', connectionId: 'conn-mail', to: 'a@x.test, b@x.test', body: 'plain', bodyFormat: 'text' },
      '{}',
      {
        dataFetch: viaBrowser,
        connections: { resolve: async () => generic },
      },
    );
    expect(run.error).toBeUndefined();
    expect(received.map((r) => [r.path, r.body])).toEqual([
      ['/hooks/mail', { to: 'a@x.test, b@x.test', body: 'plain', bodyFormat: 'text' }],
    ]);
  });
});
