/** What the default-model section shows for a provider, and the texts of its model test. No Angular, no DOM. */
import { DEFAULT_MODELS, MODEL_PROVIDERS, type ModelProvider } from '../models/logic';

/** Providers whose model list is fetched live. */
export const LIVE_MODEL_PROVIDERS: ReadonlySet<string> = new Set(['anthropic', 'openai', 'gemini', 'openrouter']);
/** Providers that need no stored key. */
export const KEYLESS_PROVIDERS: ReadonlySet<string> = new Set(['ollama', 'lmstudio', 'zelkor-cloud']);

/** The local model daemon's public model catalogue. */
export const MODEL_CATALOG_URL = 'https://ollama.com/library';

const PLACEHOLDERS: Readonly<Record<string, string>> = {
  anthropic: 'claude-sonnet-5',
  openai: 'gpt-5-mini',
  gemini: 'gemini-3.5-flash',
  openrouter: 'anthropic/claude-sonnet-4.5',
  bedrock: 'e.g. anthropic.claude-sonnet-4-6-v1',
  ollama: 'e.g. llama3.2',
  lmstudio: 'e.g. llama-3.2-3b-instruct',
};

/** The section's inputs for one provider: the choice, the stored keys, the fetched lists and their errors. */
export interface DefaultModelView {
  provider: string;
  model: string;
  keyConfigured: boolean;
  liveModels: readonly string[];
  modelFetchError: string | null;
  bedrockModels: readonly string[];
  bedrockFetchError: string | null;
  ollamaModels: readonly string[];
  lmstudioModels: readonly string[];
}

/** The providers offered: all of them, the managed cloud only while signed in to it. */
export function offeredProviders(signedIn: boolean): ModelProvider[] {
  return MODEL_PROVIDERS.filter((p) => p.id !== 'zelkor-cloud' || signedIn);
}

export function isKeyless(provider: string): boolean {
  return KEYLESS_PROVIDERS.has(provider);
}

const hasKey = (v: Pick<DefaultModelView, 'provider' | 'keyConfigured'>) => isKeyless(v.provider) || v.keyConfigured;

/** The model shown: the setting, or empty while the provider's key is missing (the setting keeps its value). */
export function modelDisplayValue(v: Pick<DefaultModelView, 'provider' | 'keyConfigured' | 'model'>): string {
  return hasKey(v) ? v.model : '';
}

export function modelSuggestions(v: DefaultModelView): readonly string[] {
  const statics = DEFAULT_MODELS[v.provider] ?? [];
  if (v.provider === 'bedrock') return v.bedrockModels;
  if (v.provider === 'zelkor-cloud') return statics;
  if (v.provider === 'ollama') return v.ollamaModels.length > 0 ? v.ollamaModels : statics;
  if (v.provider === 'lmstudio') return v.lmstudioModels.length > 0 ? v.lmstudioModels : statics;
  if (LIVE_MODEL_PROVIDERS.has(v.provider)) return v.liveModels.length > 0 ? v.liveModels : statics;
  return statics;
}

export function modelPlaceholder(provider: string): string {
  return PLACEHOLDERS[provider] ?? 'model id';
}

/** A drop-down while its list can be had; after a failed fetch a plain field takes its place. */
export function showModelDropdown(v: Pick<DefaultModelView, 'provider' | 'modelFetchError' | 'bedrockFetchError'>): boolean {
  if (LIVE_MODEL_PROVIDERS.has(v.provider)) return v.modelFetchError === null;
  if (v.provider === 'bedrock') return v.bedrockFetchError === null;
  return true;
}

/** The provider's label when its key is missing, else null. */
export function missingKeyWarning(v: Pick<DefaultModelView, 'provider' | 'keyConfigured'>): string | null {
  if (hasKey(v)) return null;
  return MODEL_PROVIDERS.find((p) => p.id === v.provider)?.label ?? v.provider;
}

/** Whether to add the Bedrock catalogue line under the missing-key warning. */
export function bedrockFetchHint(v: Pick<DefaultModelView, 'provider' | 'keyConfigured' | 'bedrockFetchError'>): boolean {
  return v.provider === 'bedrock' && !v.keyConfigured && v.bedrockFetchError !== null;
}

export function canTestModel(v: Pick<DefaultModelView, 'provider' | 'keyConfigured' | 'model'>): boolean {
  return modelDisplayValue(v).trim() !== '' && hasKey(v);
}

/** Model answered in 420 ms ("OK"). — the reply cut to 40 characters, left out when empty. */
export function testSuccessText(ms: number, reply: string): string {
  const quoted = reply === '' ? '' : ` ("${reply.slice(0, 40)}")`;
  return `Model answered in ${ms} ms${quoted}.`;
}

const GEO_PREFIX = /^([a-z]{2,4})\./;
const INVALID_MODEL = /model identifier is invalid|validationexception/i;

/** The failure text; a Bedrock geographic inference profile refused outside its geography gets a sentence more. */
export function testFailureText(provider: string, model: string, message: string, region: string): string {
  if (provider !== 'bedrock') return message;
  const prefix = GEO_PREFIX.exec(model.trim());
  if (!prefix || !INVALID_MODEL.test(message)) return message;
  return (
    `${message} - "${prefix[1]}." is a geographic inference profile, so it must be invoked from a region inside that ` +
    `geography. Current region: ${region}.`
  );
}

/** The Bedrock list: every id of both answers, sorted; nothing found counts as a failure with the first error. */
export function mergeBedrockLists(
  profiles: PromiseSettledResult<readonly string[]>,
  models: PromiseSettledResult<readonly string[]>,
): { ok: true; ids: string[] } | { ok: false; error: string } {
  const ids = new Set<string>();
  for (const answer of [profiles, models]) if (answer.status === 'fulfilled') for (const id of answer.value) ids.add(id);
  if (ids.size > 0) return { ok: true, ids: [...ids].sort() };
  const failed = profiles.status === 'rejected' ? profiles : models.status === 'rejected' ? models : null;
  return { ok: false, error: failed ? errorText(failed.reason) : 'No Bedrock models were found in this region.' };
}

export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  return String(error);
}
