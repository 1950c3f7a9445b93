import 'fake-indexeddb/auto';
import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it } from 'vitest';
import { openFixture } from '../engine';
import { storageProviders } from './testing/storage-providers';
import { FixtureStore } from './fixture-store.service';
import { WorkflowStateService } from './workflow-state.service';

function setup() {
  TestBed.configureTestingModule({
    providers: [...storageProviders()],
  });
  return { fixtures: TestBed.inject(FixtureStore), state: TestBed.inject(WorkflowStateService) };
}

afterEach(() => TestBed.resetTestingModule());

const handle = (store: FixtureStore, mode = 'record') =>
  openFixture('http', { mode, workflowId: 'wf-1', nodeId: 'n', nodeName: 'Fetch', payload: '{}', occurrence: 0, fingerprint: 'f', store });

describe('the fixture store on the browser database', () => {
  it('keeps a response above the ordinary 32 KiB state bound, for 30 days, and replays it', async () => {
    const { fixtures, state } = setup();
    const body = 'y'.repeat(1_000_000);
    expect(await handle(fixtures).write({ kind: 'http', status: 200, headers: {}, body, byteCount: body.length })).toEqual({
      stored: true,
    });
    const entry = await state.get(handle(fixtures).key);
    expect(entry!.expiresAt! - entry!.updatedAt).toBe(30 * 86_400_000);
    expect((await handle(fixtures, 'replay').read())!.value.body).toBe(body);
    // Everything else keeps the ordinary bound.
    await expect(state.set('wf-1::other', 'z'.repeat(40_000))).rejects.toThrow();
  });

  it('a record over 4 MiB is refused with its warning and nothing is stored', async () => {
    const { fixtures, state } = setup();
    const body = 'x'.repeat(4_194_304);
    const result = await handle(fixtures).write({ kind: 'http', status: 200, headers: {}, body, byteCount: body.length });
    expect(result.stored).toBe(false);
    expect(result.warning).toMatch(/^Step "Fetch" recorded no fixture: the response is \d+ bytes, over the 4194304 byte fixture limit\.$/);
    expect(await state.get(handle(fixtures).key)).toBeUndefined();
  });
});
