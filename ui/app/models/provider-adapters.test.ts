import { describe, expect, it } from 'vitest';
import { isRetryableModelError, modelErrorCode, ModelRequestError } from './model-errors';
import type { ModelRequest } from './model.types';
import {
  buildProviderRequest,
  chatBody,
  converseBody,
  messagesBody,
  providerRequiresKey,
  supportsReasoning,
  supportsTemperature,
} from './provider-adapters';

const base: ModelRequest = { provider: 'openai', model: 'gpt-4.1', messages: [{ role: 'user', content: 'Hi' }] };

describe('temperature and reasoning support', () => {
  const temperature: [string, boolean][] = [
    ['claude-sonnet-5', false],
    ['claude-opus-4-7', false],
    ['Claude-Haiku-4.8', false],
    ['claude-sonnet-4-5', true],
    ['gpt-4.1', true],
  ];
  it.each(temperature)('supportsTemperature(%s) is %s', (model, expected) => {
    expect(supportsTemperature(model)).toBe(expected);
  });
  const reasoning: [string, string, boolean][] = [
    ['openrouter', 'anything', true],
    ['zelkor-cloud', 'x', true],
    ['anthropic', 'claude-sonnet-4-6', true],
    ['anthropic', 'claude-3-7-sonnet-20250219', true],
    ['anthropic', 'claude-3-5-haiku', false],
    ['openai', 'o3', false],
  ];
  it.each(reasoning)('supportsReasoning(%s, %s) is %s', (provider, model, expected) => {
    expect(supportsReasoning(provider, model)).toBe(expected);
  });
});

describe('chat completions body', () => {
  it('orders keys and sends what each provider needs', () => {
    const body = chatBody({ ...base, provider: 'openrouter', system: 'Be brief', temperature: 0.2, tools: [] });
    expect(Object.keys(body)).toEqual(['model', 'stream', 'temperature', 'max_tokens', 'messages', 'stream_options', 'usage']);
    expect(body['messages']).toEqual([
      { role: 'system', content: 'Be brief' },
      { role: 'user', content: 'Hi' },
    ]);
  });

  const reasoningCases: [string, number | undefined, number][] = [
    ['high', 8000, 32000],
    ['low', 8000, 10000],
    ['medium', undefined, 8192],
  ];
  it.each(reasoningCases)('router reasoning %s with maxTokens %s sends max_tokens %s', (effort, maxTokens, expected) => {
    const body = chatBody({ ...base, provider: 'openrouter', maxTokens, reasoning: { effort: effort as 'low' } });
    expect(body['max_tokens']).toBe(expected);
    expect(body['reasoning']).toEqual({ effort });
  });

  const perProvider: [ModelRequest['provider'], string[], number][] = [
    ['openai', ['stream_options'], 4096],
    ['gemini', ['stream_options'], 4096],
    ['ollama', ['stream_options'], 4096],
    ['lmstudio', [], 4096],
    ['openrouter', ['reasoning', 'stream_options', 'usage'], 8192],
    ['zelkor-cloud', ['reasoning', 'stream_options', 'usage'], 8192],
  ];
  it.each(perProvider)('%s with reasoning medium sends %j and max_tokens %s', (provider, extra, maxTokens) => {
    const body = chatBody({ ...base, provider, reasoning: { effort: 'medium' } });
    expect(Object.keys(body)).toEqual(['model', 'stream', 'max_tokens', 'messages', ...extra]);
    expect(body['max_tokens']).toBe(maxTokens);
    if (extra.includes('stream_options')) expect(body['stream_options']).toEqual({ include_usage: true });
    if (extra.includes('usage')) expect(body['usage']).toEqual({ include: true });
  });

  it('replays tool calls, tool results and router reasoning details', () => {
    const body = chatBody({
      ...base,
      provider: 'lmstudio',
      messages: [
        {
          role: 'assistant-tool-calls',
          calls: [{ id: 'c1', name: 'look', arguments: '{"q":1}' }],
          reasoning: { format: 'openrouter', blocks: [{ type: 'reasoning.text', text: 't' }] },
        },
        {
          role: 'tool-results',
          results: [
            { id: 'c1', name: 'look', content: 'found' },
            { id: 'c2', name: 'x', content: 'y' },
          ],
        },
      ],
      tools: [{ name: 'look', description: 'Looks', parameters: { type: 'object' } }],
    });
    expect(body['messages']).toEqual([
      { role: 'system' },
      {
        role: 'assistant',
        content: null,
        tool_calls: [{ id: 'c1', type: 'function', function: { name: 'look', arguments: '{"q":1}' } }],
        reasoning_details: [{ type: 'reasoning.text', text: 't' }],
      },
      { role: 'tool', tool_call_id: 'c1', content: 'found' },
      { role: 'tool', tool_call_id: 'c2', content: 'y' },
    ]);
    expect(body['stream_options']).toBeUndefined();
    expect(body['tools']).toEqual([{ type: 'function', function: { name: 'look', description: 'Looks', parameters: { type: 'object' } } }]);
  });
});

