import { UPLOAD_TIMEOUT_MS, type TelemetryRollup } from './telemetry.logic';

/** The HTTP function the counters upload with (the page's fetch, or a test's). */
export type TelemetryFetch = (url: string, init: RequestInit) => Promise<{ status: number }>;

/**
 * POSTs one rollup as JSON without credentials (no cookie, no Authorization) and gives the status, or
 * null when there was no answer (network failure, time-out).
 */
export async function postRollup(
  fetchFn: TelemetryFetch,
  url: string,
  rollup: TelemetryRollup,
  timeoutMs: number = UPLOAD_TIMEOUT_MS,
): Promise<number | null> {
  const init: RequestInit = {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(rollup),
    credentials: 'omit',
    cache: 'no-store',
    redirect: 'error',
  };
  if (typeof AbortSignal !== 'undefined' && typeof AbortSignal.timeout === 'function') {
    init.signal = AbortSignal.timeout(timeoutMs);
  }
  try {
    const response = await fetchFn(url, init);
    return typeof response.status === 'number' ? response.status : null;
  } catch {
    return null;
  }
}
