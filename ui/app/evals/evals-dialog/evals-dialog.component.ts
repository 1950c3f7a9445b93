import { DatePipe, PercentPipe } from '@angular/common';
import {
  ChangeDetectionStrategy,
  Component,
  DestroyRef,
  ElementRef,
  computed,
  effect,
  inject,
  signal,
  untracked,
  viewChild,
} from '@angular/core';
import {
  BarController,
  BarElement,
  CategoryScale,
  Chart,
  Filler,
  Legend,
  LineController,
  LineElement,
  LinearScale,
  PointElement,
  Tooltip,
} from 'chart.js';
import { DecisionTransport } from '../../decisions';
import { ConfirmDialogService, ExpandedPanelDialog, PanelExpandService } from '../../frame';
import { EvalSuiteEditor } from '../eval-editor';
import { EvalModelRow } from '../parts/eval-model-row.component';
import { EvalResultHead } from '../parts/eval-result-head.component';
import { caseStability, decisionPassAtFromPercent, decisionPassPercent, modelStats, runTrend } from '../eval-stats.logic';
import { TREND_COLOURS, trendSeries } from '../eval-trend.logic';
import {
  MATCHER_OPTIONS,
  evalPassCounts,
  newEvalCase,
  type EvalMatcher,
  type EvalResult,
  type EvalRun,
  type EvalSuite,
} from '../evals.logic';

// Only the pieces the trend chart draws, so the bundle carries no other chart type.
Chart.register(LineController, BarController, LineElement, BarElement, PointElement, CategoryScale, LinearScale, Tooltip, Legend, Filler);

export type EvalsView = 'cases' | 'matrix' | 'trends' | 'detail';

/** The full view of the Evals tab: the case table, the model matrix, trends with a chart, and case stability. */
@Component({
  selector: 'app-evals-dialog',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [DatePipe, EvalModelRow, EvalResultHead, ExpandedPanelDialog, PercentPipe],
  templateUrl: './evals-dialog.component.html',
  styleUrls: ['../evals.css', './evals-dialog.component.css'],
})
export class EvalsDialog extends EvalSuiteEditor {
  private readonly expand = inject(PanelExpandService);
  private readonly confirm = inject(ConfirmDialogService);
  private readonly decisions = inject(DecisionTransport);
  readonly matchers = MATCHER_OPTIONS;
  readonly passCounts = evalPassCounts;
  readonly views: readonly { id: EvalsView; label: string }[] = [
    { id: 'cases', label: 'Cases' },
    { id: 'matrix', label: 'Matrix' },
    { id: 'trends', label: 'Trends' },
    { id: 'detail', label: 'Run detail' },
  ];
  readonly view = signal<EvalsView>('cases');
  readonly decisionAvailable = computed(() => this.decisions.available());

  readonly inspectedRun = computed(() => this.liveRun() ?? this.selectedRun());
  readonly progressPercent = computed(() => {
    const { done, total } = this.runner.progress();
    return total === 0 ? 0 : Math.round((done / total) * 100);
  });
  readonly subtitle = computed(() => {
    const suite = this.selectedSuite();
    if (suite) return `${suite.name} · ${suite.cases.length} ${suite.cases.length === 1 ? 'case' : 'cases'} · ${this.workflowName()}`;
    const n = this.evals.suites().length;
    return `${this.workflowName()} · ${n} ${n === 1 ? 'suite' : 'suites'}`;
  });
  readonly columns = computed(() => {
    const run = this.inspectedRun();
    return run ? modelStats(run) : [];
  });
  readonly matrixRows = computed(() => {
    const run = this.inspectedRun();
    if (!run) return [];
    const withResults = new Set(run.results.map((r) => r.caseId));
    const ordered = [...(this.selectedSuite()?.cases.map((c) => c.id) ?? []), ...run.results.map((r) => r.caseId)];
    return [...new Set(ordered)].filter((id) => withResults.has(id));
  });
  readonly trend = computed(() => runTrend(this.evals.runs()));
  readonly stability = computed(() => caseStability(this.evals.runs()));
  readonly passPercent = computed(() => decisionPassPercent(this.selectedSuite()?.decisionJudge?.passAt));

  private readonly canvas = viewChild<ElementRef<HTMLCanvasElement>>('trendCanvas');
  private chart: Chart | null = null;

  constructor() {
    super();
    // A run started from the tab shows here too: its suite opens when none is, and the run is selected once it ends.
    effect(() => {
      const run = this.runner.activeRun() ?? this.runner.lastRun();
      if (run) untracked(() => this.follow(run));
    });
    effect(() => {
      if (!this.expand.isOpen('evals')) return;
      const workflowId = this.workflow.activeDoc()?.workflowId ?? null;
      untracked(() => void this.evals.refresh(workflowId));
    });
    effect(() => this.drawTrend(this.canvas()?.nativeElement, this.trend()));
    inject(DestroyRef).onDestroy(() => this.chart?.destroy());
  }

  private follow(run: EvalRun): void {
    if (!this.selectedSuite()) {
      const suite = this.evals.suites().find((s) => s.id === run.suiteId);
      if (!suite) return;
      this.openSuite(suite);
      if (run.status === 'running') this.beforeRun(suite);
    }
    if (run.status !== 'running' && this.selectedSuite()?.id === run.suiteId && this.selectedRun()?.id !== run.id) {
      this.openRun(run);
      void this.evals.refreshRuns(run.suiteId);
    }
  }

  protected override beforeRun(suite: EvalSuite): void {
    this.view.set((suite.models?.length ?? 0) > 1 ? 'matrix' : 'detail');
  }

  override openSuite(suite: EvalSuite): void {
    super.openSuite(suite);
    this.view.set('cases');
  }

