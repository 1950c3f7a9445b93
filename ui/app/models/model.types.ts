/** Provider ids the front end can send a model call to. */
export type ModelProviderId = 'anthropic' | 'openai' | 'openrouter' | 'gemini' | 'ollama' | 'lmstudio' | 'bedrock' | 'zelkor-cloud';

export type ReasoningEffort = 'low' | 'medium' | 'high';

/** The provider-neutral description of one model call. */
export interface ModelRequest {
  provider: ModelProviderId;
  model: string;
  system?: string;
  messages: ModelMessage[];
  tools?: ModelToolDefinition[];
  temperature?: number;
  maxTokens?: number;
  reasoning?: { effort: ReasoningEffort };
  ollamaBaseUrl?: string;
  lmstudioBaseUrl?: string;
  bedrockRegion?: string;
}

export type ModelMessage =
  | { role: 'user' | 'assistant' | 'system'; content: string }
  | { role: 'assistant-tool-calls'; text?: string; calls: ModelToolCall[]; reasoning?: ReasoningReplay }
  | { role: 'tool-results'; results: { id: string; name: string; content: string }[] };

export interface ModelToolDefinition {
  name: string;
  description: string;
  parameters: Record<string, unknown>;
}

export interface ModelToolCall {
  id: string;
  name: string;
  /** JSON text; "{}" when the model gave none. */
  arguments: string;
}

/** Provider reasoning blocks that must go back unchanged with the next request of the same tool loop. */
export interface ReasoningReplay {
  format: 'anthropic' | 'openrouter';
  blocks: Record<string, unknown>[];
}

export interface ModelUsage {
  inputTokens?: number;
  outputTokens?: number;
  costUsd?: number;
  costSource?: 'reported' | 'estimated';
}

export type ModelStreamEvent =
  | { type: 'text'; text: string }
  | { type: 'thinking'; text: string }
  | { type: 'tool-call'; call: ModelToolCall }
  | { type: 'usage'; usage: ModelUsage }
  | { type: 'reasoning-replay'; replay: ReasoningReplay }
  | { type: 'done' };

/** One HTTP request of a provider; the key stands as "{{API_KEY}}" in a header value. */
export interface ProviderRequest {
  url: string;
  method: 'POST';
  headers: Record<string, string>;
  body: string;
}

export interface StreamParser {
  push(line: string): ModelStreamEvent[];
  /** Flushes what is pending; always ends with "done". */
  end(): ModelStreamEvent[];
}

export interface ProviderAdapter {
  requiresKey: boolean;
  buildRequest(request: ModelRequest): ProviderRequest;
  createParser(request: ModelRequest): StreamParser;
}

/** Any source of model answers: the browser's direct stream or the host's proxy. */
export interface ModelStream {
  stream(request: ModelRequest, signal?: AbortSignal): AsyncIterable<ModelStreamEvent>;
}

/**
 * An event iterator that may already hold the next events (a burst delivered at once): `takeHeld` hands the next
 * held one without a promise step, or undefined when none is held (or the stream was stopped), and `next` is then
 * needed. A wrapper passes held events on at the cost of one resolved promise instead of a chained one.
 */
export interface HeldEventIterator extends AsyncIterator<ModelStreamEvent> {
  takeHeld(): ModelStreamEvent | undefined;
}

export const DEFAULT_MAX_TOKENS = 4096;
export const REASONING_TOKEN_CAP = 32000;
export const API_KEY_PLACEHOLDER = '{{API_KEY}}';
