import 'fake-indexeddb/auto';
import { signal } from '@angular/core';
import { TestBed } from '@angular/core/testing';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { storageProviders } from '../../runs/testing/storage-providers';
import { FakeHostBridge, provideFakeHostBridge } from '../../shell/testing';
import { WorkflowService } from '../../workflow';
import { EvalRunner } from '../eval-runner.service';
import { EvalsService } from '../evals.service';
import type { EvalRun, EvalSuite } from '../logic';
import { EvalsDialog } from './evals-dialog.component';

/** The runner as the views read it: the live run and the last one that ended. */
const runner = {
  activeRun: signal<EvalRun | null>(null),
  lastRun: signal<EvalRun | null>(null),
  running: () => runner.activeRun() !== null,
  progress: () => ({ done: 0, total: 0 }),
  caseProgress: signal(new Map()),
};

let evals: EvalsService;
let dialog: EvalsDialog;
let suite: EvalSuite;
let other: EvalSuite;

const run = (s: EvalSuite, id: string, status: EvalRun['status']): EvalRun => ({
  id,
  suiteId: s.id,
  workflowId: s.workflowId,
  suiteName: s.name,
  environment: 'local',
  status,
  models: [],
  results: [],
  startedAt: 1,
  ...(status === 'running' ? {} : { endedAt: 2 }),
});

beforeEach(async () => {
  runner.activeRun.set(null);
  runner.lastRun.set(null);
  TestBed.configureTestingModule({
    providers: [
      ...storageProviders(),
      provideFakeHostBridge(new FakeHostBridge({ isDesktop: false })),
      { provide: WorkflowService, useValue: { activeDoc: () => null } },
      { provide: EvalRunner, useValue: runner },
    ],
  });
  evals = TestBed.inject(EvalsService);
  suite = await evals.createSuite(null, 'Smoke');
  other = await evals.createSuite(null, 'Other');
  await evals.refresh(null);
  dialog = TestBed.runInInjectionContext(() => new EvalsDialog());
  TestBed.tick();
});
afterEach(() => TestBed.resetTestingModule());

describe('the full view follows a run started from the tab', () => {
  it('opens the run’s suite while it runs, and selects the run once it ends', () => {
    runner.activeRun.set(run(suite, 'r1', 'running'));
    TestBed.tick();
    expect(dialog.selectedSuite()?.id).toBe(suite.id);
    expect(dialog.inspectedRun()?.id).toBe('r1');
    expect(dialog.view()).toBe('detail');

    runner.lastRun.set(run(suite, 'r1', 'completed'));
    runner.activeRun.set(null);
    TestBed.tick();
    expect(dialog.selectedRun()?.status).toBe('completed');
    expect(dialog.inspectedRun()?.id).toBe('r1');
  });

  it('leaves another open suite alone', () => {
    dialog.openSuite(other);
    runner.lastRun.set(run(suite, 'r2', 'completed'));
    TestBed.tick();
    expect(dialog.selectedSuite()?.id).toBe(other.id);
    expect(dialog.selectedRun()).toBeNull();
  });

  it('does not reopen a suite the user closed after the run', () => {
    runner.lastRun.set(run(suite, 'r3', 'completed'));
    TestBed.tick();
    expect(dialog.selectedRun()?.id).toBe('r3');
    dialog.closeSuite();
    TestBed.tick();
    expect(dialog.selectedSuite()).toBeNull();
  });
});