describe('Anthropic messages body', () => {
  const cases: { label: string; request: Partial<ModelRequest>; expected: Record<string, unknown> }[] = [
    {
      label: 'adaptive thinking for sonnet 4.6, no temperature',
      request: { model: 'claude-sonnet-4-6', reasoning: { effort: 'medium' }, temperature: 0.5 },
      expected: { max_tokens: 8192, thinking: { type: 'adaptive', display: 'summarized' } },
    },
    {
      label: 'budgeted thinking for sonnet 4.5',
      request: { model: 'claude-sonnet-4-5', reasoning: { effort: 'low' } },
      expected: { max_tokens: 6144, thinking: { type: 'enabled', budget_tokens: 2048 } },
    },
    {
      label: 'sonnet 5 never gets a temperature',
      request: { model: 'claude-sonnet-5', temperature: 0.7 },
      expected: { max_tokens: 4096 },
    },
    {
      label: 'temperature when supported and no thinking',
      request: { model: 'claude-3-5-haiku', temperature: 0.7, reasoning: { effort: 'high' } },
      expected: { temperature: 0.7, max_tokens: 4096 },
    },
  ];
  for (const c of cases) {
    it(c.label, () => {
      const body = messagesBody({ ...base, provider: 'anthropic', ...c.request } as ModelRequest);
      const { model, stream, messages, ...rest } = body;
      expect({ model, stream }).toEqual({ model: c.request.model, stream: true });
      expect(messages).toEqual([{ role: 'user', content: 'Hi' }]);
      expect(rest).toEqual(c.expected);
    });
  }

  it('sends the system text and the tools with their input schema', () => {
    const body = messagesBody({
      ...base,
      provider: 'anthropic',
      model: 'claude-3-5-haiku',
      system: 'Be brief',
      maxTokens: 900,
      tools: [{ name: 'look', description: 'Looks', parameters: { type: 'object', properties: {} } }],
    });
    expect(Object.keys(body)).toEqual(['model', 'stream', 'max_tokens', 'system', 'messages', 'tools']);
    expect(body['max_tokens']).toBe(900);
    expect(body['system']).toBe('Be brief');
    expect(body['tools']).toEqual([{ name: 'look', description: 'Looks', input_schema: { type: 'object', properties: {} } }]);
  });

  it('sends back replay blocks, text and tool uses, and tool results as user content', () => {
    const body = messagesBody({
      ...base,
      provider: 'anthropic',
      model: 'claude-sonnet-4-5',
      messages: [
        {
          role: 'assistant-tool-calls',
          text: '  ',
          calls: [{ id: 't1', name: 'f', arguments: 'not json' }],
          reasoning: { format: 'anthropic', blocks: [{ type: 'thinking', thinking: 'x', signature: 's' }] },
        },
        { role: 'tool-results', results: [{ id: 't1', name: 'f', content: 'ok' }] },
      ],
    });
    expect(body['messages']).toEqual([
      {
        role: 'assistant',
        content: [
          { type: 'thinking', thinking: 'x', signature: 's' },
          { type: 'tool_use', id: 't1', name: 'f', input: {} },
        ],
      },
      { role: 'user', content: [{ type: 'tool_result', tool_use_id: 't1', content: 'ok' }] },
    ]);
  });
});

