import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import type { ModelStreamEvent, StreamParser } from './model.types';
import {
  AnthropicMessagesParser,
  BedrockConverseParser,
  ChatCompletionsParser,
  LineSplitter,
  ReasoningDetailsMerger,
} from './stream-parsers';

const FIXTURES = resolve(process.cwd(), 'fixtures/streams');

function fixture(name: string): Uint8Array {
  return new Uint8Array(readFileSync(resolve(FIXTURES, name)));
}

/** Feeds a body in the given chunks through the line splitter and parser, as the browser stream does. */
function replay(bytes: Uint8Array, parser: StreamParser, chunkSizes: (offset: number) => number): ModelStreamEvent[] {
  const splitter = new LineSplitter();
  const events: ModelStreamEvent[] = [];
  const take = (batch: ModelStreamEvent[]): boolean => {
    for (const event of batch) {
      events.push(event);
      if (event.type === 'done') return true;
    }
    return false;
  };
  for (let offset = 0; offset < bytes.length;) {
    const size = Math.max(1, chunkSizes(offset));
    for (const line of splitter.push(bytes.subarray(offset, offset + size))) {
      if (take(parser.push(line))) return events;
    }
    offset += size;
  }
  for (const line of splitter.end()) if (take(parser.push(line))) return events;
  take(parser.end());
  return events;
}

function seeded(seed: number): () => number {
  let state = seed;
  return () => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return state / 2147483648;
  };
}

const RECORDINGS: { file: string; parser: () => StreamParser }[] = [
  { file: 'anthropic-messages-thinking-tool.sse', parser: () => new AnthropicMessagesParser() },
  { file: 'anthropic-messages-text.sse', parser: () => new AnthropicMessagesParser() },
  { file: 'openai-chat-text.sse', parser: () => new ChatCompletionsParser() },
  { file: 'openai-chat-tool-calls.sse', parser: () => new ChatCompletionsParser() },
  { file: 'openrouter-chat-reasoning.sse', parser: () => new ChatCompletionsParser() },
  { file: 'gemini-openai-chat.sse', parser: () => new ChatCompletionsParser() },
  { file: 'ollama-openai-chat.sse', parser: () => new ChatCompletionsParser() },
  { file: 'bedrock/converse-tool.json', parser: () => new BedrockConverseParser() },
];

describe('recorded streams give the same events whatever the chunk boundaries', () => {
  for (const recording of RECORDINGS) {
    it(recording.file, () => {
      const bytes = fixture(recording.file);
      const whole = replay(bytes, recording.parser(), () => bytes.length);
      expect(whole.at(-1)).toEqual({ type: 'done' });
      expect(whole.filter((e) => e.type === 'done')).toHaveLength(1);
      expect(replay(bytes, recording.parser(), () => 1)).toEqual(whole);
      for (const seed of [1, 7, 42]) {
        const random = seeded(seed);
        expect(replay(bytes, recording.parser(), () => 1 + Math.floor(random() * 97))).toEqual(whole);
      }
    });
  }
});

function texts(events: ModelStreamEvent[], type: 'text' | 'thinking'): string {
  return events.map((e) => (e.type === type ? e.text : '')).join('');
}

