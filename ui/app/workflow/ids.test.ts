import { describe, expect, it } from 'vitest';
import {
  type RandomSource,
  newConnectionId,
  newDocId,
  newErrorPortId,
  newNodeId,
  newPortId,
  newVersionId,
  newWorkflowId,
  randomHex12,
  t36,
} from './ids';

const NOW = 1_735_689_600_000; // 2025-01-01T00:00:00Z

describe('identifiers', () => {
  it('write time in base 36', () => {
    expect(t36(NOW)).toBe(NOW.toString(36));
  });

  it.each([
    ['node', () => newNodeId(NOW), /^node-m5d4ruo0-\d+$/],
    ['port', () => newPortId('node-x', 2, NOW), /^node-x-p2-m5d4ruo0-\d+$/],
    ['error port', () => newErrorPortId('node-x', NOW), /^node-x-errm5d4ruo0$/],
    ['workflow', () => newWorkflowId(NOW), /^wf-m5d4ruo0-[0-9a-f]{12}$/],
    ['version', () => newVersionId('wf-1', NOW), /^ver-wf-1-m5d4ruo0-[0-9a-z]+$/],
    ['document', () => newDocId(), /^doc-\d+$/],
  ])('%s ids have their form', (_label, make, pattern) => {
    expect(make()).toMatch(pattern);
  });

  it('share one rising counter between nodes and ports', () => {
    const node = newNodeId(NOW);
    const port = newPortId(node, 0, NOW);
    const n = Number(node.split('-').pop());
    expect(Number(port.split('-').pop())).toBe(n + 1);
  });

  it('number documents one by one', () => {
    const a = Number(newDocId().slice(4));
    expect(newDocId()).toBe(`doc-${a + 1}`);
  });

  it('make a connection id from the count and skip one already taken', () => {
    expect(newConnectionId([{ id: 'a' }, { id: 'b' }], NOW)).toBe(`conn-${t36(NOW)}-2`);
    // after a remove and an add in the same millisecond the count repeats
    expect(newConnectionId([{ id: `conn-${t36(NOW)}-1` }], NOW)).toBe(`conn-${t36(NOW)}-2`);
  });

  it.each([
    ['a UUID', { randomUUID: () => 'ABCDEF01-2345-4678-9abc-def012345678' }, 'abcdef012345'],
    ['random bytes when there is no UUID', { getRandomValues: (b: Uint8Array) => b.fill(0xa5) }, 'a5a5a5a5a5a5'],
    [
      'random bytes when the UUID fails',
      {
        randomUUID: (): string => {
          throw new Error('no');
        },
        getRandomValues: (b: Uint8Array) => b.fill(1),
      },
      '010101010101',
    ],
  ] as [string, RandomSource, string][])('take 12 hex digits from %s', (_label, source, expected) => {
    expect(randomHex12(source)).toBe(expected);
  });

  it('fall back to pseudo-random digits', () => {
    expect(randomHex12({})).toMatch(/^[0-9a-f]{12}$/);
    expect(randomHex12(undefined)).toMatch(/^[0-9a-f]{12}$/);
  });
});
