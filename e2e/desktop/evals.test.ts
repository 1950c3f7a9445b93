import { writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DecisionStandIn, yesNoAnswerBody } from '../../ui/app/decisions/testing/decision-stand-in';
import { AppSession, graphNode, newProfile, queueDialogAnswer, useLocalModel, type Profile } from './harness';

// An evaluation suite of an Agent workflow, written in the Evals tab and run locally and on the deployed worker.
// The agent and the model judge talk to a loopback model server in the local daemon's format, the Orvalis judge to
// the decision stand-in, and the cloud cases to a small stand-in of the worker's trigger and run-history routes.
const SERVICE = `zelkor-agent-studio-e2e-evals-${process.pid}`;
const KEY = 'kv_e2e_evals_0123456789abcdef';
const CTRL = '\uE009';
const WORKFLOW_ID = 'wf-greeter';
const GREETING = 'Hello! How can I help?';
const VERDICT = '{"pass": true, "score": 0.9, "reasoning": "Greets the user and offers help."}';

/** One streamed chat completion with the given text, in the daemon's OpenAI-compatible format. */
function completion(text: string): string {
  const chunk = (delta: object, finish: string | null) =>
    `data: ${JSON.stringify({ id: 'c1', object: 'chat.completion.chunk', model: 'qwen2.5:7b', choices: [{ index: 0, delta, finish_reason: finish }] })}\n\n`;
  const usage = `data: ${JSON.stringify({ id: 'c1', object: 'chat.completion.chunk', model: 'qwen2.5:7b', choices: [], usage: { prompt_tokens: 20, completion_tokens: 8, total_tokens: 28 } })}\n\n`;
  return chunk({ role: 'assistant', content: text }, null) + chunk({ content: '' }, 'stop') + usage + 'data: [DONE]\n\n';
}

interface WorkerRun {
  id: string;
  input: string;
  source: string;
  polls: number;
}

