import { Injectable, computed, signal } from '@angular/core';

/** Totals over the runs of the last 30 days; `usd` is what was paid on the user's own provider keys. */
export interface UsageTotals {
  runs: number;
  inputTokens: number;
  outputTokens: number;
  usd: number;
  estimated: boolean;
}

/** One workflow's share of the same runs; `usd` is null when nothing was paid on own keys. */
export interface WorkflowUsageRow {
  workflowId: string | null;
  workflowName: string;
  runs: number;
  inputTokens: number;
  outputTokens: number;
  usd: number | null;
  estimated: boolean;
}

/** Placeholder until usage analytics lands: no usage rows are read yet, so every figure is zero. */
@Injectable({ providedIn: 'root' })
export class UsageAnalyticsService {
  readonly available: boolean = false;
  private readonly loadingSignal = signal(false);
  readonly loading = this.loadingSignal.asReadonly();
  readonly accountTotals = computed<UsageTotals>(() => ({ runs: 0, inputTokens: 0, outputTokens: 0, usd: 0, estimated: false }));
  readonly accountByWorkflow = computed<readonly WorkflowUsageRow[]>(() => []);

  async refresh(): Promise<void> {}
}
