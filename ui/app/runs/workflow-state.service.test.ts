import 'fake-indexeddb/auto';
import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it } from 'vitest';
import { runStep } from '../engine/testing/run-step';
import type { OwnerId } from '../workflow';
import { storageProviders } from './testing/storage-providers';
import { WorkflowStateService } from './workflow-state.service';

let owner: OwnerId = null;

function stateService(): WorkflowStateService {
  owner = null;
  TestBed.configureTestingModule({
    providers: storageProviders(() => owner),
  });
  return TestBed.inject(WorkflowStateService);
}

afterEach(() => TestBed.resetTestingModule());

const setStep = (state: WorkflowStateService, data: Record<string, unknown>, input = '{}', workflowId = 'wf-1') =>
  runStep('state-set', data, input, { state, workflowId });

describe('state steps on the browser database', () => {
  it('two concurrent compare-and-sets on one key give exactly one winner', async () => {
    const state = stateService();
    const results = await Promise.all([
      state.compareAndSet('wf-1::idem:k', undefined, 'a'),
      state.compareAndSet('wf-1::idem:k', undefined, 'b'),
    ]);
    expect(results.filter(Boolean)).toHaveLength(1);
    expect((await state.get('wf-1::idem:k'))?.value).toBe(results[0] ? 'a' : 'b');
  });

  it.each([
    ['a smaller number', '10', '9', false],
    ['a larger number', '9', '10', true],
    ['a smaller text', 'b', 'a10', false],
    ['no stored mark', undefined, '5', true],
  ])('a watermark meeting %s advances: %s', async (_label, stored, candidate, advances) => {
    const state = stateService();
    if (stored !== undefined) await state.set('wf-1::wm:orders', stored);
    const run = await setStep(state, { key: 'wm:orders', semantics: 'watermark', valueExpression: `"${candidate}"` });
    expect(JSON.parse(run.output!)).toEqual({ stateChanged: advances });
    expect((await state.get('wf-1::wm:orders'))?.value).toBe(advances ? candidate : stored);
    const written = run.events.find((e) => e.type === 'state-written')!;
    expect(written).toMatchObject({ key: 'wf-1::wm:orders', semantics: 'watermark', changed: advances });
    expect(written['from']).toBe(stored);
    expect(written['to']).toBe(advances ? candidate : undefined);
  });

  it('refuses a watermark that is an empty text', async () => {
    const run = await setStep(stateService(), { key: 'wm:x', semantics: 'watermark', valueExpression: '""' });
    expect(run.error).toBe(
      'Step "s" cannot advance its watermark: the value expression evaluated to an empty string, and a watermark must be a timestamp, an identifier or a finite number.',
    );
  });

  it('delta stores the 8-hex-digit hash; an unchanged value counts as considered and skipped', async () => {
    const state = stateService();
    const data = { key: 'delta:{{id}}', semantics: 'delta', valueExpression: '$.total' };
    await setStep(state, data, '{"id": 7, "total": 12}');
    expect((await state.get('wf-1::delta:7'))?.value).toMatch(/^[0-9a-f]{8}$/);
    const again = await setStep(state, data, '{"id": 7, "total": 12}');
    expect(JSON.parse(again.output!)).toMatchObject({ stateChanged: false });
    expect(again.events.find((e) => e.type === 'sync-summary')!['summary']).toMatchObject({ considered: 1, changed: 0, skipped: 1 });
  });

  it("keeps two owners' values of one key, and state-get reads the current owner's", async () => {
    const state = stateService();
    await setStep(state, { key: 'wm:x', semantics: 'value', valueExpression: '"personal"' });
    owner = 'org-a';
    await setStep(state, { key: 'wm:x', semantics: 'value', valueExpression: '"org"' });
    expect(JSON.parse((await runStep('state-get', { key: 'wm:x' }, '{"a": 1}', { state, workflowId: 'wf-1' })).output!)).toEqual({
      a: 1,
      state: 'org',
    });
    owner = null;
    expect(
      JSON.parse((await runStep('state-get', { key: 'wm:x', resultKey: 'mark' }, '{}', { state, workflowId: 'wf-1' })).output!),
    ).toEqual({
      mark: 'personal',
    });
  });

  it('state-get gives the default value, parsed when it is JSON', async () => {
    const run = await runStep('state-get', { key: 'missing', defaultValue: '{"since": 0}' }, '{}', {
      state: stateService(),
      workflowId: 'wf-1',
    });
    expect(JSON.parse(run.output!)).toEqual({ state: { since: 0 } });
    expect(run.events.find((e) => e.type === 'state-read')).toMatchObject({ key: 'wf-1::missing', found: false });
  });

  it("state-list shows only this workflow's and this owner's keys, outside the reserved namespaces", async () => {
    const state = stateService();
    await state.set('wf-1::open:a', '{"n": 1}');
    await state.set('wf-1::open:b', 'plain text');
    await state.set('wf-1::idem:open:c', 'claimed');
    await state.set('wf-2::open:z', '1');
    owner = 'org-a';
    await state.set('wf-1::open:org', '1');
    owner = null;
    const run = await runStep('state-list', { prefix: 'open:' }, '{"x": 1}', { state, workflowId: 'wf-1' });
    const out = JSON.parse(run.output!);
    expect(out.x).toBe(1);
    expect(out.entries.map((e: { key: string; value: unknown }) => [e.key, e.value])).toEqual([
      ['open:a', { n: 1 }],
      ['open:b', 'plain text'],
    ]);
    expect(out.entries[0].updatedAt).toMatch(/^\d{4}-\d\d-\d\dT/);
    expect(out.entries[0].expiresAt).toBeNull();
    expect(run.events.find((e) => e.type === 'state-read')).toMatchObject({ key: 'wf-1::open:*', found: true });
  });

  it.each([
    ['idem:', 'Step "s" cannot list the reserved "idem:" namespace.'],
    [' ', 'Step "s" has no key prefix. Set one such as "open:".'],
  ])('state-list refuses the prefix %j', async (prefix, message) => {
    expect((await runStep('state-list', { prefix }, '{}', { state: stateService(), workflowId: 'wf-1' })).error).toBe(message);
  });

  it('every state step names the missing state facility', async () => {
    expect((await runStep('state-get', { key: 'k' }, '{}')).error).toBe(
      'Step "s" needs the "state" capability to read durable workflow state, which this host does not provide.',
    );
    expect((await runStep('state-set', { key: 'k' }, '{}')).error).toMatch(/to write durable workflow state/);
    expect((await runStep('state-list', { prefix: 'p' }, '{}')).error).toMatch(/to list durable workflow state/);
  });

  it('refuses a blank key with the example key', async () => {
    expect((await runStep('state-get', { key: '  ' }, '{}', { state: stateService() })).error).toBe(
      'Step "s" has no state key. Set a key such as "wm:jobs", optionally with {{field}} tokens from the payload.',
    );
  });
});
