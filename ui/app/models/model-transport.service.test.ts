import { TestBed } from '@angular/core/testing';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { FakeHostBridge, provideFakeHostBridge } from '../shell/testing';
import { ModelRequestError } from './model-errors';
import type { ModelProviderId } from './model.types';
import {
  CHOOSE_MODEL_FIRST,
  CHOOSE_REGION_FIRST,
  MODEL_HTTP,
  MODEL_TRANSPORT_CONTEXT,
  ModelTransportService,
  type ModelTransportContext,
} from './model-transport.service';
import { collect, fetchVia, hostLines, readRecording, relayLines, sendInPieces, startReplayServer, type ReplayServer } from './testing';

const KEY = 'sk-browser-key-123456';

let server: ReplayServer;
/** What the stand-in answers for the next request: a status and a body (JSON or text). */
let reply: { status: number; body: string } = { status: 200, body: '{}' };
let asked: string[] = [];
let errors: string[] = [];
let keys: Record<string, string> = {};
let endpoints: { ollamaBaseUrl?: string; lmstudioBaseUrl?: string; bedrockRegion?: string } = {};

beforeAll(async () => {
  server = await startReplayServer((seen, response) => {
    if (seen.url === '/v1/messages') {
      response.writeHead(200, { 'content-type': 'text/event-stream' });
      sendInPieces(response, readRecording('anthropic-messages-text.sse'));
      return;
    }
    response.writeHead(reply.status, { 'content-type': 'application/json' }).end(reply.body);
  });
});
afterAll(() => server.close());
beforeEach(() => {
  reply = { status: 200, body: '{}' };
  asked = [];
  errors = [];
  keys = {};
  endpoints = {};
  server.seen.length = 0;
});

function transport(host: FakeHostBridge, fetcher: typeof fetch = fetchVia(server.origin, asked)): ModelTransportService {
  const context: ModelTransportContext = {
    browserKey: (provider) => keys[provider] ?? null,
    providerEndpoints: () => endpoints,
    cloudBaseUrl: () => server.origin,
    recordError: (category) => errors.push(category),
    sessionToken: async () => null,
    ownerHeader: () => ({}),
  };
  TestBed.resetTestingModule();
  TestBed.configureTestingModule({
    providers: [
      provideFakeHostBridge(host),
      { provide: MODEL_TRANSPORT_CONTEXT, useValue: context },
      { provide: MODEL_HTTP, useValue: fetcher },
    ],
  });
  return TestBed.inject(ModelTransportService);
}

const browser = () => new FakeHostBridge({ isDesktop: false });
const LIST_BODY = JSON.stringify({ data: [{ id: 'b-2' }, { id: 'a-1' }, { id: '' }, { id: 'a-1' }], models: [{ name: 'c-3' }, {}] });

