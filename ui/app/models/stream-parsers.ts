import type { ModelStreamEvent, ModelToolCall, ModelUsage, StreamParser } from './model.types';

type Json = Record<string, unknown>;

function isObject(value: unknown): value is Json {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function parseData(line: string): unknown {
  if (!line.startsWith('data:')) return undefined;
  const text = line.slice(5).trim();
  if (text === '[DONE]') return DONE;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

const DONE = Symbol('done');

function finiteNumber(value: unknown): number | undefined {
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
}

function nonEmptyString(value: unknown): string | undefined {
  return typeof value === 'string' && value !== '' ? value : undefined;
}

/** Merges OpenRouter's `reasoning_details` pieces by index into whole blocks. */
export class ReasoningDetailsMerger {
  private readonly items = new Map<number, Json>();
  private counter = 0;

  add(details: unknown[]): void {
    for (const item of details) {
      if (!isObject(item)) continue;
      const index = typeof item['index'] === 'number' ? item['index'] : this.counter++;
      const stored = this.items.get(index);
      if (!stored) {
        this.items.set(index, { ...item });
        continue;
      }
      for (const [key, value] of Object.entries(item)) {
        if (value === null || value === undefined || value === '') continue;
        if ((key === 'text' || key === 'summary' || key === 'data') && typeof value === 'string') {
          stored[key] = (typeof stored[key] === 'string' ? (stored[key] as string) : '') + value;
        } else {
          stored[key] = value;
        }
      }
    }
  }

  get size(): number {
    return this.items.size;
  }

  /** The merged blocks in index order; the merger is emptied. */
  take(): Json[] {
    const blocks = [...this.items.entries()].sort(([a], [b]) => a - b).map(([, item]) => item);
    this.items.clear();
    return blocks;
  }
}

interface PendingCall {
  id: string;
  name: string;
  arguments: string;
}

/** Server-sent events of OpenAI-style chat completions (OpenAI, OpenRouter, Gemini, local servers). */
export class ChatCompletionsParser implements StreamParser {
  private pending = new Map<number, PendingCall>();
  private generated = 0;
  private readonly merger = new ReasoningDetailsMerger();

  push(line: string): ModelStreamEvent[] {
    const data = parseData(line);
    if (data === DONE) return this.end();
    if (!isObject(data)) return [];
    const events: ModelStreamEvent[] = [];
    if (isObject(data['usage'])) {
      const usage = data['usage'];
      const entry: ModelUsage = {};
      const input = finiteNumber(usage['prompt_tokens']);
      const output = finiteNumber(usage['completion_tokens']);
      const cost = finiteNumber(usage['cost']);
      if (input !== undefined) entry.inputTokens = input;
      if (output !== undefined) entry.outputTokens = output;
      if (cost !== undefined) {
        entry.costUsd = cost;
        entry.costSource = 'reported';
      }
      events.push({ type: 'usage', usage: entry });
    }
    const choices = data['choices'];
    const choice = Array.isArray(choices) ? choices[0] : undefined;
    if (!isObject(choice)) return events;
    const delta = isObject(choice['delta']) ? choice['delta'] : {};
    const content = nonEmptyString(delta['content']);
    if (content) events.push({ type: 'text', text: content });
    const reasoning = nonEmptyString(delta['reasoning']);
    if (reasoning) events.push({ type: 'thinking', text: reasoning });
    const reasoningContent = nonEmptyString(delta['reasoning_content']);
    if (reasoningContent) events.push({ type: 'thinking', text: reasoningContent });
    if (Array.isArray(delta['reasoning_details'])) this.merger.add(delta['reasoning_details']);
    if (Array.isArray(delta['tool_calls'])) {
      for (const piece of delta['tool_calls']) {
        if (!isObject(piece)) continue;
        const index = typeof piece['index'] === 'number' ? piece['index'] : 0;
        let call = this.pending.get(index);
        if (!call) {
          this.generated += 1;
          call = { id: nonEmptyString(piece['id']) ?? `call_${this.generated}`, name: '', arguments: '' };
          this.pending.set(index, call);
        } else if (nonEmptyString(piece['id'])) {
          call.id = piece['id'] as string;
        }
        const fn = isObject(piece['function']) ? piece['function'] : {};
        if (typeof fn['name'] === 'string') call.name += fn['name'];
        if (typeof fn['arguments'] === 'string') call.arguments += fn['arguments'];
      }
    }
    const finish = choice['finish_reason'];
    if (finish === 'tool_calls' || finish === 'stop') events.push(...this.flushCalls());
    return events;
  }

  end(): ModelStreamEvent[] {
    const events = this.flushCalls();
    if (this.merger.size > 0) {
      events.push({ type: 'reasoning-replay', replay: { format: 'openrouter', blocks: this.merger.take() } });
    }
    events.push({ type: 'done' });
    return events;
  }

  private flushCalls(): ModelStreamEvent[] {
    const calls = [...this.pending.entries()].sort(([a], [b]) => a - b).map(([, call]) => call);
    this.pending.clear();
    return calls
      .filter((call) => call.name !== '')
      .map((call) => ({
        type: 'tool-call' as const,
        call: { id: call.id, name: call.name, arguments: call.arguments === '' ? '{}' : call.arguments },
      }));
  }
}

interface ToolBlock {
  id: string;
  name: string;
  json: string;
}

/** Anthropic's messages event stream. */
export class AnthropicMessagesParser implements StreamParser {
  private inputTokens: number | undefined;
  private outputTokens: number | undefined;
  private tools = new Map<number, ToolBlock>();
  private reasoning = new Map<number, Json>();

  push(line: string): ModelStreamEvent[] {
    const data = parseData(line);
    if (!isObject(data)) return [];
    const index = typeof data['index'] === 'number' ? data['index'] : 0;
    switch (data['type']) {
      case 'message_start': {
        const message = isObject(data['message']) ? data['message'] : {};
        const usage = isObject(message['usage']) ? message['usage'] : {};
        const input = finiteNumber(usage['input_tokens']);
        if (input !== undefined) this.inputTokens = input;
        return [];
      }
      case 'message_delta': {
        const usage = isObject(data['usage']) ? data['usage'] : {};
        const output = finiteNumber(usage['output_tokens']);
        if (output !== undefined) this.outputTokens = output;
        return [];
      }
      case 'content_block_start': {
        const block = isObject(data['content_block']) ? data['content_block'] : {};
        if (block['type'] === 'tool_use') {
          this.tools.set(index, {
            id: nonEmptyString(block['id']) ?? `toolu_${index}`,
            name: typeof block['name'] === 'string' ? block['name'] : '',
            json: '',
          });
        } else if (block['type'] === 'thinking') {
          this.reasoning.set(index, { type: 'thinking', thinking: '', signature: '' });
        } else if (block['type'] === 'redacted_thinking') {
          this.reasoning.set(index, { type: 'redacted_thinking', data: typeof block['data'] === 'string' ? block['data'] : '' });
        }
        return [];
      }
      case 'content_block_delta': {
        const delta = isObject(data['delta']) ? data['delta'] : {};
        if (delta['type'] === 'text_delta' && nonEmptyString(delta['text'])) {
          return [{ type: 'text', text: delta['text'] as string }];
        }
        if (delta['type'] === 'thinking_delta' && typeof delta['thinking'] === 'string') {
          const block = this.reasoning.get(index);
          if (block) block['thinking'] = String(block['thinking'] ?? '') + delta['thinking'];
          return delta['thinking'] !== '' ? [{ type: 'thinking', text: delta['thinking'] }] : [];
        }
        if (delta['type'] === 'signature_delta' && typeof delta['signature'] === 'string') {
          const block = this.reasoning.get(index);
          if (block) block['signature'] = String(block['signature'] ?? '') + delta['signature'];
          return [];
        }
        if (delta['type'] === 'input_json_delta' && typeof delta['partial_json'] === 'string') {
          const tool = this.tools.get(index);
          if (tool) tool.json += delta['partial_json'];
        }
        return [];
      }
      case 'content_block_stop': {
        const tool = this.tools.get(index);
        if (!tool) return [];
        this.tools.delete(index);
        const call: ModelToolCall = { id: tool.id, name: tool.name, arguments: tool.json === '' ? '{}' : tool.json };
        return [{ type: 'tool-call', call }];
      }
      case 'message_stop':
        return this.end();
      default:
        return [];
    }
  }

  end(): ModelStreamEvent[] {
    const events: ModelStreamEvent[] = [];
    if (this.reasoning.size > 0) {
      const blocks = [...this.reasoning.entries()].sort(([a], [b]) => a - b).map(([, block]) => block);
      events.push({ type: 'reasoning-replay', replay: { format: 'anthropic', blocks } });
    }
    if (this.inputTokens !== undefined || this.outputTokens !== undefined) {
      const usage: ModelUsage = {};
      if (this.inputTokens !== undefined) usage.inputTokens = this.inputTokens;
      if (this.outputTokens !== undefined) usage.outputTokens = this.outputTokens;
      events.push({ type: 'usage', usage });
    }
    events.push({ type: 'done' });
    this.inputTokens = undefined;
    this.outputTokens = undefined;
    this.tools = new Map();
    this.reasoning = new Map();
    return events;
  }
}

/** Bedrock's converse answer: one JSON document, read whole at the end. */
export class BedrockConverseParser implements StreamParser {
  private buffer = '';

  push(line: string): ModelStreamEvent[] {
    this.buffer += line;
    return [];
  }

  end(): ModelStreamEvent[] {
    const text = this.buffer;
    this.buffer = '';
    if (text.trim() === '') return [{ type: 'done' }];
    let answer: unknown;
    try {
      answer = JSON.parse(text);
    } catch {
      return [{ type: 'done' }];
    }
    const events: ModelStreamEvent[] = [];
    const output = isObject(answer) && isObject(answer['output']) ? answer['output'] : {};
    const message = isObject(output['message']) ? output['message'] : {};
    const content = Array.isArray(message['content']) ? message['content'] : [];
    let toolUses = 0;
    for (const item of content) {
      if (!isObject(item)) continue;
      if (typeof item['text'] === 'string') events.push({ type: 'text', text: item['text'] });
      if (isObject(item['toolUse'])) {
        const use = item['toolUse'];
        toolUses += 1;
        events.push({
          type: 'tool-call',
          call: {
            id: nonEmptyString(use['toolUseId']) ?? `call_${toolUses}`,
            name: typeof use['name'] === 'string' ? use['name'] : '',
            arguments: JSON.stringify(use['input'] ?? {}),
          },
        });
      }
    }
    if (isObject(answer) && isObject(answer['usage'])) {
      const usage: ModelUsage = {};
      const input = finiteNumber(answer['usage']['inputTokens']);
      const outputTokens = finiteNumber(answer['usage']['outputTokens']);
      if (input !== undefined) usage.inputTokens = input;
      if (outputTokens !== undefined) usage.outputTokens = outputTokens;
      events.push({ type: 'usage', usage });
    }
    events.push({ type: 'done' });
    return events;
  }
}

/**
 * Splits a body that arrives in arbitrary chunks into lines: UTF-8 is decoded incrementally, each line is
 * the text before "\n" with trailing white space removed, and the rest waits for the next chunk.
 */
export class LineSplitter {
  private readonly decoder = new TextDecoder('utf-8');
  private rest = '';

  push(chunk: Uint8Array | string): string[] {
    this.rest += typeof chunk === 'string' ? chunk : this.decoder.decode(chunk, { stream: true });
    const lines: string[] = [];
    let newline = this.rest.indexOf('\n');
    while (newline >= 0) {
      lines.push(this.rest.slice(0, newline).trimEnd());
      this.rest = this.rest.slice(newline + 1);
      newline = this.rest.indexOf('\n');
    }
    return lines;
  }

  /** The remaining text, once, when it is not blank. */
  end(): string[] {
    this.rest += this.decoder.decode();
    const rest = this.rest;
    this.rest = '';
    return rest.trim() === '' ? [] : [rest.trimEnd()];
  }
}
