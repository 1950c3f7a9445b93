import { Injector, computed, inject, signal } from '@angular/core';
import { CloudAccountService } from '../cloud';
import { ToastService } from '../frame';
import { DEFAULT_MODELS, MODEL_PROVIDERS } from '../models';
import { RunHistoryService } from '../runs';
import { WorkflowService } from '../workflow';
import { EVAL_CLOUD_RUNS, EVAL_RUN_VIEWER } from './eval-cloud';
import { EvalRunner, progressKey } from './eval-runner.service';
import { formatEvalDuration } from './eval-stats.logic';
import {
  evalPassCounts,
  isJudgeMatcher,
  newEvalCase,
  type EvalCase,
  type EvalEnvironment,
  type EvalModelChoice,
  type EvalResult,
  type EvalRun,
  type EvalSuite,
} from './evals.logic';
import { EvalsService } from './evals.service';

export const UNTITLED_WORKFLOW = 'Untitled Workflow';

export function modelSuggestions(provider: string): readonly string[] {
  return DEFAULT_MODELS[provider] ?? [];
}

/**
 * The editing state one view of the evaluations holds: its own copy of the selected suite, saved on every edit,
 * the selected run and the expanded result rows. The panel and the full view each make one.
 */
export class EvalSuiteEditor {
  readonly evals = inject(EvalsService);
  readonly runner = inject(EvalRunner);
  readonly workflow = inject(WorkflowService);
  private readonly toast = inject(ToastService);
  private readonly cloud = inject(EVAL_CLOUD_RUNS);
  private readonly injector = inject(Injector);
  private readonly viewer = inject(EVAL_RUN_VIEWER, { optional: true });

  readonly selectedSuite = signal<EvalSuite | null>(null);
  readonly selectedRun = signal<EvalRun | null>(null);
  readonly expandedResults = signal<ReadonlySet<string>>(new Set());

  readonly workflowName = computed(() => this.workflow.activeDoc()?.name ?? UNTITLED_WORKFLOW);
  readonly cloudAvailable = computed(() => (this.workflow.activeDoc()?.workflowId ?? null) !== null && this.cloud.configured());
  // The account is looked up when the list is first read, not while the views are made at start-up.
  readonly providers = computed(() =>
    MODEL_PROVIDERS.filter((p) => p.id !== 'zelkor-cloud' || this.injector.get(CloudAccountService).signedIn()),
  );
  readonly liveRun = computed(() => {
    const run = this.runner.activeRun();
    return run && run.suiteId === this.selectedSuite()?.id ? run : null;
  });
  readonly usesJudge = computed(() => this.selectedSuite()?.cases.some((c) => c.matcher === 'llm-judge') ?? false);
  readonly usesDecisionJudge = computed(() => this.selectedSuite()?.cases.some((c) => c.matcher === 'decision-judge') ?? false);

  /** Called after a run was started and selected; the dialog switches its view here. */
  protected beforeRun(_suite: EvalSuite): void {}

  async createSuite(): Promise<void> {
    const suite = await this.evals.createSuite(this.workflow.activeDoc()?.workflowId ?? null, 'New suite');
    this.openSuite(suite);
    this.addCase();
  }

  openSuite(suite: EvalSuite): void {
    this.selectedSuite.set(structuredClone(suite));
    this.selectedRun.set(null);
    this.expandedResults.set(new Set());
    void this.evals.refreshRuns(suite.id);
  }

  closeSuite(): void {
    this.selectedSuite.set(null);
    this.selectedRun.set(null);
  }

  async deleteSuite(suite: EvalSuite, event?: Event): Promise<void> {
    event?.stopPropagation();
    if (this.selectedSuite()?.id === suite.id) this.closeSuite();
    await this.evals.deleteSuite(suite);
  }

  patchSuite(patch: Partial<EvalSuite>): void {
    const current = this.selectedSuite();
    if (!current) return;
    const next: EvalSuite = { ...current, ...patch };
    for (const key of Object.keys(patch) as (keyof EvalSuite)[]) if (patch[key] === undefined) delete next[key];
    this.selectedSuite.set(next);
    void this.evals.saveSuite(next);
  }

  addCase(): void {
    const cases = this.selectedSuite()?.cases ?? [];
    this.patchSuite({ cases: [...cases, newEvalCase(cases.length)] });
  }

  removeCase(index: number): void {
    this.patchSuite({ cases: (this.selectedSuite()?.cases ?? []).filter((_, i) => i !== index) });
  }

  patchCase(index: number, patch: Partial<EvalCase>): void {
    const cases = [...(this.selectedSuite()?.cases ?? [])];
    if (!cases[index]) return;
    const next: EvalCase = { ...cases[index], ...patch };
    if ('judgeCriteria' in patch && (patch.judgeCriteria ?? '') === '') delete next.judgeCriteria;
    cases[index] = next;
    this.patchSuite({ cases });
  }

