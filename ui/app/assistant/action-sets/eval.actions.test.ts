import 'fake-indexeddb/auto';
import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it } from 'vitest';
import { BROWSER_PROFILE } from '../../cloud/logic';
import { HOST_PROFILE } from '../../connections';
import { GraphBuilder } from '../../engine/testing/graphs';
import { EvalRunner, EvalsService, type EvalSuite } from '../../evals';
import { StorageService, type EvalSuiteRow } from '../../workflow';
import { savedSpec } from '../../workflow/testing/workflow-fakes';
import { setupActionSetsBed, until } from '../testing/action-sets-bed';
import { teardownAssistantBed } from '../testing/assistant-bed';

afterEach(() => teardownAssistantBed());

/** Echoes the trigger's input as {"echo": <input>}. */
const echo = new GraphBuilder()
  .node('t', 'manual-trigger')
  .node('x', 'transform', { data: { fields: [{ target: 'echo', expression: '$text' }] } })
  .wire('t', 'x')
  .build();

const T0 = Date.UTC(2026, 2, 1, 9, 0, 0);
const suite = (id: string, over: Partial<EvalSuite> = {}): EvalSuite => ({
  id,
  workflowId: 'wf-a',
  name: 'Smoke',
  cases: [
    { id: 'c1', name: 'Greets', input: 'hello', expected: 'hello', matcher: 'contains' },
    { id: 'c2', name: 'Fails', input: 'hi', expected: 'bye', matcher: 'exact' },
  ],
  createdAt: T0,
  updatedAt: T0,
  ...over,
});

/** "Lead triage" (an echo) saved and active, with the given suites stored for it. */
async function bed(suites: EvalSuite[] = []) {
  const a = await setupActionSetsBed({ database: true, providers: [{ provide: HOST_PROFILE, useValue: BROWSER_PROFILE }] });
  const storage = TestBed.inject(StorageService);
  await storage.saveWorkflow(savedSpec('wf-a', 'Lead triage', '2026-03-01T09:00:00.000Z', echo));
  await a.workflow.reloadLibrary();
  a.workflow.openWorkflow('wf-a');
  for (const s of suites) await storage.saveEvalSuite(s as EvalSuite & EvalSuiteRow);
  const evals = TestBed.inject(EvalsService);
  const stored = async () => (await storage.listEvalSuites<EvalSuite & EvalSuiteRow>('wf-a')).find((s) => s.id === 's1');
  return { ...a, storage, evals, runner: TestBed.inject(EvalRunner), stored };
}

describe('eval suites', () => {
  it("lists and reads the active workflow's suites", async () => {
    const a = await bed([suite('s1'), suite('other', { workflowId: 'wf-b' })]);
    expect((await a.registry.execute('eval_list_suites', {})).data).toEqual({
      suites: [{ id: 's1', name: 'Smoke', cases: 2, updatedAt: new Date(T0).toISOString() }],
    });
    const read = (await a.registry.execute('eval_read_suite', { suiteId: 's1' })).data as Record<string, unknown>;
    expect(read).toEqual({ id: 's1', name: 'Smoke', judge: null, models: [], cases: suite('s1').cases });
  });

  it.each([
    ['eval_read_suite', {}, 'Missing the suite id.'],
    ['eval_read_suite', { suiteId: 'other' }, "Eval suite 'other' was not found for this workflow."],
    ['eval_create_suite', {}, 'Missing the suite name.'],
    ['eval_add_case', { suiteId: 's1', name: 'x', input: 'y', expected: '' }, 'A case needs a name, an input and an expected value.'],
    ['eval_add_case', { suiteId: 'nope', name: 'x' }, "Eval suite 'nope' was not found for this workflow."],
    ['eval_update_case', { suiteId: 's1', caseId: 'c9' }, 'Case \'c9\' is not in suite "Smoke".'],
    ['eval_remove_case', { suiteId: 's1', caseId: 'c9' }, 'Case \'c9\' is not in suite "Smoke".'],
    ['eval_delete_suite', { suiteId: 'nope' }, "Eval suite 'nope' was not found for this workflow."],
    ['eval_read_results', { suiteId: '' }, 'Missing the suite id.'],
    ['eval_cancel_run', {}, 'No eval suite run is in progress.'],
  ])('%s %j fails with %s', async (id, args, message) => {
    const a = await bed([suite('s1'), suite('other', { workflowId: 'wf-b' })]);
    expect(await a.registry.byId(id)!.run(args)).toEqual({ ok: false, message });
  });

  it('creates a suite the panel lists and adds a case with the default matcher', async () => {
    const a = await bed();
    const created = await a.registry.execute('eval_create_suite', { name: 'Smoke' });
    expect(created).toMatchObject({ ok: true, message: 'Created eval suite "Smoke" in the Evals panel.', revertable: false });
    const { suiteId } = created.data as { suiteId: string };
    expect(a.evals.suites().map((s) => [s.id, s.name, s.workflowId])).toEqual([[suiteId, 'Smoke', 'wf-a']]);
    const added = await a.registry.execute('eval_add_case', { suiteId, name: 'Greets', input: 'hello', expected: 'hello' });
    const { caseId } = added.data as { caseId: string };
    expect(caseId).toMatch(/^case-[0-9a-z]+-[0-9a-z]{4}$/);
    expect(a.evals.suites()[0]!.cases).toEqual([{ id: caseId, name: 'Greets', input: 'hello', expected: 'hello', matcher: 'contains' }]);
    expect(a.registry.describe('eval_add_case', { suiteId, name: 'Greets', input: 'a', expected: 'b' })).toBe('Adding eval case "Greets"');
    expect(a.registry.nonRevertableEffects()).toEqual(['Creating eval suite "Smoke"', 'Adding eval case "Greets"']);
  });

  it('updates only the given fields, removes a case and deletes the suite after asking', async () => {
    const a = await bed([suite('s1')]);
    await a.registry.execute('eval_update_case', {
      suiteId: 's1',
      caseId: 'c2',
      expected: 'hi',
      matcher: 'llm-judge',
      judgeCriteria: 'Polite',
    });
    expect((await a.stored())!.cases[1]).toEqual({
      id: 'c2',
      name: 'Fails',
      input: 'hi',
      expected: 'hi',
      matcher: 'llm-judge',
      judgeCriteria: 'Polite',
    });
    a.bed.confirmAnswers.push(true, true);
    expect(await a.registry.execute('eval_remove_case', { suiteId: 's1', caseId: 'c1' })).toEqual({
      ok: true,
      data: { suiteId: 's1', caseId: 'c1' },
      revertable: false,
    });
    expect((await a.stored())!.cases.map((c) => c.id)).toEqual(['c2']);
    expect(await a.registry.execute('eval_delete_suite', { suiteId: 's1' })).toEqual({
      ok: true,
      data: { suiteId: 's1' },
      revertable: false,
    });
    expect(await a.stored()).toBeUndefined();
    expect(a.bed.confirms).toEqual([
      { title: 'Remove an eval case', message: 'Remove case "Greets" from suite "Smoke"?' },
      { title: 'Delete an eval suite', message: 'Delete eval suite "Smoke" and its run history? This cannot be undone.' },
    ]);
  });
});

