import { describe, expect, it } from 'vitest';
import { NODE_CATALOG } from '../workflow/logic';
import {
  catalogCandidates,
  describeSelected,
  failureFromTrace,
  failureKey,
  hasMessageOut,
  offersFindByMeaning,
  type TriageTraceLine,
} from './logic';

describe('palette assist', () => {
  it.each([
    ['two characters', 'ab', true, false],
    ['two characters padded to three', ' ab ', true, false],
    ['three characters', 'abc', true, true],
    ['a text match found', 'send mail', false, false],
  ])('find by meaning for %s', (_, search, noMatch, offered) => {
    expect(offersFindByMeaning(search, noMatch)).toBe(offered);
  });

  it('offers every catalog entry for a search and leaves triggers out of the next step', () => {
    const all = catalogCandidates(NODE_CATALOG, true);
    const next = catalogCandidates(NODE_CATALOG, false);
    expect(all.map((c) => c.id)).toEqual(NODE_CATALOG.map((e) => e.id));
    expect(all.map((c) => c.id)).toContain('trigger-manual');
    expect(next.map((c) => c.id)).not.toContain('trigger-manual');
    expect(next).toHaveLength(NODE_CATALOG.filter((e) => e.category !== 'trigger').length);
    expect(catalogCandidates([{ ...NODE_CATALOG[0], label: '  ' }], true)[0].label).toBe(NODE_CATALOG[0].id);
  });

  it.each([
    ['with a description', { name: 'Fetch', kind: 'http-request', description: ' Reads orders. ' }, 'Fetch (http-request): Reads orders.'],
    ['without one', { name: 'Start', kind: 'trigger-manual' }, 'Start (trigger-manual)'],
    ['with a blank one', { name: 'Start', kind: 'trigger-manual', description: '  ' }, 'Start (trigger-manual)'],
  ] as const)('describes the selected node %s', (_, node, text) => {
    expect(describeSelected(node as never)).toBe(text);
  });

  it('offers a next step only after a node with a message output', () => {
    expect(hasMessageOut({ ports: [{ id: 'p', name: 'Out', role: 'message-out' }] })).toBe(true);
    expect(hasMessageOut({ ports: [{ id: 'p', name: 'Tools', role: 'tools' }] })).toBe(false);
  });
});

describe('failure from the live trace', () => {
  const line = (label: string, tone = 'info', detail?: string): TriageTraceLine => ({ label, tone, detail });

  it.each([
    [
      'the last error detail, the first error step',
      [line('Start'), line('Fetch failed', 'error', 'HTTP 401'), line('Run failed', 'error', 'Fetch: HTTP 401 Unauthorized')],
      { error: 'Fetch: HTTP 401 Unauthorized', failedStep: 'Fetch', recentTrace: ['Start', 'Fetch failed', 'Run failed'] },
    ],
    [
      'the first error detail when the last has none',
      [line('Fetch failed', 'error', 'HTTP 401'), line('Run failed', 'error')],
      { error: 'HTTP 401', failedStep: 'Fetch', recentTrace: ['Fetch failed', 'Run failed'] },
    ],
    [
      'the last error label when no error has a detail',
      [line('Fetch failed', 'error'), line('Run failed', 'error')],
      { error: 'Run failed', failedStep: 'Fetch', recentTrace: ['Fetch failed', 'Run failed'] },
    ],
    ['no failure without an error entry', [line('Start'), line('Done', 'success')], null],
  ])('%s', (_, entries, facts) => {
    expect(failureFromTrace(entries)).toEqual(facts);
  });

  it('keeps the labels of the last 12 entries and only a trailing " failed" off the step', () => {
    const entries = [line('failed Step failed', 'error', 'x'), ...Array.from({ length: 14 }, (_, i) => line(`step ${i}`))];
    const facts = failureFromTrace(entries)!;
    expect(facts.failedStep).toBe('failed Step');
    expect(facts.recentTrace).toEqual(Array.from({ length: 12 }, (_, i) => `step ${i + 2}`));
  });

  it('tells two failures apart by their key', () => {
    const a = failureFromTrace([line('A failed', 'error', 'x')])!;
    const b = failureFromTrace([line('A failed', 'error', 'y')])!;
    expect(failureKey(a)).toBe(failureKey({ ...a }));
    expect(failureKey(a)).not.toBe(failureKey(b));
  });
});
