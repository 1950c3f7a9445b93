/** A JSON object (not an array, not null), as answers and node data are read here. */
export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The host (with port) a URL names, for sentences that say where something is not sent; the text itself when no URL. */
export function hostOf(url: string): string {
  try {
    return new URL(url).host || url;
  } catch {
    return url;
  }
}
