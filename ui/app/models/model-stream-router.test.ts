import { describe, expect, it } from 'vitest';
import { FakeHostBridge } from '../shell/testing';
import { DesktopModelStream } from './desktop-model-stream';
import { ModelRequestError } from './model-errors';
import { ReportingModelStream } from './model-stream-router';
import type { ModelRequest, ModelStream, ModelStreamEvent } from './model.types';
import { hostLines, readRecording } from './testing';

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

  it.each([
    { label: 'a burst that ends', failure: undefined, recorded: [] },
    { label: 'a burst followed by a host failure', failure: 'connection reset', recorded: ['model-call'] },
  ])('passes on the events an inner stream holds from $label and counts $recorded', async ({ failure, recorded }) => {
    // A failure comes before the answer's own end.
    const lines = hostLines(readRecording('openai-chat-text.sse')).filter((line) => !failure || !line.includes('[DONE]'));
    const burst = (): FakeHostBridge => {
      const host = new FakeHostBridge();
      host.handle('llm_proxy_stream', async (args) => {
        await Promise.resolve();
        // The whole answer in one burst, as the host delivers it, so the inner stream holds all but its first event.
        for (const data of lines) host.emit('llm-stream-event', { requestId: args['requestId'], kind: 'line', data });
        host.emit('llm-stream-event', { requestId: args['requestId'], ...(failure ? { kind: 'error', data: failure } : { kind: 'done' }) });
        return null;
      });
      host.handle('cancel_llm_stream', null);
      return host;
    };
    const plain = await read(new DesktopModelStream(burst()).stream(REQUEST));
    const categories: string[] = [];
    const reported = await read(
      new ReportingModelStream(new DesktopModelStream(burst()), (category) => categories.push(category)).stream(REQUEST),
    );
    expect(plain.seen.length).toBeGreaterThan(2);
    expect(reported.seen).toEqual(plain.seen);
    expect(reported.error).toEqual(plain.error);
    expect(plain.error instanceof Error ? plain.error.message : plain.error).toBe(failure);
    expect(categories).toEqual(recorded);
  });
});
