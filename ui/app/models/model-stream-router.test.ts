import { describe, expect, it } from 'vitest';
import { ModelRequestError } from './model-errors';
import { ReportingModelStream } from './model-stream-router';
import type { ModelRequest, ModelStream, ModelStreamEvent } from './model.types';

const REQUEST: ModelRequest = { provider: 'openai', model: 'm-1', messages: [{ role: 'user', content: 'Hi' }] };
const TEXTS: ModelStreamEvent[] = [
  { type: 'text', text: 'Hel' },
  { type: 'text', text: 'lo' },
];

/** A stream that gives TEXTS, then fails with `failure` (if any); `closed` says whether its cleanup ran. */
function innerStream(failure?: Error): { stream: ModelStream; closed: () => boolean } {
  let closed = false;
  return {
    closed: () => closed,
    stream: {
      async *stream() {
        try {
          yield* TEXTS;
          if (failure) throw failure;
        } finally {
          closed = true;
        }
      },
    },
  };
}

async function read(stream: AsyncIterable<ModelStreamEvent>, stopAfter = Infinity): Promise<{ seen: ModelStreamEvent[]; error: unknown }> {
  const seen: ModelStreamEvent[] = [];
  try {
    for await (const event of stream) {
      seen.push(event);
      if (seen.length >= stopAfter) break;
    }
  } catch (error) {
    return { seen, error };
  }
  return { seen, error: undefined };
}

describe('ReportingModelStream', () => {
  it.each([
    { label: 'a stream that ends', failure: undefined, aborted: false, recorded: [] },
    { label: 'a failed page fetch', failure: new TypeError('Failed to fetch'), aborted: false, recorded: ['network'] },
    { label: "a provider's refusal", failure: new ModelRequestError('bad key', 401), aborted: false, recorded: ['model-call'] },
    { label: 'a failure after the consumer aborted', failure: new Error('stopped'), aborted: true, recorded: [] },
  ])('passes every event through and counts $label as $recorded', async ({ failure, aborted, recorded }) => {
    const inner = innerStream(failure);
    const categories: string[] = [];
    const controller = new AbortController();
    if (aborted) controller.abort();
    const outcome = await read(
      new ReportingModelStream(inner.stream, (category) => categories.push(category)).stream(REQUEST, controller.signal),
    );
    expect(outcome.seen).toEqual(TEXTS);
    expect(outcome.error).toBe(failure);
    expect(categories).toEqual(recorded);
    expect(inner.closed()).toBe(true);
  });

  it('closes the inner stream when the consumer stops early, counting nothing', async () => {
    const inner = innerStream(new Error('never reached'));
    const categories: string[] = [];
    const outcome = await read(new ReportingModelStream(inner.stream, (category) => categories.push(category)).stream(REQUEST), 1);
    expect(outcome).toEqual({ seen: [TEXTS[0]], error: undefined });
    expect(inner.closed()).toBe(true);
    expect(categories).toEqual([]);
  });
});
