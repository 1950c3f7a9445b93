import { Injectable, Injector, inject } from '@angular/core';
import {
  EvalRunner,
  EvalsService,
  evalId,
  type EvalCase,
  type EvalEnvironment,
  type EvalMatcher,
  type EvalRun,
  type EvalSuite,
} from '../../evals';
import { WorkflowService } from '../../workflow';
import { failure, success, type ActionArgs, type ActionResult, type StudioAction } from '../studio-actions.logic';
import { givenText, quoted, stringParam } from './action-args.logic';

const MATCHERS: readonly EvalMatcher[] = ['exact', 'contains', 'llm-judge', 'decision-judge'];
const ENVIRONMENTS: readonly EvalEnvironment[] = ['local', 'cloud'];

const iso = (ms: number) => new Date(ms).toISOString();
const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

type Found = { ok: true; suite: EvalSuite } | { ok: false; result: ActionResult };

/** How many workflow runs a suite run executes: a local run goes once per chosen model. */
function workflowRuns(suite: EvalSuite, environment: EvalEnvironment): number {
  const passes = environment === 'local' && suite.models && suite.models.length > 0 ? suite.models.length : 1;
  return suite.cases.length * passes;
}

/** The active workflow's eval suites and their runs, as the Evals panel handles them. */
@Injectable({ providedIn: 'root' })
export class EvalActionSet {
  private readonly injector = inject(Injector);
  private readonly workflow = inject(WorkflowService);
  // Resolved on an action's first call: building the set for the registry creates no service a turn does not use.
  private get evals() {
    return this.injector.get(EvalsService);
  }
  private get runner() {
    return this.injector.get(EvalRunner);
  }

  private workflowId(): string | null {
    return this.workflow.activeDoc()?.workflowId ?? null;
  }

  private async find(a: ActionArgs): Promise<Found> {
    const suiteId = givenText(a, 'suiteId');
    if (suiteId === undefined) return { ok: false, result: failure('Missing the suite id.') };
    await this.evals.refresh(this.workflowId());
    const suite = this.evals.suites().find((s) => s.id === suiteId);
    return suite ? { ok: true, suite } : { ok: false, result: failure(`Eval suite '${suiteId}' was not found for this workflow.`) };
  }

  /** For labels and questions, which cannot wait for a reload: the loaded suite's name, else the id. */
  private loaded(a: ActionArgs): { suite?: EvalSuite; name: string } {
    const suiteId = givenText(a, 'suiteId');
    const suite = this.evals.suites().find((s) => s.id === suiteId);
    return { ...(suite ? { suite } : {}), name: suite?.name ?? suiteId ?? 'the suite' };
  }

  private caseIn(suite: EvalSuite, a: ActionArgs): EvalCase | ActionResult {
    const caseId = givenText(a, 'caseId');
    const found = suite.cases.find((c) => c.id === caseId);
    return found ?? failure(`Case '${caseId ?? ''}' is not in suite ${quoted(suite.name)}.`);
  }

