import { ChangeDetectionStrategy, Component, computed, effect, inject, untracked } from '@angular/core';
import { PanelExpandService, PanelLayoutService } from '../../frame';
import { usdShort, type UsagePeriod } from '../usage-analytics.logic';
import { USAGE_ANALYTICS_CONTEXT, UsageAnalyticsService } from '../usage-analytics.service';
import { UsageChart } from './usage-chart.component';
import { costOverTimeChart } from './usage-charts.logic';
import { panelPeriods, groupedNumber, panelCost, scopeOptions, scopeValue } from './usage-view.logic';

/** The Usage tab: totals, a daily cost chart and the per-model and per-workflow tables of the chosen scope and period. */
@Component({
  selector: 'app-usage-panel',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [UsageChart],
  templateUrl: './usage-panel.component.html',
  styleUrls: ['./usage.css'],
  styles: `
    :host {
      display: block;
      height: 100%;
      overflow-y: auto;
    }
  `,
})
export class UsagePanel {
  readonly analytics = inject(UsageAnalyticsService);
  private readonly context = inject(USAGE_ANALYTICS_CONTEXT);
  private readonly layout = inject(PanelLayoutService);
  private readonly panelExpand = inject(PanelExpandService);

  readonly periods = panelPeriods();
  readonly scopes = computed(() => scopeOptions(this.context.library()));
  readonly totals = this.analytics.totals;
  readonly hasDailyUsage = computed(() => this.analytics.daily().some((d) => d.usd > 0 || d.runs > 0));
  readonly dailyChart = computed(() => costOverTimeChart(this.analytics.daily()));
  readonly showByWorkflow = computed(() => this.analytics.scope() === null && this.analytics.byWorkflow().length >= 2);
  readonly usd = usdShort;
  readonly cost = panelCost;
  readonly grouped = groupedNumber;

  constructor() {
    // Reloads each time the tab becomes the active one of either side.
    effect(() => {
      const shown = this.layout.activeLeft() === 'usage' || this.layout.activeRight() === 'usage';
      if (shown) untracked(() => void this.analytics.refresh());
    });
  }

  refresh(): void {
    void this.analytics.refresh();
  }

  expand(): void {
    this.panelExpand.open('usage');
  }

  setScope(event: Event): void {
    this.analytics.setScope(scopeValue((event.target as HTMLSelectElement).value));
  }

  setPeriod(period: UsagePeriod): void {
    this.analytics.setPeriod(period);
  }
}
