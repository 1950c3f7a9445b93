import { Injectable, InjectionToken, Injector, computed, inject, signal } from '@angular/core';
import { DecisionTransport } from '../decisions';
import { createRunRecorder, startWorkflowRun, type RunEngineOptions, type RunHandle } from '../engine';
import { ModelTransportService, PricingService } from '../models';
import { RunFacilities } from '../runs';
import { SettingsService } from '../settings';
import { WorkflowService, resolveVariables, type WorkflowGraph, type WorkflowSpec } from '../workflow';
import { EVAL_CLOUD_RUNS } from './eval-cloud';
import { scoreWithMatcher, type DecisionJudgeOptions, type EvalVerdict, type JudgeOptions } from './eval-matchers.logic';
import {
  cutOutput,
  evalId,
  evalModelKey,
  type EvalCase,
  type EvalEnvironment,
  type EvalModelChoice,
  type EvalResult,
  type EvalResultStatus,
  type EvalRun,
  type EvalSuite,
} from './evals.logic';
import { EvalsService } from './evals.service';

export const EVAL_WORKERS = 3;
export const EVAL_CLOUD_POLL_MS = 2000;
export const EVAL_CLOUD_GRACE_MS = 120_000;
export const EVAL_CLOUD_DEFAULT_TIMEOUT_MS = 900_000;
/**
 * A run in progress is written at most this often: each write holds every result so far, so writing after
 * every case would grow with the square of the case count. The write made when the run ends holds them all.
 */
export const EVAL_SAVE_INTERVAL_MS = 1000;
const SUB_WORKFLOW_DEPTH = 2;
const FOR_EACH_BUDGET = 2000;

export type EvalProgressStatus = 'pending' | 'running' | 'scoring' | EvalResultStatus;

export interface EvalCaseProgress {
  caseId: string;
  model?: string;
  status: EvalProgressStatus;
}

/** How a case run is started; tests count runs in flight through it. */
export const EVAL_START_RUN = new InjectionToken<(options: RunEngineOptions) => RunHandle>('evaluation run start', {
  providedIn: 'root',
  factory: () => startWorkflowRun,
});

interface PassOptions {
  spec: WorkflowSpec;
  workflowName: string;
  maxSubWorkflowDepth: number;
  runTimeoutMs?: number;
  maxExecutions?: number;
}

type BaseResult = Pick<EvalResult, 'caseId' | 'runId' | 'model' | 'durationMs' | 'costUsd'>;

export function progressKey(caseId: string, model?: string): string {
  return model ? `${caseId}@${model}` : caseId;
}

