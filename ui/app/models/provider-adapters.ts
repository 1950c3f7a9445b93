import {
  API_KEY_PLACEHOLDER,
  DEFAULT_MAX_TOKENS,
  REASONING_TOKEN_CAP,
  type ModelProviderId,
  type ModelRequest,
  type ProviderAdapter,
  type ProviderRequest,
  type ReasoningEffort,
  type StreamParser,
} from './model.types';
import { AnthropicMessagesParser, BedrockConverseParser, ChatCompletionsParser } from './stream-parsers';

/** Hosts of the public provider APIs (settings of this build). */
export const PROVIDER_API_HOSTS = {
  anthropic: 'https://api.anthropic.com',
  openai: 'https://api.openai.com',
  openrouter: 'https://openrouter.ai',
  gemini: 'https://generativelanguage.googleapis.com',
} as const;

export const DEFAULT_OLLAMA_BASE_URL = 'http://127.0.0.1:11434';
export const DEFAULT_LMSTUDIO_BASE_URL = 'http://127.0.0.1:1234';
export const DEFAULT_BEDROCK_REGION = 'us-east-1';

export function bedrockRuntimeHost(region: string): string {
  return `https://bedrock-runtime.${region}.amazonaws.com`;
}

const NO_TEMPERATURE = /claude-(?:sonnet|opus|fable|haiku)-(?:5|4[-.]7|4[-.]8)\b/i;
const ADAPTIVE_REASONING = /claude-(?:sonnet|opus|fable|mythos)-(?:5|4[-.][6-9])\b/i;
const BUDGETED_REASONING = /claude-(?:3-7-sonnet|(?:sonnet|opus)-4|haiku-4[-.]5)/i;

export function supportsTemperature(model: string): boolean {
  return !NO_TEMPERATURE.test(model);
}

export function supportsReasoning(provider: string, model: string): boolean {
  if (provider === 'openrouter' || provider === 'zelkor-cloud') return true;
  if (provider === 'anthropic') return ADAPTIVE_REASONING.test(model) || BUDGETED_REASONING.test(model);
  return false;
}

const BUDGETS: Record<ReasoningEffort, number> = { low: 2048, medium: 4096, high: 8192 };
const SHARES: Record<ReasoningEffort, number> = { low: 0.2, medium: 0.5, high: 0.8 };

export interface AnthropicThinking {
  thinking: Record<string, unknown>;
  maxTokens: number;
}

export function anthropicThinkingConfig(request: ModelRequest): AnthropicThinking | undefined {
  if (!request.reasoning) return undefined;
  const base = request.maxTokens ?? DEFAULT_MAX_TOKENS;
  const budget = BUDGETS[request.reasoning.effort];
  const total = Math.min(base + budget, REASONING_TOKEN_CAP);
  if (ADAPTIVE_REASONING.test(request.model)) {
    return { thinking: { type: 'adaptive', display: 'summarized' }, maxTokens: total };
  }
  if (BUDGETED_REASONING.test(request.model)) {
    return { thinking: { type: 'enabled', budget_tokens: Math.min(budget, total - 1024) }, maxTokens: total };
  }
  return undefined;
}

/** The parsed arguments of a tool call, or an empty object for text that is not JSON. */
export function parseToolArguments(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return {};
  }
}

function temperatureOf(request: ModelRequest): number | undefined {
  return request.temperature !== undefined && supportsTemperature(request.model) ? request.temperature : undefined;
}

function withoutTrailingSlash(url: string): string {
  return url.endsWith('/') ? url.slice(0, -1) : url;
}

const USAGE_IN_STREAM = new Set<ModelProviderId>(['openai', 'openrouter', 'zelkor-cloud', 'gemini', 'ollama']);
const ROUTED = new Set<ModelProviderId>(['openrouter', 'zelkor-cloud']);

