import type { ModelUsage } from './model.types';

export interface PriceEntry {
  promptUsdPerToken: number;
  completionUsdPerToken: number;
  contextTokens?: number;
}

export type PriceTable = Record<string, PriceEntry>;

function price(prompt: number, completion: number): PriceEntry {
  return { promptUsdPerToken: prompt, completionUsdPerToken: completion };
}

/** Built-in US-dollar prices per token, used until (and under) a refreshed table. */
export const DEFAULT_PRICE_TABLE: Readonly<PriceTable> = Object.freeze({
  'openai/gpt-5.5': price(1.75e-6, 1.4e-5),
  'openai/gpt-5.5-mini': price(3.5e-7, 2.8e-6),
  'openai/gpt-5.1': price(1.25e-6, 1e-5),
  'openai/gpt-5.1-mini': price(2.5e-7, 2e-6),
  'openai/gpt-4.1': price(2e-6, 8e-6),
  'openai/gpt-4.1-mini': price(4e-7, 1.6e-6),
  'openai/gpt-4o': price(2.5e-6, 1e-5),
  'openai/gpt-4o-mini': price(1.5e-7, 6e-7),
  'openai/o3': price(2e-6, 8e-6),
  'openai/o4-mini': price(1.1e-6, 4.4e-6),
  'anthropic/claude-sonnet-5': price(3e-6, 1.5e-5),
  'anthropic/claude-opus-4.8': price(5e-6, 2.5e-5),
  'anthropic/claude-opus-4-7': price(1.5e-5, 7.5e-5),
  'anthropic/claude-sonnet-4-5': price(3e-6, 1.5e-5),
  'anthropic/claude-haiku-4-5': price(1e-6, 5e-6),
  'anthropic/claude-3-5-haiku': price(8e-7, 4e-6),
  'google/gemini-3.5-flash': price(3e-7, 2.5e-6),
  'google/gemini-3.5-pro': price(2.5e-6, 2e-5),
  'google/gemini-2.5-flash': price(3e-7, 2.5e-6),
  'google/gemini-2.5-pro': price(1.25e-6, 1e-5),
  'meta-llama/llama-4-maverick': price(2.2e-7, 8.8e-7),
  'meta-llama/llama-4-scout': price(1.7e-7, 6.6e-7),
  'amazon/nova-pro': price(8e-7, 3.2e-6),
  'amazon/nova-lite': price(6e-8, 2.4e-7),
});

const DATE_SUFFIX = /-20\d{6}$/;

/** The provider-neutral price id of a model, or undefined when it has none. */
export function priceTableId(provider: string, model: string): string | undefined {
  const m = model.trim().toLowerCase();
  if (m === '') return undefined;
  switch (provider) {
    case 'openrouter':
    case 'zelkor-cloud':
      return m.split(':')[0];
    case 'openai':
      return `openai/${m}`;
    case 'anthropic':
      return `anthropic/${m.replace(DATE_SUFFIX, '')}`;
    case 'gemini':
      return `google/${m}`;
    case 'bedrock': {
      const parts = m.split('.');
      if (parts.length < 2) return undefined;
      const rest = parts.length >= 3 && parts[0]!.length <= 4 ? parts.slice(1) : parts;
      const vendor = rest[0]!;
      let name = rest.slice(1).join('.');
      if (vendor === '' || name === '') return undefined;
      name = name.replace(/-v\d+(?::\d+)?$/, '').replace(DATE_SUFFIX, '');
      if (name === '') return undefined;
      return `${vendor === 'meta' ? 'meta-llama' : vendor}/${name}`;
    }
    default:
      return undefined;
  }
}

/** The entry of a price id; only the table's own entries count, never names an object inherits. */
function entryFor(table: PriceTable, id: string | undefined): PriceEntry | undefined {
  return id !== undefined && Object.hasOwn(table, id) ? table[id] : undefined;
}

export function estimateCostUsd(table: PriceTable, provider: string, model: string, usage: ModelUsage): number | null {
  if (provider === 'ollama') return 0;
  if (usage.inputTokens === undefined && usage.outputTokens === undefined) return null;
  const entry = entryFor(table, priceTableId(provider, model));
  if (!entry) return null;
  return (usage.inputTokens ?? 0) * entry.promptUsdPerToken + (usage.outputTokens ?? 0) * entry.completionUsdPerToken;
}

export type CostEstimator = (provider: string, model: string, usage: ModelUsage) => number | null;

export function withEstimatedCost(usage: ModelUsage, provider: string, model: string, estimator: CostEstimator | undefined): ModelUsage {
  if (usage.costUsd !== undefined || !estimator) return usage;
  const estimate = estimator(provider, model, usage);
  return estimate === null ? usage : { ...usage, costUsd: estimate, costSource: 'estimated' };
}

export function contextTokensFor(table: PriceTable, provider: string, model: string): number | undefined {
  return entryFor(table, priceTableId(provider, model))?.contextTokens;
}

/** The router's public model list as a price table (its prices arrive as decimal strings). */
export function parseRouterPriceList(document: unknown): PriceTable {
  const table: PriceTable = {};
  const data = typeof document === 'object' && document !== null ? (document as Record<string, unknown>)['data'] : undefined;
  if (!Array.isArray(data)) return table;
  for (const entry of data) {
    if (typeof entry !== 'object' || entry === null) continue;
    const { id, pricing, context_length: contextLength } = entry as Record<string, unknown>;
    if (typeof id !== 'string' || pricing === undefined || pricing === null || typeof pricing !== 'object') continue;
    const prompt = Number((pricing as Record<string, unknown>)['prompt']);
    const completion = Number((pricing as Record<string, unknown>)['completion']);
    // A negative price (the router's -1 for "depends on the model it picks") is no price at all.
    if (!Number.isFinite(prompt) || !Number.isFinite(completion) || prompt < 0 || completion < 0) continue;
    const row: PriceEntry = { promptUsdPerToken: prompt, completionUsdPerToken: completion };
    const context = Number(contextLength);
    if (contextLength !== undefined && contextLength !== null && Number.isFinite(context) && context > 0) {
      row.contextTokens = context;
    }
    table[id.toLowerCase().split(':')[0]!] = row;
  }
  return table;
}

/** A cached table as stored, or undefined when its shape is wrong. */
export function readPriceCache(text: string | null): { fetchedAt: number; table: PriceTable } | undefined {
  if (text === null) return undefined;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (typeof value !== 'object' || value === null) return undefined;
  const { fetchedAt, table } = value as Record<string, unknown>;
  if (typeof fetchedAt !== 'number' || typeof table !== 'object' || table === null || Array.isArray(table)) {
    return undefined;
  }
  // Entries of the wrong shape are dropped rather than trusted (D11).
  const clean: PriceTable = {};
  for (const [id, entry] of Object.entries(table as Record<string, unknown>)) {
    if (typeof entry !== 'object' || entry === null) continue;
    const row = entry as Record<string, unknown>;
    if (typeof row['promptUsdPerToken'] !== 'number' || typeof row['completionUsdPerToken'] !== 'number') continue;
    clean[id] = {
      promptUsdPerToken: row['promptUsdPerToken'],
      completionUsdPerToken: row['completionUsdPerToken'],
      ...(typeof row['contextTokens'] === 'number' && row['contextTokens'] > 0 ? { contextTokens: row['contextTokens'] } : {}),
    };
  }
  return { fetchedAt, table: clean };
}