describe('provider requests', () => {
  const json = { 'Content-Type': 'application/json' };
  const bearer = { ...json, Authorization: 'Bearer {{API_KEY}}' };
  const adapters: [ModelRequest['provider'], string, Record<string, string>, boolean][] = [
    [
      'anthropic',
      'https://api.anthropic.com/v1/messages',
      {
        ...json,
        'x-api-key': '{{API_KEY}}',
        'anthropic-version': '2023-06-01',
        'anthropic-dangerous-direct-browser-access': 'true',
      },
      true,
    ],
    ['openai', 'https://api.openai.com/v1/chat/completions', bearer, true],
    ['openrouter', 'https://openrouter.ai/api/v1/chat/completions', bearer, true],
    ['gemini', 'https://generativelanguage.googleapis.com/v1beta/openai/chat/completions', bearer, true],
    ['ollama', 'http://127.0.0.1:11434/v1/chat/completions', json, false],
    ['lmstudio', 'http://127.0.0.1:1234/v1/chat/completions', json, false],
    ['bedrock', 'https://bedrock-runtime.eu-west-3.amazonaws.com/model/gpt-4.1/converse', bearer, true],
    ['zelkor-cloud', 'https://openrouter.ai/api/v1/chat/completions', json, false],
  ];
  it.each(adapters)('%s: POST %s with its headers', (provider, url, headers, requiresKey) => {
    const request = buildProviderRequest({ ...base, provider, bedrockRegion: ' eu-west-3 ' });
    expect(request).toEqual({ url, method: 'POST', headers, body: expect.any(String) });
    expect(providerRequiresKey(provider)).toBe(requiresKey);
    const body = { anthropic: messagesBody, bedrock: converseBody }[provider as string] ?? chatBody;
    expect(JSON.parse(request.body)).toEqual(body({ ...base, provider }));
  });

  it('puts the key placeholder only into headers', () => {
    for (const provider of ['anthropic', 'openai', 'openrouter', 'gemini', 'bedrock'] as const) {
      const request = buildProviderRequest({ ...base, provider });
      expect(request.url).not.toContain('{{API_KEY}}');
      expect(request.body).not.toContain('{{API_KEY}}');
      expect(Object.values(request.headers).join(' ')).toContain('{{API_KEY}}');
    }
  });

  it('local servers get no Authorization header and no double slash', () => {
    const ollama = buildProviderRequest({ ...base, provider: 'ollama', ollamaBaseUrl: 'http://127.0.0.1:11434/' });
    expect(ollama.url).toBe('http://127.0.0.1:11434/v1/chat/completions');
    expect(ollama.headers).toEqual({ 'Content-Type': 'application/json' });
    const lmstudio = buildProviderRequest({ ...base, provider: 'lmstudio' });
    expect(lmstudio.url).toBe('http://127.0.0.1:1234/v1/chat/completions');
  });

  it('Bedrock encodes the model id and defaults the region', () => {
    const request = buildProviderRequest({
      ...base,
      provider: 'bedrock',
      model: 'us.anthropic.claude-sonnet-4-5-v1:0',
      bedrockRegion: ' ',
    });
    expect(request.url).toBe('https://bedrock-runtime.us-east-1.amazonaws.com/model/us.anthropic.claude-sonnet-4-5-v1%3A0/converse');
    const body = converseBody({ ...base, provider: 'bedrock', system: 'S', tools: [{ name: 'n', description: 'd', parameters: {} }] });
    expect(Object.keys(body)).toEqual(['messages', 'inferenceConfig', 'system', 'toolConfig']);
    expect(body['messages']).toEqual([{ role: 'user', content: [{ text: 'Hi' }] }]);
  });
});

describe('Bedrock converse body', () => {
  it('turns tool calls and results into content blocks and sends the inference settings', () => {
    const body = converseBody({
      ...base,
      provider: 'bedrock',
      model: 'amazon.nova-pro-v1:0',
      system: '   ',
      temperature: 0.3,
      maxTokens: 700,
      messages: [
        { role: 'user', content: 'Weather?' },
        {
          role: 'assistant-tool-calls',
          text: 'Looking.',
          calls: [
            { id: 't1', name: 'weather', arguments: '{"city":"Oslo"}' },
            { id: 't2', name: 'time', arguments: 'broken' },
          ],
        },
        { role: 'tool-results', results: [{ id: 't1', name: 'weather', content: 'cold' }] },
      ],
    });
    expect(body).toEqual({
      messages: [
        { role: 'user', content: [{ text: 'Weather?' }] },
        {
          role: 'assistant',
          content: [
            { text: 'Looking.' },
            { toolUse: { toolUseId: 't1', name: 'weather', input: { city: 'Oslo' } } },
            { toolUse: { toolUseId: 't2', name: 'time', input: {} } },
          ],
        },
        { role: 'user', content: [{ toolResult: { toolUseId: 't1', content: [{ text: 'cold' }] } }] },
      ],
      inferenceConfig: { maxTokens: 700, temperature: 0.3 },
    });
  });
});

describe('isRetryableModelError', () => {
  const timeout = Object.assign(new Error('step timed out'), { name: 'NodeTimeoutError' });
  const cases: [string, unknown, boolean][] = [
    ['model error without status', new ModelRequestError('x'), true],
    ['429', new ModelRequestError('x', 429), true],
    ['503', new ModelRequestError('x', 503), true],
    ['400', new ModelRequestError('x', 400), false],
    ['not an error', 'boom', false],
    ['node time-out', timeout, true],
    ['relayed (503)', new Error('openai request failed (503): busy'), true],
    ['relayed (401)', new Error('request failed (401): no'), false],
    ['browser TypeError', new TypeError('Failed to fetch'), true],
    ['reset', new Error('read ECONNRESET'), true],
    ['plain', new Error('Invalid model'), false],
  ];
  it.each(cases)('%s', (_, error, expected) => expect(isRetryableModelError(error)).toBe(expected));

  it('modelErrorCode takes a non-empty code of a model error only', () => {
    expect(modelErrorCode(new ModelRequestError('x', 402, 'credits_exhausted'))).toBe('credits_exhausted');
    expect(modelErrorCode(new ModelRequestError('x', 402, ''))).toBeUndefined();
    expect(modelErrorCode(new Error('x'))).toBeUndefined();
  });
});