describe('what the recordings say', () => {
  it('Anthropic: thinking, text and a tool call, then the replay with its signature and the usage', () => {
    const events = replay(fixture('anthropic-messages-thinking-tool.sse'), new AnthropicMessagesParser(), () => 4096);
    const order = events.map((e) => e.type).filter((t, i, all) => t !== all[i - 1]);
    expect(order).toEqual(['thinking', 'text', 'tool-call', 'reasoning-replay', 'usage', 'done']);
    expect(texts(events, 'thinking')).toContain('Zürich');
    expect(texts(events, 'text')).toBe('Let me check the current weather in Zürich for you ☀️.');
    expect(events.filter((e) => e.type === 'tool-call')).toEqual([
      {
        type: 'tool-call',
        call: { id: 'toolu_01A09q90qw90lq917835lq9', name: 'get_weather', arguments: '{"city": "Zürich", "unit": "celsius"}' },
      },
    ]);
    const replayEvent = events.find((e) => e.type === 'reasoning-replay');
    expect(replayEvent?.type === 'reasoning-replay' && replayEvent.replay.format).toBe('anthropic');
    const block = replayEvent?.type === 'reasoning-replay' ? replayEvent.replay.blocks[0] : undefined;
    expect(block?.['type']).toBe('thinking');
    expect(String(block?.['signature'])).toMatch(/^EqQB/);
    const usage = events.find((e) => e.type === 'usage');
    expect(usage?.type === 'usage' && usage.usage.inputTokens).toBe(412);
  });

  const answers: { file: string; parser: () => StreamParser; expected: ModelStreamEvent[] }[] = [
    {
      file: 'openai-chat-text.sse',
      parser: () => new ChatCompletionsParser(),
      expected: [
        { type: 'text', text: 'Bonjour' },
        { type: 'text', text: ' à' },
        { type: 'text', text: ' tous — ça va ?' },
        { type: 'usage', usage: { inputTokens: 19, outputTokens: 8 } },
        { type: 'done' },
      ],
    },
    {
      file: 'gemini-openai-chat.sse',
      parser: () => new ChatCompletionsParser(),
      expected: [
        { type: 'text', text: 'The capital of France' },
        { type: 'text', text: ' is **Paris** — known for the Eiffel Tower.' },
        { type: 'usage', usage: { inputTokens: 9, outputTokens: 15 } },
        { type: 'done' },
      ],
    },
    {
      file: 'ollama-openai-chat.sse',
      parser: () => new ChatCompletionsParser(),
      expected: [
        { type: 'text', text: 'Hello' },
        { type: 'text', text: '! How can I help?' },
        { type: 'usage', usage: { inputTokens: 26, outputTokens: 9 } },
        { type: 'done' },
      ],
    },
    {
      file: 'anthropic-messages-text.sse',
      parser: () => new AnthropicMessagesParser(),
      expected: [{ type: 'text', text: 'OK' }, { type: 'usage', usage: { inputTokens: 25, outputTokens: 4 } }, { type: 'done' }],
    },
  ];
  for (const answer of answers) {
    it(`${answer.file}: the text pieces, the usage and the end`, () => {
      expect(replay(fixture(answer.file), answer.parser(), () => 4096)).toEqual(answer.expected);
    });
  }

  it('chat completions: two tool calls in index order with joined arguments, then usage', () => {
    const events = replay(fixture('openai-chat-tool-calls.sse'), new ChatCompletionsParser(), () => 4096);
    expect(events).toEqual([
      { type: 'tool-call', call: { id: 'call_DdmO9pD3xa9XTPNJ32zg2hcA', name: 'get_weather', arguments: '{"city":"Paris"}' } },
      {
        type: 'tool-call',
        call: { id: 'call_Hx7wQ2kLp9mN4vB6cR1tY8sZ', name: 'get_time', arguments: '{"timezone":"Europe/Paris"}' },
      },
      { type: 'usage', usage: { inputTokens: 112, outputTokens: 41 } },
      { type: 'done' },
    ]);
  });

  it('router: reasoning as thinking, merged reasoning details replayed, reported cost', () => {
    const events = replay(fixture('openrouter-chat-reasoning.sse'), new ChatCompletionsParser(), () => 4096);
    expect(texts(events, 'thinking')).toBe('Two plus two is four.');
    expect(texts(events, 'text')).toBe('4');
    expect(events.find((e) => e.type === 'usage')).toEqual({
      type: 'usage',
      usage: { inputTokens: 21, outputTokens: 37, costUsd: 0.000618, costSource: 'reported' },
    });
    const replayEvent = events.find((e) => e.type === 'reasoning-replay');
    expect(replayEvent).toEqual({
      type: 'reasoning-replay',
      replay: {
        format: 'openrouter',
        blocks: [
          expect.objectContaining({ type: 'reasoning.text', text: 'Two plus two is four.', signature: expect.stringMatching(/^ErUB/) }),
        ],
      },
    });
  });

  it('Bedrock: text, tool uses with generated ids for missing ones, usage', () => {
    const events = replay(fixture('bedrock/converse-tool.json'), new BedrockConverseParser(), () => 4096);
    expect(events).toEqual([
      { type: 'text', text: 'Let me look that up.' },
      {
        type: 'tool-call',
        call: { id: 'tooluse_kZJMlvQmRJ6eAyJE5GIl7Q', name: 'get_weather', arguments: '{"city":"Oslo","unit":"celsius"}' },
      },
      { type: 'tool-call', call: { id: 'call_2', name: 'get_time', arguments: '{}' } },
      { type: 'usage', usage: { inputTokens: 223, outputTokens: 58 } },
      { type: 'done' },
    ]);
  });
});