function usesForEach(spec: WorkflowSpec): boolean {
  const graphs: WorkflowGraph[] = [spec.graph, ...Object.values(spec.subWorkflows ?? {}).map((sub) => sub.graph)];
  return graphs.some((graph) => graph.nodes.some((node) => node.kind === 'for-each'));
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** Runs an evaluation suite against the active workflow, locally or on the deployed worker. */
@Injectable({ providedIn: 'root' })
export class EvalRunner {
  private readonly workflow = inject(WorkflowService);
  private readonly evals = inject(EvalsService);
  // Taken when a suite runs: the views hold the runner from start-up, and the price table fetches its list once made.
  private readonly injector = inject(Injector);
  private get facilities(): RunFacilities {
    return this.injector.get(RunFacilities);
  }
  private get models(): ModelTransportService {
    return this.injector.get(ModelTransportService);
  }
  private get pricing(): PricingService {
    return this.injector.get(PricingService);
  }
  private get decisions(): DecisionTransport {
    return this.injector.get(DecisionTransport);
  }
  private readonly settings = inject(SettingsService);
  private readonly cloud = inject(EVAL_CLOUD_RUNS);
  private readonly startRun = inject(EVAL_START_RUN);

  readonly activeRun = signal<EvalRun | null>(null);
  /** The last run that ended, so a view that did not start it can still show it. */
  readonly lastRun = signal<EvalRun | null>(null);
  readonly running = computed(() => this.activeRun() !== null);
  readonly caseProgress = signal<ReadonlyMap<string, EvalCaseProgress>>(new Map());
  readonly progress = computed(() => {
    const entries = [...this.caseProgress().values()];
    const done = entries.filter((e) => e.status === 'passed' || e.status === 'failed' || e.status === 'error').length;
    return { done, total: entries.length };
  });

  private cancelled = false;
  private readonly liveHandles = new Set<RunHandle>();
  private runCounter = 0;
  /** Writes are chained, so a later one never lands before an earlier one. */
  private saving: Promise<void> = Promise.resolve();
  private lastWriteAt = 0;
  private pendingWrite: ReturnType<typeof setTimeout> | null = null;

  async runSuite(suite: EvalSuite, environment: EvalEnvironment): Promise<EvalRun | null> {
    if (this.activeRun() !== null || suite.cases.length === 0) return null;
    this.cancelled = false;
    const exported = this.workflow.exportActiveSpec();
    if (!exported) return null;
    const spec = structuredClone(exported);
    const timeoutMinutes = spec.settings?.timeoutMinutes;
    const options: PassOptions = {
      spec,
      workflowName: this.workflow.activeDoc()?.name ?? 'Untitled Workflow',
      maxSubWorkflowDepth: SUB_WORKFLOW_DEPTH,
      ...(typeof timeoutMinutes === 'number' && timeoutMinutes > 0 ? { runTimeoutMs: timeoutMinutes * 60_000 } : {}),
      ...(usesForEach(spec) ? { maxExecutions: FOR_EACH_BUDGET } : {}),
    };
    const passes: (EvalModelChoice | undefined)[] =
      environment === 'local' && suite.models && suite.models.length > 0 ? [...suite.models] : [undefined];
    const run: EvalRun = {
      id: evalId('evalrun'),
      suiteId: suite.id,
      workflowId: suite.workflowId,
      suiteName: suite.name,
      environment,
      status: 'running',
      models: (suite.models ?? []).map(evalModelKey),
      results: [],
      startedAt: Date.now(),
    };
    this.activeRun.set({ ...run });
    const progress = new Map<string, EvalCaseProgress>();
    for (const pass of passes) {
      const model = pass ? evalModelKey(pass) : undefined;
      for (const c of suite.cases) progress.set(progressKey(c.id, model), { caseId: c.id, ...(model ? { model } : {}), status: 'pending' });
    }
    this.caseProgress.set(progress);
    try {
      await this.saveNow(run);
      for (const pass of passes) {
        if (this.cancelled) break;
        if (environment === 'local') await this.runLocalPass(suite, run, options, pass);
        else await this.runCloudPass(suite, run, options);
      }
      run.status = this.cancelled ? 'cancelled' : 'completed';
    } catch {
      run.status = this.cancelled ? 'cancelled' : 'failed';
    }
    run.endedAt = Date.now();
    try {
      await this.saveNow(run);
    } catch {
      // The run still ends; the views show what the runner holds.
    }
    await this.facilities.history.settleBatch(suite.workflowId);
    this.lastRun.set({ ...run, results: [...run.results] });
    this.activeRun.set(null);
    return run;
  }

  cancel(): void {
    this.cancelled = true;
    for (const handle of this.liveHandles) handle.stop();
  }

  private async runLocalPass(suite: EvalSuite, run: EvalRun, options: PassOptions, pass?: EvalModelChoice): Promise<void> {
    const queue = [...suite.cases];
    const worker = async (): Promise<void> => {
      while (queue.length > 0 && !this.cancelled) {
        const next = queue.shift()!;
        const result = await this.runLocalCase(suite, next, options, pass);
        this.addResult(run, result);
      }
    };
    await Promise.all(Array.from({ length: Math.min(EVAL_WORKERS, queue.length) }, worker));
  }

  private async runLocalCase(suite: EvalSuite, evalCase: EvalCase, options: PassOptions, pass?: EvalModelChoice): Promise<EvalResult> {
    const model = pass ? evalModelKey(pass) : undefined;
    this.setProgress(evalCase.id, model, 'running');
    this.runCounter += 1;
    const runId = `run-${Date.now().toString(36)}-eval${this.runCounter}`;
    const { spec } = options;
    const graph = structuredClone(spec.graph);
    const recorder = createRunRecorder({
      runId,
      workflowId: suite.workflowId,
      workflowName: options.workflowName,
      source: 'eval',
      environment: 'local',
      graph,
      subWorkflows: spec.subWorkflows,
      estimateCost: this.pricing.estimator(),
    });
    // Every event is masked before it is kept, as in any other run of the studio.
    const redactor = this.facilities.redactor(spec.settings?.retention);
    const facilities = this.facilities.for(suite.workflowId ?? spec.id);
    const started = Date.now();
    const handle = this.startRun({
      ...facilities,
      ...(pass ? { defaultModel: { provider: pass.provider, model: pass.model, temperature: this.settings.defaultTemperature() } } : {}),
      runId,
      graph,
      input: evalCase.input,
      source: 'eval',
      workflowId: spec.id,
      subWorkflows: spec.subWorkflows,
      maxSubWorkflowDepth: options.maxSubWorkflowDepth,
      ...(options.maxExecutions !== undefined ? { maxExecutions: options.maxExecutions } : {}),
      ...(options.runTimeoutMs !== undefined ? { runTimeoutMs: options.runTimeoutMs } : {}),
      variables: resolveVariables(spec.settings),
      redact: redactor,
      requestApproval: () => Promise.resolve(true),
      requestInput: () => Promise.reject(new Error('Eval runs cannot ask the user for input.')),
      waitForEvent: () => Promise.reject(new Error('Eval runs cannot wait for external events.')),
      emit: (event) => recorder.record(redactor.event(event)),
    });
    this.liveHandles.add(handle);
    try {
      await handle.done;
    } finally {
      this.liveHandles.delete(handle);
    }
    await this.facilities.history.saveExternalRecord(recorder.snapshot(), { batch: true });
    const summary = recorder.summary();
    const cost = summary.usage.costUsd;
    const base: BaseResult = {
      caseId: evalCase.id,
      runId,
      ...(model ? { model } : {}),
      durationMs: Date.now() - started,
      ...(cost > 0 ? { costUsd: cost } : {}),
    };
    if (summary.status !== 'completed') {
      return { ...base, status: 'error', output: cutOutput(summary.output ?? ''), error: summary.error ?? `Run ${summary.status}.` };
    }
    return this.scoreCase(suite, evalCase, summary.output ?? '', base, model);
  }

  private async runCloudPass(suite: EvalSuite, run: EvalRun, options: PassOptions): Promise<void> {
    const workflowId = suite.workflowId;
    if (!workflowId) throw new Error('Save the workflow before running cloud evals.');
    for (const evalCase of suite.cases) {
      if (this.cancelled) break;
      const result = await this.runCloudCase(suite, workflowId, evalCase, options);
      this.addResult(run, result);
    }
  }

  private async runCloudCase(suite: EvalSuite, workflowId: string, evalCase: EvalCase, options: PassOptions): Promise<EvalResult> {
    this.setProgress(evalCase.id, undefined, 'running');
    const limit = this.workflowTimeoutMs(options.spec) + EVAL_CLOUD_GRACE_MS;
    const started = Date.now();
    const failed = (runId: string, error: string, output = ''): EvalResult => ({
      caseId: evalCase.id,
      runId,
      durationMs: Date.now() - started,
      status: 'error',
      output,
      error,
    });
    let runId: string;
    try {
      runId = (await this.cloud.triggerHttp(workflowId, evalCase.input, 'eval')).runId;
    } catch (error) {
      return failed('', messageOf(error));
    }
    for (;;) {
      if (this.cancelled) {
        this.cloud.stopRemote();
        return failed(runId, 'Cancelled.');
      }
      if (Date.now() - started > limit) return failed(runId, 'Timed out waiting for the cloud run to settle.');
      const remote = (await this.cloud.listRuns(workflowId))?.find((r) => r.id === runId);
      if (remote && remote.status !== 'running') {
        const cost = remote.usage?.costUsd;
        const base: BaseResult = {
          caseId: evalCase.id,
          runId,
          durationMs: Date.now() - started,
          ...(typeof cost === 'number' && cost > 0 ? { costUsd: cost } : {}),
        };
        if (remote.status !== 'completed') {
          return { ...base, status: 'error', output: cutOutput(remote.output ?? ''), error: remote.error ?? `Run ${remote.status}.` };
        }
        return this.scoreCase(suite, evalCase, remote.output ?? '', base, undefined);
      }
      await new Promise((resolve) => setTimeout(resolve, EVAL_CLOUD_POLL_MS));
    }
  }

  private async scoreCase(suite: EvalSuite, evalCase: EvalCase, output: string, base: BaseResult, model?: string): Promise<EvalResult> {
    this.setProgress(evalCase.id, model, 'scoring');
    let verdict: EvalVerdict;
    try {
      verdict = await scoreWithMatcher(
        evalCase,
        output,
        evalCase.matcher === 'llm-judge' ? this.judgeOptions(suite) : undefined,
        evalCase.matcher === 'decision-judge' ? this.decisionJudgeOptions(suite) : undefined,
      );
    } catch (error) {
      return { ...base, status: 'error', output: cutOutput(output), error: `Judge failed: ${messageOf(error)}` };
    }
    const result: EvalResult = { ...base, status: verdict.pass ? 'passed' : 'failed', output: cutOutput(output), score: verdict.score };
    if (typeof verdict.costUsd === 'number' && verdict.costUsd > 0) result.costUsd = (base.costUsd ?? 0) + verdict.costUsd;
    if (verdict.reasoning !== undefined) result.judgeReasoning = verdict.reasoning;
    return result;
  }

  private judgeOptions(suite: EvalSuite): JudgeOptions {
    const choice = suite.judge ?? this.settings.resolvedDefaultModel();
    return { stream: this.models.create(), provider: choice.provider, model: choice.model, extras: this.settings.providerEndpoints() };
  }

  private decisionJudgeOptions(suite: EvalSuite): DecisionJudgeOptions | undefined {
    const client = this.decisions.create();
    if (!client) return undefined;
    const model = suite.decisionJudge?.model?.trim() || this.decisions.defaultModel();
    const passAt = suite.decisionJudge?.passAt;
    return { client, model, ...(passAt !== undefined ? { passAt } : {}) };
  }

  private workflowTimeoutMs(spec: WorkflowSpec): number {
    const minutes = this.workflow.activeDoc()?.settings?.timeoutMinutes ?? spec.settings?.timeoutMinutes;
    return typeof minutes === 'number' && minutes > 0 ? minutes * 60_000 : EVAL_CLOUD_DEFAULT_TIMEOUT_MS;
  }

  private setProgress(caseId: string, model: string | undefined, status: EvalProgressStatus): void {
    const next = new Map(this.caseProgress());
    next.set(progressKey(caseId, model), { caseId, ...(model ? { model } : {}), status });
    this.caseProgress.set(next);
  }

  private addResult(run: EvalRun, result: EvalResult): void {
    run.results.push(result);
    this.setProgress(result.caseId, result.model, result.status);
    this.activeRun.set({ ...run, results: [...run.results] });
    this.save(run);
  }

  /** Schedules a write of the run, no sooner than the interval after the last one; one is scheduled at a time. */
  private save(run: EvalRun): void {
    if (this.pendingWrite !== null) return;
    const wait = Math.max(0, this.lastWriteAt + EVAL_SAVE_INTERVAL_MS - Date.now());
    this.pendingWrite = setTimeout(() => {
      this.pendingWrite = null;
      void this.write(run).catch(() => undefined);
    }, wait);
  }

  private write(run: EvalRun): Promise<void> {
    this.lastWriteAt = Date.now();
    // The run object is read when its turn comes, so a write holds every change made before it starts.
    this.saving = this.saving.catch(() => undefined).then(() => this.evals.saveRun(run));
    return this.saving;
  }

  /** Writes the run now, in place of any scheduled write. */
  private async saveNow(run: EvalRun): Promise<void> {
    if (this.pendingWrite !== null) {
      clearTimeout(this.pendingWrite);
      this.pendingWrite = null;
    }
    await this.write(run);
  }
}
