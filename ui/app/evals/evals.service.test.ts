import 'fake-indexeddb/auto';
import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { storageProviders } from '../runs/testing/storage-providers';
import { StorageService } from '../workflow';
import { EvalsService } from './evals.service';
import type { EvalRun } from './logic';

function setup() {
  TestBed.configureTestingModule({ providers: storageProviders() });
  return { evals: TestBed.inject(EvalsService), storage: TestBed.inject(StorageService) };
}
afterEach(() => TestBed.resetTestingModule());

function evalRun(id: string, suiteId: string, startedAt: number): EvalRun {
  return { id, suiteId, workflowId: 'wf', suiteName: 'S', environment: 'local', status: 'completed', models: [], results: [], startedAt };
}

describe('EvalsService', () => {
  it('lists suites of a workflow newest first, and never-saved workflows under draft', async () => {
    const { evals } = setup();
    const first = await evals.createSuite('wf', 'New suite');
    expect(first.id).toMatch(/^suite-[0-9a-z]+-[0-9a-z]{4}$/);
    const draft = await evals.createSuite(null, 'Draft suite');
    await evals.refresh('wf');
    // Saves a millisecond apart at most would tie on their save time: the clock is set for each.
    vi.useFakeTimers({ toFake: ['Date'] });
    try {
      vi.setSystemTime(1_000_000);
      await evals.saveSuite({ ...first, name: 'Renamed', updatedAt: 0 });
      vi.setSystemTime(2_000_000);
      const second = await evals.createSuite('wf', 'Second');
      await evals.saveSuite(second);
    } finally {
      vi.useRealTimers();
    }
    expect(evals.suites().map((s) => s.name)).toEqual(['Second', 'Renamed']);
    expect(evals.suites()[1].updatedAt).toBeGreaterThan(0);
    await evals.refresh(null);
    expect(evals.suites().map((s) => s.id)).toEqual([draft.id]);
    // Saved later, the workflow has its own id, and the draft suite stays under "draft".
    await evals.refresh('wf-saved-later');
    expect(evals.suites()).toEqual([]);
  });

  it('keeps the 50 newest runs of a suite when the 51st is saved', async () => {
    const { evals } = setup();
    await evals.refreshRuns('s1');
    for (let i = 1; i <= 50; i++) await evals.saveRun(evalRun(`r${i}`, 's1', 1000 + i));
    await evals.saveRun(evalRun('other', 's2', 1));
    expect(evals.runs()).toHaveLength(50);
    await evals.saveRun(evalRun('r51', 's1', 2000));
    const ids = evals.runs().map((r) => r.id);
    expect(ids).toHaveLength(50);
    expect(ids[0]).toBe('r51');
    expect(ids).not.toContain('r1');
    expect(ids).toContain('r2');
    await evals.refreshRuns('s2');
    expect(evals.runs().map((r) => r.id)).toEqual(['other']);
  });

  it('empties the shown runs when their suite is deleted, with the suite’s runs removed', async () => {
    const { evals, storage } = setup();
    const suite = await evals.createSuite('wf', 'New suite');
    await evals.refresh('wf');
    await evals.refreshRuns(suite.id);
    await evals.saveRun(evalRun('r1', suite.id, 1));
    expect(evals.runs()).toHaveLength(1);
    await evals.deleteSuite(suite);
    expect(evals.runs()).toEqual([]);
    expect(evals.suites()).toEqual([]);
    expect(await storage.listEvalRuns(suite.id)).toEqual([]);
  });

  it('deletes one run and refreshes the shown list', async () => {
    const { evals } = setup();
    await evals.refreshRuns('s1');
    await evals.saveRun(evalRun('r1', 's1', 1));
    await evals.saveRun(evalRun('r2', 's1', 2));
    await evals.deleteRun(evalRun('r1', 's1', 1));
    expect(evals.runs().map((r) => r.id)).toEqual(['r2']);
  });

  it('gives empty lists when the database cannot be read', async () => {
    const { evals, storage } = setup();
    await evals.refreshRuns('s1');
    await evals.saveRun(evalRun('r1', 's1', 1));
    storage.listEvalSuites = () => Promise.reject(new Error('blocked'));
    storage.listEvalRuns = () => Promise.reject(new Error('blocked'));
    await evals.refresh('wf');
    await evals.refreshRuns('s1');
    expect(evals.suites()).toEqual([]);
    expect(evals.runs()).toEqual([]);
  });
});
