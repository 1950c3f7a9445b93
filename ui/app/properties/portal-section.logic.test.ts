import { describe, expect, it } from 'vitest';
import type { WorkflowGraph, WorkflowNode } from '../workflow/logic';
import {
  embedOriginsEntry,
  hasListedOrigin,
  portalRateEntry,
  responderChoice,
  responderOptions,
  slugInput,
  withAddedPortalField,
} from './portal-section.logic';
import { withoutRow } from './step-sections.logic';

const node = (id: string, kind: string, category: string, outs: string[] = []): WorkflowNode =>
  ({
    id,
    kind,
    category,
    name: id.toUpperCase(),
    position: { x: 0, y: 0 },
    ports: outs.map((p) => ({ id: p, name: p, role: 'message-out' })),
    data: {},
  }) as unknown as WorkflowNode;

describe('portal trigger fields', () => {
  it.each([
    ['My Portal!!', 'my-portal-'],
    ['-Sales  Team-', '-sales-team-'],
    ['a'.repeat(60), 'a'.repeat(48)],
    ['Ünïcode', '-n-code'],
  ])('slug typed %j stores %j', (typed, stored) => {
    expect(slugInput(typed)).toBe(stored);
  });

  it('numbers new fields by the count after adding, so a removal can repeat a key', () => {
    const three = withAddedPortalField(withAddedPortalField(withAddedPortalField([])));
    expect(three.map((f) => f.key)).toEqual(['field1', 'field2', 'field3']);
    expect(three[0]).toEqual({ key: 'field1', label: 'Field 1', type: 'text' });
    expect(withAddedPortalField(withoutRow(three, 1)).map((f) => f.key)).toEqual(['field1', 'field3', 'field3']);
  });

  it.each([
    [null, 10],
    [undefined, 10],
    [0, 1],
    [500, 120],
    [30.4, 30],
  ])('rate %j stores %d', (value, rate) => {
    expect(portalRateEntry(value)).toBe(rate);
  });

  it('names the only terminal node in the automatic choice', () => {
    const graph: WorkflowGraph = {
      nodes: [node('t', 'portal-trigger', 'trigger', ['t-o']), node('a', 'agent', 'agent', ['a-o']), node('w', 'web-search', 'tool')],
      connections: [{ id: 'c', outputId: 't-o-out', inputId: 'a-in', kind: 'handoff' }],
    };
    expect(responderOptions(graph)).toEqual([
      { value: '', label: 'Auto (A)' },
      { value: 'a', label: 'A' },
    ]);
  });

  it('falls back to the last step with several terminal nodes', () => {
    const graph: WorkflowGraph = { nodes: [node('a', 'agent', 'agent'), node('b', 'agent', 'agent')], connections: [] };
    expect(responderOptions(graph).map((o) => o.label)).toEqual(['Auto (last step)', 'A', 'B']);
  });

  it.each([
    ['', null],
    [null, null],
    ['a', 'a'],
  ])('responder choice %j stores %j', (value, stored) => {
    expect(responderChoice(value)).toBe(stored);
  });

  it('splits embed origins and tells whether any is listed', () => {
    expect(embedOriginsEntry(' https://a.test, ,https://b.test ')).toEqual(['https://a.test', 'https://b.test']);
    expect([hasListedOrigin({ embedOrigins: [' '] }), hasListedOrigin({ embedOrigins: ['https://a.test'] }), hasListedOrigin({})]).toEqual([
      false,
      true,
      false,
    ]);
  });
});
