import { describe, expect, it } from 'vitest';
import { ModelRequestError, type ModelMessage } from '../../models/logic';
import { RunStoppedError } from '../run-gate';
import {
  agentModelChoice,
  agentRetryDelayMs,
  agentRetryPolicy,
  agentSystemPrompt,
  capToolResult,
  compressedHistory,
  compressionTranscript,
  estimateTokens,
  NodeTimeoutError,
  planCompression,
  retriesModelError,
  toolResultCap,
  toolRoundLimit,
} from './agent.logic';

const NO_MODEL =
  'Agent "A" has no model configured and no application default model is set. Pick a model on the node or set a default in Settings → Models.';

describe('agent model choice', () => {
  const defaults = { provider: 'ollama' as const, model: 'llama3.2', temperature: 0.7 };
  it.each([
    [
      'own provider and model, own temperature',
      { provider: 'anthropic', model: 'm1', temperature: 0.2 },
      defaults,
      { provider: 'anthropic', model: 'm1', temperature: 0.2 },
    ],
    ['own provider: no default temperature', { provider: 'anthropic', model: 'm1' }, defaults, { provider: 'anthropic', model: 'm1' }],
    [
      'own model only: default provider and temperature',
      { model: 'qwen' },
      defaults,
      { provider: 'ollama', model: 'qwen', temperature: 0.7 },
    ],
    ['nothing: the default', {}, defaults, { provider: 'ollama', model: 'llama3.2', temperature: 0.7 }],
    ['own temperature 0 wins', { temperature: 0 }, defaults, { provider: 'ollama', model: 'llama3.2', temperature: 0 }],
  ])('%s', (_name, data, given, expected) => {
    expect(agentModelChoice('A', data, given)).toEqual(expected);
  });

  it.each([
    ['no default at all', {}, undefined],
    ['own provider without a model does not borrow the default model', { provider: 'openai' }, defaults],
    ['blank default model', {}, { provider: 'ollama' as const, model: '' }],
  ])('%s fails with the missing-model sentence', (_name, data, given) => {
    expect(() => agentModelChoice('A', data, given)).toThrow(NO_MODEL);
  });
});

describe('agent retry policy', () => {
  it.each([
    [undefined, { attempts: 2, baseMs: 1000, retryAll: false }],
    [
      { disabled: true, maxAttempts: 4 },
      { attempts: 1, baseMs: 1000, retryAll: false },
    ],
    [{ maxAttempts: 9 }, { attempts: 5, baseMs: 1000, retryAll: false }],
    [{ maxAttempts: 0 }, { attempts: 1, baseMs: 1000, retryAll: false }],
    [
      { maxAttempts: 3.7, backoffMs: -5, retryOn: 'all' },
      { attempts: 3, baseMs: 0, retryAll: true },
    ],
    [
      { maxAttempts: '4', backoffMs: 250 },
      { attempts: 2, baseMs: 250, retryAll: false },
    ],
  ])('%j gives %j', (retry, expected) => {
    expect(agentRetryPolicy(retry)).toEqual(expected);
  });

  it('doubles the delay from the base, without a cap', () => {
    const policy = agentRetryPolicy({ maxAttempts: 5 });
    expect([1, 2, 3, 4].map((n) => agentRetryDelayMs(policy, n))).toEqual([1000, 2000, 4000, 8000]);
  });

  it.each([
    ['an overloaded provider', new ModelRequestError('overloaded', 529), false, true],
    ['a bad request', new ModelRequestError('bad', 400), false, false],
    ['a bad request when every error is retried', new ModelRequestError('bad', 400), true, true],
    ['the step timing out, even with every error retried', new NodeTimeoutError('A', 3), true, false],
    ['a stop, even with every error retried', new RunStoppedError(), true, false],
    ['a network failure', new TypeError('fetch failed'), false, true],
  ])('%s: retried %s → %s', (_name, error, all, expected) => {
    expect(retriesModelError({ attempts: 2, baseMs: 0, retryAll: all }, error)).toBe(expected);
  });
});

describe('agent limits', () => {
  it.each([
    [undefined, undefined, 8],
    [undefined, 3, 3],
    [0, 3, 3],
    [2.9, 3, 2],
    [-1, 0, 8],
  ])('round limit of node %s and engine %s is %s', (own, engine, expected) => {
    expect(toolRoundLimit(own, engine)).toBe(expected);
  });

  it.each([
    [undefined, 8000],
    [0, 8000],
    [500_000, 200_000],
    [120.8, 120],
    ['900', 8000],
  ])('tool result cap %s is %s', (value, expected) => {
    expect(toolResultCap(value)).toBe(expected);
  });

  it('cuts a long result and marks the cut', () => {
    expect(capToolResult('x'.repeat(250_000), 8000)).toBe(`${'x'.repeat(8000)}\n…(truncated)`);
    expect(capToolResult('short', 8000)).toBe('short');
  });
});

