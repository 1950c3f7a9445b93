import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DecisionStandIn } from '../../ui/app/decisions/testing/decision-stand-in';
import { ARTIFACTS, AppSession, graphNode, newProfile, queueDialogAnswer, type Profile } from './harness';

// The real app and keychain delivering a report: a loop posting orders, a rendered PDF kept as a run file, an
// e-mail through a generic JSON connection carrying it, and the file saved again through the save dialog. Then
// the flow steps that wait for a person or the decision service, answered by the test script and a stand-in.
const SERVICE = `zelkor-agent-studio-e2e-delivery-${process.pid}`;
const TOKEN = `tok-${process.pid}-e2e-mail-bearer`;
const DECISION_KEY = `kv_e2e_${process.pid}_delivery_key`;
const ORDERS = ['ord-1001', 'ord-1002', 'ord-1003', 'ord-1004', 'ord-1005'];

interface RunEvent {
  type: string;
  runId: string;
  nodeId?: string;
  [field: string]: unknown;
}

interface Received {
  path: string;
  authorization?: string;
  body: Record<string, unknown>;
}

async function deliveryServer(): Promise<{ server: Server; base: string; received: Received[] }> {
  const received: Received[] = [];
  const server = createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on('data', (chunk: Buffer) => chunks.push(chunk));
    req.on('end', () => {
      const body = JSON.parse(Buffer.concat(chunks).toString('utf8') || '{}') as Record<string, unknown>;
      received.push({ path: req.url ?? '', authorization: req.headers.authorization, body });
      res.setHeader('Content-Type', 'application/json');
      if (req.method === 'POST' && req.url === '/orders') res.end(JSON.stringify({ id: body['id'], status: 'accepted' }));
      else if (req.method === 'POST' && req.url === '/mail') res.end('{"queued":true}');
      else res.writeHead(404).end('{"error":"not found"}');
    });
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  return { server, base: `http://127.0.0.1:${(server.address() as AddressInfo).port}`, received };
}

const wire = (id: string, from: string, to: string) => ({ id, outputId: `${from}-out`, inputId: `${to}.in-in`, kind: 'handoff' });

function spec(id: string, nodes: ReturnType<typeof graphNode>[], connections: ReturnType<typeof wire>[]) {
  return { version: 1, id, name: id, graph: { nodes, connections }, savedAt: '2026-01-01T00:00:00.000Z' };
}

function deliverySpec(base: string) {
  const lines = ORDERS.map((_, i) => `- Order {{results.${i}.id}}: {{results.${i}.status}}`).join('\n');
  return spec(
    'wf-delivery',
    [
      graphNode('t', 'manual-trigger', {}),
      graphNode('loop', 'for-each', { itemsPath: 'orders', concurrency: 3, continueOnError: false }, ['each', 'done']),
      graphNode('post', 'http-request', { method: 'POST', url: `${base}/orders`, bodyMode: 'json', body: '{{input}}' }),
      graphNode('doc', 'render-document', {
        markdown: `# Order report\n\nEvery order of the batch:\n\n${lines}\n`,
        fileName: 'Order report',
        title: 'Order report',
        resultKey: 'document',
      }),
      graphNode('mail', 'notify', {
        channel: 'email',
        connectionId: 'conn-mail',
        to: 'ann@example.com',
        subject: 'Order report',
        body: 'The **order report** is attached.',
        bodyFormat: 'markdown',
        attachments: ['document'],
      }),
    ],
    [wire('c1', 't.out', 'loop'), wire('c2', 'loop.each', 'post'), wire('c3', 'loop.done', 'doc'), wire('c4', 'doc.out', 'mail')],
  );
}

