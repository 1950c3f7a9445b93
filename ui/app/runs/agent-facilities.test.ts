import 'fake-indexeddb/auto';
import type { ServerResponse } from 'node:http';
import { TestBed } from '@angular/core/testing';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { BROWSER_PROFILE } from '../cloud/logic';
import { HOST_PROFILE } from '../connections';
import { startWorkflowRun, type RunEvent } from '../engine';
import { agentGraph, node } from '../engine/testing/agent-run';
import { MODEL_HTTP, MODEL_TRANSPORT_CONTEXT } from '../models';
import { readRecording, sendInPieces, startReplayServer, type ReplayServer } from '../models/testing';
import { SettingsService } from '../settings';
import { FakeHostBridge, provideFakeHostBridge } from '../shell/testing';
import { startToolServerStandIn, type StandIn } from '../tools/testing/tool-server-stand-ins';
import { RouteServer, json } from '../tools/testing/route-server';
import type { WorkflowNode } from '../workflow/logic';
import { RunFacilities } from './run-facilities.service';
import { storageProviders } from './testing/storage-providers';

const KEY = 'sk-agent-test-0123456789';

/** Answers model requests in order from a queue of recordings, as the providers send them. */
const answers: { status: number; type: string; file: string }[] = [];
let models: ReplayServer;
const toolApi = new RouteServer();
let toolServer: StandIn;

beforeAll(async () => {
  models = await startReplayServer((_seen, response: ServerResponse) => {
    const next = answers.shift();
    if (!next) return void response.writeHead(500).end('no recording queued');
    response.writeHead(next.status, { 'content-type': next.type });
    sendInPieces(response, readRecording(next.file));
  });
  await toolApi.start();
  toolServer = await startToolServerStandIn();
});
afterAll(async () => {
  await models.close();
  await toolApi.stop();
  await toolServer.close();
});
afterEach(() => {
  TestBed.resetTestingModule();
  answers.length = 0;
  models.seen.length = 0;
  toolApi.reset();
});

const sse = (file: string) => ({ status: 200, type: 'text/event-stream', file });

/** The app's run facilities in a browser page whose provider addresses lead to the loopback replay server. */
function facilities() {
  TestBed.configureTestingModule({
    providers: [
      ...storageProviders(),
      provideFakeHostBridge(new FakeHostBridge({ isDesktop: false })),
      { provide: HOST_PROFILE, useValue: BROWSER_PROFILE },
      {
        provide: MODEL_HTTP,
        useValue: (input: RequestInfo | URL, init?: RequestInit) =>
          fetch(String(input).replace(/^https:\/\/api\.(anthropic|openai)\.com/, models.origin), init),
      },
      {
        provide: MODEL_TRANSPORT_CONTEXT,
        useValue: {
          browserKey: () => KEY,
          providerEndpoints: () => ({}),
          cloudBaseUrl: () => '',
          recordError: () => undefined,
          sessionToken: async () => null,
          ownerHeader: () => ({}),
        },
      },
    ],
  });
  TestBed.inject(SettingsService).ollamaBaseUrl.set(models.origin);
  return TestBed.inject(RunFacilities);
}

const weatherTool = (): WorkflowNode =>
  node('get_weather', 'http-tool', [['tools', 'tools']], {
    method: 'GET',
    url: `${toolApi.origin}/weather/{{city}}`,
    params: [{ name: 'city' }],
  });
const timeTool = (): WorkflowNode =>
  node('get_time', 'http-tool', [['tools', 'tools']], {
    method: 'GET',
    url: `${toolApi.origin}/time?tz={{timezone}}`,
    params: [{ name: 'timezone' }],
  });

async function run(data: Record<string, unknown>, tools: WorkflowNode[], input: string) {
  const events: RunEvent[] = [];
  const options = facilities().for('wf-1');
  await startWorkflowRun({ ...options, runId: 'r', graph: agentGraph(data, tools), input, emit: (e) => events.push(e) }).done;
  const of = (type: string) => events.filter((e) => e.type === type && e.nodeId === 'A');
  return { events, of, output: of('node-completed')[0]?.['output'], bodies: models.seen.map((s) => JSON.parse(s.body)) };
}