  setJudgeProvider(provider: string | null): void {
    if (provider === null || provider === '') return this.patchSuite({ judge: undefined });
    const current = this.selectedSuite()?.judge;
    const model = current?.provider === provider ? current.model : (modelSuggestions(provider)[0] ?? '');
    this.patchSuite({ judge: { provider, model } });
  }

  setJudgeModel(model: string): void {
    const judge = this.selectedSuite()?.judge;
    if (judge) this.patchSuite({ judge: { ...judge, model } });
  }

  addComparisonModel(): void {
    const first = this.providers()[0];
    if (!first) return;
    const models = this.selectedSuite()?.models ?? [];
    this.patchSuite({ models: [...models, { provider: first.id, model: modelSuggestions(first.id)[0] ?? '' }] });
  }

  removeComparisonModel(index: number): void {
    const models = (this.selectedSuite()?.models ?? []).filter((_, i) => i !== index);
    this.patchSuite({ models: models.length > 0 ? models : undefined });
  }

  patchComparisonModel(index: number, patch: Partial<EvalModelChoice>): void {
    const models = [...(this.selectedSuite()?.models ?? [])];
    if (!models[index]) return;
    const next = { ...models[index], ...patch };
    if (patch.provider !== undefined && patch.provider !== models[index].provider && patch.model === undefined) {
      next.model = modelSuggestions(patch.provider)[0] ?? '';
    }
    models[index] = next;
    this.patchSuite({ models });
  }

  async runSuite(environment: EvalEnvironment): Promise<void> {
    const suite = this.selectedSuite();
    if (!suite || this.runner.running()) return;
    if (suite.cases.length === 0) {
      this.toast.warning('No cases', 'Add at least one test case first.');
      return;
    }
    if (suite.cases.some((c) => c.input.trim() === '')) {
      this.toast.warning('Empty case input', 'Every case needs an input.');
      return;
    }
    this.selectedRun.set(null);
    this.beforeRun(suite);
    const run = await this.runner.runSuite(suite, environment);
    if (!run) return;
    this.selectedRun.set(run);
    if (run.suiteId === this.selectedSuite()?.id) void this.evals.refreshRuns(run.suiteId);
    if (run.status === 'completed') {
      const { passed, total } = evalPassCounts(run);
      const detail = `${passed}/${total} cases passed.`;
      if (passed === total) this.toast.success('Suite finished', detail);
      else this.toast.warning('Suite finished', detail);
    }
  }

  cancelRun(): void {
    this.runner.cancel();
  }

  openRun(run: EvalRun): void {
    this.selectedRun.set(run);
    this.expandedResults.set(new Set());
  }

  async deleteEvalRun(run: EvalRun, event?: Event): Promise<void> {
    event?.stopPropagation();
    if (this.selectedRun()?.id === run.id) this.selectedRun.set(null);
    await this.evals.deleteRun(run);
  }

  caseName(caseId: string): string {
    return this.selectedSuite()?.cases.find((c) => c.id === caseId)?.name ?? caseId;
  }

  resultKey(result: Pick<EvalResult, 'caseId' | 'model'>): string {
    return progressKey(result.caseId, result.model);
  }

  toggleResult(result: EvalResult): void {
    const key = this.resultKey(result);
    const next = new Set(this.expandedResults());
    if (next.has(key)) next.delete(key);
    else next.add(key);
    this.expandedResults.set(next);
  }

  isResultExpanded(result: EvalResult): boolean {
    return this.expandedResults().has(this.resultKey(result));
  }

  duration(ms: number): string {
    return formatEvalDuration(ms);
  }

  /** The live status of a case's default-model entry. */
  liveStatus(caseId: string): string {
    return this.runner.caseProgress().get(caseId)?.status ?? 'pending';
  }

  isJudge(matcher: string): boolean {
    return isJudgeMatcher(matcher);
  }

  /** Opens the run of one case on the canvas, with its trace when the run view is there to show it. */
  async openCaseRun(run: EvalRun, result: EvalResult): Promise<boolean> {
    const record =
      run.environment === 'cloud'
        ? run.workflowId
          ? await this.cloud.fetchRunRecord(run.workflowId, result.runId).catch(() => null)
          : null
        : await this.injector
            .get(RunHistoryService)
            .getRun(result.runId)
            .catch(() => undefined);
    if (!record) {
      this.toast.warning('Run not found', 'The case run record was pruned or is unavailable.');
      return false;
    }
    this.workflow.openRunSnapshot(record.graph, `${this.caseName(result.caseId)} — eval run`, record.subWorkflows);
    this.viewer?.loadHistoricalRun(record);
    return true;
  }
}
