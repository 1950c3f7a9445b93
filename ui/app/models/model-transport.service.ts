import { Injectable, InjectionToken, inject } from '@angular/core';
import { HOST_BRIDGE, USAGE_COUNTERS, hostErrorText } from '../shell';
import { BrowserModelStream, responseText, withoutKey } from './browser-model-stream';
import type { CloudModelAccount } from './cloud-model-stream';
import { DesktopModelStream } from './desktop-model-stream';
import { ModelStreamRouter, ReportingModelStream } from './model-stream-router';
import type { ModelProviderId, ModelRequest, ModelStream } from './model.types';
import { DEFAULT_LMSTUDIO_BASE_URL, DEFAULT_OLLAMA_BASE_URL, PROVIDER_API_HOSTS, providerRequiresKey } from './provider-adapters';

/** The endpoint settings every model request carries. */
export type ProviderEndpoints = Pick<ModelRequest, 'ollamaBaseUrl' | 'lmstudioBaseUrl' | 'bedrockRegion'>;

/**
 * What the transport needs of the rows above it (settings, usage counters, cloud account), bound by the
 * root. Without it (tests of this row) there are no browser keys, no cloud session, and errors go to the
 * shell's counters.
 */
export interface ModelTransportContext extends CloudModelAccount {
  /** The key the user typed for this page, for a provider; null in the desktop app. */
  browserKey(provider: string): string | null;
  providerEndpoints(): ProviderEndpoints;
  cloudBaseUrl(): string;
  recordError(category: string): void;
}

export const MODEL_TRANSPORT_CONTEXT = new InjectionToken<ModelTransportContext>('MODEL_TRANSPORT_CONTEXT', {
  providedIn: 'root',
  factory: () => {
    const counters = inject(USAGE_COUNTERS);
    return {
      browserKey: () => null,
      providerEndpoints: () => ({}),
      cloudBaseUrl: () => '',
      recordError: (category) => counters.recordError(category),
      sessionToken: async () => null,
      ownerHeader: () => ({}),
    };
  },
});

/** The page's fetch for model calls and lists, replaceable in tests. */
export const MODEL_HTTP = new InjectionToken<typeof fetch>('MODEL_HTTP', {
  providedIn: 'root',
  factory: () => (input, init) => fetch(input, init),
});

export type ModelTestResult = { ok: true; ms: number; reply: string } | { ok: false; message: string };
export interface LocalModelList {
  running: boolean;
  models: string[];
}

export const CHOOSE_MODEL_FIRST = 'Choose a model first.';
export const CHOOSE_REGION_FIRST = 'Choose an AWS region first.';
const TEST_SYSTEM = 'Reply with the single word OK. Nothing else.';
const ERROR_TEXT_LIMIT = 300;

type ListedProvider = 'anthropic' | 'openai' | 'gemini' | 'openrouter';

/** The providers' own model lists; each takes its key the way the provider requires from a browser page. */
const MODEL_LISTS: Record<ListedProvider, { url: string; headers: (key: string) => Record<string, string> }> = {
  anthropic: {
    url: `${PROVIDER_API_HOSTS.anthropic}/v1/models?limit=1000`,
    headers: (key) => ({ 'x-api-key': key, 'anthropic-version': '2023-06-01', 'anthropic-dangerous-direct-browser-access': 'true' }),
  },
  openai: { url: `${PROVIDER_API_HOSTS.openai}/v1/models`, headers: (key) => ({ Authorization: `Bearer ${key}` }) },
  gemini: { url: `${PROVIDER_API_HOSTS.gemini}/v1beta/models`, headers: (key) => ({ 'x-goog-api-key': key }) },
  openrouter: { url: `${PROVIDER_API_HOSTS.openrouter}/api/v1/models`, headers: (key) => ({ Authorization: `Bearer ${key}` }) },
};

const BEDROCK_LISTS = {
  models: {
    url: (region: string) => `https://bedrock-mantle.${region}.api.aws/v1/models`,
    label: 'Bedrock models',
    pick: (body: Record<string, unknown>) => field(body['data'], 'id'),
  },
  profiles: {
    url: (region: string) => `https://bedrock.${region}.amazonaws.com/inference-profiles?typeEquals=SYSTEM_DEFINED&maxResults=1000`,
    label: 'Bedrock inference-profiles',
    pick: (body: Record<string, unknown>) => field(body['inferenceProfileSummaries'], 'inferenceProfileId'),
  },
} as const;

/** A region names a host of the key's requests, so it must be a plain region name. */
const REGION_NAME = /^[a-z0-9]+(?:-[a-z0-9]+)*$/;

function field(list: unknown, name: string): string[] {
  if (!Array.isArray(list)) return [];
  const found: string[] = [];
  for (const entry of list) {
    const value = entry && typeof entry === 'object' ? (entry as Record<string, unknown>)[name] : undefined;
    if (typeof value === 'string' && value !== '') found.push(value);
  }
  return found;
}

function uniqueSorted(values: string[]): string[] {
  return [...new Set(values)].sort();
}

