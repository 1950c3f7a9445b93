import { createRequestId, hostErrorText, type HostBridge } from '../shell';
import type { HeldEventIterator, ModelRequest, ModelStream, ModelStreamEvent } from './model.types';
import { buildProviderRequest, createStreamParser } from './provider-adapters';

/** The host's event for model-stream lines. */
export const LLM_STREAM_EVENT = 'llm-stream-event';
/** The payload of "llm-stream-event": a response line, the host's failure text, or the end. */
export interface LlmStreamEvent {
  requestId: string;
  kind: 'line' | 'error' | 'done';
  data?: string;
}

/** What an "error" event without text ends the stream with. */
export const STREAM_FAILED = 'Stream failed.';

/** A response line (held as the bare string, the common case), the host's failure, or the end. */
type QueueItem = string | { kind: 'error'; message: string } | { kind: 'end' };

/**
 * First in, first out, without copying: items are read by an index and the array is dropped once read
 * through, so a long answer keeps only its unread lines.
 */
class StreamQueue {
  private items: QueueItem[] = [];
  private head = 0;
  private wake: (() => void) | null = null;

  put(item: QueueItem): void {
    this.items.push(item);
    this.notify();
  }

  notify(): void {
    const wake = this.wake;
    this.wake = null;
    wake?.();
  }

  take(): QueueItem | undefined {
    if (this.head >= this.items.length) {
      if (this.head > 0) {
        this.items = [];
        this.head = 0;
      }
      return undefined;
    }
    const item = this.items[this.head]!;
    this.head += 1;
    return item;
  }

  /** Resolves on the next `put` (or `notify`). */
  next(): Promise<void> {
    return new Promise((resolve) => (this.wake = resolve));
  }
}

function abortError(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException('The model stream was stopped.', 'AbortError');
}

/**
 * Hands out the events of a stream of batches one at a time. A resolved promise per event costs far less than a
 * generator step per event, and the host delivers lines in bursts, so each burst costs one step of `batches`.
 * Events still held when the signal aborts are dropped: the next step of `batches` throws the abort.
 */
class BatchedEvents implements AsyncIterableIterator<ModelStreamEvent>, HeldEventIterator {
  private held: ModelStreamEvent[] = [];
  private head = 0;

  constructor(
    private readonly batches: AsyncGenerator<ModelStreamEvent[], void, undefined>,
    private readonly signal: AbortSignal | undefined,
  ) {}

  [Symbol.asyncIterator](): this {
    return this;
  }

  takeHeld(): ModelStreamEvent | undefined {
    if (this.head >= this.held.length || this.signal?.aborted) return undefined;
    const value = this.held[this.head]!;
    this.head += 1;
    return value;
  }

  next(): Promise<IteratorResult<ModelStreamEvent>> {
    const value = this.takeHeld();
    if (value !== undefined) return Promise.resolve({ done: false, value });
    this.drop();
    return this.batches.next().then((step): IteratorResult<ModelStreamEvent> => {
      if (step.done) return { done: true, value: undefined };
      this.held = step.value;
      this.head = 1;
      return { done: false, value: step.value[0]! };
    });
  }

  return(): Promise<IteratorResult<ModelStreamEvent>> {
    this.drop();
    return this.batches.return(undefined).then(() => ({ done: true, value: undefined }));
  }

  throw(error?: unknown): Promise<IteratorResult<ModelStreamEvent>> {
    this.drop();
    return this.batches.throw(error).then(() => ({ done: true, value: undefined }));
  }

  private drop(): void {
    this.held = [];
    this.head = 0;
  }
}

/**
 * The model stream of the desktop app: the host sends the request with the provider key from the keychain
 * and relays each response line. The host's stream is told to stop on every way out, even after it ended
 * by itself, so its registry never keeps a finished or abandoned stream.
 */
export class DesktopModelStream implements ModelStream {
  constructor(private readonly bridge: HostBridge) {}

  stream(request: ModelRequest, signal?: AbortSignal): AsyncIterable<ModelStreamEvent> {
    return new BatchedEvents(this.batches(request, signal), signal);
  }

  /** The stream's events, each batch holding what the lines read so far gave (never an empty batch). */
  private async *batches(request: ModelRequest, signal?: AbortSignal): AsyncGenerator<ModelStreamEvent[], void, undefined> {
    if (signal?.aborted) throw abortError(signal);
    const built = buildProviderRequest(request);
    const requestId = createRequestId('req-');
    const queue = new StreamQueue();
    // Subscribed before anything is sent, so no line can be missed.
    const unlisten = await this.bridge.listen<LlmStreamEvent>(LLM_STREAM_EVENT, (event) => {
      const payload = event.payload;
      if (!payload || payload.requestId !== requestId) return;
      if (payload.kind === 'line') {
        if (typeof payload.data === 'string') queue.put(payload.data);
      } else if (payload.kind === 'error') {
        queue.put({ kind: 'error', message: typeof payload.data === 'string' && payload.data !== '' ? payload.data : STREAM_FAILED });
      } else if (payload.kind === 'done') {
        queue.put({ kind: 'end' });
      }
    });
    const onAbort = () => queue.notify();
    signal?.addEventListener('abort', onAbort, { once: true });
    try {
      this.bridge
        .invoke('llm_proxy_stream', { requestId, provider: request.provider, url: built.url, headers: built.headers, body: built.body })
        .catch((error: unknown) => queue.put({ kind: 'error', message: hostErrorText(error) || STREAM_FAILED }));
      const parser = createStreamParser(request);
      let batch: ModelStreamEvent[] = [];
      while (true) {
        if (signal?.aborted) throw abortError(signal);
        const item = queue.take();
        // An empty line is an item too.
        if (item === undefined) {
          if (batch.length > 0) {
            yield batch;
            batch = [];
          } else {
            await queue.next();
          }
          continue;
        }
        if (typeof item !== 'string' && item.kind === 'error') {
          if (batch.length > 0) yield batch;
          throw new Error(item.message);
        }
        let ended = false;
        for (const event of typeof item === 'string' ? parser.push(item) : parser.end()) {
          if (event.type === 'done') {
            ended = true;
            break;
          }
          batch.push(event);
        }
        // The parser's end always gives "done"; the end item only guards a parser that does not.
        if (ended || typeof item !== 'string') {
          if (batch.length > 0) yield batch;
          return;
        }
      }
    } finally {
      signal?.removeEventListener('abort', onAbort);
      unlisten();
      this.bridge.invoke('cancel_llm_stream', { requestId }).catch(() => undefined);
    }
  }
}
