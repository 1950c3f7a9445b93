import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer, type ServerResponse, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { type StandIn, startToolServerStandIn } from '../../ui/app/tools/testing/tool-server-stand-ins';
import { AppSession, ROOT, databaseDump, graphNode, newProfile, queueDialogAnswer, type Profile } from './harness';

// The Run button of the real app, driven as a user drives it: the workflow is opened with File ▸ Open, the task is
// typed into the runs panel, and approvals, questions and events are answered in the panel and the toast. The agent's
// model is a loopback server in the local daemon's format (reached through the host proxy by the daemon address
// setting) that holds its stream until the test releases it; the agent's tools are a remote tool server that answers
// only its bearer token and the reference Filesystem server (stdio). An HTTP Request reaches a loopback API that
// accepts only the connection's bearer token and echoes it back in three forms.
const FILESYSTEM = resolve(ROOT, 'node_modules/@modelcontextprotocol/server-filesystem/dist/index.js');
const SERVICE = `zelkor-agent-studio-e2e-run-${process.pid}`;
const CTRL = '\uE009';
const ENTER = '\uE007';
const recordings: Record<string, Buffer> = {};
const recording = (file: string) => recordings[file] ?? readFileSync(resolve(ROOT, 'fixtures/streams', file));

// The agent's tools: the remote server's token is kept in the keychain under the node's key.
const TOOL_TOKEN = `tool/${process.pid}+run=bearer`;
const TOOL_SECRET = 'mcp:orders:TOKEN';
const files = mkdtempSync(join(tmpdir(), 'zelkor-run-files-'));
const ORDER_FILE = join(files, 'order.txt');
let toolServer: StandIn;
beforeAll(async () => {
  writeFileSync(ORDER_FILE, 'Order A-7: 2 boxes\nPacked by North');
  toolServer = await startToolServerStandIn({ bearerToken: TOOL_TOKEN });
  // The recorded tool-call turn, asking for both tools at once: the remote echo and the file read.
  const [first, ...rest] = recording('ollama-openai-chat-tool-call.sse').toString().split('\n\n');
  const chunk = JSON.parse(first!.slice('data: '.length)) as { choices: { delta: { tool_calls: object[] } }[] };
  const [echo] = chunk.choices[0]!.delta.tool_calls as { id: string; function: { name: string; arguments: string } }[];
  chunk.choices[0]!.delta.tool_calls = [
    { ...echo, function: { ...echo!.function, name: 'Orders_echo' } },
    {
      ...echo,
      id: 'call_f7r2m0pd',
      index: 1,
      function: { name: 'Filesystem_read_text_file', arguments: JSON.stringify({ path: ORDER_FILE }) },
    },
  ];
  recordings['two-tools.sse'] = Buffer.from([`data: ${JSON.stringify(chunk)}`, ...rest].join('\n\n'));
});
afterAll(() => toolServer?.close());

const TOKEN = `tok/${process.pid}+run=bearer`;
// The forms in which the token may leak: as sent, Base64 (with and without padding) and percent-encoded.
const TOKEN_FORMS = [
  TOKEN,
  Buffer.from(TOKEN).toString('base64'),
  Buffer.from(TOKEN).toString('base64').replace(/=+$/, ''),
  encodeURIComponent(TOKEN),
];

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

// The API behind the bearer connection: 401 without the token, else the order with the token echoed in its forms.
const apiCalls: { url: string; authorization?: string }[] = [];
let api: Server;
let apiBase = '';
beforeAll(async () => {
  api = createServer((request, response) => {
    apiCalls.push({ url: request.url ?? '', authorization: request.headers.authorization });
    request.resume();
    if (request.headers.authorization !== `Bearer ${TOKEN}`) return void response.writeHead(401).end('{"error":"unauthorized"}');
    response.writeHead(200, { 'content-type': 'application/json' });
    response.end(
      JSON.stringify({
        order: 'A-7',
        status: 'shipped',
        echo: request.headers.authorization,
        base64: Buffer.from(TOKEN).toString('base64'),
        percent: encodeURIComponent(TOKEN),
      }),
    );
  });
  await new Promise<void>((done) => api.listen(0, '127.0.0.1', () => done()));
  apiBase = `http://127.0.0.1:${(api.address() as AddressInfo).port}`;
});
afterAll(() => new Promise<void>((done) => api.close(() => done())));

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
  const tool = (id: string, name: string, data: Record<string, unknown>) => ({
    ...graphNode(id, 'mcp-tool', data, []),
    name,
    category: 'tool',
    ports: [{ id: `${id}.tools`, name: 'Tools', role: 'tools' }],
  });
  // Placed apart, so the screenshots show each node.
  const at = (x: number, y: number) => ({ position: { x, y } });
  return {
    nodes: [
      { ...graphNode('t', 'manual-trigger', {}), name: 'Manual Trigger', ...at(360, 160) },
      { ...agent, ...at(660, 160) },
      { ...tool('orders', 'Orders', { transport: 'sse', url: toolServer.mcpUrl, authKey: 'TOKEN' }), ...at(360, 290) },
      { ...tool('files', 'Filesystem', { transport: 'stdio', command: process.execPath, args: [FILESYSTEM, files] }), ...at(640, 290) },
    ],
    connections: [
      { id: 'c1', outputId: 't.out-out', inputId: 'agent.in-in', kind: 'handoff' },
      { id: 'c2', outputId: 'agent.tools-out', inputId: 'orders.tools-in', kind: 'tool-link' },
      { id: 'c3', outputId: 'agent.tools-out', inputId: 'files.tools-in', kind: 'tool-link' },
    ],
  };
}

