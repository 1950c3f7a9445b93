/** Rules of the flow step editors: what approval gate, for-each, wait-event and ask-user show when a field is absent. */

type Data = Record<string, unknown>;

export const FOR_EACH_CONCURRENCY = { min: 1, max: 8 } as const;
export const DEFAULT_RESPONSE_KEY = 'userResponse';

export function textField(data: Data, key: string): string {
  const value = data[key];
  return typeof value === 'string' ? value : '';
}

/** Whole items in flight, 1..8; an emptied field stores 1. */
export function concurrencyEntry(value: unknown): number {
  const n = typeof value === 'number' && Number.isFinite(value) ? Math.round(value) : FOR_EACH_CONCURRENCY.min;
  return Math.min(FOR_EACH_CONCURRENCY.max, Math.max(FOR_EACH_CONCURRENCY.min, n));
}

export function concurrencyShown(data: Data): number {
  return concurrencyEntry(data['concurrency']);
}

/** A loop keeps going past a failed item unless told otherwise. */
export function continueOnErrorShown(data: Data): boolean {
  return data['continueOnError'] !== false;
}

/** Hours to wait, at least 0 (0 waits forever); an emptied field stores 0. */
export function timeoutHoursEntry(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0;
}

export function timeoutHoursShown(data: Data): number {
  return timeoutHoursEntry(data['timeoutHours']);
}

export function responseKeyShown(data: Data): string {
  return typeof data['responseKey'] === 'string' ? data['responseKey'] : DEFAULT_RESPONSE_KEY;
}
