import { readFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { resolve } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { AppSession, ROOT, graphNode, newProfile } from './harness';

// Agent runs of the real app: the model requests go through the host proxy to a loopback replay server (the local
// daemon by its address setting, Anthropic by the test build's endpoint swap with the key from the keychain), and
// the agent's tool is the reference tool server as a local process.
const EVERYTHING = resolve(ROOT, 'node_modules/@modelcontextprotocol/server-everything/dist/index.js');
const SERVICE = `zelkor-agent-studio-e2e-agent-${process.pid}`;
const KEY = 'sk-ant-e2e-agent-4b8d1f7a2c9e6035';
const recording = (file: string) => readFileSync(resolve(ROOT, 'fixtures/streams', file));

/** The text deltas of an OpenAI-style recording, joined. */
function recordedChatText(file: string): string {
  return recording(file)
    .toString()
    .split('\n')
    .filter((line) => line.startsWith('data: {'))
    .map((line) => JSON.parse(line.slice(6)).choices?.[0]?.delta?.content ?? '')
    .join('');
}

interface RunEvent {
  type: string;
  nodeId?: string;
  [field: string]: unknown;
}

const queue: string[] = [];
const served: { path: string; headers: Record<string, string | string[] | undefined>; body: string }[] = [];
let server: Server;
let origin = '';

beforeAll(async () => {
  server = createServer((request, response) => {
    let body = '';
    request.on('data', (chunk) => (body += chunk));
    request.on('end', () => {
      served.push({ path: request.url ?? '', headers: request.headers, body });
      const file = queue.shift();
      if (request.method !== 'POST' || !file) return void response.writeHead(404).end();
      response.writeHead(200, { 'content-type': 'text/event-stream' }).end(recording(file));
    });
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', () => done()));
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => new Promise<void>((done) => server.close(() => done())));
beforeEach(() => {
  served.length = 0;
  queue.length = 0;
});

/** Manual → agent, with the reference tool server wired to the agent's tools port. */
function agentSpec(data: Record<string, unknown>) {
  const agent = graphNode('agent', 'agent', data);
  agent.ports.push({ id: 'agent.tools', name: 'Tools', role: 'tools' });
  const everything = {
    ...graphNode('everything', 'mcp-tool', { transport: 'stdio', command: process.execPath, args: [EVERYTHING, 'stdio'] }, []),
    name: 'Everything',
    category: 'tool',
  };
  everything.ports = [{ id: 'everything.tools', name: 'Tools', role: 'tools' }];
  const connections = [
    { id: 'c1', outputId: 't.out-out', inputId: 'agent.in-in', kind: 'handoff' },
    { id: 'c2', outputId: 'agent.tools-out', inputId: 'everything.tools-in', kind: 'tool-link' },
  ];
  return {
    version: 1,
    id: 'wf-agent',
    name: 'Agent',
    graph: { nodes: [graphNode('t', 'manual-trigger', {}), agent, everything], connections },
    savedAt: '2026-01-01T00:00:00.000Z',
  };
}

describe('agent steps of the desktop app', () => {
  let app: AppSession;

  beforeAll(async () => {
    app = await AppSession.start(newProfile(), { ZELKOR_KEYCHAIN_SERVICE: SERVICE, ZELKOR_TEST_PROVIDER_ENDPOINT_ANTHROPIC: origin });
    await app.execute('window.__zelkorTest.setOllamaBaseUrl(arguments[0])', origin);
  });
  afterAll(async () => {
    await app?.invoke('set_provider_key', { provider: 'anthropic', key: '' });
    await app?.close();
  });

  async function run(data: Record<string, unknown>, input: string): Promise<RunEvent[]> {
    return app.executeAsync<RunEvent[]>(
      `const done = arguments[arguments.length - 1];
       window.__zelkorTest.run(arguments[0]).then(done, (error) => done([{ type: 'entry-failed', error: String(error) }]));`,
      { spec: agentSpec(data), input },
    );
  }

  const ofType = (events: RunEvent[], type: string) => events.filter((e) => e.type === type && e.nodeId === 'agent');

  it('streams from the local daemon through the host and calls the tool server', async () => {
    queue.push('ollama-openai-chat-tool-call.sse', 'ollama-openai-chat.sse');
    const events = await run({ provider: 'ollama', model: 'qwen2.5:7b' }, 'Say hello');

    expect(events.at(-1)).toMatchObject({ type: 'run-completed' });
    expect(ofType(events, 'node-completed')[0]?.['output']).toBe(recordedChatText('ollama-openai-chat.sse').trim());
    expect(served.map((s) => s.path)).toEqual(['/v1/chat/completions', '/v1/chat/completions']);
    expect(ofType(events, 'tool-call').map((e) => [e['toolNodeId'], e['name'], e['arguments']])).toEqual([
      ['everything', 'Everything_echo', '{"message":"hello from the agent"}'],
    ]);
    expect(ofType(events, 'tool-result').map((e) => [e['name'], e['result'], e['isError']])).toEqual([
      ['Everything_echo', 'Echo: hello from the agent', false],
    ]);
    expect(ofType(events, 'node-usage').map((e) => e['usage'])).toEqual([
      { inputTokens: 214, outputTokens: 23 },
      { inputTokens: 26, outputTokens: 9 },
    ]);
    // The second request hands the tool's answer back to the model.
    const second = JSON.parse(served[1]!.body);
    expect(second.messages.at(-1)).toMatchObject({ role: 'tool', content: 'Echo: hello from the agent' });
  });

  it('a keyed provider: the key from the keychain reaches the stand-in in its header and nowhere in the run', async () => {
    expect(await app.invoke('set_provider_key', { provider: 'anthropic', key: KEY })).toEqual({ ok: true, value: null });
    queue.push('anthropic-messages-text.sse');
    const events = await run({ provider: 'anthropic', model: 'claude-haiku-4-5' }, 'Say OK');

    expect(ofType(events, 'node-completed')[0]?.['output']).toBe('OK');
    expect(served).toHaveLength(1);
    expect(served[0]).toMatchObject({ path: '/v1/messages', headers: { 'x-api-key': KEY } });
    expect(served[0]!.body).not.toContain(KEY);
    expect(JSON.stringify(events)).not.toContain(KEY);
  });
});
