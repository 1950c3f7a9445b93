import { describe, expect, it } from 'vitest';
import { createNode, findCatalogEntry } from '../../workflow/logic';
import { nextStepLink, nextStepPosition } from './next-step.logic';

const node = (entryId: string, x = 40, y = 80) => createNode(findCatalogEntry(entryId)!, { x, y });

describe('a suggested next step', () => {
  it('lands 300 px to the right at the same height', () => {
    expect(nextStepPosition(node('trigger-manual', 40, 80))).toEqual({ x: 340, y: 80 });
  });

  it('links the first message output to the first message input', () => {
    const trigger = node('trigger-manual');
    const transform = node('data-transform');
    const out = trigger.ports.find((p) => p.role === 'message-out')!;
    const into = transform.ports.find((p) => p.role === 'message-in')!;
    expect(nextStepLink(trigger, transform)).toEqual({ outputId: `${out.id}-out`, inputId: `${into.id}-in` });
  });

  it.each([
    ['a new node without a message input', 'trigger-manual', 'tool-http'],
    ['an anchor without a message output', 'tool-http', 'data-transform'],
  ])('adds no link for %s', (_, anchor, added) => {
    expect(nextStepLink(node(anchor), node(added))).toBeNull();
  });
});
