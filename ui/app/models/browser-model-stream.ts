import { ModelRequestError } from './model-errors';
import {
  API_KEY_PLACEHOLDER,
  type ModelProviderId,
  type ModelRequest,
  type ModelStream,
  type ModelStreamEvent,
  type StreamParser,
} from './model.types';
import { buildProviderRequest, createStreamParser, providerRequiresKey } from './provider-adapters';
import { LineSplitter } from './stream-parsers';

export type KeyResolver = (provider: ModelProviderId) => string | null | undefined | Promise<string | null | undefined>;

const ERROR_TEXT_LIMIT = 300;
/** Shorter values are too likely to occur in ordinary text to be replaced. */
const MIN_REDACTED_BYTES = 8;

/** The text with every occurrence of a key of 8 or more bytes replaced by "[redacted]". */
export function withoutKey(text: string, key: string | undefined): string {
  if (!key || new TextEncoder().encode(key).length < MIN_REDACTED_BYTES) return text;
  return text.split(key).join('[redacted]');
}

/** The body of a failed answer as text; empty when it cannot be read. */
export async function responseText(response: Response): Promise<string> {
  try {
    return await response.text();
  } catch {
    return '';
  }
}

/** Splits a body into lines; `end` gives what the last chunk left, if the splitter keeps it. */
export interface BodyLines {
  push(chunk: Uint8Array): string[];
  end(): string[];
}

/** Feeds a body's lines to the parser as they arrive and yields its events up to "done"; the body is released on every way out. */
export async function* parseBody(
  body: ReadableStream<Uint8Array>,
  lines: BodyLines,
  parser: StreamParser,
): AsyncIterable<ModelStreamEvent> {
  const reader = body.getReader();
  try {
    while (true) {
      const { value, done } = await reader.read();
      for (const line of done ? lines.end() : lines.push(value)) {
        for (const event of parser.push(line)) {
          if (event.type === 'done') return;
          yield event;
        }
      }
      if (done) break;
    }
    for (const event of parser.end()) {
      if (event.type === 'done') return;
      yield event;
    }
  } finally {
    reader.cancel().catch(() => undefined);
    reader.releaseLock();
  }
}

/** The model stream of the plain browser page: it calls the provider directly. */
export class BrowserModelStream implements ModelStream {
  constructor(
    private readonly resolveKey: KeyResolver,
    private readonly fetcher: typeof fetch = (input, init) => fetch(input, init),
  ) {}

  async *stream(request: ModelRequest, signal?: AbortSignal): AsyncIterable<ModelStreamEvent> {
    const built = buildProviderRequest(request);
    let { url } = built;
    const headers = { ...built.headers };
    let key: string | undefined;
    if (providerRequiresKey(request.provider)) {
      key = (await this.resolveKey(request.provider)) ?? undefined;
      if (!key) throw new Error(`No API key configured for ${request.provider}. Add one in Settings.`);
      url = url.split(API_KEY_PLACEHOLDER).join(key);
      for (const name of Object.keys(headers)) headers[name] = headers[name]!.split(API_KEY_PLACEHOLDER).join(key);
    }
    const response = await this.fetcher(url, { method: built.method, headers, body: built.body, signal });
    if (!response.ok || !response.body) {
      let text = await responseText(response);
      // Some servers quote the credential they refused; the key must not reach a message or a run record.
      text = withoutKey(text, key);
      if (text.length > ERROR_TEXT_LIMIT) text = `${text.slice(0, ERROR_TEXT_LIMIT)}…`;
      throw new ModelRequestError(`${request.provider} request failed (${response.status}): ${text}`, response.status);
    }
    yield* parseBody(response.body, new LineSplitter(), createStreamParser(request));
  }
}
