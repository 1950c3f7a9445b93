import type { UsageCounters } from '../usage-counters';

/** Usage counters that remember what was counted, in order. */
export class RecordingUsageCounters implements UsageCounters {
  readonly counted: string[] = [];
  readonly errors: string[] = [];

  count(name: string): void {
    this.counted.push(name);
  }

  recordError(category: string): void {
    this.errors.push(category);
  }
}