function chunk(delta: Record<string, unknown>, finish: string | null = null): string {
  return `data: ${JSON.stringify({ choices: [{ index: 0, delta, finish_reason: finish }] })}`;
}

function feed(parser: StreamParser, lines: string[]): ModelStreamEvent[] {
  return lines.flatMap((line) => parser.push(line));
}

describe('ChatCompletionsParser edge cases', () => {
  const cases: { label: string; lines: string[]; expected: ModelStreamEvent[] }[] = [
    {
      label: 'calls without ids are named call_1, call_2; index 0 first; nameless calls dropped',
      lines: [
        chunk({ tool_calls: [{ index: 1, function: { name: 'second', arguments: '{"b":2}' } }] }),
        chunk({ tool_calls: [{ index: 0, function: { name: 'first' } }] }),
        chunk({ tool_calls: [{ index: 2, function: { arguments: '{}' } }] }),
        chunk({}, 'tool_calls'),
        'data: [DONE]',
      ],
      expected: [
        { type: 'tool-call', call: { id: 'call_2', name: 'first', arguments: '{}' } },
        { type: 'tool-call', call: { id: 'call_1', name: 'second', arguments: '{"b":2}' } },
        { type: 'done' },
      ],
    },
    {
      label: '[DONE] after the calls were flushed gives only done',
      lines: [chunk({ tool_calls: [{ index: 0, id: 'a', function: { name: 'x', arguments: '1' } }] }, 'stop'), 'data: [DONE]'],
      expected: [{ type: 'tool-call', call: { id: 'a', name: 'x', arguments: '1' } }, { type: 'done' }],
    },
    {
      label: 'a later delta id replaces the generated one; name and argument pieces are joined',
      lines: [
        chunk({ tool_calls: [{ index: 0, function: { name: 'look', arguments: '{"q":' } }] }),
        chunk({ tool_calls: [{ index: 0, id: 'call_real', function: { name: '_up', arguments: '1}' } }] }),
        chunk({}, 'tool_calls'),
      ],
      expected: [{ type: 'tool-call', call: { id: 'call_real', name: 'look_up', arguments: '{"q":1}' } }],
    },
    {
      label: 'reasoning is thinking; usage without cost is not marked reported',
      lines: [
        chunk({ reasoning: 'hmm' }),
        `data: ${JSON.stringify({ choices: [], usage: { prompt_tokens: 3, completion_tokens: 2 } })}`,
        'data: [DONE]',
      ],
      expected: [{ type: 'thinking', text: 'hmm' }, { type: 'usage', usage: { inputTokens: 3, outputTokens: 2 } }, { type: 'done' }],
    },
    {
      label: 'comments, event lines and bad JSON are skipped',
      lines: [': keep-alive', 'event: x', 'data: {not json', 'data:   ', chunk({ content: 'hi', reasoning_content: 'r' })],
      expected: [
        { type: 'text', text: 'hi' },
        { type: 'thinking', text: 'r' },
      ],
    },
  ];
  for (const c of cases) {
    it(c.label, () => expect(feed(new ChatCompletionsParser(), c.lines)).toEqual(c.expected));
  }
});