  actions(): StudioAction[] {
    const base = { surface: 'evals', minLevel: 'builder' } as const;
    const suiteId = { suiteId: stringParam('Id of the suite, from eval_list_suites.', true) };
    const matcher = { type: 'string', description: 'How the output is compared (default contains).', enum: MATCHERS } as const;
    const judgeCriteria = stringParam('What a judge matcher checks the output against.');
    return [
      {
        ...base,
        id: 'eval_list_suites',
        label: 'List eval suites',
        description: "Lists the active workflow's eval suites.",
        access: 'read',
        risk: 'silent',
        activity: () => 'Listing eval suites',
        run: async () => {
          await this.evals.refresh(this.workflowId());
          const suites = this.evals.suites().map((s) => ({ id: s.id, name: s.name, cases: s.cases.length, updatedAt: iso(s.updatedAt) }));
          return success({ suites });
        },
      },
      {
        ...base,
        id: 'eval_read_suite',
        label: 'Read an eval suite',
        description: 'Returns one suite with all cases.',
        access: 'read',
        risk: 'silent',
        params: suiteId,
        activity: () => 'Reading an eval suite',
        run: async (a) => {
          const found = await this.find(a);
          if (!found.ok) return found.result;
          const s = found.suite;
          return success({ id: s.id, name: s.name, judge: s.judge ?? null, models: s.models ?? [], cases: s.cases });
        },
      },
      {
        ...base,
        id: 'eval_create_suite',
        label: 'Create an eval suite',
        description: 'Creates an empty suite for the active workflow.',
        access: 'write',
        risk: 'silent',
        params: { name: stringParam('Name of the suite.', true) },
        activity: (a) => `Creating eval suite ${quoted(givenText(a, 'name') ?? 'the suite')}`,
        run: async (a) => {
          const name = givenText(a, 'name');
          if (name === undefined) return failure('Missing the suite name.');
          const workflowId = this.workflowId();
          await this.evals.refresh(workflowId);
          const suite = await this.evals.createSuite(workflowId, name);
          // The panel reads the list, so it shows the new suite at once.
          await this.evals.refresh(workflowId);
          return success(
            { suiteId: suite.id, name },
            { message: `Created eval suite ${quoted(name)} in the Evals panel.`, revertable: false },
          );
        },
      },
      {
        ...base,
        id: 'eval_add_case',
        label: 'Add an eval case',
        description: 'Adds a case (matcher default contains).',
        access: 'write',
        risk: 'silent',
        params: {
          ...suiteId,
          name: stringParam('Name of the case.', true),
          input: stringParam('The run input.', true),
          expected: stringParam('The expected output.', true),
          matcher,
          judgeCriteria,
        },
        activity: (a) => `Adding eval case ${quoted(givenText(a, 'name') ?? 'the case')}`,
        run: async (a) => {
          const found = await this.find(a);
          if (!found.ok) return found.result;
          const [name, input, expected] = [givenText(a, 'name'), givenText(a, 'input'), givenText(a, 'expected')];
          if (name === undefined || input === undefined || expected === undefined) {
            return failure('A case needs a name, an input and an expected value.');
          }
          const criteria = givenText(a, 'judgeCriteria');
          const added: EvalCase = {
            id: evalId('case'),
            name,
            input,
            expected,
            matcher: (givenText(a, 'matcher') as EvalMatcher | undefined) ?? 'contains',
            ...(criteria !== undefined ? { judgeCriteria: criteria } : {}),
          };
          await this.evals.saveSuite({ ...found.suite, cases: [...found.suite.cases, added] });
          return success({ suiteId: found.suite.id, caseId: added.id }, { revertable: false });
        },
      },
      {
        ...base,
        id: 'eval_update_case',
        label: 'Update an eval case',
        description: 'Changes fields of a case.',
        access: 'write',
        risk: 'silent',
        params: {
          ...suiteId,
          caseId: stringParam('Id of the case, from eval_read_suite.', true),
          name: stringParam('New name.'),
          input: stringParam('New run input.'),
          expected: stringParam('New expected output.'),
          matcher,
          judgeCriteria,
        },
        activity: () => 'Updating an eval case',
        run: async (a) => {
          const found = await this.find(a);
          if (!found.ok) return found.result;
          const current = this.caseIn(found.suite, a);
          if ('ok' in current) return current;
          const changed: EvalCase = { ...current };
          for (const key of ['name', 'input', 'expected', 'matcher', 'judgeCriteria'] as const) {
            const value = givenText(a, key);
            if (value !== undefined) (changed as unknown as Record<string, string>)[key] = value;
          }
          const cases = found.suite.cases.map((c) => (c.id === current.id ? changed : c));
          await this.evals.saveSuite({ ...found.suite, cases });
          return success({ suiteId: found.suite.id, caseId: current.id }, { revertable: false });
        },
      },
      {
        ...base,
        id: 'eval_remove_case',
        label: 'Remove an eval case',
        description: 'Removes a case.',
        access: 'write',
        risk: 'confirm',
        params: { ...suiteId, caseId: stringParam('Id of the case, from eval_read_suite.', true) },
        activity: () => 'Removing an eval case',
        confirmSummary: (a) => {
          const { suite, name } = this.loaded(a);
          const caseId = givenText(a, 'caseId');
          const caseName = suite?.cases.find((c) => c.id === caseId)?.name ?? caseId ?? 'the case';
          return `Remove case ${quoted(caseName)} from suite ${quoted(name)}?`;
        },
        run: async (a) => {
          const found = await this.find(a);
          if (!found.ok) return found.result;
          const current = this.caseIn(found.suite, a);
          if ('ok' in current) return current;
          await this.evals.saveSuite({ ...found.suite, cases: found.suite.cases.filter((c) => c.id !== current.id) });
          return success({ suiteId: found.suite.id, caseId: current.id }, { revertable: false });
        },
      },
      {
        ...base,
        id: 'eval_delete_suite',
        label: 'Delete an eval suite',
        description: 'Deletes a suite and its runs.',
        access: 'write',
        risk: 'confirm',
        params: suiteId,
        activity: (a) => `Deleting eval suite ${quoted(this.loaded(a).name)}`,
        confirmSummary: (a) => `Delete eval suite ${quoted(this.loaded(a).name)} and its run history? This cannot be undone.`,
        run: async (a) => {
          const found = await this.find(a);
          if (!found.ok) return found.result;
          await this.evals.deleteSuite(found.suite);
          return success({ suiteId: found.suite.id }, { revertable: false });
        },
      },
      {
        ...base,
        id: 'eval_run_suite',
        label: 'Run an eval suite',
        description: 'Starts a suite run, locally or in the cloud; returns once started.',
        access: 'write',
        risk: 'confirm',
        params: { ...suiteId, environment: { type: 'string', description: 'Where the runs go (default local).', enum: ENVIRONMENTS } },
        activity: (a) => `Running eval suite ${quoted(this.loaded(a).name)}`,
        confirmSummary: (a) => {
          const { suite, name } = this.loaded(a);
          const environment = (givenText(a, 'environment') as EvalEnvironment | undefined) ?? 'local';
          const runs = suite ? plural(workflowRuns(suite, environment), 'workflow run') : 'its workflow runs';
          return `Run eval suite ${quoted(name)}? It executes ${runs}, each a real run with model costs.`;
        },
        run: async (a) => {
          if (this.runner.running()) return failure('An eval suite run is already in progress.');
          const found = await this.find(a);
          if (!found.ok) return found.result;
          const suite = found.suite;
          if (suite.cases.length === 0) return failure(`Suite ${quoted(suite.name)} has no cases to run.`);
          const environment = (givenText(a, 'environment') as EvalEnvironment | undefined) ?? 'local';
          if (environment === 'cloud' && suite.workflowId === null) return failure('Save the workflow before running cloud evals.');
          // Not awaited: the run takes as long as its cases, and the Evals panel shows its progress.
          void this.runner.runSuite(suite, environment).catch(() => null);
          const n = suite.cases.length;
          return success(
            { suiteId: suite.id, cases: n, environment },
            { message: `Started ${quoted(suite.name)} (${plural(n, 'case')}); progress appears in the Evals panel.`, revertable: false },
          );
        },
      },
      {
        ...base,
        id: 'eval_cancel_run',
        label: 'Cancel the eval run',
        description: 'Cancels the running suite run.',
        access: 'write',
        risk: 'silent',
        activity: () => 'Cancelling the eval run',
        run: () => {
          if (!this.runner.running()) return failure('No eval suite run is in progress.');
          this.runner.cancel();
          return success(undefined, { revertable: false });
        },
      },
      {
        ...base,
        id: 'eval_read_results',
        label: 'Read eval results',
        description: 'Returns the newest suite run with per-case outcomes.',
        access: 'read',
        risk: 'silent',
        params: suiteId,
        activity: () => 'Reading eval results',
        run: async (a) => {
          const found = await this.find(a);
          if (!found.ok) return found.result;
          const suite = found.suite;
          await this.evals.refreshRuns(suite.id);
          const newest = this.evals
            .runs()
            .filter((r) => r.suiteId === suite.id)
            .reduce<EvalRun | undefined>((best, r) => (best === undefined || r.startedAt > best.startedAt ? r : best), undefined);
          if (!newest) return success({ suiteId: suite.id, runs: 0, message: 'No eval runs recorded.' });
          const names = new Map(suite.cases.map((c) => [c.id, c.name] as const));
          return success({
            suiteId: suite.id,
            runId: newest.id,
            status: newest.status,
            environment: newest.environment,
            models: newest.models,
            startedAt: iso(newest.startedAt),
            passed: newest.results.filter((r) => r.status === 'passed').length,
            total: newest.results.length,
            results: newest.results.map((r) => ({
              caseId: r.caseId,
              caseName: names.get(r.caseId) ?? r.caseId,
              model: r.model ?? null,
              status: r.status,
              score: r.score ?? null,
              error: r.error ?? null,
              judgeReasoning: r.judgeReasoning ?? null,
              runId: r.runId,
            })),
          });
        },
      },
    ];
  }
}