  async confirmDeleteSuite(suite: EvalSuite, event: Event): Promise<void> {
    event.stopPropagation();
    const yes = await this.confirm.confirm({
      title: 'Delete suite?',
      message: `"${suite.name}" and its run history will be removed.`,
      confirmLabel: 'Delete',
      tone: 'danger',
    });
    if (yes) await this.deleteSuite(suite);
  }

  duplicateCase(index: number): void {
    const cases = [...(this.selectedSuite()?.cases ?? [])];
    const source = cases[index];
    if (!source) return;
    cases.splice(index + 1, 0, { ...structuredClone(source), id: newEvalCase(cases.length).id, name: `${source.name} (copy)` });
    this.patchSuite({ cases });
  }

  moveCase(index: number, delta: number): void {
    const cases = [...(this.selectedSuite()?.cases ?? [])];
    const target = index + delta;
    if (!cases[index] || !cases[target]) return;
    [cases[index], cases[target]] = [cases[target], cases[index]];
    this.patchSuite({ cases });
  }

  setAllMatchers(matcher: EvalMatcher): void {
    this.patchSuite({ cases: (this.selectedSuite()?.cases ?? []).map((c) => ({ ...c, matcher })) });
  }

  setDecisionPassPercent(value: unknown): void {
    this.patchSuite({ decisionJudge: { ...this.selectedSuite()?.decisionJudge, passAt: decisionPassAtFromPercent(value) } });
  }

  setDecisionModel(model: string): void {
    const { model: _old, ...rest } = this.selectedSuite()?.decisionJudge ?? {};
    const trimmed = model.trim();
    this.patchSuite({ decisionJudge: trimmed === '' ? rest : { ...rest, model: trimmed } });
  }

  shortModel(key: string): string {
    const at = key.indexOf(':');
    return at < 0 ? key : key.slice(at + 1);
  }

  providerOf(key: string): string {
    const at = key.indexOf(':');
    return at < 0 ? '' : key.slice(0, at);
  }

  trendCostCeiling(): number | undefined {
    return trendSeries(this.trend()).costCeiling;
  }

  cell(run: EvalRun, caseId: string, model: string): EvalResult | undefined {
    return run.results.find((r) => r.caseId === caseId && (r.model ?? 'Defaults') === model);
  }

  cellTitle(result: EvalResult): string {
    const score = result.score !== undefined ? ` · score ${result.score.toFixed(2)}` : '';
    return `${result.status}${score} · ${this.duration(result.durationMs)} — click to open the run`;
  }

  casePass(run: EvalRun, caseId: string): { rate: number; mean: number | null } {
    const results = run.results.filter((r) => r.caseId === caseId);
    const scores = results.map((r) => r.score).filter((s): s is number => typeof s === 'number');
    return {
      rate: results.length === 0 ? 0 : results.filter((r) => r.status === 'passed').length / results.length,
      mean: scores.length === 0 ? null : scores.reduce((a, b) => a + b, 0) / scores.length,
    };
  }

  async openCell(run: EvalRun, result: EvalResult): Promise<void> {
    if (await this.openCaseRun(run, result)) this.expand.close();
  }

  resultIcon(status: string): string {
    switch (status) {
      case 'passed':
        return 'ti ti-circle-check';
      case 'failed':
        return 'ti ti-circle-x';
      case 'error':
        return 'ti ti-alert-triangle';
      default:
        return 'ti ti-minus';
    }
  }

  runCost(run: EvalRun): number | null {
    const costs = run.results.map((r) => r.costUsd).filter((c): c is number => typeof c === 'number');
    return costs.length === 0 ? null : costs.reduce((a, b) => a + b, 0);
  }

  expectedOf(caseId: string): string {
    return this.selectedSuite()?.cases.find((c) => c.id === caseId)?.expected ?? '';
  }

  value(event: Event): string {
    return (event.target as HTMLInputElement).value;
  }

  private drawTrend(canvas: HTMLCanvasElement | undefined, points: ReturnType<typeof runTrend>): void {
    this.chart?.destroy();
    this.chart = null;
    if (!canvas || points.length === 0) return;
    const series = trendSeries(points);
    this.chart = new Chart(canvas, {
      type: 'line',
      data: {
        labels: series.labels,
        datasets: [
          {
            type: 'line',
            label: 'Pass rate %',
            data: series.passRate,
            borderColor: TREND_COLOURS.passRate,
            backgroundColor: TREND_COLOURS.passRateFill,
            fill: true,
            yAxisID: 'y',
          },
          {
            type: 'line',
            label: 'Mean score %',
            data: series.meanScore,
            borderColor: TREND_COLOURS.meanScore,
            borderDash: [4, 3],
            spanGaps: true,
            yAxisID: 'y',
          },
          {
            type: 'bar',
            label: 'Cost USD',
            data: series.cost,
            backgroundColor: TREND_COLOURS.cost,
            borderRadius: 3,
            yAxisID: 'cost',
          },
        ],
      },
      options: {
        animation: false,
        responsive: true,
        maintainAspectRatio: false,
        interaction: { mode: 'index', intersect: false },
        plugins: {
          tooltip: {
            callbacks: {
              label: (item) =>
                item.dataset.label === 'Cost USD'
                  ? `Cost USD: ${Number(item.raw).toFixed(4)}`
                  : `${item.dataset.label}: ${String(item.raw)}`,
            },
          },
        },
        scales: {
          y: { min: 0, max: 100 },
          cost: {
            position: 'right',
            beginAtZero: true,
            ...(series.costCeiling !== undefined ? { max: series.costCeiling } : {}),
            grid: { drawOnChartArea: false },
          },
        },
      },
    });
  }
}
