import { describe, expect, it } from 'vitest';
import {
  belongsTo,
  evictionOrder,
  isEvictable,
  reservedNamespaceOf,
  stateScopeOf,
  ttlFor,
  utf8Length,
  workflowKeyOf,
} from './storage.logic';

describe('belongsTo', () => {
  it.each([
    [{ ownerId: 'org-a' }, 'org-a', true],
    [{ ownerId: 'org-a' }, 'org-b', false],
    [{ ownerId: 'org-a' }, null, false],
    [{}, null, true],
    [{ ownerId: null }, null, true],
    [{ ownerId: '' }, null, true],
    [{ ownerId: '' }, 'org-a', false],
    [{}, 'org-a', false],
    [{ ownerId: 7 }, null, true],
  ])('%j belongs to %s: %s', (row, owner, expected) => expect(belongsTo(row, owner)).toBe(expected));
});

describe('state keys', () => {
  it.each([
    ['wf-1::delta:a', 'wf-1', true],
    ['wf-1::wm:cursor', 'wf-1', false],
    ['wf-1::oauth:conn-x', 'wf-1', false],
    ['no-scope', '', true],
    ['a::b::wm:c', 'a', true],
  ])('%s has scope %j and is evictable: %s', (key, scope, evictable) => {
    expect(stateScopeOf(key)).toBe(scope);
    expect(isEvictable(key)).toBe(evictable);
  });

  it.each([
    ['wf-1::idem:abc', 'idem:'],
    ['wf-1::fx:node|1', 'fx:'],
    ['wm:orders', 'wm:'],
    ['wf-1::open:wm:x', undefined],
    ['wf-1::', undefined],
  ])('%s is in the reserved namespace %s', (key, namespace) => expect(reservedNamespaceOf(key)).toBe(namespace));

  it('ttlFor ignores an explicit value outside 1 s..400 days', () => {
    expect(ttlFor('s::x', 34_560_000)).toBe(34_560_000);
    expect(ttlFor('s::x', -1)).toBeNull();
    expect(ttlFor('s::fx:x', '60')).toBe(30 * 86_400);
  });

  it('evicts oldest first, ties by key, never pinned entries', () => {
    const order = evictionOrder([
      { key: 's::b', updatedAt: 2 },
      { key: 's::wm:z', updatedAt: 0 },
      { key: 's::a', updatedAt: 2 },
      { key: 's::c', updatedAt: 1 },
    ]);
    expect(order.map((e) => e.key)).toEqual(['s::c', 's::a', 's::b']);
  });
});

describe('utf8Length and workflowKeyOf', () => {
  it.each([
    ['', 0],
    ['abc', 3],
    ['é', 2],
    ['✓', 3],
    ['😀', 4],
    ['\ud800', 3],
  ])('%j is %d bytes', (text, n) => expect(utf8Length(text)).toBe(n));

  it.each([
    ['wf-1', 'wf-1'],
    [null, 'draft'],
    [undefined, 'draft'],
    ['', 'draft'],
  ])('%j is grouped under %s', (id, key) => expect(workflowKeyOf(id)).toBe(key));
});