describe('running a suite', () => {
  it.each([
    [{ suiteId: 'empty' }, 'Suite "Empty" has no cases to run.'],
    [{ suiteId: 'draft', environment: 'cloud' }, 'Save the workflow before running cloud evals.'],
  ])('%j fails with %s', async (args, message) => {
    const a = await bed([suite('empty', { name: 'Empty', cases: [] }), suite('draft', { workflowId: null })]);
    // A suite without workflow id belongs to an unsaved document; look it up from one.
    if (args.suiteId === 'draft') a.workflow.newWorkflow();
    expect(await a.registry.byId('eval_run_suite')!.run(args)).toEqual({ ok: false, message });
  });

  it('asks with the number of runs, starts the run, and the results are read once it ends', async () => {
    const a = await bed([
      suite('s1', {
        models: [
          { provider: 'p', model: 'a' },
          { provider: 'p', model: 'b' },
        ],
      }),
      suite('one', { name: 'One', cases: [suite('x').cases[0]!] }),
    ]);
    await a.registry.execute('eval_list_suites', {});
    const ask = a.registry.byId('eval_run_suite')!.confirmSummary!;
    expect([ask({ suiteId: 's1' }), ask({ suiteId: 's1', environment: 'cloud' }), ask({ suiteId: 'one' })]).toEqual([
      'Run eval suite "Smoke"? It executes 4 workflow runs, each a real run with model costs.',
      'Run eval suite "Smoke"? It executes 2 workflow runs, each a real run with model costs.',
      'Run eval suite "One"? It executes 1 workflow run, each a real run with model costs.',
    ]);
    expect((await a.registry.execute('eval_read_results', { suiteId: 'one' })).data).toEqual({
      suiteId: 'one',
      runs: 0,
      message: 'No eval runs recorded.',
    });
    a.bed.confirmAnswers.push(true);
    expect(await a.registry.execute('eval_run_suite', { suiteId: 'one' })).toEqual({
      ok: true,
      data: { suiteId: 'one', cases: 1, environment: 'local' },
      message: 'Started "One" (1 case); progress appears in the Evals panel.',
      revertable: false,
    });
    expect(a.registry.nonRevertableEffects()).toEqual(['Running eval suite "One"']);
    await until(() => !a.runner.running(), 'the suite run');
    const results = (await a.registry.execute('eval_read_results', { suiteId: 'one' })).data as Record<string, unknown>;
    expect(results).toMatchObject({ suiteId: 'one', status: 'completed', environment: 'local', passed: 1, total: 1 });
    expect(results['results']).toEqual([
      expect.objectContaining({ caseId: 'c1', caseName: 'Greets', status: 'passed', error: null, model: null }),
    ]);
  });

  it('a second start while one runs is refused before the suite is looked up', async () => {
    const a = await bed([suite('s1')]);
    void a.runner.runSuite(suite('s1'), 'local');
    expect(a.runner.running()).toBe(true);
    expect(await a.registry.byId('eval_run_suite')!.run({ suiteId: 'nope' })).toEqual({
      ok: false,
      message: 'An eval suite run is already in progress.',
    });
    expect(await a.registry.execute('eval_cancel_run', {})).toEqual({ ok: true, revertable: false });
    await until(() => !a.runner.running(), 'the cancelled run');
  });
});