function asObject(value: unknown): Record<string, unknown> {
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

function missingKey(label: string): Error {
  return new Error(`No ${label} API key configured. Add one in Settings → API Keys.`);
}

/** The one way to a model: calls, model lists and the settings' model test, in the desktop app and a browser page. */
@Injectable({ providedIn: 'root' })
export class ModelTransportService {
  private readonly bridge = inject(HOST_BRIDGE);
  private readonly context = inject(MODEL_TRANSPORT_CONTEXT);
  private readonly http = inject(MODEL_HTTP);

  /** A stream for the current environment; the cloud's address is fixed when it is made. */
  create(): ModelStream {
    const direct: ModelStream = this.bridge.isDesktop
      ? new DesktopModelStream(this.bridge)
      : new BrowserModelStream(
          (provider: ModelProviderId) => (providerRequiresKey(provider) ? this.context.browserKey(provider) : null),
          this.http,
        );
    const router = new ModelStreamRouter(direct, this.context, this.context.cloudBaseUrl(), this.http);
    return new ReportingModelStream(router, (category) => this.context.recordError(category));
  }

  async testModel(choice: { provider: ModelProviderId; model: string }): Promise<ModelTestResult> {
    const model = choice.model.trim();
    if (model === '') return { ok: false, message: CHOOSE_MODEL_FIRST };
    const request: ModelRequest = {
      provider: choice.provider,
      model,
      system: TEST_SYSTEM,
      messages: [{ role: 'user', content: 'ping' }],
      maxTokens: 16,
      ...this.context.providerEndpoints(),
    };
    const started = Date.now();
    try {
      let reply = '';
      for await (const event of this.create().stream(request)) {
        if (event.type === 'text') reply += event.text;
      }
      return { ok: true, ms: Date.now() - started, reply: reply.trim() };
    } catch (error) {
      return { ok: false, message: hostErrorText(error) };
    }
  }

  async listModels(provider: ModelProviderId): Promise<string[]> {
    if (this.bridge.isDesktop) return this.hostList(this.bridge.invoke('list_provider_models', { provider }));
    if (!(provider in MODEL_LISTS)) throw new Error(`Provider '${provider}' has no models endpoint.`);
    const list = MODEL_LISTS[provider as ListedProvider];
    const key = this.context.browserKey(provider);
    if (!key) throw missingKey(provider);
    const body = await this.getJson(list.url, list.headers(key), `${provider} models`, key);
    return uniqueSorted([...field(body['data'], 'id'), ...field(body['models'], 'name')]);
  }

  listBedrockModels(region: string): Promise<string[]> {
    return this.listBedrock(region, 'models');
  }

  listBedrockInferenceProfiles(region: string): Promise<string[]> {
    return this.listBedrock(region, 'profiles');
  }

  async listOllamaModels(baseUrl?: string): Promise<LocalModelList> {
    const base = (baseUrl?.trim() || this.context.providerEndpoints().ollamaBaseUrl || DEFAULT_OLLAMA_BASE_URL).trim();
    if (this.bridge.isDesktop) {
      try {
        const status = await this.bridge.invoke('ollama_status', { baseUrl: base });
        return { running: status.running === true, models: Array.isArray(status.models) ? [...status.models] : [] };
      } catch {
        return { running: false, models: [] };
      }
    }
    return this.localList(`${base.replace(/\/$/, '')}/api/tags`, (body) => field(body['models'], 'name'));
  }

  /** Both environments ask the server from the page: the host has no command for it. */
  listLmstudioModels(baseUrl?: string): Promise<LocalModelList> {
    const base = (baseUrl?.trim() || this.context.providerEndpoints().lmstudioBaseUrl || DEFAULT_LMSTUDIO_BASE_URL).trim();
    return this.localList(`${base.replace(/\/$/, '')}/v1/models`, (body) => field(body['data'], 'id'));
  }

  private async listBedrock(region: string, kind: keyof typeof BEDROCK_LISTS): Promise<string[]> {
    const name = region.trim();
    if (name === '') throw new Error(CHOOSE_REGION_FIRST);
    if (this.bridge.isDesktop) {
      const answer =
        kind === 'models'
          ? this.bridge.invoke('list_bedrock_models', { region: name })
          : this.bridge.invoke('list_bedrock_inference_profiles', { region: name });
      return this.hostList(answer);
    }
    if (!REGION_NAME.test(name)) throw new Error(`"${name}" is not an AWS region name.`);
    const key = this.context.browserKey('bedrock');
    if (!key) throw missingKey('Bedrock');
    const list = BEDROCK_LISTS[kind];
    const body = await this.getJson(list.url(name), { Authorization: `Bearer ${key}` }, list.label, key);
    return [...list.pick(body)].sort();
  }

  /** The host's failure text is thrown as it stands. */
  private async hostList(answer: Promise<string[]>): Promise<string[]> {
    try {
      return await answer;
    } catch (error) {
      throw new Error(hostErrorText(error));
    }
  }

  private async getJson(url: string, headers: Record<string, string>, label: string, key: string): Promise<Record<string, unknown>> {
    const response = await this.http(url, { method: 'GET', headers });
    if (!response.ok) {
      const text = withoutKey(await responseText(response), key);
      throw new Error(`${label} request failed (${response.status}): ${text.slice(0, ERROR_TEXT_LIMIT)}`);
    }
    return asObject(await response.json());
  }

  private async localList(url: string, pick: (body: Record<string, unknown>) => string[]): Promise<LocalModelList> {
    try {
      const response = await this.http(url, { method: 'GET' });
      if (!response.ok) return { running: false, models: [] };
      return { running: true, models: [...pick(asObject(await response.json()))].sort() };
    } catch {
      return { running: false, models: [] };
    }
  }
}
