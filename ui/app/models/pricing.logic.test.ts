import { describe, expect, it } from 'vitest';
import {
  DEFAULT_PRICE_TABLE,
  contextTokensFor,
  estimateCostUsd,
  parseRouterPriceList,
  priceTableId,
  readPriceCache,
  withEstimatedCost,
} from './pricing.logic';

describe('priceTableId', () => {
  const cases: [string, string, string | undefined][] = [
    ['anthropic', 'Claude-Sonnet-4-5-20250929', 'anthropic/claude-sonnet-4-5'],
    ['bedrock', 'us.anthropic.claude-sonnet-4-5-20250929-v1:0', 'anthropic/claude-sonnet-4-5'],
    ['bedrock', 'meta.llama-4-scout-v1', 'meta-llama/llama-4-scout'],
    ['bedrock', 'amazon.nova-pro-v1:0', 'amazon/nova-pro'],
    ['bedrock', 'nova', undefined],
    ['openrouter', 'openai/gpt-4o:free', 'openai/gpt-4o'],
    ['zelkor-cloud', 'anthropic/claude-sonnet-5', 'anthropic/claude-sonnet-5'],
    ['openai', ' GPT-4o ', 'openai/gpt-4o'],
    ['gemini', 'gemini-2.5-pro', 'google/gemini-2.5-pro'],
    ['ollama', 'llama3', undefined],
    ['lmstudio', 'qwen', undefined],
    ['openai', '  ', undefined],
  ];
  it.each(cases)('%s %s -> %s', (provider, model, expected) => expect(priceTableId(provider, model)).toBe(expected));
});

describe('estimateCostUsd', () => {
  const cases: [string, string, string, object, number | null][] = [
    ['priced call', 'openai', 'gpt-4o', { inputTokens: 1000, outputTokens: 500 }, 0.0075],
    ['only output tokens', 'openai', 'gpt-4o', { outputTokens: 100 }, 0.001],
    ['local daemon is free', 'ollama', 'llama3', {}, 0],
    ['LM Studio has no price', 'lmstudio', 'qwen', { inputTokens: 5 }, null],
    ['no token counts', 'openai', 'gpt-4o', {}, null],
    ['unknown model', 'openai', 'gpt-unknown', { inputTokens: 5 }, null],
    ['model named like a built-in property', 'openrouter', 'constructor', { inputTokens: 5 }, null],
    ['model named __proto__', 'zelkor-cloud', '__proto__', { outputTokens: 5 }, null],
  ];
  it.each(cases)('%s', (_, provider, model, usage, expected) => {
    const cost = estimateCostUsd(DEFAULT_PRICE_TABLE, provider, model, usage);
    if (expected === null) expect(cost).toBeNull();
    else expect(cost).toBeCloseTo(expected, 12);
  });

  it('never re-estimates a reported cost and does not change its input', () => {
    const estimator = (p: string, m: string, u: object) => estimateCostUsd(DEFAULT_PRICE_TABLE, p, m, u);
    const reported = { inputTokens: 10, costUsd: 0.5, costSource: 'reported' as const };
    expect(withEstimatedCost(reported, 'openai', 'gpt-4o', estimator)).toBe(reported);
    const usage = { inputTokens: 1000 };
    const estimated = withEstimatedCost(usage, 'openai', 'gpt-4o', estimator);
    expect(estimated).toEqual({ inputTokens: 1000, costUsd: 0.0025, costSource: 'estimated' });
    expect(usage).toEqual({ inputTokens: 1000 });
    expect(withEstimatedCost(usage, 'openai', 'unknown', estimator)).toBe(usage);
  });
});

describe('parseRouterPriceList', () => {
  it('reads decimal-string prices, drops variants and bad rows, keeps context sizes', () => {
    const table = parseRouterPriceList({
      data: [
        { id: 'OpenAI/GPT-4o:free', pricing: { prompt: '0', completion: '0' }, context_length: 0 },
        { id: 'openai/gpt-4o', pricing: { prompt: '0.0000025', completion: '0.00001' }, context_length: 128000 },
        { id: 'bad/price', pricing: { prompt: 'n/a', completion: '1' } },
        // The router marks a price that depends on the model it picks with -1: no estimate, not a refund.
        { id: 'openrouter/auto', pricing: { prompt: '-1', completion: '-1' }, context_length: 2000000 },
        { id: 'no/pricing' },
        { pricing: { prompt: '1', completion: '1' } },
        'junk',
      ],
    });
    expect(table).toEqual({
      'openai/gpt-4o': { promptUsdPerToken: 0.0000025, completionUsdPerToken: 0.00001, contextTokens: 128000 },
    });
    expect(contextTokensFor(table, 'openrouter', 'openai/gpt-4o:beta')).toBe(128000);
    expect(parseRouterPriceList({ data: 'x' })).toEqual({});
    expect(parseRouterPriceList(null)).toEqual({});
  });
});

describe('readPriceCache', () => {
  const cases: [string, string | null, boolean][] = [
    ['absent', null, false],
    ['not JSON', '{', false],
    ['fetchedAt not a number', '{"fetchedAt":"1","table":{}}', false],
    ['table not an object', '{"fetchedAt":1,"table":[]}', false],
    ['good', '{"fetchedAt":1,"table":{"a/b":{"promptUsdPerToken":1,"completionUsdPerToken":2}}}', true],
  ];
  it.each(cases)('%s', (_, text, usable) => expect(readPriceCache(text) !== undefined).toBe(usable));
});
