import { Injectable, InjectionToken, computed, inject, signal } from '@angular/core';
import {
  applyFacets,
  byModelOf,
  byNodeOf,
  byWorkflowOf,
  cloudWindow,
  dailyByModelOf,
  dailyOf,
  distinctValues,
  durationsOf,
  entriesIn,
  facetsActive,
  failedSpendOf,
  groupOf,
  perRunAverageOf,
  periodStart,
  readUsageEntries,
  reportOf,
  successRateOf,
  totalsOf,
  type UsageEntry,
  type UsageFacet,
  type UsagePeriod,
  type UsageReport,
} from './usage-analytics.logic';

/** A library workflow as the usage views list it. */
export interface UsageWorkflowRef {
  id: string | null;
  name: string;
}

/** A node of the active graph, for naming node rows. */
export interface UsageNodeRef {
  id: string;
  name: string;
}

/**
 * What usage analytics reads from the rows above it: the stored usage rows, the library, the cloud client's
 * usage reads, and the active canvas (its nodes and the selection). The root binds it.
 */
export interface UsageAnalyticsContext {
  /** The active owner's stored usage rows, as stored (read defensively here). */
  listLocalUsage(): Promise<unknown>;
  cloudConfigured(): boolean;
  library(): readonly UsageWorkflowRef[];
  /** One workflow's usage rows reported by its cloud target since `sinceMs`; nothing usable gives no rows. */
  fetchCloudUsage(workflowId: string, sinceMs: number): Promise<unknown>;
  activeNodes(): readonly UsageNodeRef[];
  selectNode(nodeId: string): void;
}

export const USAGE_ANALYTICS_CONTEXT = new InjectionToken<UsageAnalyticsContext>('USAGE_ANALYTICS_CONTEXT', {
  providedIn: 'root',
  factory: () => ({
    listLocalUsage: async () => [],
    cloudConfigured: () => false,
    library: () => [],
    fetchCloudUsage: async () => [],
    activeNodes: () => [],
    selectNode: () => undefined,
  }),
});

/** The clock the period starts are measured from; tests fix it. */
export const USAGE_CLOCK = new InjectionToken<() => number>('USAGE_CLOCK', { providedIn: 'root', factory: () => () => Date.now() });

/** Local and cloud usage rows, the chosen period, scope and facets, and every view derived from them. */
@Injectable({ providedIn: 'root' })
export class UsageAnalyticsService {
  private readonly context = inject(USAGE_ANALYTICS_CONTEXT);
  private readonly clock = inject(USAGE_CLOCK);

  private readonly periodState = signal<UsagePeriod>('30d');
  private readonly scopeState = signal<string | null>(null);
  private readonly loadingState = signal(false);
  private readonly facetState = signal<Record<UsageFacet, ReadonlySet<string>>>({
    sources: new Set(),
    statuses: new Set(),
    environments: new Set(),
  });
  private readonly localState = signal<UsageEntry[]>([]);
  private readonly cloudState = signal<UsageEntry[]>([]);
  // Period starts are measured from the last load or period change, so views stay stable between them.
  private readonly now = signal(this.clock());
  private refreshRun = 0;

  readonly period = this.periodState.asReadonly();
  readonly scope = this.scopeState.asReadonly();
  readonly loading = this.loadingState.asReadonly();
  readonly sources = computed(() => this.facetState().sources);
  readonly statuses = computed(() => this.facetState().statuses);
  readonly environments = computed(() => this.facetState().environments);
  readonly localEntries = this.localState.asReadonly();
  readonly cloudEntries = this.cloudState.asReadonly();
  readonly facetsActive = computed(() => facetsActive(this.facetState()));

  readonly scopedEntries = computed(() =>
    entriesIn(this.localState(), this.cloudState(), periodStart(this.periodState(), this.now()), this.scopeState()),
  );
  readonly entries = computed(() => applyFacets(this.scopedEntries(), this.facetState()));
  readonly totals = computed(() => totalsOf(this.entries()));
  readonly daily = computed(() => dailyOf(this.entries()));
  readonly byModel = computed(() => byModelOf(this.entries()));
  readonly byWorkflow = computed(() => byWorkflowOf(this.entries()));
  readonly byNode = computed(() => byNodeOf(this.entries()));
  readonly bySource = computed(() => groupOf(this.entries(), 'source'));
  readonly byStatus = computed(() => groupOf(this.entries(), 'status'));
  readonly byEnvironment = computed(() => groupOf(this.entries(), 'environment'));
  readonly dailyByModel = computed(() => dailyByModelOf(this.entries(), this.daily()));
  readonly durations = computed(() => durationsOf(this.entries()));
  readonly failedSpend = computed(() => failedSpendOf(this.entries()));
  readonly successRate = computed(() => successRateOf(this.entries()));
  readonly perRunAverage = computed(() => perRunAverageOf(this.totals()));
  readonly availableSources = computed(() => distinctValues(this.scopedEntries(), 'source'));
  readonly availableStatuses = computed(() => distinctValues(this.scopedEntries(), 'status'));
  readonly availableEnvironments = computed(() => distinctValues(this.scopedEntries(), 'environment'));

  private readonly accountEntries = computed(() => entriesIn(this.localState(), this.cloudState(), periodStart('30d', this.now()), null));
  readonly accountTotals = computed(() => totalsOf(this.accountEntries()));
  readonly accountByWorkflow = computed(() => byWorkflowOf(this.accountEntries()));

  setPeriod(period: UsagePeriod): void {
    this.now.set(this.clock());
    this.periodState.set(period);
  }

  setScope(scope: string | null): void {
    this.scopeState.set(scope);
  }

  toggleFacet(facet: UsageFacet, value: string): void {
    this.facetState.update((state) => {
      const next = new Set(state[facet]);
      if (!next.delete(value)) next.add(value);
      return { ...state, [facet]: next };
    });
  }

  clearFacets(): void {
    this.facetState.set({ sources: new Set(), statuses: new Set(), environments: new Set() });
  }

  /** Totals, days and breakdowns for any period and scope, whatever the views have chosen. */
  report(period: UsagePeriod, scope: string | null): UsageReport {
    const now = this.clock();
    return reportOf(entriesIn(this.localState(), this.cloudState(), periodStart(period, now), scope));
  }

  /** Reloads the stored rows and, with a configured cloud client, every library workflow's cloud rows. */
  async refresh(): Promise<void> {
    const run = ++this.refreshRun;
    this.loadingState.set(true);
    try {
      const now = this.clock();
      const window = cloudWindow(periodStart(this.periodState(), now), now);
      const [local, cloud] = await Promise.all([this.readLocal(), this.readCloud(window)]);
      // A slower, older refresh must not overwrite a newer one.
      if (run !== this.refreshRun) return;
      this.now.set(now);
      this.localState.set(local);
      this.cloudState.set(cloud);
    } finally {
      if (run === this.refreshRun) this.loadingState.set(false);
    }
  }

  private async readLocal(): Promise<UsageEntry[]> {
    try {
      return readUsageEntries(await this.context.listLocalUsage());
    } catch {
      return [];
    }
  }

  private async readCloud(since: number): Promise<UsageEntry[]> {
    if (!this.context.cloudConfigured()) return [];
    const ids = this.context.library().flatMap((workflow) => (workflow.id ? [workflow.id] : []));
    const answers = await Promise.all(
      ids.map(async (id) => {
        try {
          return readUsageEntries(await this.context.fetchCloudUsage(id, since));
        } catch {
          return [];
        }
      }),
    );
    return answers.flat();
  }
}