describe('ModelTransportService model lists in a browser page', () => {
  it.each([
    {
      provider: 'anthropic',
      url: 'https://api.anthropic.com/v1/models?limit=1000',
      headers: { 'x-api-key': KEY, 'anthropic-version': '2023-06-01', 'anthropic-dangerous-direct-browser-access': 'true' },
      absent: 'authorization',
    },
    { provider: 'openai', url: 'https://api.openai.com/v1/models', headers: { authorization: `Bearer ${KEY}` }, absent: 'x-api-key' },
    {
      provider: 'gemini',
      url: 'https://generativelanguage.googleapis.com/v1beta/models',
      headers: { 'x-goog-api-key': KEY },
      absent: 'authorization',
    },
    {
      provider: 'openrouter',
      url: 'https://openrouter.ai/api/v1/models',
      headers: { authorization: `Bearer ${KEY}` },
      absent: 'x-api-key',
    },
  ] as const)('$provider: asks $url with its own key header', async ({ provider, url, headers, absent }) => {
    keys = { [provider]: KEY };
    reply = { status: 200, body: LIST_BODY };
    expect(await transport(browser()).listModels(provider)).toEqual(['a-1', 'b-2', 'c-3']);
    expect(asked).toEqual([url]);
    expect(server.seen[0]!.headers).toMatchObject(headers);
    expect(server.seen[0]!.headers[absent]).toBeUndefined();
  });

  it.each([
    {
      label: 'Bedrock models',
      call: (t: ModelTransportService) => t.listBedrockModels(' us-west-2 '),
      url: 'https://bedrock-mantle.us-west-2.api.aws/v1/models',
      body: { data: [{ id: 'z.model' }, { id: 'a.model' }, { id: '' }] },
      result: ['a.model', 'z.model'],
    },
    {
      label: 'Bedrock inference profiles',
      call: (t: ModelTransportService) => t.listBedrockInferenceProfiles('us-west-2'),
      url: 'https://bedrock.us-west-2.amazonaws.com/inference-profiles?typeEquals=SYSTEM_DEFINED&maxResults=1000',
      body: { inferenceProfileSummaries: [{ inferenceProfileId: 'us.b' }, { inferenceProfileId: 'us.a' }, {}] },
      result: ['us.a', 'us.b'],
    },
  ])('$label: asks the region host with the bearer key', async ({ call, url, body, result }) => {
    keys = { bedrock: KEY };
    reply = { status: 200, body: JSON.stringify(body) };
    expect(await call(transport(browser()))).toEqual(result);
    expect(asked).toEqual([url]);
    expect(server.seen[0]!.headers['authorization']).toBe(`Bearer ${KEY}`);
  });

  it.each([
    {
      label: 'a refused list, cut at 300 characters',
      keys: { openai: KEY },
      reply: { status: 401, body: 'x'.repeat(400) },
      call: (t: ModelTransportService) => t.listModels('openai'),
      message: `openai models request failed (401): ${'x'.repeat(300)}`,
    },
    {
      label: 'a refusal quoting the key',
      keys: { openrouter: KEY },
      reply: { status: 403, body: `bad key ${KEY}` },
      call: (t: ModelTransportService) => t.listModels('openrouter'),
      message: 'openrouter models request failed (403): bad key [redacted]',
    },
    {
      label: 'a refused Bedrock list',
      keys: { bedrock: KEY },
      reply: { status: 400, body: 'no' },
      call: (t: ModelTransportService) => t.listBedrockInferenceProfiles('eu-west-1'),
      message: 'Bedrock inference-profiles request failed (400): no',
    },
    {
      label: 'no key',
      keys: {},
      reply: null,
      call: (t: ModelTransportService) => t.listModels('gemini'),
      message: 'No gemini API key configured. Add one in Settings → API Keys.',
    },
    {
      label: 'no Bedrock key',
      keys: {},
      reply: null,
      call: (t: ModelTransportService) => t.listBedrockModels('us-east-1'),
      message: 'No Bedrock API key configured. Add one in Settings → API Keys.',
    },
    {
      label: 'a provider without a list',
      keys: { ollama: KEY },
      reply: null,
      call: (t: ModelTransportService) => t.listModels('ollama'),
      message: "Provider 'ollama' has no models endpoint.",
    },
    {
      label: 'a region that is no region name',
      keys: { bedrock: KEY },
      reply: null,
      call: (t: ModelTransportService) => t.listBedrockModels('evil.example.com/x'),
      message: '"evil.example.com/x" is not an AWS region name.',
    },
  ] as {
    label: string;
    keys: Record<string, string>;
    reply: { status: number; body: string } | null;
    call: (t: ModelTransportService) => Promise<unknown>;
    message: string;
  }[])('throws on $label', async ({ keys: given, reply: answer, call, message }) => {
    keys = given;
    if (answer) reply = answer;
    await expect(call(transport(browser()))).rejects.toThrow(message);
    if (!answer) expect(asked).toEqual([]);
  });
});