/** The OpenAI-style chat completions body, keys in the wire order. */
export function chatBody(request: ModelRequest): Record<string, unknown> {
  const body: Record<string, unknown> = { model: request.model, stream: true };
  const temperature = temperatureOf(request);
  if (temperature !== undefined) body['temperature'] = temperature;
  let maxTokens = request.maxTokens ?? DEFAULT_MAX_TOKENS;
  const sendReasoning = ROUTED.has(request.provider) && request.reasoning !== undefined;
  if (sendReasoning) {
    maxTokens = Math.min(Math.round(maxTokens / (1 - SHARES[request.reasoning!.effort])), REASONING_TOKEN_CAP);
  }
  body['max_tokens'] = maxTokens;
  const messages: Record<string, unknown>[] = [
    request.system !== undefined ? { role: 'system', content: request.system } : { role: 'system' },
  ];
  for (const message of request.messages) {
    if (message.role === 'assistant-tool-calls') {
      const entry: Record<string, unknown> = {
        role: 'assistant',
        content: message.text ?? null,
        tool_calls: message.calls.map((call) => ({
          id: call.id,
          type: 'function',
          function: { name: call.name, arguments: call.arguments },
        })),
      };
      if (message.reasoning?.format === 'openrouter') entry['reasoning_details'] = message.reasoning.blocks;
      messages.push(entry);
    } else if (message.role === 'tool-results') {
      for (const result of message.results) {
        messages.push({ role: 'tool', tool_call_id: result.id, content: result.content });
      }
    } else {
      messages.push({ role: message.role, content: message.content });
    }
  }
  body['messages'] = messages;
  if (sendReasoning) body['reasoning'] = { effort: request.reasoning!.effort };
  if (USAGE_IN_STREAM.has(request.provider)) body['stream_options'] = { include_usage: true };
  if (ROUTED.has(request.provider)) body['usage'] = { include: true };
  if (request.tools && request.tools.length > 0) {
    body['tools'] = request.tools.map((tool) => ({
      type: 'function',
      function: { name: tool.name, description: tool.description, parameters: tool.parameters },
    }));
  }
  return body;
}

/** Anthropic's messages body, keys in the wire order. */
export function messagesBody(request: ModelRequest): Record<string, unknown> {
  const thinking = anthropicThinkingConfig(request);
  const body: Record<string, unknown> = { model: request.model, stream: true };
  const temperature = temperatureOf(request);
  if (temperature !== undefined && !thinking) body['temperature'] = temperature;
  body['max_tokens'] = thinking ? thinking.maxTokens : (request.maxTokens ?? DEFAULT_MAX_TOKENS);
  if (thinking) body['thinking'] = thinking.thinking;
  if (request.system !== undefined) body['system'] = request.system;
  body['messages'] = request.messages.map((message) => {
    if (message.role === 'assistant-tool-calls') {
      const content: unknown[] = [];
      if (message.reasoning?.format === 'anthropic') content.push(...message.reasoning.blocks);
      if (message.text !== undefined && message.text.trim() !== '') content.push({ type: 'text', text: message.text });
      for (const call of message.calls) {
        content.push({ type: 'tool_use', id: call.id, name: call.name, input: parseToolArguments(call.arguments) });
      }
      return { role: 'assistant', content };
    }
    if (message.role === 'tool-results') {
      return {
        role: 'user',
        content: message.results.map((result) => ({ type: 'tool_result', tool_use_id: result.id, content: result.content })),
      };
    }
    return { role: message.role, content: message.content };
  });
  if (request.tools) {
    body['tools'] = request.tools.map((tool) => ({
      name: tool.name,
      description: tool.description,
      input_schema: tool.parameters,
    }));
  }
  return body;
}

/** Bedrock's converse body, keys in the wire order. */
export function converseBody(request: ModelRequest): Record<string, unknown> {
  const messages = request.messages.map((message) => {
    if (message.role === 'assistant-tool-calls') {
      const content: unknown[] = [];
      if (message.text !== undefined && message.text.trim() !== '') content.push({ text: message.text });
      for (const call of message.calls) {
        content.push({ toolUse: { toolUseId: call.id, name: call.name, input: parseToolArguments(call.arguments) } });
      }
      return { role: 'assistant', content };
    }
    if (message.role === 'tool-results') {
      return {
        role: 'user',
        content: message.results.map((result) => ({
          toolResult: { toolUseId: result.id, content: [{ text: result.content }] },
        })),
      };
    }
    return { role: message.role, content: [{ text: message.content }] };
  });
  const inferenceConfig: Record<string, unknown> = { maxTokens: request.maxTokens ?? DEFAULT_MAX_TOKENS };
  const temperature = temperatureOf(request);
  if (temperature !== undefined) inferenceConfig['temperature'] = temperature;
  const body: Record<string, unknown> = { messages, inferenceConfig };
  if (request.system !== undefined && request.system.trim() !== '') body['system'] = [{ text: request.system }];
  if (request.tools && request.tools.length > 0) {
    body['toolConfig'] = {
      tools: request.tools.map((tool) => ({
        toolSpec: { name: tool.name, description: tool.description, inputSchema: { json: tool.parameters } },
      })),
    };
  }
  return body;
}

