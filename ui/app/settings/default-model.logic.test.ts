import { describe, expect, it } from 'vitest';
import {
  bedrockFetchHint,
  canTestModel,
  mergeBedrockLists,
  missingKeyWarning,
  modelDisplayValue,
  modelPlaceholder,
  modelSuggestions,
  offeredProviders,
  showModelDropdown,
  testFailureText,
  testSuccessText,
  type DefaultModelView,
} from './default-model.logic';

const view = (changes: Partial<DefaultModelView>): DefaultModelView => ({
  provider: 'ollama',
  model: 'llama3.2',
  keyConfigured: false,
  liveModels: [],
  modelFetchError: null,
  bedrockModels: [],
  bedrockFetchError: null,
  ollamaModels: [],
  lmstudioModels: [],
  ...changes,
});

describe('the default model section per provider', () => {
  it.each([
    // provider, key stored, model shown, placeholder, warning, can test
    ['openai', false, '', 'gpt-5-mini', 'OpenAI', false],
    ['openai', true, 'gpt-5.2', 'gpt-5-mini', null, true],
    ['anthropic', false, '', 'claude-sonnet-5', 'Anthropic', false],
    ['gemini', false, '', 'gemini-3.5-flash', 'Google Gemini', false],
    ['openrouter', false, '', 'anthropic/claude-sonnet-4.5', 'OpenRouter', false],
    ['bedrock', false, '', 'e.g. anthropic.claude-sonnet-4-6-v1', 'Amazon Bedrock', false],
    ['ollama', false, 'gpt-5.2', 'e.g. llama3.2', null, true],
    ['lmstudio', false, 'gpt-5.2', 'e.g. llama-3.2-3b-instruct', null, true],
    ['zelkor-cloud', false, 'gpt-5.2', 'model id', null, true],
    ['other', false, '', 'model id', 'other', false],
  ])('%s with key %s shows %j, placeholder %j, warning %j, test %s', (provider, keyConfigured, shown, placeholder, warning, test) => {
    const v = view({ provider, keyConfigured, model: 'gpt-5.2' });
    expect([modelDisplayValue(v), modelPlaceholder(provider), missingKeyWarning(v), canTestModel(v)]).toEqual([
      shown,
      placeholder,
      warning,
      test,
    ]);
  });

  it('a blank model cannot be tested even with a key', () => {
    expect(canTestModel(view({ provider: 'openai', keyConfigured: true, model: '  ' }))).toBe(false);
    expect(canTestModel(view({ provider: 'ollama', model: '' }))).toBe(false);
  });

  it.each([
    ['bedrock with no list yet', { provider: 'bedrock' }, []],
    ['bedrock with its list', { provider: 'bedrock', bedrockModels: ['a', 'b'] }, ['a', 'b']],
    [
      'the managed cloud',
      { provider: 'zelkor-cloud', liveModels: ['x'] },
      ['openai/gpt-5.5', 'anthropic/claude-sonnet-5', 'anthropic/claude-opus-4.8', 'google/gemini-3.5-flash'],
    ],
    ['ollama before the daemon answered', { provider: 'ollama' }, ['llama3.2', 'qwen3', 'mistral-small']],
    ['ollama with installed models', { provider: 'ollama', ollamaModels: ['phi4:latest'] }, ['phi4:latest']],
    ['lmstudio with its list', { provider: 'lmstudio', lmstudioModels: ['m'] }, ['m']],
    ['a live provider before its list', { provider: 'gemini' }, ['gemini-3-pro', 'gemini-3-flash']],
    ['a live provider with its list', { provider: 'gemini', liveModels: ['g1'] }, ['g1']],
    ['an unknown provider', { provider: 'nobody' }, []],
  ] as const)('suggestions for %s', (_label, changes, expected) => {
    expect(modelSuggestions(view(changes))).toEqual(expected);
  });

  it.each([
    ['openai', { modelFetchError: null }, true],
    ['openai', { modelFetchError: 'No key' }, false],
    ['bedrock', { bedrockFetchError: 'No key' }, false],
    ['bedrock', { modelFetchError: 'other' }, true],
    ['ollama', { modelFetchError: 'x', bedrockFetchError: 'y' }, true],
    ['zelkor-cloud', {}, true],
  ] as const)('%s with %j shows a drop-down: %s', (provider, changes, expected) => {
    expect(showModelDropdown(view({ provider, ...changes }))).toBe(expected);
  });

  it('adds the Bedrock catalogue hint only for Bedrock without a key after a failed fetch', () => {
    expect(bedrockFetchHint(view({ provider: 'bedrock', bedrockFetchError: 'no key' }))).toBe(true);
    expect(bedrockFetchHint(view({ provider: 'bedrock' }))).toBe(false);
    expect(bedrockFetchHint(view({ provider: 'bedrock', keyConfigured: true, bedrockFetchError: 'denied' }))).toBe(false);
    expect(bedrockFetchHint(view({ provider: 'openai', bedrockFetchError: 'x' }))).toBe(false);
  });

  it('offers the managed cloud only while signed in', () => {
    expect(offeredProviders(false).map((p) => p.id)).not.toContain('zelkor-cloud');
    expect(
      offeredProviders(true)
        .map((p) => p.id)
        .at(-1),
    ).toBe('zelkor-cloud');
    expect(offeredProviders(true)).toHaveLength(8);
  });
});

