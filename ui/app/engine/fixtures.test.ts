import { describe, expect, it } from 'vitest';
import { canonicalJson } from './canonical-json';
import { FIXTURE_MAX_BYTES, openFixture, parseFixture, type FixtureFacility } from './fixtures';

class MapFixtures implements FixtureFacility {
  readonly map = new Map<string, string>();
  failure: unknown;
  async read(key: string) {
    return this.map.get(key);
  }
  async write(key: string, text: string) {
    if (this.failure !== undefined) throw this.failure;
    this.map.set(key, text);
  }
}

const handle = (
  mode: unknown,
  store?: FixtureFacility,
  extra: Partial<{ payload: string; occurrence: number; fingerprint: string }> = {},
) =>
  openFixture('http', {
    mode,
    workflowId: 'wf-1',
    nodeId: 'n1',
    nodeName: '  Get orders ',
    payload: extra.payload ?? '{}',
    occurrence: extra.occurrence ?? 0,
    fingerprint: extra.fingerprint ?? 'abcd0123',
    store,
  });

const response = { kind: 'http' as const, status: 200, headers: { a: 'b' }, body: 'é', byteCount: 2 };

describe('fixture records', () => {
  it.each([
    ['http', { kind: 'http', status: 200, headers: {}, body: 'éa' }, { kind: 'http', status: 200, headers: {}, body: 'éa', byteCount: 3 }],
    ['http', { kind: 'http', status: 200, headers: { a: 1 }, body: '' }, undefined],
    ['http', { kind: 'sql', rows: [] }, undefined],
    ['sql', { kind: 'sql', rows: [{ a: 1 }], columns: [] }, { kind: 'sql', rows: [{ a: 1 }], rowCount: 1, columns: [] }],
    ['sql', { kind: 'sql', rows: [1] }, undefined],
    [
      'decision',
      { kind: 'decision', model: 'm', answers: { q: { type: 'choice', value: 'a' } }, usage: { inputTokens: 4 } },
      { kind: 'decision', model: 'm', answers: { q: { type: 'choice', value: 'a' } }, usage: { inputTokens: 4, outputTokens: 0 } },
    ],
    ['decision', { kind: 'decision', model: 'm', answers: { q: { type: 'maybe' } } }, undefined],
  ] as const)('a stored %s value %j reads as %j', (kind, stored, expected) => {
    expect(parseFixture(kind, JSON.stringify(stored))).toEqual(expected);
  });

  it('a text that is not JSON counts as absent', () => {
    expect(parseFixture('sql', '{rows')).toBeUndefined();
  });
});

describe('the fixture handle', () => {
  it('records in "record" mode and replays in "replay" for the same payload and occurrence only', async () => {
    const store = new MapFixtures();
    expect(await handle('record', store).write(response)).toEqual({ stored: true });
    expect([...store.map.keys()]).toEqual([handle('record').key]);
    expect(handle('record').key).toMatch(/^wf-1::fx:n1\|[0-9a-f]{8}\|0\|abcd0123$/);
    expect(store.map.get(handle('record').key)).toBe(canonicalJson(response));
    expect(await handle('replay', store).read()).toEqual({ value: response, replayed: true, durationMs: 0 });
    await expect(handle('replay', store, { occurrence: 1 }).read()).rejects.toThrow(
      'Step "Get orders" has no recorded fixture for this request. Run it once in "record" mode first.',
    );
    expect(await handle('replay-or-record', store, { payload: '{"x":1}' }).read()).toBeUndefined();
  });

  it.each([
    ['off', false, false],
    ['bogus', false, false],
    ['record', false, true],
    ['replay', true, false],
    ['replay-or-record', true, true],
  ])('mode %s reads %s and writes %s', async (mode, reads, writes) => {
    const store = new MapFixtures();
    store.map.set(handle(mode).key, canonicalJson(response));
    const h = handle(mode, store);
    expect([h.reads, h.writes]).toEqual([reads, writes]);
    expect((await h.read()) !== undefined).toBe(reads);
    expect((await h.write(response)).stored).toBe(writes);
  });

  it('without a store: replay fails, replay-or-record reads nothing, writing warns', async () => {
    await expect(handle('replay').read()).rejects.toThrow(
      'Step "Get orders" is set to replay fixtures, but this host provides no fixture store.',
    );
    expect(await handle('replay-or-record').read()).toBeUndefined();
    expect(await handle('record').write(response)).toEqual({
      stored: false,
      warning: 'Step "Get orders" recorded no fixture: this host provides no fixture store.',
    });
  });

  it('refuses a value over 4 MiB, and reports a store failure', async () => {
    const store = new MapFixtures();
    const big = { ...response, body: 'x'.repeat(FIXTURE_MAX_BYTES) };
    const bytes = new TextEncoder().encode(canonicalJson(big)).length;
    expect(await handle('record', store).write(big)).toEqual({
      stored: false,
      warning: `Step "Get orders" recorded no fixture: the response is ${bytes} bytes, over the 4194304 byte fixture limit.`,
    });
    expect(store.map.size).toBe(0);
    store.failure = new Error('quota exceeded');
    expect((await handle('record', store).write(response)).warning).toBe('Step "Get orders" recorded no fixture: quota exceeded');
    store.failure = 'no message';
    expect((await handle('record', store).write(response)).warning).toBe(
      'Step "Get orders" recorded no fixture: the fixture store rejected the write.',
    );
  });

  it('a blank node name falls back to the node id', async () => {
    const h = openFixture('sql', {
      mode: 'replay',
      workflowId: '',
      nodeId: 'n9',
      nodeName: ' ',
      payload: '',
      occurrence: 0,
      fingerprint: 'f',
      store: undefined,
    });
    await expect(h.read()).rejects.toThrow('Step "n9" is set to replay fixtures');
  });
});