const JSON_ONLY = { 'Content-Type': 'application/json' };
const BEARER = { 'Content-Type': 'application/json', Authorization: `Bearer ${API_KEY_PLACEHOLDER}` };

function chatAdapter(url: (request: ModelRequest) => string, headers: Record<string, string>, requiresKey: boolean): ProviderAdapter {
  return {
    requiresKey,
    buildRequest: (request) => ({ url: url(request), method: 'POST', headers: { ...headers }, body: JSON.stringify(chatBody(request)) }),
    createParser: (): StreamParser => new ChatCompletionsParser(),
  };
}

export function bedrockRegionOf(request: ModelRequest): string {
  const region = request.bedrockRegion?.trim();
  return region ? region : DEFAULT_BEDROCK_REGION;
}

/** One adapter per provider id. */
export const PROVIDER_ADAPTERS: Record<ModelProviderId, ProviderAdapter> = {
  anthropic: {
    requiresKey: true,
    buildRequest: (request): ProviderRequest => ({
      url: `${PROVIDER_API_HOSTS.anthropic}/v1/messages`,
      method: 'POST',
      headers: {
        'Content-Type': 'application/json',
        'x-api-key': API_KEY_PLACEHOLDER,
        'anthropic-version': '2023-06-01',
        'anthropic-dangerous-direct-browser-access': 'true',
      },
      body: JSON.stringify(messagesBody(request)),
    }),
    createParser: () => new AnthropicMessagesParser(),
  },
  openai: chatAdapter(() => `${PROVIDER_API_HOSTS.openai}/v1/chat/completions`, BEARER, true),
  openrouter: chatAdapter(() => `${PROVIDER_API_HOSTS.openrouter}/api/v1/chat/completions`, BEARER, true),
  gemini: chatAdapter(() => `${PROVIDER_API_HOSTS.gemini}/v1beta/openai/chat/completions`, BEARER, true),
  ollama: chatAdapter(
    (request) => `${withoutTrailingSlash(request.ollamaBaseUrl ?? DEFAULT_OLLAMA_BASE_URL)}/v1/chat/completions`,
    JSON_ONLY,
    false,
  ),
  lmstudio: chatAdapter(
    (request) => `${withoutTrailingSlash(request.lmstudioBaseUrl ?? DEFAULT_LMSTUDIO_BASE_URL)}/v1/chat/completions`,
    JSON_ONLY,
    false,
  ),
  bedrock: {
    requiresKey: true,
    buildRequest: (request) => ({
      url: `${bedrockRuntimeHost(bedrockRegionOf(request))}/model/${encodeURIComponent(request.model)}/converse`,
      method: 'POST',
      headers: { ...BEARER },
      body: JSON.stringify(converseBody(request)),
    }),
    createParser: () => new BedrockConverseParser(),
  },
  // Never sent as built: the model transport routes this provider to the managed cloud.
  'zelkor-cloud': chatAdapter(() => `${PROVIDER_API_HOSTS.openrouter}/api/v1/chat/completions`, JSON_ONLY, false),
};

export function buildProviderRequest(request: ModelRequest): ProviderRequest {
  return PROVIDER_ADAPTERS[request.provider].buildRequest(request);
}

export function createStreamParser(request: ModelRequest): StreamParser {
  return PROVIDER_ADAPTERS[request.provider].createParser(request);
}

export function providerRequiresKey(provider: ModelProviderId): boolean {
  return PROVIDER_ADAPTERS[provider]?.requiresKey ?? false;
}