describe('evaluations in the desktop app', () => {
  const profile: Profile = newProfile();
  const decisions = new DecisionStandIn();
  const modelRequests: string[] = [];
  const workerRuns: WorkerRun[] = [];
  const workerPaths: string[] = [];
  const workflowIds = new Set<string>();
  let model: Server;
  let worker: Server;
  let workerBase = '';
  let app: AppSession;

  const listen = async (server: Server) => {
    await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
    return `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  };

  beforeAll(async () => {
    await decisions.start();
    model = createServer((req, res) => {
      const chunks: Buffer[] = [];
      req.on('data', (c: Buffer) => chunks.push(c));
      req.on('end', () => {
        const body = Buffer.concat(chunks).toString('utf8');
        modelRequests.push(body);
        if (req.method !== 'POST') return void res.writeHead(404).end();
        res.writeHead(200, { 'content-type': 'text/event-stream' });
        res.end(completion(body.includes('strict evaluation judge') ? VERDICT : GREETING));
      });
    });
    const modelOrigin = await listen(model);
    // The worker's routes under /agents/workflow-agent/<workflow id>: a trigger starts a run that settles on its second poll.
    worker = createServer((req, res) => {
      const chunks: Buffer[] = [];
      req.on('data', (c: Buffer) => chunks.push(c));
      req.on('end', () => {
        const path = req.url ?? '';
        workerPaths.push(`${req.method} ${path}`);
        const json = (status: number, value: unknown) =>
          res.writeHead(status, { 'content-type': 'application/json' }).end(JSON.stringify(value));
        const route = /^\/agents\/workflow-agent\/([^/]+)\/(trigger|runs)$/.exec(path);
        if (route) workflowIds.add(decodeURIComponent(route[1]!));
        if (req.method === 'POST' && route?.[2] === 'trigger') {
          const sent = JSON.parse(Buffer.concat(chunks).toString('utf8') || '{}') as { input?: string; source?: string };
          const run: WorkerRun = { id: `cloud-${workerRuns.length + 1}`, input: sent.input ?? '', source: sent.source ?? '', polls: 0 };
          workerRuns.push(run);
          return json(200, { ok: true, runId: run.id });
        }
        if (req.method === 'GET' && route?.[2] === 'runs') {
          const runs = workerRuns.map((r) => {
            r.polls += 1;
            return r.polls < 2
              ? { id: r.id, status: 'running', input: r.input, source: r.source }
              : { id: r.id, status: 'completed', input: r.input, source: r.source, output: GREETING, usage: { costUsd: 0.0012 } };
          });
          return json(200, { runs, activeRunId: null });
        }
        json(404, { error: 'not found' });
      });
    });
    workerBase = await listen(worker);

    app = await AppSession.start(profile, { ZELKOR_KEYCHAIN_SERVICE: SERVICE, ZELKOR_TEST_DECISION_ENDPOINT: decisions.base });
    await app.executeAsync(
      'const done = arguments[arguments.length - 1]; window.__zelkorTest.setDecisionKey(arguments[0]).then(() => done(true), (e) => done(String(e)));',
      KEY,
    );
    await app.execute(
      `localStorage.setItem('zelkor.layout.cloudProvider', JSON.stringify('cloudflare'));
       localStorage.setItem('zelkor.layout.cloudWorkerUrl', JSON.stringify(arguments[0]));`,
      workerBase,
    );
    await useLocalModel(app, modelOrigin);
  }, 180_000);

  afterAll(async () => {
    await app?.executeAsync('const done = arguments[arguments.length - 1]; window.__zelkorTest.setDecisionKey("").then(done, done);');
    await app?.close();
    await decisions.stop();
    await Promise.all([model, worker].filter(Boolean).map((s) => new Promise((r) => s.close(r))));
  });

  const textOf = (selector: string) =>
    app.execute<string[]>(
      'return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.replace(/\\s+/g, " ").trim())',
      selector,
    );

  async function clickText(selector: string, text: string, timeoutMs = 10_000): Promise<void> {
    await app.waitFor(
      () =>
        app.execute<boolean>(
          `const el = [...document.querySelectorAll(arguments[0])].find((e) => !e.disabled && e.textContent.trim().includes(arguments[1]));
           if (el) el.click();
           return !!el;`,
          selector,
          text,
        ),
      timeoutMs,
    );
  }

  /** Sets a field of the case at `index` as typing and leaving it would. */
  async function fill(index: number, label: string, value: string): Promise<void> {
    await app.execute(
      `const field = document.querySelectorAll('app-evals-panel [data-eval-case]')[arguments[0]].querySelector('[aria-label="' + arguments[1] + '"]');
       field.value = arguments[2];
       field.dispatchEvent(new Event('input', { bubbles: true }));
       field.dispatchEvent(new Event('change', { bubbles: true }));`,
      index,
      label,
      value,
    );
  }

  const toasts = () => textOf('.zelkor-toast .zelkor-toast__summary, .zelkor-toast .zelkor-toast__detail');

  it('writes a suite with a model judge and an Orvalis judge, runs it locally and then on the deployed worker', async () => {
    const path = join(profile.home, 'Greeter.zelkor.json');
    const agent = { ...graphNode('agent', 'agent', { provider: 'ollama', model: 'qwen2.5:7b' }), name: 'Agent', category: 'agent' };
    writeFileSync(
      path,
      JSON.stringify({
        version: 1,
        id: WORKFLOW_ID,
        name: 'Greeter',
        graph: {
          nodes: [graphNode('t', 'manual-trigger', {}), agent],
          connections: [{ id: 'c1', outputId: 't.out-out', inputId: 'agent.in-in', kind: 'handoff' }],
        },
        savedAt: '2026-01-01T00:00:00.000Z',
      }),
    );
    queueDialogAnswer(profile, path);
    await clickText('.zelkor-toolbar__root-button', 'File');
    await clickText('[role="menuitem"]', 'Import');
    await app.waitFor(async () => (await textOf('.zelkor-doctab__name')).includes('Greeter'));
    await app.keys([CTRL, 's']);
    await clickText('.zelkor-toolbar__root-button', 'Window');
    await clickText('[role="menuitem"]', 'Evals');
    await app.waitFor(async () =>
      (await textOf('app-evals-panel')).join(' ').includes('No eval suites yet. Create one to test this workflow with repeatable cases.'),
    );

    await clickText('app-evals-panel .zelkor-evals__btn', 'New suite');
    await app.waitFor(
      async () => (await app.execute<number>('return document.querySelectorAll("app-evals-panel [data-eval-case]").length')) === 1,
    );
    await clickText('app-evals-panel [aria-label="Add case"]', '');
    await app.waitFor(
      async () => (await app.execute<number>('return document.querySelectorAll("app-evals-panel [data-eval-case]").length')) === 2,
    );
    await fill(0, 'Case name', 'Model judge');
    await fill(0, 'Matcher', 'llm-judge');
    await fill(0, 'Input', 'Say hello');
    await fill(0, 'Expected', 'A friendly greeting that offers help');
    await fill(1, 'Case name', 'Orvalis judge');
    await fill(1, 'Matcher', 'decision-judge');
    await fill(1, 'Input', 'Say hello');
    await fill(1, 'Expected', 'Hello, how can I help?');

    // Local: each case runs the agent, then its judge scores the answer.
    decisions.replies.push({ status: 200, body: yesNoAnswerBody({ answers: 0.95, matches: 0.9, contradicts: 0.02 }) });
    await clickText('app-evals-panel .zelkor-evals__btn--primary', 'Run');
    await app.waitFor(async () => (await toasts()).includes('Suite finished'), 60_000);
    expect(await toasts()).toContain('2/2 cases passed.');
    await app.waitFor(async () => (await textOf('app-evals-panel [data-eval-result]')).length === 2);
    await app.execute('document.querySelectorAll("app-evals-panel [data-eval-result] .zelkor-evals__card").forEach((b) => b.click())');
    const local = (await textOf('app-evals-panel [data-eval-result]')).join('\n');
    expect(local).toContain('Model judge');
    expect(local).toContain('score 0.90');
    expect(local).toContain('Greets the user and offers help.');
    expect(local).toContain('score 0.94');
    expect(local).toContain('Orvalis: answers the input 95%, matches expected 90%, contradicts expected 2%.');
    const judged = modelRequests.filter((b) => b.includes('strict evaluation judge'));
    expect(judged).toHaveLength(1);
    expect(JSON.parse(decisions.requests[0].body)).toMatchObject({ state: { input: 'Say hello', output: GREETING } });

    // Cloud: the deployed workflow is triggered once per case and its run history polled until each run settles.
    await clickText('app-evals-panel .zelkor-evals__btn', 'Runs');
    await app.execute(`for (const b of document.querySelectorAll('.zelkor-toast button[aria-label="Dismiss notification"]')) b.click();`);
    decisions.replies.push({ status: 200, body: yesNoAnswerBody({ answers: 0.9, matches: 0.88, contradicts: 0.04 }) });
    await clickText('app-evals-panel .zelkor-evals__btn', 'Run on Cloud');
    await app.waitFor(async () => (await toasts()).includes('Suite finished'), 60_000);
    expect(await toasts()).toContain('2/2 cases passed.');
    expect(workerRuns.map((r) => [r.input, r.source])).toEqual([
      ['Say hello', 'eval'],
      ['Say hello', 'eval'],
    ]);
    expect(workerRuns.every((r) => r.polls >= 2)).toBe(true);
    // Both calls name the saved workflow the suite belongs to.
    expect(workflowIds.size).toBe(1);
    expect(workerPaths.filter((p) => p.startsWith('POST')).length).toBe(2);
    await app.waitFor(async () => (await textOf('app-evals-panel [data-eval-result]')).length === 2);
    await clickText('app-evals-panel .zelkor-evals__btn', 'Runs');
    await app.waitFor(async () => (await textOf('app-evals-panel [data-eval-run]')).length === 2);
    expect(
      await app.execute<number>('return document.querySelectorAll("app-evals-panel [data-eval-run] [aria-label=\\"Cloud run\\"]").length'),
    ).toBe(1);
  }, 180_000);
});
