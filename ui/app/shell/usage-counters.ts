import { InjectionToken } from '@angular/core';

/**
 * The anonymous usage counters as the rows below telemetry see them. The root binds the telemetry service
 * here, so storage, the workflow service and the panel layout count without importing it.
 */
export interface UsageCounters {
  /** Adds one to a counter: a single name or `counterName(family, key)`. */
  count(name: string): void;
  /** Counts one error of a category ("storage", "network", ...). */
  recordError(category: string): void;
}

/** Counts nothing until the root binds the telemetry service (and in tests that do not look at counts). */
export const USAGE_COUNTERS = new InjectionToken<UsageCounters>('USAGE_COUNTERS', {
  providedIn: 'root',
  factory: () => ({ count: () => undefined, recordError: () => undefined }),
});
