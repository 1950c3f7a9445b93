/** A failed model call. `status` is the HTTP status; `code` a machine code sent by the managed cloud. */
export class ModelRequestError extends Error {
  override readonly name = 'ModelRequestError';
  constructor(
    message: string,
    readonly status?: number,
    readonly code?: string,
  ) {
    super(message);
  }
}

function retryableStatus(status: number): boolean {
  return status === 408 || status === 429 || status >= 500;
}

/** Whether a failed model call is worth another attempt. */
export function isRetryableModelError(error: unknown): boolean {
  if (error instanceof ModelRequestError) {
    return error.status === undefined ? true : retryableStatus(error.status);
  }
  if (!(error instanceof Error)) return false;
  if (error.name === 'NodeTimeoutError') return true;
  // Errors relayed from the host arrive as plain errors carrying "(503)" in their text.
  const status = /\((\d{3})\)/.exec(error.message);
  if (status) return retryableStatus(Number(status[1]));
  if (error.name === 'TypeError') return true;
  return /network|fetch failed|ECONNRESET|ETIMEDOUT|EPIPE|socket|connection|timed? ?out/i.test(error.message);
}

export function modelErrorCode(error: unknown): string | undefined {
  if (error instanceof ModelRequestError && typeof error.code === 'string' && error.code !== '') return error.code;
  return undefined;
}