describe('ModelTransportService model lists in the desktop app', () => {
  it('asks the host and passes its list and its failure text through', async () => {
    const host = new FakeHostBridge()
      .handle('list_provider_models', ['a', 'b'])
      .handle('list_bedrock_models', ['m'])
      .handle('list_bedrock_inference_profiles', (args) => {
        throw `Bedrock inference-profiles request failed (403): denied in ${String(args['region'])}`;
      });
    const t = transport(host);
    expect(await t.listModels('anthropic')).toEqual(['a', 'b']);
    expect(await t.listBedrockModels(' us-east-2 ')).toEqual(['m']);
    await expect(t.listBedrockInferenceProfiles('us-east-2')).rejects.toThrow(
      'Bedrock inference-profiles request failed (403): denied in us-east-2',
    );
    expect(host.calls).toEqual([
      { command: 'list_provider_models', args: { provider: 'anthropic' } },
      { command: 'list_bedrock_models', args: { region: 'us-east-2' } },
      { command: 'list_bedrock_inference_profiles', args: { region: 'us-east-2' } },
    ]);
  });

  it.each([
    { mode: 'desktop', host: () => new FakeHostBridge() },
    { mode: 'browser', host: browser },
  ])('rejects a blank Bedrock region before any request ($mode)', async ({ host }) => {
    const bridge = host();
    keys = { bedrock: KEY };
    const t = transport(bridge);
    await expect(t.listBedrockModels('  ')).rejects.toThrow(CHOOSE_REGION_FIRST);
    await expect(t.listBedrockInferenceProfiles('')).rejects.toThrow(CHOOSE_REGION_FIRST);
    expect(bridge.calls).toEqual([]);
    expect(asked).toEqual([]);
  });
});

describe('ModelTransportService local servers', () => {
  it('reads the daemon through ollama_status on the desktop, from the setting, and never throws', async () => {
    endpoints = { ollamaBaseUrl: ' http://127.0.0.1:11500 ' };
    const host = new FakeHostBridge().handle('ollama_status', { running: true, version: '0.5.1', models: ['llama3.2', 'qwen3'] });
    expect(await transport(host).listOllamaModels()).toEqual({ running: true, models: ['llama3.2', 'qwen3'] });
    expect(host.callsOf('ollama_status')).toEqual([{ baseUrl: 'http://127.0.0.1:11500' }]);
    const failing = new FakeHostBridge().fail('ollama_status', 'registry failure');
    expect(await transport(failing).listOllamaModels('http://127.0.0.1:11434')).toEqual({ running: false, models: [] });
  });

  it.each([
    {
      label: 'a daemon listing its models',
      reply: { status: 200, body: '{"models":[{"name":"qwen3"},{"name":"llama3.2"},{"name":""}]}' },
      result: { running: true, models: ['llama3.2', 'qwen3'] },
    },
    { label: 'an error status', reply: { status: 500, body: 'down' }, result: { running: false, models: [] } },
  ])('reads /api/tags in a browser: $label', async ({ reply: answer, result }) => {
    reply = answer;
    expect(await transport(browser(), fetch).listOllamaModels(`${server.origin}/`)).toEqual(result);
    expect(server.seen.map((seen) => seen.url)).toEqual(['/api/tags']);
  });

  it('gives not running when nothing answers', async () => {
    const closed = await startReplayServer(() => undefined);
    await closed.close();
    const t = transport(browser(), fetch);
    expect(await t.listOllamaModels(closed.origin)).toEqual({ running: false, models: [] });
    expect(await t.listLmstudioModels(closed.origin)).toEqual({ running: false, models: [] });
  });

  it.each([
    { label: 'nothing given or set', given: undefined, url: 'http://127.0.0.1:1234/v1/models' },
    { label: 'a blank address', given: '  ', url: 'http://127.0.0.1:1234/v1/models' },
    { label: 'an address with a trailing slash', given: ' http://127.0.0.1:4321/ ', url: 'http://127.0.0.1:4321/v1/models' },
  ])('asks LM Studio at the loopback default or the given address: $label', async ({ given, url }) => {
    reply = { status: 200, body: '{"data":[]}' };
    await transport(browser()).listLmstudioModels(given);
    expect(asked).toEqual([url]);
  });

  it('asks LM Studio from the page also in the desktop app', async () => {
    reply = { status: 200, body: '{"data":[{"id":"qwen"},{"id":"gemma"}]}' };
    endpoints = { lmstudioBaseUrl: server.origin };
    const host = new FakeHostBridge();
    expect(await transport(host, fetch).listLmstudioModels()).toEqual({ running: true, models: ['gemma', 'qwen'] });
    expect(host.calls).toEqual([]);
    expect(server.seen.map((seen) => seen.url)).toEqual(['/v1/models']);
  });
});

