import { describe, expect, it } from 'vitest';
import { BEDROCK_REGIONS, DEFAULT_MODELS, MODEL_PROVIDERS } from './model-providers';

describe('model providers', () => {
  it('lists providers, their models and the Bedrock regions', () => {
    expect(MODEL_PROVIDERS.map((p) => p.id)).toEqual([
      'anthropic',
      'openai',
      'gemini',
      'openrouter',
      'bedrock',
      'ollama',
      'lmstudio',
      'zelkor-cloud',
    ]);
    expect(MODEL_PROVIDERS.every((p) => (DEFAULT_MODELS[p.id] ?? []).length >= 2)).toBe(true);
    expect(DEFAULT_MODELS['ollama'][0]).toBe('llama3.2');
    expect(BEDROCK_REGIONS).toHaveLength(13);
    expect(BEDROCK_REGIONS[0]).toBe('us-east-1');
  });
});
