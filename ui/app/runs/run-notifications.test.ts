import { createServer, type IncomingHttpHeaders, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterEach, describe, expect, it } from 'vitest';
import { browserFetch, type DataRequest, type ResolvedConnection } from '../connections/logic';
import { createRunRedactor, type RunEvent } from '../engine';
import { sendWorkflowNotification, type NotificationDeps } from './run-notifications';

let server: Server | null = null;
afterEach(async () => {
  await new Promise<void>((resolve) => (server ? server.close(() => resolve()) : resolve()));
  server = null;
});

/** An endpoint that answers each request with the next status of the list (then 200), recording what it got. */
async function endpoint(statuses: number[]) {
  const received: { at: number; path: string; headers: IncomingHttpHeaders; body: Record<string, unknown> }[] = [];
  server = createServer((req, res) => {
    let raw = '';
    req.on('data', (chunk) => (raw += chunk));
    req.on('end', () => {
      received.push({ at: Date.now(), path: req.url ?? '', headers: req.headers, body: JSON.parse(raw) as Record<string, unknown> });
      res.writeHead(statuses.shift() ?? 200, { 'Content-Type': 'application/json' }).end('{}');
    });
  });
  await new Promise<void>((resolve) => server!.listen(0, '127.0.0.1', resolve));
  return { base: `http://127.0.0.1:${(server.address() as AddressInfo).port}`, received };
}

const viaBrowser = (request: DataRequest) => browserFetch(request, { fetch: globalThis.fetch, now: Date.now });
const run = { runId: 'run-1', workflowId: 'wf-1', workflowName: 'Orders' };
const failed: RunEvent = { type: 'run-failed', runId: 'run-1', at: 1, error: 'Token tok_secret_123 was refused' };
const completed: RunEvent = { type: 'run-completed', runId: 'run-1', at: 1 };

function connection(config: Record<string, string>): ResolvedConnection {
  return {
    id: 'conn-hook',
    type: 'http',
    config,
    secrets: { token: 'tok_secret_123' },
    auth: { mode: 'bearer', secretKey: 'token' },
    allowWrites: true,
  } as unknown as ResolvedConnection;
}

function deps(found: ResolvedConnection | Error | null, warnings: string[]): NotificationDeps {
  return {
    resolve: async () => {
      if (found instanceof Error) throw found;
      if (!found) throw new Error('no connection');
      return found;
    },
    send: viaBrowser,
    redactor: createRunRedactor(),
    warn: (text) => warnings.push(text),
  };
}

describe('workflow run notifications', () => {
  it('an endpoint answering 500 three times gives one warning after about 750 ms', async () => {
    const { base, received } = await endpoint([500, 500, 500]);
    const warnings: string[] = [];
    const began = Date.now();
    await sendWorkflowNotification(failed, { on: ['failure'], to: `${base}/hook` }, run, deps(null, warnings));
    const waited = Date.now() - began;
    expect(warnings).toEqual(['Workflow notification for "failure" failed after 3 attempts (HTTP 500).']);
    expect(received).toHaveLength(3);
    expect(waited).toBeGreaterThanOrEqual(740);
    expect(waited).toBeLessThan(2000);
    expect(received[2]!.at - received[0]!.at).toBeGreaterThanOrEqual(740);
  });

  it("posts the message with the connection's bearer token and masks the token in the detail", async () => {
    const { base, received } = await endpoint([]);
    const warnings: string[] = [];
    await sendWorkflowNotification(
      failed,
      { on: ['failure'], connectionId: 'conn-hook', to: 'ops@x.test' },
      run,
      deps(connection({ baseUrl: `${base}/api/`, notifyPath: '/notify' }), warnings),
    );
    expect(warnings).toEqual([]);
    expect(received).toHaveLength(1);
    const [got] = received;
    expect(got!.path).toBe('/api/notify');
    expect(got!.headers.authorization).toBe('Bearer tok_secret_123');
    expect(got!.headers['content-type']).toBe('application/json');
    expect(got!.body).toMatchObject({
      trigger: 'failure',
      runId: 'run-1',
      workflowId: 'wf-1',
      workflowName: 'Orders',
      environment: 'local',
      to: 'ops@x.test',
    });
    expect(got!.body['detail']).not.toContain('tok_secret_123');
  });

  it.each<[string, Parameters<typeof sendWorkflowNotification>[1], ResolvedConnection | Error | null, string[]]>([
    ['a trigger not asked for', { on: ['failure'], to: 'https://example.invalid/x' }, null, []],
    [
      'no target anywhere',
      { on: ['completion'], connectionId: 'conn-hook', to: 'ops@x.test' },
      connection({}),
      [
        'Workflow notification for "completion" has no delivery target: set the notification recipient to an https URL, or give the connection a notifyUrl or baseUrl.',
      ],
    ],
    [
      'a connection that cannot be resolved, its message redacted',
      { on: ['completion'], connectionId: 'conn-gone' },
      new Error('Connection "conn-gone" is not stored.'),
      ['Workflow notification for "completion" was not delivered: Connection "conn-gone" is not stored.'],
    ],
  ])('%s', async (_name, settings, found, expected) => {
    const warnings: string[] = [];
    await sendWorkflowNotification(completed, settings, run, {
      ...deps(found, warnings),
      send: () => Promise.reject(new Error('nothing may be sent')),
    });
    expect(warnings).toEqual(expected);
  });
});
