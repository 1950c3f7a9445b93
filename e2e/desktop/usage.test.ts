import { existsSync, readFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { AppSession, ROOT, graphNode, newProfile, queueDialogAnswer } from './harness';

// Two real agent runs on a stand-in for the local model daemon (its recorded stream reports 26 input and
// 9 output tokens), then what the Usage tab, its full view and the settings' usage page make of them.
const STREAM = readFileSync(resolve(ROOT, 'fixtures/streams/ollama-openai-chat.sse'));

const HELPERS = `
  const byText = (selector, text) => [...document.querySelectorAll(selector)].find((el) => el.textContent.trim() === text);
  const panel = () => document.querySelector('app-usage-panel');
  const usageDialog = () => document.querySelector('[role="dialog"][aria-label="Usage"]');
  const settings = () => document.querySelector('[role="dialog"][aria-label="Settings"]');
  const squash = (el) => (el?.textContent ?? '').replace(/\\s+/g, ' ').trim();
`;

let server: Server;
let origin = '';
let requests = 0;

beforeAll(async () => {
  server = createServer((request, response) => {
    request.resume();
    request.on('end', () => {
      requests += 1;
      if (request.method !== 'POST') return void response.writeHead(404).end();
      response.writeHead(200, { 'content-type': 'text/event-stream' }).end(STREAM);
    });
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', () => done()));
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => new Promise<void>((done) => server.close(() => done())));

const SPEC = {
  version: 1,
  id: 'wf-usage',
  name: 'Usage, "quoted"',
  graph: {
    nodes: [graphNode('t', 'manual-trigger', {}), graphNode('agent', 'agent', { provider: 'ollama', model: 'qwen2.5:7b' })],
    connections: [{ id: 'c1', outputId: 't.out-out', inputId: 'agent.in-in', kind: 'handoff' }],
  },
  savedAt: '2026-01-01T00:00:00.000Z',
};

describe('usage of the desktop app', () => {
  const profile = newProfile();
  let app: AppSession;

  beforeAll(async () => {
    app = await AppSession.start(profile);
    await app.execute('window.__zelkorTest.setOllamaBaseUrl(arguments[0])', origin);
  });
  afterAll(async () => {
    await app?.close();
  });

  const page = <T>(body: string, ...args: unknown[]): Promise<T> => app.execute<T>(`${HELPERS}\n${body}`, ...args);

  it('shows two agent runs with their tokens in the panel, the full view and the settings, and writes the CSV', async () => {
    for (let i = 0; i < 2; i++) {
      const events = await app.executeAsync<{ type: string }[]>(
        `const done = arguments[arguments.length - 1];
         window.__zelkorTest.run({ spec: arguments[0], input: 'Say hello' }).then(done, (e) => done([{ type: String(e) }]));`,
        SPEC,
      );
      expect(events.at(-1)?.type).toBe('run-completed');
    }
    expect(requests).toBe(2);

    await page(`byText('[role="menuitem"]', 'Window').click()`);
    await app.waitFor(() => page<boolean>(`return !!byText('[role="menuitem"]', 'Usage')`));
    await page(`byText('[role="menuitem"]', 'Usage').click()`);
    await app.waitFor(() => page<boolean>(`return !!panel()`), 20_000);
    await app.waitFor(() =>
      page<boolean>(
        `const t = squash(panel().querySelector('[data-usage-totals]')); return t.includes('2runs') && t.includes('70tokens');`,
      ),
    );
    expect(await page<string>(`return squash(panel().querySelector('[data-usage-table="models"] tbody'))`)).toContain('qwen2.5:7b');
    await app.screenshot('desktop-usage-panel');

    // The full view's ledger, exported through the native save dialog.
    await page(`panel().querySelector('button[aria-label="Expand to full view"]').click()`);
    await app.waitFor(() => page<boolean>(`return squash(usageDialog()).includes('All workflows · 2 runs')`), 20_000);
    const target = join(profile.home, 'usage.csv');
    queueDialogAnswer(profile, target);
    await page(`byText('button', 'CSV').click()`);
    await app.waitFor(() => Promise.resolve(existsSync(target)));
    const lines = readFileSync(target, 'utf8').split('\n');
    expect(lines[0]).toBe(
      'runId,startedAt,workflow,source,status,environment,inputTokens,outputTokens,costUsd,zelkorCloudCostUsd,estimated,durationMs',
    );
    expect(lines).toHaveLength(3);
    for (const line of lines.slice(1)) {
      expect(line).toMatch(
        /^run-[^,]+,\d{4}-\d\d-\d\dT[\d:.]+Z,"Usage, ""quoted""",manual,completed,local,26,9,[\d.]+,0,(true|false),\d+$/,
      );
    }
    await app.waitFor(() => page<boolean>(`return !!byText('.zelkor-toast__detail', '2 runs written to CSV.')`));
    await app.keys(['\uE00C']);
    await app.waitFor(() => page<boolean>(`return !usageDialog()`));

    // The settings' usage page reads the same totals.
    await app.keys(['\uE009', ',']);
    await app.waitFor(() => page<boolean>(`return !!settings()`));
    await page(`[...settings().querySelectorAll('nav button')].find((b) => b.textContent.trim() === 'Usage').click()`);
    await app.waitFor(() =>
      page<boolean>(
        `const t = squash(settings().querySelector('.zelkor-settings__usage')); return t.includes('2runs') && t.includes('70tokens');`,
      ),
    );
    expect(await page<string>(`return squash(settings().querySelector('.zelkor-settings__usage-row'))`)).toContain('Usage, "quoted"');
    await app.screenshot('desktop-usage-settings');
  });
});
