import { CloudModelStream, type CloudModelAccount } from './cloud-model-stream';
import { ModelRequestError } from './model-errors';
import type { HeldEventIterator, ModelRequest, ModelStream, ModelStreamEvent } from './model.types';

/** Sends "zelkor-cloud" to the cloud's inference route and every other provider to the direct stream. */
export class ModelStreamRouter implements ModelStream {
  constructor(
    private readonly direct: ModelStream,
    private readonly account: CloudModelAccount,
    /** Read once when the router is made: it holds for the router's life. */
    private readonly cloudBaseUrl: string,
    private readonly fetcher?: typeof fetch,
  ) {}

  stream(request: ModelRequest, signal?: AbortSignal): AsyncIterable<ModelStreamEvent> {
    if (request.provider === 'zelkor-cloud') {
      return new CloudModelStream(this.account, this.cloudBaseUrl, this.fetcher).stream(request, signal);
    }
    return this.direct.stream(request, signal);
  }
}

/** A failed browser request (the page's fetch rejects with a TypeError) is a network failure. */
export function modelErrorCategory(error: unknown): 'network' | 'model-call' {
  return error instanceof Error && error.name === 'TypeError' && !(error instanceof ModelRequestError) ? 'network' : 'model-call';
}

/**
 * Passes the inner stream through and counts each failure once before the consumer sees it. It hands on the inner
 * iterator's own steps rather than re-yielding them, and the events an inner iterator already holds without a
 * chained promise (a held event cannot fail), so a long stream pays no extra step per event.
 */
export class ReportingModelStream implements ModelStream {
  constructor(
    private readonly inner: ModelStream,
    private readonly recordError: (category: string) => void,
  ) {}

  stream(request: ModelRequest, signal?: AbortSignal): AsyncIterable<ModelStreamEvent> {
    return {
      [Symbol.asyncIterator]: () => {
        const iterator: AsyncIterator<ModelStreamEvent> & Partial<HeldEventIterator> = this.inner
          .stream(request, signal)
          [Symbol.asyncIterator]();
        const report = (error: unknown): never => {
          // A stop the consumer asked for is not a failure of the call.
          if (!signal?.aborted) this.recordError(modelErrorCategory(error));
          throw error;
        };
        const done = (): Promise<IteratorResult<ModelStreamEvent>> => Promise.resolve({ done: true, value: undefined });
        return {
          next: () => {
            const held = iterator.takeHeld?.();
            return held !== undefined ? Promise.resolve({ done: false, value: held }) : iterator.next().then(undefined, report);
          },
          return: () => (iterator.return ? iterator.return().then(undefined, report) : done()),
          throw: (error?: unknown) => (iterator.throw ? iterator.throw(error) : Promise.reject(error)).then(undefined, report),
        };
      },
    };
  }
}
