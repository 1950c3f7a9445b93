import { readFileSync, writeFileSync } from 'node:fs';
import { createServer, type ServerResponse, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { AppSession, ROOT, graphNode, newProfile, queueDialogAnswer, type Profile } from './harness';

// The Run button of the real app, driven as a user drives it: the workflow is opened with File ▸ Open, the task is
// typed into the runs panel, and approvals, questions and events are answered in the panel and the toast. The agent's
// model is a loopback server in the local daemon's format (reached through the host proxy by the daemon address
// setting) that holds its stream until the test releases it; the agent's tool is the reference tool server.
const EVERYTHING = resolve(ROOT, 'node_modules/@modelcontextprotocol/server-everything/dist/index.js');
const SERVICE = `zelkor-agent-studio-e2e-run-${process.pid}`;
const CTRL = '\uE009';
const ENTER = '\uE007';
const recording = (file: string) => readFileSync(resolve(ROOT, 'fixtures/streams', file));

const queue: string[] = [];
let held: { response: ServerResponse; file: string }[] = [];
let holdNext = false;
let server: Server;
let origin = '';

beforeAll(async () => {
  server = createServer((request, response) => {
    request.resume();
    request.on('end', () => {
      const file = queue.shift();
      if (request.method !== 'POST' || !file) return void response.writeHead(404).end();
      response.writeHead(200, { 'content-type': 'text/event-stream' });
      if (holdNext) {
        holdNext = false;
        held.push({ response, file });
      } else response.end(recording(file));
    });
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', () => done()));
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => new Promise<void>((done) => server.close(() => done())));

function release(): void {
  for (const { response, file } of held) response.end(recording(file));
  held = [];
}

function specFile(profile: Profile, name: string, graph: { nodes: unknown[]; connections: unknown[] }): string {
  const path = join(profile.home, `${name}.zelkor.json`);
  writeFileSync(path, JSON.stringify({ version: 1, id: `wf-${name}`, name, graph, savedAt: '2026-01-01T00:00:00.000Z' }));
  return path;
}

function agentGraph() {
  const agent = { ...graphNode('agent', 'agent', { provider: 'ollama', model: 'qwen2.5:7b' }), name: 'Agent', category: 'agent' };
  agent.ports.push({ id: 'agent.tools', name: 'Tools', role: 'tools' });
  const everything = {
    ...graphNode('everything', 'mcp-tool', { transport: 'stdio', command: process.execPath, args: [EVERYTHING, 'stdio'] }, []),
    name: 'Everything',
    category: 'tool',
  };
  everything.ports = [{ id: 'everything.tools', name: 'Tools', role: 'tools' }];
  // Placed apart, so the screenshots show each node.
  const at = (x: number, y: number) => ({ position: { x, y } });
  return {
    nodes: [
      { ...graphNode('t', 'manual-trigger', {}), name: 'Manual Trigger', ...at(360, 160) },
      { ...agent, ...at(660, 160) },
      { ...everything, ...at(660, 380) },
    ],
    connections: [
      { id: 'c1', outputId: 't.out-out', inputId: 'agent.in-in', kind: 'handoff' },
      { id: 'c2', outputId: 'agent.tools-out', inputId: 'everything.tools-in', kind: 'tool-link' },
    ],
  };
}

function answersGraph() {
  const gate = { ...graphNode('gate', 'approval-gate', { message: 'Ship the order?' }, ['approved', 'rejected']), name: 'Approval Gate' };
  const ask = { ...graphNode('ask', 'ask-user', { question: 'Which warehouse?' }), name: 'Ask User' };
  const wait = { ...graphNode('wait', 'wait-event', { correlationKey: 'order-7' }), name: 'Wait for Event' };
  return {
    nodes: [{ ...graphNode('t', 'manual-trigger', {}), name: 'Manual Trigger' }, gate, ask, wait],
    connections: [
      { id: 'c1', outputId: 't.out-out', inputId: 'gate.in-in', kind: 'handoff' },
      { id: 'c2', outputId: 'gate.approved-out', inputId: 'ask.in-in', kind: 'handoff' },
      { id: 'c3', outputId: 'ask.out-out', inputId: 'wait.in-in', kind: 'handoff' },
    ],
  };
}

describe('the Run button of the desktop app', () => {
  let app: AppSession;
  let profile: Profile;

  beforeAll(async () => {
    profile = newProfile();
    app = await AppSession.start(profile, { ZELKOR_KEYCHAIN_SERVICE: SERVICE });
    await app.execute('window.__zelkorTest.setOllamaBaseUrl(arguments[0])', origin);
  });
  afterAll(async () => {
    await app?.close();
  });

  /** Clicks the first element of the selector whose text contains `text`. */
  async function clickText(selector: string, text: string): Promise<void> {
    const found = await app.execute<boolean>(
      `const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.includes(arguments[1]));
       if (el) el.click();
       return !!el;`,
      selector,
      text,
    );
    expect(found, `${selector} "${text}"`).toBe(true);
  }

  const textOf = (selector: string) =>
    app.execute<string[]>('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim())', selector);
  const consoleTab = async (tab: string) => {
    await clickText('app-bottom-terminal .zelkor-console__tab', tab);
    return textOf('app-bottom-terminal .zelkor-console__message');
  };
  const until = async (check: () => Promise<boolean>, what: string, ms = 20_000) => {
    const end = Date.now() + ms;
    while (!(await check())) {
      if (Date.now() > end) throw new Error(`Timed out waiting for ${what}.`);
      await new Promise((r) => setTimeout(r, 100));
    }
  };
  const runLines = async () => (await consoleTab('Run')).filter(Boolean);

  async function open(path: string): Promise<void> {
    queueDialogAnswer(profile, path);
    await clickText('.zelkor-toolbar__root-button', 'File');
    await clickText('[role="menuitem"]', 'Import');
    await until(async () => (await textOf('.zelkor-doctab__name')).some((t) => path.includes(t)), 'the opened document');
    // Saved, so its runs belong to a stored workflow.
    await app.keys([CTRL, 's']);
    await until(async () => !(await textOf('.zelkor-statusbar')).join(' ').includes('unsaved'), 'the save');
    await clickText('app-sidebar .zelkor-tab', 'Runs');
    await until(async () => (await textOf('app-runs-panel')).length > 0, 'the runs panel');
  }

  async function typeTask(text: string): Promise<void> {
    await app.execute(
      `const box = document.querySelector('#zelkor-run-input');
       box.value = arguments[0];
       box.dispatchEvent(new Event('input', { bubbles: true }));`,
      text,
    );
  }

  it('runs Manual → Agent with its tool: live state while the model streams, then the console, trace and history', async () => {
    await open(specFile(profile, 'Agent run', agentGraph()));
    await typeTask('Say hello');
    queue.push('ollama-openai-chat-tool-call.sse', 'ollama-openai-chat.sse');
    holdNext = true;
    await clickText('app-runs-panel .zelkor-runs__btn', 'Run');
    await until(async () => held.length === 1, 'the held model stream');
    expect((await textOf('.zelkor-statusbar__phase'))[0]).toBe('Running');
    await app.screenshot('run-button-streaming');
    release();
    await until(async () => (await runLines()).includes('Run completed.'), 'the run to complete', 30_000);

    const tools = await consoleTab('Tools');
    expect(tools).toEqual(['Agent → Everything_echo({"message":"hello from the agent"})', 'Everything_echo → Echo: hello from the agent']);
    const agents = await consoleTab('Agents');
    expect(agents.length).toBeGreaterThan(0);
    expect(agents.every((line) => line.startsWith('Agent: '))).toBe(true);
    expect(await textOf('app-runs-panel .zelkor-runs__group-head')).toEqual([expect.stringMatching(/Tool activity\s+1 call$/)]);
    expect((await textOf('app-runs-panel .zelkor-runs__usage span'))[0]).toBe('240 in / 32 out');
    await until(async () => (await textOf('app-runs-panel .zelkor-runs__history-title')).includes('Say hello'), 'the history row');
    await until(
      async () =>
        (await app.execute<string>('return document.querySelector("app-runs-panel .zelkor-runs__history-row i").className')) ===
        'ti ti-circle-check',
      'the completed history row',
    );
    await app.screenshot('run-button-completed');
  });

  it('approvals, questions and events are answered from the panel and the toast; Stop at an approval says so', async () => {
    await open(specFile(profile, 'Answers', answersGraph()));
    await clickText('app-runs-panel .zelkor-runs__btn', 'Run');
    await until(async () => (await textOf('app-runs-panel .zelkor-runs__card--approval')).length === 1, 'the approval');
    await clickText('app-runs-panel .zelkor-runs__btn', 'Approve');

    await until(async () => (await textOf('app-toast')).some((t) => t.includes('Ask User needs an answer')), 'the question toast');
    await clickText('app-toast button', 'Answer');
    await until(() => app.execute<boolean>('return document.activeElement?.dataset?.requestId !== undefined'), 'the focused answer box');
    await app.execute(`const box = document.activeElement; box.value = 'North'; box.dispatchEvent(new Event('input', { bubbles: true }));`);
    await app.keys([CTRL, ENTER]);

    await until(async () => (await textOf('app-runs-panel .zelkor-runs__card--wait')).length === 1, 'the wait');
    await app.execute(
      `const box = document.querySelector('app-runs-panel .zelkor-runs__card--wait textarea');
       box.value = '{"paid": true}'; box.dispatchEvent(new Event('input', { bubbles: true }));`,
    );
    await clickText('app-runs-panel .zelkor-runs__btn', 'Deliver event');
    await until(async () => (await runLines()).includes('Run completed.'), 'the run to complete');
    expect(await runLines()).toContain('Event "order-7" arrived — resuming.');

    // A second run is stopped at its approval.
    await clickText('app-runs-panel .zelkor-runs__btn', 'Run');
    await until(async () => (await textOf('app-runs-panel .zelkor-runs__card--approval')).length === 1, 'the second approval');
    await clickText('app-runs-panel .zelkor-runs__btn', 'Stop');
    await until(async () => (await runLines()).at(-1) === 'Run stopped.', 'the stop');
    await until(
      () =>
        app.execute<boolean>(
          'return [...document.querySelectorAll("app-runs-panel .zelkor-runs__history-row i")].some((i) => i.className === "ti ti-player-stop")',
        ),
      'the stopped history row',
    );
  });
});
