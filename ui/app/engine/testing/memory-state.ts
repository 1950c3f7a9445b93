import type { StateReading } from '../../workflow/logic';
import type { WorkflowStateStore } from '../logic';

/** Durable state in a map, for engine tests: no lifetimes, no bounds; records the lifetimes asked for. */
export class MemoryStateStore implements WorkflowStateStore {
  readonly values = new Map<string, string>();
  readonly ttls: unknown[] = [];
  private clock = 0;

  async get(key: string): Promise<StateReading | undefined> {
    const value = this.values.get(key);
    return value === undefined ? undefined : { key, value, updatedAt: this.clock };
  }

  async set(key: string, value: string, options?: { ttlSec?: number }): Promise<void> {
    this.ttls.push(options?.ttlSec);
    this.values.set(key, value);
    this.clock += 1;
  }

  async delete(key: string): Promise<void> {
    this.values.delete(key);
  }

  async list(prefix: string, limit = 1000): Promise<StateReading[]> {
    return [...this.values.keys()]
      .filter((key) => key.startsWith(prefix))
      .sort()
      .slice(0, limit)
      .map((key) => ({ key, value: this.values.get(key)!, updatedAt: this.clock }));
  }

  async compareAndSet(key: string, expected: string | undefined, next: string, options?: { ttlSec?: number }): Promise<boolean> {
    this.ttls.push(options?.ttlSec);
    if (this.values.get(key) !== expected) return false;
    this.values.set(key, next);
    this.clock += 1;
    return true;
  }
}
