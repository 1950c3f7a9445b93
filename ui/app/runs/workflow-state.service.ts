import { Injectable, inject } from '@angular/core';
import type { WorkflowStateStore } from '../engine/logic';
import { StorageService, type StateReading } from '../workflow';

/**
 * Durable workflow state for runs: watermarks, change hashes, open items, claims and fixtures, kept per owner in
 * the browser database. A thin facade, so the engine sees only its `WorkflowStateStore`.
 */
@Injectable({ providedIn: 'root' })
export class WorkflowStateService implements WorkflowStateStore {
  private readonly storage = inject(StorageService);

  /** The live entry, or nothing (an expired entry counts as absent). */
  get(key: string): Promise<StateReading | undefined> {
    return this.storage.getState(key);
  }

  set(key: string, value: string, options?: { ttlSec?: number; maxValueBytes?: number }): Promise<void> {
    return this.storage.setState(key, value, options);
  }

  delete(key: string): Promise<void> {
    return this.storage.deleteState(key);
  }

  /** Live entries under the prefix, in key order. */
  list(prefix: string, limit?: number): Promise<StateReading[]> {
    return this.storage.listState(prefix, limit);
  }

  /** Writes only when the live value is `expected` (nothing: no live entry), in one database transaction. */
  compareAndSet(key: string, expected: string | undefined, next: string, options?: { ttlSec?: number }): Promise<boolean> {
    return this.storage.compareAndSetState(key, expected, next, options);
  }
}