describe('an agent run through the app facilities', () => {
  it('Anthropic: thinking and a tool call, then text; the second request carries the signed thinking and the tool result', async () => {
    answers.push(sse('anthropic-messages-thinking-tool.sse'), sse('anthropic-messages-text.sse'));
    toolApi.routes['/weather/Z%C3%BCrich'] = json({ temp: 21 });
    const result = await run({ provider: 'anthropic', model: 'claude-sonnet-4-5' }, [weatherTool()], 'Weather in Zürich?');
    expect(result.output).toBe('Let me check the current weather in Zürich for you ☀️.\nOK');
    expect(models.seen.map((s) => [s.url, s.headers['x-api-key']])).toEqual([
      ['/v1/messages', KEY],
      ['/v1/messages', KEY],
    ]);
    const [assistant, toolResults] = result.bodies[1].messages.slice(1);
    expect(assistant.content[0]).toMatchObject({ type: 'thinking', signature: expect.stringMatching(/^EqQB/) });
    expect(assistant.content.at(-1)).toMatchObject({ type: 'tool_use', name: 'get_weather', input: { city: 'Zürich', unit: 'celsius' } });
    expect(toolResults.content).toEqual([{ type: 'tool_result', tool_use_id: assistant.content.at(-1).id, content: '{"temp":21}' }]);
    expect(result.of('tool-result').map((e) => [e['name'], e['result'], e['isError']])).toEqual([['get_weather', '{"temp":21}', false]]);
    expect(result.of('node-usage')[0]).toMatchObject({ provider: 'anthropic', usage: { inputTokens: 412 } });
    expect(result.of('node-thinking').length).toBeGreaterThan(0);
  });

  it('chat completions: two tool calls, then text; the second request answers both calls', async () => {
    answers.push(sse('openai-chat-tool-calls.sse'), sse('openai-chat-text.sse'));
    toolApi.routes['/weather/Paris'] = json({ temp: 17 });
    toolApi.routes['/time'] = json({ time: '09:30' });
    const result = await run({ provider: 'openai', model: 'gpt-4.1' }, [weatherTool(), timeTool()], 'Paris?');
    expect(result.output).toBe('Bonjour à tous — ça va ?');
    expect(models.seen[0]!.headers['authorization']).toBe(`Bearer ${KEY}`);
    const messages = result.bodies[1].messages;
    const calls = messages.at(-3).tool_calls;
    expect(calls.map((c: { function: { name: string } }) => c.function.name)).toEqual(['get_weather', 'get_time']);
    expect(messages.slice(-2)).toEqual([
      { role: 'tool', tool_call_id: calls[0].id, content: '{"temp":17}' },
      { role: 'tool', tool_call_id: calls[1].id, content: '{"time":"09:30"}' },
    ]);
    expect(toolApi.seen.map((s) => s.path)).toEqual(['/weather/Paris', '/time?tz=Europe/Paris']);
  });

  it('retries an overloaded provider and then answers', async () => {
    answers.push({ status: 529, type: 'application/json', file: 'anthropic-error-overloaded.json' }, sse('anthropic-messages-text.sse'));
    const result = await run({ provider: 'anthropic', model: 'claude-sonnet-4-5', retry: { backoffMs: 5 } }, [], 'Hi');
    expect(result.output).toBe('OK');
    expect(result.of('node-retrying').map((e) => [e['attempt'], e['delayMs']])).toEqual([[1, 5]]);
    expect(String(result.of('node-retrying')[0]!['error'])).toContain('(529)');
  });

  it('the local daemon calls a remote tool server through the tool host', async () => {
    answers.push(sse('ollama-openai-chat-tool-call.sse'), sse('ollama-openai-chat.sse'));
    const everything = node('Everything', 'mcp-tool', [['tools', 'tools']], { transport: 'sse', url: toolServer.mcpUrl });
    const result = await run({ provider: 'ollama', model: 'qwen2.5:7b' }, [everything], 'Say hello');
    expect(result.output).toBe('Hello! How can I help?');
    expect(models.seen[0]!.url).toBe('/v1/chat/completions');
    expect(result.bodies[0].tools.map((t: { function: { name: string } }) => t.function.name)).toContain('Everything_echo');
    expect(result.of('tool-result').map((e) => [e['toolNodeId'], e['name'], e['result'], e['isError']])).toEqual([
      ['Everything', 'Everything_echo', 'Echo: hello from the agent', false],
    ]);
    expect(result.of('node-usage').map((e) => e['usage'])).toEqual([
      { inputTokens: 214, outputTokens: 23 },
      { inputTokens: 26, outputTokens: 9 },
    ]);
  });
});
