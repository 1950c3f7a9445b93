import { describe, expect, it } from 'vitest';
import {
  activeAfterClose,
  mergeSettings,
  openWorkflowsLayout,
  removeNodeIn,
  reorderList,
  sortLibrary,
  updateNodeDataIn,
  withEmbeddedClosure,
  type WorkflowDocument,
} from './workflow-service.logic';
import type { EmbeddedWorkflow, WorkflowGraph, WorkflowSettings, WorkflowSpec } from './workflow.model';

describe('active tab after a close', () => {
  it.each([
    ['the active middle of three: its left neighbour', ['a', 'b', 'c'], 'b', 'b', 'a'],
    ['the active first: the new first', ['a', 'b', 'c'], 'a', 'a', 'b'],
    ['the active last: its left neighbour', ['a', 'b', 'c'], 'c', 'c', 'b'],
    ['an inactive tab: the active one stays', ['a', 'b', 'c'], 'c', 'a', 'c'],
    ['the only tab: none left', ['a'], 'a', 'a', null],
    ['an id that is not open: unchanged', ['a', 'b'], 'b', 'zz', 'b'],
  ] as const)('%s', (_label, ids, active, closed, expected) => {
    expect(activeAfterClose(ids, active, closed)).toBe(expected);
  });
});

describe('tab reorder', () => {
  it.each([
    ['first to last', 0, 2, ['b', 'c', 'a']],
    ['last to first', 2, 0, ['c', 'a', 'b']],
    ['neighbours', 1, 2, ['a', 'c', 'b']],
    ['equal indexes', 1, 1, null],
    ['from out of range', 3, 0, null],
    ['to out of range', 0, -1, null],
    ['fractional index', 0.5, 1, null],
  ] as const)('%s', (_label, from, to, expected) => {
    expect(reorderList(['a', 'b', 'c'], from, to)).toEqual(expected);
  });
});

describe('settings merge', () => {
  it.each<[string, WorkflowSettings, Partial<WorkflowSettings>, WorkflowSettings]>([
    ['a 0 time limit removes the key', { timeoutMinutes: 30 }, { timeoutMinutes: 0 }, {}],
    [
      'null and undefined remove keys',
      { timeoutMinutes: 30, retention: { keepRuns: 5 } },
      { retention: null as never, timeoutMinutes: undefined },
      {},
    ],
    ['new keys merge in', { timeoutMinutes: 30 }, { variables: [] }, { timeoutMinutes: 30, variables: [] }],
  ])('%s', (_label, settings, partial, expected) => {
    expect(mergeSettings(settings, partial)).toEqual(expected);
  });
});

describe('library order', () => {
  it('sorts newest savedAt first by text order', () => {
    const at = (id: string, savedAt: string) => ({ id, savedAt }) as WorkflowSpec;
    const sorted = sortLibrary([at('a', '2026-01-01T00:00:00Z'), at('b', '2026-03-01T00:00:00Z'), at('c', '2026-02-01T00:00:00Z')]);
    expect(sorted.map((s) => s.id)).toEqual(['b', 'c', 'a']);
  });
});

describe('layout of open workflows', () => {
  const doc = (docId: string, workflowId: string | null, extra: Partial<WorkflowDocument> = {}): WorkflowDocument => ({
    docId,
    workflowId,
    name: docId,
    description: '',
    graph: { nodes: [], connections: [] },
    settings: {},
    dirty: false,
    ...extra,
  });
  it('keeps only plain saved tabs, and the active one only when it is one of them', () => {
    const docs = [
      doc('d1', 'wf-1'),
      doc('d2', null),
      doc('d3', 'wf-3', { readOnly: true }),
      doc('d4', 'wf-4', { proposeOnly: true }),
      doc('d5', 'wf-5'),
    ];
    expect(openWorkflowsLayout(docs, 'd5')).toEqual({ workflowIds: ['wf-1', 'wf-5'], activeWorkflowId: 'wf-5' });
    expect(openWorkflowsLayout(docs, 'd3')).toEqual({ workflowIds: ['wf-1', 'wf-5'], activeWorkflowId: null });
  });
});

describe('graph edits', () => {
  const graph: WorkflowGraph = {
    nodes: [{ id: 'n1', name: 'A', kind: 'transform', category: 'flow', icon: '', position: { x: 0, y: 0 }, ports: [], data: {} }],
    connections: [],
  };
  it('an edit naming a missing node gives back the same graph (no unsaved mark)', () => {
    expect(updateNodeDataIn(graph, 'missing', { a: 1 })).toBe(graph);
    expect(removeNodeIn(graph, 'missing')).toBe(graph);
    expect(updateNodeDataIn(graph, 'n1', { a: 1 }).nodes[0].data).toEqual({ a: 1 });
  });

  it('a data key patched with undefined is removed, not kept empty; other keys stay', () => {
    const withData = updateNodeDataIn(graph, 'n1', { a: 1, b: 'x', layout: { marginMm: 12 } });
    const data = updateNodeDataIn(withData, 'n1', { layout: undefined, b: 'y' }).nodes[0].data;
    expect(data).toEqual({ a: 1, b: 'y' });
    expect(Object.keys(data)).not.toContain('layout');
    expect(JSON.stringify(data)).toBe('{"a":1,"b":"y"}');
  });
});

describe('sub-workflow closure', () => {
  const caller = (id: string, calls: string[], name = id): WorkflowSpec => ({
    version: 1,
    id,
    name,
    savedAt: '2026-01-01T00:00:00Z',
    graph: {
      nodes: calls.map((target, i) => ({
        id: `${id}-x${i}`,
        name: 'Call',
        kind: 'execute-workflow',
        category: 'flow',
        icon: '',
        position: { x: 0, y: 0 },
        ports: [],
        data: { workflowId: ` ${target} ` },
      })),
      connections: [],
    },
  });

  it('A calling B calling A embeds A (as being saved) and B once each', () => {
    const aNow = caller('A', ['B'], 'A now');
    const library = [caller('A', ['B'], 'A old'), caller('B', ['A'])];
    const out = withEmbeddedClosure(aNow, library, undefined, false);
    expect(Object.keys(out.subWorkflows ?? {}).sort()).toEqual(['A', 'B']);
    expect(out.subWorkflows?.['A'].name).toBe('A now');
  });

  it('an id in neither the library nor the snapshots is skipped, and no map is written when nothing is found', () => {
    const out = withEmbeddedClosure(caller('A', ['ghost']), [], undefined, false);
    expect(out.subWorkflows).toBeUndefined();
  });

  it.each([
    ['library first', false, 'from library'],
    ['snapshots first', true, 'from snapshot'],
  ])('%s', (_label, prefer, expected) => {
    const known: Record<string, EmbeddedWorkflow> = { B: { id: 'B', name: 'from snapshot', graph: { nodes: [], connections: [] } } };
    const out = withEmbeddedClosure(caller('A', ['B']), [caller('B', [], 'from library')], known, prefer);
    expect(out.subWorkflows?.['B'].name).toBe(expected);
  });
});
