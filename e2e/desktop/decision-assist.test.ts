import { writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DecisionStandIn } from '../../ui/app/decisions/testing/decision-stand-in';
import { AppSession, graphNode, newProfile, queueDialogAnswer, type Profile } from './harness';

// A service name of its own, so the run never touches a user's real keychain entries.
const SERVICE = `zelkor-agent-studio-e2e-assist-${process.pid}`;
const KEY = 'kv_e2e_assist_0123456789abcdef';
const CTRL = '\uE009';

interface Graph {
  nodes: { id: string; kind: string; name: string; position: { x: number; y: number }; ports: { id: string; role: string }[] }[];
  connections: { outputId: string; inputId: string }[];
}

/** A decision answer in the service's wire format. */
function answerBody(answers: Record<string, unknown>): string {
  return JSON.stringify({ model: 'tovik-7', answers, usage: { input_tokens: 120, output_tokens: 4 } });
}

const choice = (probabilities: Record<string, number>) => {
  const [picked] = Object.entries(probabilities).sort((a, b) => b[1] - a[1])[0]!;
  return { type: 'choice', choice: picked, probabilities, confidence: probabilities[picked] };
};

describe('decision-backed palette suggestions and failure triage in the desktop app', () => {
  const profile: Profile = newProfile();
  const service = new DecisionStandIn();
  let api: Server;
  let apiBase = '';
  let app: AppSession;

  beforeAll(async () => {
    await service.start();
    api = createServer((req, res) => {
      req.resume();
      req.on('end', () => res.writeHead(401, { 'content-type': 'application/json' }).end('{"error":"unauthorized"}'));
    });
    await new Promise<void>((r) => api.listen(0, '127.0.0.1', r));
    apiBase = `http://127.0.0.1:${(api.address() as AddressInfo).port}`;
    app = await AppSession.start(profile, { ZELKOR_KEYCHAIN_SERVICE: SERVICE, ZELKOR_TEST_DECISION_ENDPOINT: service.base });
    await app.executeAsync(
      'const done = arguments[arguments.length - 1]; window.__zelkorTest.setDecisionKey(arguments[0]).then(() => done(true), (e) => done(String(e)));',
      KEY,
    );
  }, 180_000);

  afterAll(async () => {
    await app?.executeAsync('const done = arguments[arguments.length - 1]; window.__zelkorTest.setDecisionKey("").then(done, done);');
    await app?.close();
    await service.stop();
    await new Promise((r) => api?.close(r));
  });

  const textOf = (selector: string) =>
    app.execute<string[]>('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim())', selector);
  const graph = () => app.execute<Graph>('return window.__zelkorTest.assistant.graph()');

  async function clickText(selector: string, text: string): Promise<void> {
    await app.waitFor(() =>
      app.execute<boolean>(
        `const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim().includes(arguments[1]));
         if (el) el.click();
         return !!el;`,
        selector,
        text,
      ),
    );
  }

  async function search(text: string): Promise<void> {
    await app.execute(
      `const input = document.querySelector('app-agents-palette input[aria-label="Search nodes"]');
       input.value = arguments[0]; input.dispatchEvent(new Event('input', { bubbles: true }));`,
      text,
    );
  }

  it('finds a palette entry by meaning when the text search finds nothing, and adds the one clicked', async () => {
    await app.execute('document.querySelector(\'[data-tab-id="agents"]\')?.click()');
    await search('zq');
    await app.waitFor(async () => (await textOf('app-agents-palette .zelkor-palette__empty')).length === 1);
    expect(await textOf('app-palette-assist [data-assist="meaning"]')).toEqual([]);

    await search('copy rows out of postgres nightly zq');
    service.replies.push({ status: 200, body: answerBody({ match: choice({ 'SQL Query': 0.72, Transform: 0.12, Manual: 0.02 }) }) });
    await clickText('app-palette-assist .zelkor-assist__ask', 'Find by meaning with Orvalis');
    await app.waitFor(async () => (await textOf('app-palette-assist .zelkor-assist__heading')).includes('Closest matches'));
    expect(await textOf('app-palette-assist [data-assist="meaning"] .zelkor-assist__item')).toEqual([
      expect.stringMatching(/^SQL Query\s*72%$/),
      expect.stringMatching(/^Transform\s*12%$/),
    ]);
    const sent = JSON.parse(service.requests.at(-1)!.body) as { state: Record<string, string>; questions: Record<string, unknown> };
    expect(service.requests.at(-1)!.headers['authorization']).toBe(`Bearer ${KEY}`);
    expect(sent.state).toEqual({ search: 'copy rows out of postgres nightly zq' });
    expect(Object.keys(sent.questions)).toEqual(['match']);

    await clickText('app-palette-assist .zelkor-assist__item', 'SQL Query');
    await app.waitFor(async () => (await graph()).nodes.some((n) => n.kind === 'sql-query'));
  });

  it('suggests what comes after Manual Trigger and lands it 300 px to the right, wired', async () => {
    await search('');
    await clickText('app-agents-palette .zelkor-palette__item', 'Manual');
    await app.waitFor(async () =>
      (await textOf('app-palette-assist .zelkor-assist__ask')).includes('Suggest what comes after Manual Trigger'),
    );
    service.replies.push({ status: 200, body: answerBody({ next: choice({ Transform: 0.64, 'SQL Query': 0.05 }) }) });
    await clickText('app-palette-assist .zelkor-assist__ask', 'Suggest what comes after Manual Trigger');
    await app.waitFor(async () => (await textOf('app-palette-assist .zelkor-assist__heading')).includes('After Manual Trigger'));
    expect(await textOf('app-palette-assist [data-assist="next"] .zelkor-assist__item')).toEqual([
      expect.stringMatching(/^Transform\s*64%$/),
    ]);
    const sent = JSON.parse(service.requests.at(-1)!.body) as { state: Record<string, string> };
    expect(sent.state['selected']).toMatch(/^Manual Trigger \(manual-trigger\)/);

    await clickText('app-palette-assist [data-assist="next"] .zelkor-assist__item', 'Transform');
    await app.waitFor(async () => (await graph()).nodes.some((n) => n.kind === 'transform'));
    const { nodes, connections } = await graph();
    const trigger = nodes.find((n) => n.kind === 'manual-trigger')!;
    const transform = nodes.find((n) => n.kind === 'transform')!;
    expect(transform.position).toEqual({ x: trigger.position.x + 300, y: trigger.position.y });
    const out = trigger.ports.find((p) => p.role === 'message-out')!;
    const into = transform.ports.find((p) => p.role === 'message-in')!;
    expect(connections.map((c) => [c.outputId, c.inputId])).toContainEqual([`${out.id}-out`, `${into.id}-in`]);
  });

  it('explains an HTTP step failing on 401 with the cause, its confidence, the remedy and the retry hint', async () => {
    const path = join(profile.home, 'Orders sync.zelkor.json');
    const workflow = {
      version: 1,
      id: 'wf-orders-sync',
      name: 'Orders sync',
      graph: {
        nodes: [
          graphNode('t', 'manual-trigger', {}),
          { ...graphNode('h', 'http-request', { method: 'GET', url: `${apiBase}/orders` }), name: 'Fetch orders' },
        ],
        connections: [{ id: 'c1', outputId: 't.out-out', inputId: 'h.in-in', kind: 'handoff' }],
      },
      savedAt: '2026-01-01T00:00:00.000Z',
    };
    writeFileSync(path, JSON.stringify(workflow));
    queueDialogAnswer(profile, path);
    await clickText('.zelkor-toolbar__root-button', 'File');
    await clickText('[role="menuitem"]', 'Import');
    await app.waitFor(async () => (await textOf('.zelkor-doctab__name')).includes('Orders sync'));
    await app.keys([CTRL, 's']);
    await clickText('app-sidebar .zelkor-tab', 'Runs');
    await clickText('app-runs-panel .zelkor-runs__btn', 'Run');
    await app.waitFor(async () => (await textOf('app-run-triage .zelkor-assist__ask')).includes('Why did this fail?'), 30_000);

    service.replies.push({
      status: 200,
      body: answerBody({
        category: choice({ 'Missing credentials': 0.91, 'Upstream outage': 0.05 }),
        transient: { type: 'noul', noul: 0.12 },
      }),
    });
    await clickText('app-run-triage .zelkor-assist__ask', 'Why did this fail?');
    await app.waitFor(async () => (await textOf('app-run-triage .zelkor-assist__remedy')).length === 1);
    expect(await textOf('app-run-triage .zelkor-assist__heading span')).toEqual(['Missing credentials', '91%']);
    expect(await textOf('app-run-triage .zelkor-assist__remedy')).toEqual([
      'Check the key in Settings or the connection used by the failing step.',
    ]);
    expect(await textOf('app-run-triage .zelkor-assist__muted')).toEqual(['A plain retry would likely fail again.']);
    const sent = JSON.parse(service.requests.at(-1)!.body) as { state: Record<string, string> };
    expect(sent.state['failed_step']).toBe('Fetch orders');
    expect(sent.state['error']).toContain('401');
  });
});