describe('agent system prompt', () => {
  const base = { prompt: 'You help.', skills: [], toolNodes: [], toolsOffered: false, handoffTargets: [] };
  it.each([
    ['the prompt alone', base, 'You help.'],
    [
      'skills with content, trimmed; blank ones left out; a nameless one is "Skill"',
      { ...base, skills: [{ name: ' Tone ', content: ' Be brief. ' }, { name: 'Empty', content: '  ' }, { content: 'Cite.' }] },
      'You help.\n\n# Skill: Tone\n\nBe brief.\n\n# Skill: Skill\n\nCite.',
    ],
    [
      'attached tools that cannot be offered become capabilities',
      { ...base, toolNodes: [{ name: 'Search', description: 'finds pages' }, { name: 'Mail' }] },
      'You help.\n\n# Available capabilities\n\n- Search — finds pages\n- Mail\n\n(Tool invocation is unavailable in this run; factor these capabilities into your plan.)',
    ],
    ['offered tools are not listed as capabilities', { ...base, toolNodes: [{ name: 'Search' }], toolsOffered: true }, 'You help.'],
    [
      'hand-off targets',
      { ...base, handoffTargets: ['Writer', 'Reviewer'] },
      'You help.\n\n# Hand-off\n\nYour result will be handed to: "Writer", "Reviewer". Produce output that serves them.',
    ],
  ])('%s', (_name, parts, expected) => {
    expect(agentSystemPrompt(parts)).toBe(expected);
  });
});

const user = (content: string): ModelMessage => ({ role: 'user', content });
const calls = (n: number, args = '{}', text?: string): ModelMessage => ({
  role: 'assistant-tool-calls',
  ...(text ? { text } : {}),
  calls: [{ id: `c${n}`, name: `t${n}`, arguments: args }],
});
const results = (n: number, content: string): ModelMessage => ({
  role: 'tool-results',
  results: [{ id: `c${n}`, name: `t${n}`, content }],
});

describe('context compression', () => {
  it('estimates a quarter token a character over the system prompt and every part of every message', () => {
    // 4 + 8 + (2 + 2 + 4) + (2 + 6) = 28 characters
    const messages: ModelMessage[] = [user('12345678'), calls(1, 'abcd', 'ab'), results(1, 'abcdef')];
    expect(estimateTokens('sys!', messages)).toBe(7);
    expect(estimateTokens('sys!x', messages)).toBe(8);
  });

  const history: ModelMessage[] = [user('task'), calls(1), results(1, 'r1'), calls(2), results(2, 'r2'), calls(3), results(3, 'r3')];

  it.each([
    ['below 80 % of the window', history, undefined, 1000, false],
    ['one tool round only has no middle', [user('x'.repeat(4000)), calls(1), results(1, 'r')], undefined, 100, false],
    [
      'two rounds leave a middle of one message',
      [user('x'.repeat(4000)), { role: 'assistant', content: 'a' }, calls(1), results(1, 'r'), calls(2), results(2, 'r')] as ModelMessage[],
      undefined,
      100,
      false,
    ],
    ['the reported input tokens count when larger', history, 900, 1000, true],
  ])('%s: compresses %s', (_name, messages, input, window, compresses) => {
    expect(planCompression('', messages, input, window) !== undefined).toBe(compresses);
  });

  it('keeps the first message and the last two tool rounds', () => {
    const plan = planCompression('x'.repeat(4000), history, undefined, 1000)!;
    expect(plan.used).toBe(estimateTokens('x'.repeat(4000), history));
    expect(plan.first).toBe(history[0]);
    expect(plan.middle).toEqual(history.slice(1, 3));
    expect(plan.tail).toEqual(history.slice(3));
    expect(compressedHistory(plan, 'S')).toEqual([
      history[0],
      { role: 'user', content: '[Context compressed — summary of your earlier work]\n\nS' },
      ...history.slice(3),
    ]);
  });

  it('renders the transcript with its cuts', () => {
    const middle: ModelMessage[] = [
      user('u'),
      { role: 'assistant', content: 'a' },
      calls(1, 'A'.repeat(301), 'thinking aloud'),
      calls(2, '{}'),
      {
        role: 'tool-results',
        results: [
          { id: '1', name: 'big', content: 'B'.repeat(601) },
          { id: '2', name: 'small', content: 'ok' },
        ],
      },
    ];
    expect(compressionTranscript(middle)).toBe(
      [
        'User:\nu',
        'Assistant:\na',
        `Assistant:\nthinking aloud\ncalled tools: t1(${'A'.repeat(300)}…)`,
        'Assistant called tools: t2({})',
        `Tool big returned:\n${'B'.repeat(600)}…\nTool small returned:\nok`,
      ].join('\n\n'),
    );
    const long = compressionTranscript([user('x'.repeat(30_000))]);
    expect(long).toBe(`${'User:\n'}${'x'.repeat(24_000 - 6)}…`);
  });
});