describe('ModelTransportService model test and streams', () => {
  it('answers a blank model without any request', async () => {
    const host = new FakeHostBridge();
    expect(await transport(host).testModel({ provider: 'anthropic', model: '  ' })).toEqual({ ok: false, message: CHOOSE_MODEL_FIRST });
    expect(host.calls).toEqual([]);
  });

  it('streams the one-word request through the host with the endpoint settings', async () => {
    endpoints = { ollamaBaseUrl: 'http://127.0.0.1:11500' };
    const host = new FakeHostBridge().handle('cancel_llm_stream', null);
    relayLines(host, hostLines(readRecording('ollama-openai-chat.sse')));
    const result = await transport(host).testModel({ provider: 'ollama', model: ' llama3.2 ' });
    expect(result).toMatchObject({ ok: true });
    expect(result.ok && result.reply.length).toBeGreaterThan(0);
    const sent = host.callsOf('llm_proxy_stream')[0]!;
    expect(sent['url']).toBe('http://127.0.0.1:11500/v1/chat/completions');
    const body = JSON.parse(String(sent['body']));
    expect(body).toMatchObject({ model: 'llama3.2', max_tokens: 16 });
    expect(body.messages).toEqual([
      { role: 'system', content: 'Reply with the single word OK. Nothing else.' },
      { role: 'user', content: 'ping' },
    ]);
  });

  it('streams the answer straight from the provider in a browser page', async () => {
    keys = { anthropic: KEY };
    expect(await transport(browser()).testModel({ provider: 'anthropic', model: 'claude-haiku-4-5' })).toMatchObject({
      ok: true,
      reply: 'OK',
    });
    expect(server.seen[0]!.headers['x-api-key']).toBe(KEY);
  });

  it.each([
    {
      label: 'a failed browser request counts as network',
      host: browser,
      fetcher: (): typeof fetch => () => Promise.reject(new TypeError('Failed to fetch')),
      category: 'network',
      message: 'Failed to fetch',
    },
    {
      label: 'a refused browser request counts as a model call',
      host: browser,
      fetcher: (): typeof fetch => async () => new Response('slow down', { status: 429 }),
      category: 'model-call',
      message: 'openai request failed (429): slow down',
    },
    {
      label: "the host's error counts as a model call",
      host: () =>
        new FakeHostBridge()
          .fail('llm_proxy_stream', 'No API key configured for openai. Add one in Settings.')
          .handle('cancel_llm_stream', null),
      fetcher: (): typeof fetch => fetch,
      category: 'model-call',
      message: 'No API key configured for openai. Add one in Settings.',
    },
  ])('$label before the consumer sees it', async ({ host, fetcher, category, message }) => {
    keys = { openai: KEY };
    const t = transport(host(), fetcher());
    await expect(
      collect(t.create().stream({ provider: 'openai', model: 'gpt-5', messages: [{ role: 'user', content: 'Hi' }] })),
    ).rejects.toThrow(message);
    expect(errors).toEqual([category]);
    expect(await t.testModel({ provider: 'openai', model: 'gpt-5' })).toEqual({ ok: false, message: expect.stringContaining(message) });
  });

  it('sends "zelkor-cloud" to the cloud, which fails without a session before any request', async () => {
    const host = new FakeHostBridge();
    const error = await collect(
      transport(host)
        .create()
        .stream({ provider: 'zelkor-cloud' as ModelProviderId, model: 'auto', messages: [] }),
    ).catch((e: unknown) => e);
    expect(error).not.toBeInstanceOf(ModelRequestError);
    expect((error as Error).message).toBe('Sign in to Zelkor Cloud to use its models.');
    expect(host.calls).toEqual([]);
    expect(server.seen).toEqual([]);
    expect(errors).toEqual(['model-call']);
  });
});