// Manual Trigger → HTTP Request → Parallel; the request node is the rightmost, so a scan from the right finds it first.
function requestGraph() {
  const request = {
    ...graphNode('http', 'http-request', { method: 'GET', connectionId: 'conn-orders', url: '/orders/A-7', fixtures: 'replay-or-record' }),
    name: 'HTTP Request',
    position: { x: 700, y: 160 },
  };
  return {
    nodes: [
      { ...graphNode('t', 'manual-trigger', {}), name: 'Manual Trigger', position: { x: 300, y: 160 } },
      request,
      { ...graphNode('after', 'parallel', {}), name: 'Parallel', position: { x: 300, y: 420 } },
    ],
    connections: [
      { id: 'c1', outputId: 't.out-out', inputId: 'http.in-in', kind: 'handoff' },
      { id: 'c2', outputId: 'http.out-out', inputId: 'after.in-in', kind: 'handoff' },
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
    await app?.invoke('set_secret', { key: TOOL_SECRET, value: '' });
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

  /** Presses Run and waits for one more "Run completed." than the console held before. */
  async function runToCompletion(what: string): Promise<void> {
    const completions = async () => (await runLines()).filter((line) => line === 'Run completed.').length;
    const before = await completions();
    await clickText('app-runs-panel .zelkor-runs__btn', 'Run');
    await until(async () => (await completions()) > before, what, 30_000);
  }

  /** Every line of the four console tabs. */
  const allConsoleLines = async () => [
    ...(await consoleTab('Run')),
    ...(await consoleTab('Agents')),
    ...(await consoleTab('Tools')),
    ...(await consoleTab('Problems')),
  ];

  /** Opens every trace entry of the runs panel that has a detail, then reads the panel's text. */
  async function openedTrace(): Promise<string> {
    await app.execute(
      `for (const head of document.querySelectorAll('app-runs-panel .zelkor-runs__entry-head[aria-expanded="false"]')) head.click();`,
    );
    await until(
      () => app.execute<boolean>(`return !document.querySelector('app-runs-panel .zelkor-runs__entry-head[aria-expanded="false"]')`),
      'the opened trace entries',
    );
    return (await textOf('app-runs-panel')).join('\n');
  }

  /** The detail of the trace entry whose label is `label`, once it is shown. */
  async function traceDetail(label: string): Promise<string> {
    await openedTrace();
    return app.execute<string>(
      `const entry = [...document.querySelectorAll('app-runs-panel .zelkor-runs__entry')]
         .find((e) => e.querySelector('.zelkor-runs__entry-label')?.textContent.trim() === arguments[0]);
       return entry?.querySelector('.zelkor-runs__entry-detail')?.textContent.trim() ?? '';`,
      label,
    );
  }

  /**
   * Right-clicks the canvas column by column from the right until a node's menu opens (the rightmost node), and
   * chooses "Add Breakpoint" in it.
   */
  async function addBreakpointOnRightmostNode(): Promise<void> {
    const found = await app.executeAsync<boolean>(
      `const done = arguments[arguments.length - 1];
       (async () => {
         const canvas = document.querySelector('app-graph-canvas canvas[aria-label="Workflow canvas"]');
         const box = canvas.getBoundingClientRect();
         const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
         const item = () => [...document.querySelectorAll('.zelkor-canvas-menu--root [role="menuitem"]')]
           .find((e) => e.textContent.trim() === 'Add Breakpoint');
         for (let x = box.right - 30; x > box.left; x -= 50) {
           for (let y = box.top + 30; y < box.bottom; y += 35) {
             canvas.dispatchEvent(new MouseEvent('contextmenu', { clientX: x, clientY: y, button: 2, bubbles: true, cancelable: true }));
             await frame();
             const add = item();
             if (add) { add.click(); return true; }
           }
         }
         return false;
       })().then(done, () => done(false));`,
    );
    expect(found, 'a node menu with "Add Breakpoint"').toBe(true);
  }

  /** How many canvas pixels show the thinking colour (the outline of a node whose model is answering). */
  const thinkingPixels = () =>
    app.execute<number>(
      `const probe = document.createElement('span');
       probe.style.color = 'var(--p-primary-color, #818cf8)';
       document.body.appendChild(probe);
       // Painted once, so any colour syntax the theme uses comes back as canvas pixels.
       const swatch = document.createElement('canvas').getContext('2d');
       swatch.fillStyle = getComputedStyle(probe).color;
       swatch.fillRect(0, 0, 1, 1);
       const [r, g, b] = swatch.getImageData(0, 0, 1, 1).data;
       probe.remove();
       const canvas = document.querySelector('app-graph-canvas canvas[aria-label="Workflow canvas"]');
       const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
       let count = 0;
       for (let i = 0; i < data.length; i += 4)
         if (data[i + 3] > 200 && Math.abs(data[i] - r) + Math.abs(data[i + 1] - g) + Math.abs(data[i + 2] - b) < 40) count++;
       return count;`,
    );

  async function typeTask(text: string): Promise<void> {
    await app.execute(
      `const box = document.querySelector('#zelkor-run-input');
       box.value = arguments[0];
       box.dispatchEvent(new Event('input', { bubbles: true }));`,
      text,
    );
  }

  it('runs Manual → Agent with both tools: live state while the model streams, then the console, trace and history', async () => {
    await app.invoke('set_secret', { key: TOOL_SECRET, value: TOOL_TOKEN });
    await open(specFile(profile, 'Agent run', agentGraph()));
    await typeTask('Say hello');
    queue.push('two-tools.sse', 'ollama-openai-chat.sse');
    holdNext = true;
    await clickText('app-runs-panel .zelkor-runs__btn', 'Run');
    await until(async () => held.length === 1, 'the held model stream');
    expect((await textOf('.zelkor-statusbar__phase'))[0]).toBe('Running');
    let streaming = 0;
    await until(async () => (streaming = await thinkingPixels()) > 100, 'the thinking outline');
    await app.screenshot('run-button-streaming');
    release();
    await until(async () => (await runLines()).at(-1) === 'Run completed.', 'the run to complete', 30_000);
    // Done nodes are outlined in their own colour, and the hand-off's pulse ends.
    await until(async () => (await thinkingPixels()) < streaming / 10, 'the thinking outline to go');

    const tools = await consoleTab('Tools');
    expect(tools).toEqual([
      'Agent → Orders_echo({"message":"hello from the agent"})',
      'Orders_echo → Echo: hello from the agent',
      `Agent → Filesystem_read_text_file(${JSON.stringify({ path: ORDER_FILE })})`,
      'Filesystem_read_text_file → Order A-7: 2 boxes',
    ]);
    const posts = toolServer.requests.filter((request) => request.method === 'POST');
    expect(posts.length).toBeGreaterThan(0);
    expect(posts.every((request) => request.authorization === `Bearer ${TOOL_TOKEN}`)).toBe(true);
    const agents = await consoleTab('Agents');
    expect(agents.length).toBeGreaterThan(0);
    expect(agents.every((line) => line.startsWith('Agent: '))).toBe(true);
    expect(await textOf('app-runs-panel .zelkor-runs__group-head')).toEqual([expect.stringMatching(/Tool activity\s+2 calls$/)]);
    expect((await textOf('app-runs-panel .zelkor-runs__usage span'))[0]).toBe('240 in / 32 out');
    await until(async () => (await textOf('app-runs-panel .zelkor-runs__history-title')).includes('Say hello'), 'the history row');
    await until(
      async () =>
        (await app.execute<string>('return document.querySelector("app-runs-panel .zelkor-runs__history-row i").className')) ===
        'ti ti-circle-check',
      'the completed history row',
    );
    await app.screenshot('run-button-completed');
    const shown = [await openedTrace(), ...(await allConsoleLines())].join('\n');
    expect(shown).toContain('Packed by North');
    expect(shown.includes(TOOL_TOKEN), 'the tool token in the console or trace').toBe(false);
    expect((await databaseDump(app)).includes(TOOL_TOKEN), 'the tool token in the database').toBe(false);
  });

  it('an HTTP Request with a bearer connection: the second run replays its fixture, and no form of the token is kept or shown', async () => {
    await app.execute('return window.__zelkorTest.saveConnections(arguments[0])', [
      {
        id: 'conn-orders',
        name: 'Orders API',
        type: 'http',
        auth: { mode: 'bearer', secretKey: 'token' },
        config: { baseUrl: apiBase },
        secrets: { token: TOKEN },
      },
    ]);
    await open(specFile(profile, 'Order lookup', requestGraph()));
    await runToCompletion('the first run to complete');
    expect(apiCalls).toEqual([{ url: '/orders/A-7', authorization: `Bearer ${TOKEN}` }]);
    const first = await traceDetail('HTTP Request completed');
    expect(first).toContain('shipped');
    expect(first).toContain('[redacted]');
    const firstTrace = await openedTrace();

    await runToCompletion('the second run to complete');
    expect(apiCalls, 'the replayed run asks the API nothing').toHaveLength(1);
    expect(await traceDetail('HTTP Request completed')).toBe(first);

    const shown = [firstTrace, await openedTrace(), ...(await allConsoleLines())].join('\n');
    const stored = await databaseDump(app);
    expect(stored).toContain('/runs:');
    expect(stored).toContain('fx:');
    for (const form of TOKEN_FORMS) {
      expect(shown.includes(form), `"${form}" in the console or trace`).toBe(false);
      expect(stored.includes(form), `"${form}" in the database`).toBe(false);
    }
  });

  it('a breakpoint added from the canvas menu pauses before HTTP Request; Step runs it, Resume finishes', async () => {
    await addBreakpointOnRightmostNode();
    await clickText('app-runs-panel .zelkor-runs__btn', 'Run');
    await until(async () => (await runLines()).at(-1) === 'Paused at breakpoint (HTTP Request).', 'the breakpoint');
    expect((await textOf('.zelkor-statusbar__phase'))[0]).toBe('Paused');
    expect(await textOf('app-runs-panel .zelkor-runs__entry-label')).not.toContain('HTTP Request completed');

    await clickText('app-runs-panel .zelkor-runs__btn', 'Step');
    await until(async () => (await textOf('app-runs-panel .zelkor-runs__entry-label')).includes('HTTP Request completed'), 'the step');
    // The next node waits at the gate: the run stays paused.
    expect((await textOf('.zelkor-statusbar__phase'))[0]).toBe('Paused');
    expect(await textOf('app-runs-panel .zelkor-runs__entry-label')).not.toContain('Parallel started');

    await clickText('app-runs-panel .zelkor-runs__btn', 'Resume');
    await until(async () => (await runLines()).at(-1) === 'Run completed.', 'the run to complete');
    expect(await textOf('app-runs-panel .zelkor-runs__entry-label')).toContain('Parallel completed');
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
    // Earlier runs left "Run completed." in the console, so only the last line tells this run's end.
    await until(async () => (await runLines()).at(-1) === 'Run completed.', 'the run to complete');
    expect(await runLines()).toContain('Event "order-7" arrived — resuming.');

    // A second run answers the question in the canvas overlay.
    await clickText('app-runs-panel .zelkor-runs__btn', 'Run');
    await until(async () => (await textOf('app-runs-panel .zelkor-runs__card--approval')).length === 1, 'the second approval');
    await clickText('app-runs-panel .zelkor-runs__btn', 'Approve');
    await until(() => app.execute<boolean>('return !!document.querySelector("app-ask-user-overlay .zelkor-ask__input")'), 'the overlay');
    expect((await textOf('app-ask-user-overlay .zelkor-ask__question'))[0]).toContain('Which warehouse?');
    await app.execute(
      `const box = document.querySelector('app-ask-user-overlay .zelkor-ask__input');
       box.focus(); box.value = 'South'; box.dispatchEvent(new Event('input', { bubbles: true }));`,
    );
    await app.keys([CTRL, ENTER]);
    await until(async () => (await textOf('app-runs-panel .zelkor-runs__card--wait')).length === 1, 'the second wait');
    expect(await textOf('app-ask-user-overlay')).toEqual([]);
    await app.execute(
      `const box = document.querySelector('app-runs-panel .zelkor-runs__card--wait textarea');
       box.value = '{"paid": true}'; box.dispatchEvent(new Event('input', { bubbles: true }));`,
    );
    await clickText('app-runs-panel .zelkor-runs__btn', 'Deliver event');
    await until(async () => (await runLines()).at(-1) === 'Run completed.', 'the second run to complete');
    expect(await traceDetail('Ask User completed')).toContain('South');

    // A third run is stopped at its approval.
    await clickText('app-runs-panel .zelkor-runs__btn', 'Run');
    await until(async () => (await textOf('app-runs-panel .zelkor-runs__card--approval')).length === 1, 'the third approval');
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