describe('AnthropicMessagesParser edge cases', () => {
  it('drops an unfinished tool block and keeps redacted thinking in the replay', () => {
    const parser = new AnthropicMessagesParser();
    const data = (value: unknown) => `data: ${JSON.stringify(value)}`;
    const events = feed(parser, [
      data({ type: 'content_block_start', index: 0, content_block: { type: 'redacted_thinking', data: 'opaque' } }),
      data({ type: 'content_block_start', index: 1, content_block: { type: 'tool_use', name: 'never_closed' } }),
      data({ type: 'content_block_delta', index: 1, delta: { type: 'input_json_delta', partial_json: '{"a"' } }),
      data({ type: 'error', error: { type: 'overloaded_error' } }),
      data({ type: 'message_stop' }),
    ]);
    expect(events).toEqual([
      { type: 'reasoning-replay', replay: { format: 'anthropic', blocks: [{ type: 'redacted_thinking', data: 'opaque' }] } },
      { type: 'done' },
    ]);
  });
});

describe('AnthropicMessagesParser block details', () => {
  const data = (value: unknown) => `data: ${JSON.stringify(value)}`;
  it('a missing index counts as 0; signature pieces are joined; no usage without token counts', () => {
    const events = feed(new AnthropicMessagesParser(), [
      data({ type: 'content_block_start', content_block: { type: 'thinking', thinking: '', signature: '' } }),
      data({ type: 'content_block_delta', delta: { type: 'thinking_delta', thinking: 'a' } }),
      data({ type: 'content_block_delta', delta: { type: 'thinking_delta', thinking: '' } }),
      data({ type: 'content_block_delta', delta: { type: 'signature_delta', signature: 'S1' } }),
      data({ type: 'content_block_delta', delta: { type: 'signature_delta', signature: 'S2' } }),
      data({ type: 'content_block_start', index: 1, content_block: { type: 'tool_use' } }),
      data({ type: 'content_block_stop', index: 1 }),
      data({ type: 'message_stop' }),
    ]);
    expect(events).toEqual([
      { type: 'thinking', text: 'a' },
      { type: 'tool-call', call: { id: 'toolu_1', name: '', arguments: '{}' } },
      { type: 'reasoning-replay', replay: { format: 'anthropic', blocks: [{ type: 'thinking', thinking: 'a', signature: 'S1S2' }] } },
      { type: 'done' },
    ]);
  });
});

describe('BedrockConverseParser answers without content', () => {
  const cases: [string, string[], ModelStreamEvent[]][] = [
    ['blank body', ['', '  '], [{ type: 'done' }]],
    ['not JSON', ['{"output":', '{"message"'], [{ type: 'done' }]],
    [
      'JSON split over lines, usage only',
      ['{"output":{"message":{"content":[]}},', '"usage":{"inputTokens":3}}'],
      [{ type: 'usage', usage: { inputTokens: 3 } }, { type: 'done' }],
    ],
  ];
  it.each(cases)('%s', (_, lines, expected) => {
    const parser = new BedrockConverseParser();
    expect(feed(parser, lines)).toEqual([]);
    expect(parser.end()).toEqual(expected);
  });
});

describe('ReasoningDetailsMerger', () => {
  it('appends text, summary and data; overwrites others; skips empty values and non-objects', () => {
    const merger = new ReasoningDetailsMerger();
    merger.add([{ index: 1, text: 'b1', format: 'f' }, 'junk', { text: 'x' }]);
    merger.add([
      { index: 1, text: 'b2', signature: '', format: null, id: 'r1' },
      { index: 0, summary: 's' },
    ]);
    expect(merger.take()).toEqual([
      { text: 'x', summary: 's', index: 0 },
      { index: 1, text: 'b1b2', format: 'f', id: 'r1' },
    ]);
    expect(merger.size).toBe(0);
  });
});

describe('LineSplitter', () => {
  it('keeps multi-byte characters whole across chunks and trims trailing white space', () => {
    const bytes = new TextEncoder().encode('a °C\r\nZürich  \nrest');
    const splitter = new LineSplitter();
    const lines = [...bytes].flatMap((byte) => splitter.push(new Uint8Array([byte])));
    expect([...lines, ...splitter.end()]).toEqual(['a °C', 'Zürich', 'rest']);
  });
});
