import { DatePipe, PercentPipe } from '@angular/common';
import { ChangeDetectionStrategy, Component, computed, effect, inject, signal, untracked } from '@angular/core';
import { ExpandedPanelDialog, PanelExpandService, ToastService } from '../../frame';
import {
  clampPage,
  durationOf,
  pageCount,
  pageOf,
  periodNeedsReload,
  shortDuration,
  sortLedger,
  usdFour,
  usdShort,
  type LedgerSortKey,
  type UsageEntry,
  type UsageFacet,
  type UsageNodeRow,
  type UsagePeriod,
} from '../usage-analytics.logic';
import { USAGE_ANALYTICS_CONTEXT, UsageAnalyticsService } from '../usage-analytics.service';
import { UsageChart } from './usage-chart.component';
import {
  chartedNodeRows,
  costByModelChart,
  costByNodeChart,
  durationChart,
  groupChart,
  modelTrendChart,
  nodeLabel,
  spendAndRunsChart,
  tokenMixChart,
} from './usage-charts.logic';
import { UsageExportService } from './usage-export.service';
import { dialogPeriods, dialogCost, groupedNumber, runsText, scopeLabel, scopeOptions, scopeValue, statusIcon } from './usage-view.logic';

const SORT_KEYS: readonly { id: LedgerSortKey; label: string }[] = [
  { id: 'started', label: 'Started' },
  { id: 'tokens', label: 'Tokens' },
  { id: 'cost', label: 'Cost' },
  { id: 'duration', label: 'Duration' },
];

/** The Usage tab's full view: filters, statistics, eight charts, three tables and the paged run ledger with CSV export. */
@Component({
  selector: 'app-usage-dialog',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [DatePipe, ExpandedPanelDialog, PercentPipe, UsageChart],
  templateUrl: './usage-dialog.component.html',
  styleUrls: ['./usage.css', './usage-dialog.component.css'],
})
export class UsageDialog {
  private readonly expand = inject(PanelExpandService);
  readonly analytics = inject(UsageAnalyticsService);
  private readonly context = inject(USAGE_ANALYTICS_CONTEXT);
  private readonly toast = inject(ToastService);
  private readonly exporter = inject(UsageExportService);

  readonly periods = dialogPeriods();
  readonly sortKeys = SORT_KEYS;
  readonly visible = computed(() => this.expand.isOpen('usage'));
  readonly scopes = computed(() => scopeOptions(this.context.library()));
  readonly subtitle = computed(() => `${scopeLabel(this.scopes(), this.analytics.scope())} · ${runsText(this.analytics.totals().runs)}`);
  readonly facetGroups = computed(() =>
    (
      [
        { facet: 'sources', label: 'Source', values: this.analytics.availableSources(), chosen: this.analytics.sources() },
        { facet: 'statuses', label: 'Status', values: this.analytics.availableStatuses(), chosen: this.analytics.statuses() },
        { facet: 'environments', label: 'Where', values: this.analytics.availableEnvironments(), chosen: this.analytics.environments() },
      ] as const
    ).filter((group) => group.values.length > 1),
  );

  /** Names of the active graph's nodes, by id. */
  private readonly nodeNames = computed(() => new Map(this.context.activeNodes().map((n) => [n.id, n.name])));
  readonly nodeRows = computed(() => this.analytics.byNode());

  readonly charts = computed(() => {
    const a = this.analytics;
    return {
      spendAndRuns: spendAndRunsChart(a.daily()),
      byModel: costByModelChart(a.byModel()),
      byNode: costByNodeChart(a.byNode(), this.nodeNames()),
      bySource: groupChart(a.bySource()),
      byEnvironment: groupChart(a.byEnvironment()),
      trend: modelTrendChart(a.byModel(), a.dailyByModel(), a.daily()),
      durations: durationChart(a.durations().values),
      tokens: tokenMixChart(a.daily()),
    };
  });

  readonly sortKey = signal<LedgerSortKey>('started');
  private readonly pageState = signal(1);
  readonly ledger = computed(() => sortLedger(this.analytics.entries(), this.sortKey()));
  readonly pages = computed(() => pageCount(this.ledger().length));
  /** Clamped, so a ledger that shrinks under the pager shows its last page. */
  readonly page = computed(() => clampPage(this.pageState(), this.pages()));
  readonly pageRows = computed(() => pageOf(this.ledger(), this.page()));

  readonly usdShort = usdShort;
  readonly usdFour = usdFour;
  readonly cost = dialogCost;
  readonly grouped = groupedNumber;
  readonly duration = shortDuration;
  readonly statusIcon = statusIcon;
  readonly runsText = runsText;

  constructor() {
    // Loads once each time the view opens.
    effect(() => {
      if (this.visible()) untracked(() => void this.analytics.refresh());
    });
  }

  setScope(event: Event): void {
    this.analytics.setScope(scopeValue((event.target as HTMLSelectElement).value));
  }

  setPeriod(period: UsagePeriod): void {
    const changed = this.analytics.period() !== period;
    this.analytics.setPeriod(period);
    // The long periods reach past what was loaded for the shorter ones.
    if (changed && periodNeedsReload(period)) void this.analytics.refresh();
  }

  toggleFacet(facet: UsageFacet, value: string): void {
    this.analytics.toggleFacet(facet, value);
  }

  clearFacets(): void {
    this.analytics.clearFacets();
  }

  refresh(): void {
    void this.analytics.refresh();
  }

  sortBy(key: LedgerSortKey): void {
    this.sortKey.set(key);
    this.pageState.set(1);
  }

  previousPage(): void {
    this.pageState.set(Math.max(1, this.page() - 1));
  }

  nextPage(): void {
    this.pageState.set(Math.min(this.pages(), this.page() + 1));
  }

  nodeName(row: UsageNodeRow): string {
    return nodeLabel(row, this.nodeNames());
  }

  onCanvas(row: UsageNodeRow): boolean {
    return this.nodeNames().has(row.nodeId);
  }

  pickChartNode(index: number): void {
    const row = chartedNodeRows(this.analytics.byNode())[index];
    if (row) this.selectNode(row);
  }

  /** Selects a node row's node on the canvas and closes the view; a node not on this canvas only warns. */
  selectNode(row: UsageNodeRow): void {
    if (!this.onCanvas(row)) {
      this.toast.warning('Node not on this canvas', 'It belongs to another workflow or was deleted.');
      return;
    }
    this.context.selectNode(row.nodeId);
    this.expand.close();
  }

  entryDuration(entry: UsageEntry): string {
    return entry.endedAt === undefined ? '—' : shortDuration(durationOf(entry));
  }

  entryTokens(entry: UsageEntry): number {
    return (entry.usage?.inputTokens ?? 0) + (entry.usage?.outputTokens ?? 0);
  }

  exportCsv(): Promise<void> {
    return this.exporter.exportCsv(this.ledger());
  }
}