describe('delivering a report from the desktop app', () => {
  const profile: Profile = newProfile();
  const decisions = new DecisionStandIn();
  let app: AppSession;
  let api: Awaited<ReturnType<typeof deliveryServer>>;

  async function run(workflow: unknown, extra: Record<string, unknown> = {}): Promise<RunEvent[]> {
    return app.executeAsync<RunEvent[]>(
      `const done = arguments[arguments.length - 1];
       window.__zelkorTest.run(arguments[0]).then(done, (error) => done([{ type: 'entry-failed', error: String(error) }]));`,
      { spec: workflow, input: '{}', ...extra },
    );
  }

  beforeAll(async () => {
    api = await deliveryServer();
    await decisions.start();
    app = await AppSession.start(profile, { ZELKOR_KEYCHAIN_SERVICE: SERVICE, ZELKOR_TEST_DECISION_ENDPOINT: decisions.base });
  });
  afterAll(async () => {
    await app?.executeAsync(`const done = arguments[arguments.length - 1]; window.__zelkorTest.setDecisionKey('').then(done, done);`);
    await app?.invoke('set_secret', { key: 'conn:conn-mail:token', value: '' });
    await app?.close();
    await decisions.stop();
    await new Promise((r) => api.server.close(r));
  });

  it('posts every order, renders the report and mails it as a PDF the PDF tools read', async () => {
    const events = await run(deliverySpec(api.base), {
      input: JSON.stringify({ orders: ORDERS.map((id, i) => ({ id, amount: 10 * (i + 1) })) }),
      connections: [
        {
          id: 'conn-mail',
          name: 'Mail relay',
          type: 'http',
          auth: { mode: 'bearer', secretKey: 'token' },
          allowWrites: true,
          config: { baseUrl: api.base, notifyPath: '/mail', emailProvider: '' },
          secrets: { token: TOKEN },
        },
      ],
    });
    expect(events.at(-1), JSON.stringify(events.filter((e) => e.type.endsWith('failed')))).toMatchObject({ type: 'run-completed' });
    const posts = api.received.filter((r) => r.path === '/orders');
    expect(posts.map((p) => p.body['id']).sort()).toEqual(ORDERS);
    const mails = api.received.filter((r) => r.path === '/mail');
    expect(mails).toHaveLength(1);
    const mail = mails[0]!;
    expect(mail.authorization).toBe(`Bearer ${TOKEN}`);
    expect(mail.body).toMatchObject({ to: 'ann@example.com', subject: 'Order report', bodyFormat: 'markdown' });
    expect(mail.body['html']).toBe('<p>The <strong>order report</strong> is attached.</p>');
    const attachments = mail.body['attachments'] as { fileName: string; mimeType: string; content: string }[];
    expect(attachments.map((a) => [a.fileName, a.mimeType])).toEqual([['Order report.pdf', 'application/pdf']]);
    const pdf = Buffer.from(attachments[0]!.content, 'base64');

    mkdirSync(ARTIFACTS, { recursive: true });
    const mailed = join(ARTIFACTS, 'delivery-order-report.pdf');
    writeFileSync(mailed, pdf);
    expect(execFileSync('qpdf', ['--check', mailed], { encoding: 'utf8' })).toContain('No syntax or stream encoding errors found');
    const text = execFileSync('pdftotext', [mailed, '-'], { encoding: 'utf8' });
    expect(text).toContain('Order report');
    for (const id of ORDERS) expect(text).toContain(`Order ${id}: accepted`);
    expect(execFileSync('pdfinfo', [mailed], { encoding: 'utf8' })).toMatch(/^Producer:\s+Zelkor Agent Studio$/m);

    expect(events.find((e) => e.type === 'notify-sent')).toMatchObject({ channel: 'email', target: 'a***@example.com', attachments: 1 });
    expect(JSON.stringify(events)).not.toContain(TOKEN);

    const runId = events[0]!.runId;
    const files = await app.executeAsync<{ id: string; name: string; mimeType: string; sizeBytes: number }[]>(
      `const done = arguments[arguments.length - 1]; window.__zelkorTest.runFiles(arguments[0]).then(done, () => done([]));`,
      runId,
    );
    expect(files).toEqual([
      {
        id: expect.stringMatching(/^art-[0-9a-f]{8}-[0-9a-f]{8}$/),
        name: 'Order report.pdf',
        mimeType: 'application/pdf',
        sizeBytes: pdf.length,
      },
    ]);

    // Saved from the app: the download asks the (scripted) save dialog where, and writes the same bytes there.
    const saved = join(profile.home, 'saved', 'report.pdf');
    mkdirSync(join(profile.home, 'saved'), { recursive: true });
    queueDialogAnswer(profile, saved);
    const failure = await app.executeAsync<string | null>(
      `const done = arguments[arguments.length - 1];
       window.__zelkorTest.downloadRunFile(arguments[0], arguments[1]).then(() => done(null), (error) => done(String(error)));`,
      runId,
      files[0]!.id,
    );
    expect(failure).toBeNull();
    await app.waitFor(() => existsSync(saved) && readFileSync(saved).equals(pdf), 20_000);
    const log = readFileSync(join(profile.env['ZELKOR_TEST_DIALOG_DIR']!, 'dialogs.log'), 'utf8');
    expect(log).toContain('"defaultPath":"Order report.pdf"');
    execFileSync('pdftoppm', ['-png', '-r', '60', '-f', '1', '-l', '1', '-singlefile', saved, join(ARTIFACTS, 'delivery-order-report')]);
    expect(existsSync(join(ARTIFACTS, 'delivery-order-report.png'))).toBe(true);
  });

  it('routes by the decision service, taking the unsure port at confidence 0.4, and asks nothing on replay', async () => {
    const stored = await app.executeAsync<string | null>(
      `const done = arguments[arguments.length - 1];
       window.__zelkorTest.setDecisionKey(arguments[0]).then(() => done(null), (error) => done(String(error)));`,
      DECISION_KEY,
    );
    expect(stored).toBeNull();
    const router = (fixtures: string) =>
      spec(
        'wf-route',
        [
          graphNode('t', 'manual-trigger', {}),
          graphNode('r', 'router', { mode: 'decide', unsurePortId: 'r.unsure', minConfidence: 0.6, fixtures }, [
            'urgent',
            'routine',
            'unsure',
          ]),
          graphNode('urgent', 'parallel', {}),
          graphNode('routine', 'parallel', {}),
          graphNode('unsure', 'parallel', {}),
        ],
        [wire('c1', 't.out', 'r'), wire('c2', 'r.urgent', 'urgent'), wire('c3', 'r.routine', 'routine'), wire('c4', 'r.unsure', 'unsure')],
      );
    decisions.replies.push({
      status: 200,
      body: JSON.stringify({
        model: 'tovik-7',
        answers: { route: { type: 'choice', choice: 'urgent', confidence: 0.4, probabilities: { urgent: 0.4, routine: 0.35 } } },
        usage: { input_tokens: 40, output_tokens: 2 },
      }),
    });
    const input = JSON.stringify({ ticket: 'The checkout page is slow.' });
    const started = (events: RunEvent[]) => events.filter((e) => e.type === 'node-started').map((e) => e.nodeId);
    const first = await run(router('record'), { input });
    expect(first.at(-1)).toMatchObject({ type: 'run-completed' });
    expect(decisions.requests).toHaveLength(1);
    expect(decisions.requests[0]!.headers['authorization']).toBe(`Bearer ${DECISION_KEY}`);
    expect(started(first)).toEqual(['t', 'r', 'unsure']);
    expect(first.find((e) => e.type === 'decision')).toMatchObject({
      purpose: 'route',
      selectedPortId: 'r.unsure',
      fallback: 'low-confidence',
    });

    const replayed = await run(router('replay'), { input });
    expect(replayed.at(-1)).toMatchObject({ type: 'run-completed' });
    expect(decisions.requests).toHaveLength(1);
    expect(started(replayed)).toEqual(['t', 'r', 'unsure']);
    expect(replayed.find((e) => e.type === 'decision')).toMatchObject({ selectedPortId: 'r.unsure', replayed: true });
    expect(replayed.some((e) => e.type === 'node-usage')).toBe(false);
    expect(JSON.stringify([first, replayed])).not.toContain(DECISION_KEY);
  });

  it('leaves an approval gate rejected by the script by its second port, and merges the answer to a question', async () => {
    const events = await run(
      spec(
        'wf-people',
        [
          graphNode('t', 'manual-trigger', {}),
          graphNode('gate', 'approval-gate', { message: 'Ship it?' }, ['approved', 'rejected']),
          graphNode('shipped', 'parallel', {}),
          graphNode('held', 'ask-user', { question: 'Why hold {{order}}?' }),
        ],
        [wire('c1', 't.out', 'gate'), wire('c2', 'gate.approved', 'shipped'), wire('c3', 'gate.rejected', 'held')],
      ),
      { input: '{"order":"ord-1001"}', answers: { approvals: { gate: false }, questions: { held: 'Address missing' } } },
    );
    expect(events.at(-1)).toMatchObject({ type: 'run-completed' });
    expect(events.find((e) => e.type === 'approval-resolved')).toMatchObject({ nodeId: 'gate', approved: false });
    expect(events.filter((e) => e.type === 'node-started').map((e) => e.nodeId)).toEqual(['t', 'gate', 'held']);
    const answered = events.find((e) => e.type === 'node-completed' && e.nodeId === 'held')!;
    expect(JSON.parse(answered['output'] as string)).toEqual({ order: 'ord-1001', userResponse: 'Address missing' });
  });
});