describe('model test texts', () => {
  it.each([
    [420, 'OK', 'Model answered in 420 ms ("OK").'],
    [12, '', 'Model answered in 12 ms.'],
    [900, 'x'.repeat(60), `Model answered in 900 ms ("${'x'.repeat(40)}").`],
  ])('%d ms with reply %j reads %j', (ms, reply, expected) => {
    expect(testSuccessText(ms, reply)).toBe(expected);
  });

  const geo =
    'ValidationException: bad - "apac." is a geographic inference profile, so it must be invoked from a region inside that geography. Current region: us-east-1.';
  it.each([
    ['a Bedrock geographic profile refused', 'bedrock', 'apac.anthropic.claude', 'ValidationException: bad', geo],
    [
      'the message in another letter case',
      'bedrock',
      ' eu.model ',
      'The provided MODEL IDENTIFIER IS INVALID',
      'The provided MODEL IDENTIFIER IS INVALID - "eu." is a geographic inference profile, so it must be invoked from a region inside that geography. Current region: us-east-1.',
    ],
    ['a Bedrock model without a geographic prefix', 'bedrock', 'anthropic.claude', 'ValidationException: bad', 'ValidationException: bad'],
    ['a prefix of five letters', 'bedrock', 'abcde.model', 'ValidationException', 'ValidationException'],
    ['another failure of a geographic profile', 'bedrock', 'apac.model', 'Access denied', 'Access denied'],
    ['another provider', 'openai', 'apac.model', 'ValidationException', 'ValidationException'],
  ])('%s', (_label, provider, model, message, expected) => {
    expect(testFailureText(provider, model, message, 'us-east-1')).toBe(expected);
  });
});

describe('the Bedrock list', () => {
  const ok = (value: string[]): PromiseSettledResult<string[]> => ({ status: 'fulfilled', value });
  const no = (message: string): PromiseSettledResult<string[]> => ({ status: 'rejected', reason: new Error(message) });
  it.each([
    ['both answers, merged and sorted', ok(['b', 'a']), ok(['c', 'a']), { ok: true, ids: ['a', 'b', 'c'] }],
    ['one answer failed', no('denied'), ok(['m']), { ok: true, ids: ['m'] }],
    ['both failed: the profiles error', no('profiles down'), no('models down'), { ok: false, error: 'profiles down' }],
    ['only models failed and profiles empty', ok([]), no('models down'), { ok: false, error: 'models down' }],
    ['both empty counts as a failure', ok([]), ok([]), { ok: false, error: 'No Bedrock models were found in this region.' }],
  ])('%s', (_label, profiles, models, expected) => {
    expect(mergeBedrockLists(profiles, models)).toEqual(expected);
  });
});
