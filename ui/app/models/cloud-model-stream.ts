import { mayCarryToken } from '../shell/logic';
import { parseBody, responseText, type BodyLines } from './browser-model-stream';
import { ModelRequestError } from './model-errors';
import type { ModelRequest, ModelStream, ModelStreamEvent } from './model.types';
import { buildProviderRequest, createStreamParser } from './provider-adapters';

export const CLOUD_SIGN_IN_FOR_MODELS = 'Sign in to Zelkor Cloud to use its models.';
const ERROR_TEXT_LIMIT = 300;

/** What the cloud stream needs of the account: the session token and the active owner's header. */
export interface CloudModelAccount {
  sessionToken(): Promise<string | null>;
  ownerHeader(): Record<string, string>;
}

function cloudFailure(status: number, text: string): ModelRequestError {
  let message = text;
  let code: string | undefined;
  try {
    const parsed: unknown = JSON.parse(text);
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) {
      const fields = parsed as Record<string, unknown>;
      message = typeof fields['error'] === 'string' ? fields['error'] : text;
      if (typeof fields['code'] === 'string' && fields['code'] !== '') code = fields['code'];
    }
  } catch {
    // Not JSON: the whole text is the message.
  }
  return new ModelRequestError(`Zelkor Cloud request failed (${status}): ${message.slice(0, ERROR_TEXT_LIMIT)}`, status, code);
}

/** Lines exactly as the cloud sends them; text after the last line feed is an unfinished line and is dropped. */
class UntrimmedLines implements BodyLines {
  private readonly decoder = new TextDecoder('utf-8');
  private rest = '';

  push(chunk: Uint8Array): string[] {
    const text = this.rest + this.decoder.decode(chunk, { stream: true });
    const lines = text.split('\n');
    this.rest = lines.pop() ?? '';
    return lines;
  }

  end(): string[] {
    return [];
  }
}

/** The managed cloud's inference route; the cloud answers in the router's chat-completions stream. */
export class CloudModelStream implements ModelStream {
  constructor(
    private readonly account: CloudModelAccount,
    private readonly baseUrl: string,
    private readonly fetcher: typeof fetch = (input, init) => fetch(input, init),
  ) {}

  async *stream(request: ModelRequest, signal?: AbortSignal): AsyncIterable<ModelStreamEvent> {
    const token = await this.account.sessionToken();
    if (!token) throw new Error(CLOUD_SIGN_IN_FOR_MODELS);
    const url = `${this.baseUrl.replace(/\/$/, '')}/api/infer`;
    // The session token goes only over https or to this machine.
    if (!mayCarryToken(url)) {
      throw new Error(`The Zelkor Cloud address "${this.baseUrl}" is not https; the sign-in token is not sent there.`);
    }
    const { body } = buildProviderRequest({ ...request, provider: 'zelkor-cloud' });
    const response = await this.fetcher(url, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}`, ...this.account.ownerHeader() },
      body,
      signal,
    });
    if (!response.ok || !response.body) {
      throw cloudFailure(response.status, await responseText(response));
    }
    yield* parseBody(response.body, new UntrimmedLines(), createStreamParser({ ...request, provider: 'openrouter' }));
  }
}
