import { describe, expect, it } from 'vitest';
import { dataKeyLabel, diffSpecs, specsEqual } from './spec-diff';
import type { GraphConnection, WorkflowNode, WorkflowSpec } from './workflow.model';

function node(id: string, name: string, extra: Partial<WorkflowNode> = {}): WorkflowNode {
  return {
    id,
    name,
    kind: 'agent',
    category: 'agent',
    icon: 'ti ti-robot',
    position: { x: 0, y: 0 },
    ports: [
      { id: `${id}-in`, name: 'Task', role: 'message-in' },
      { id: `${id}-out`, name: 'Result', role: 'message-out' },
    ],
    data: { prompt: 'hi', maxToolRounds: 4 },
    ...extra,
  };
}

const handoff: GraphConnection = { id: 'c1', outputId: 'a-out-out', inputId: 'b-in-in', kind: 'handoff' };

function base(): WorkflowSpec {
  return {
    version: 1,
    id: 'wf-1',
    name: 'Triage',
    graph: { nodes: [node('a', 'Reader'), node('b', 'Writer')], connections: [handoff] },
    savedAt: '2026-01-01T00:00:00.000Z',
  };
}

type Edit = (s: WorkflowSpec) => void;

describe('diffSpecs', () => {
  const cases: [string, Edit, string[]][] = [
    ['nothing but id, version and savedAt', (s) => Object.assign(s, { id: 'wf-2', version: 2, savedAt: 'x' }), []],
    ['a rename', (s) => (s.name = 'Sorting'), ['changed:Renamed workflow from "Triage" to "Sorting"']],
    ['an empty description (counts as absent)', (s) => (s.description = ''), []],
    ['a description', (s) => (s.description = 'New'), ['changed:Changed workflow description']],
    ['an empty settings object (counts as absent)', (s) => (s.settings = {}), []],
    ['settings', (s) => (s.settings = { timeoutMinutes: 5 }), ['changed:Changed workflow settings']],
    [
      'sub-workflows',
      (s) => (s.subWorkflows = { x: { id: 'x', name: 'X', graph: { nodes: [], connections: [] } } }),
      ['changed:Changed embedded workflow registry'],
    ],
    [
      'a removed node with its connection',
      (s) => {
        s.graph.nodes = [s.graph.nodes[0]];
        s.graph.connections = [];
      },
      ['removed:Removed agent "Writer"', 'removed:Removed handoff from "Reader" to "Writer"'],
    ],
    [
      'an added node',
      (s) => s.graph.nodes.push(node('c', 'Checker', { kind: 'assert', category: 'flow' })),
      ['added:Added assert "Checker"'],
    ],
    ['a renamed node', (s) => (s.graph.nodes[1] = { ...s.graph.nodes[1], name: 'Author' }), ['changed:Renamed node "Writer" to "Author"']],
    [
      'a node description',
      (s) => (s.graph.nodes[0] = { ...s.graph.nodes[0], description: 'd' }),
      ['changed:Changed description on "Reader"'],
    ],
    ['ports', (s) => (s.graph.nodes[0] = { ...s.graph.nodes[0], ports: [] }), ['changed:Changed ports on "Reader"']],
    ['maxToolRounds', (s) => (s.graph.nodes[0].data = { prompt: 'hi', maxToolRounds: 8 }), ['changed:Changed max tool rounds on "Reader"']],
    ['a labelled data key', (s) => (s.graph.nodes[0].data = { prompt: 'bye', maxToolRounds: 4 }), ['changed:Changed prompt on "Reader"']],
    ['data key order (JSON text counts order)', (s) => (s.graph.nodes[0].data = { maxToolRounds: 4, prompt: 'hi' }), []],
    ['a removed data key', (s) => (s.graph.nodes[0].data = { prompt: 'hi' }), ['changed:Changed max tool rounds on "Reader"']],
    ['one moved node', (s) => (s.graph.nodes[0] = { ...s.graph.nodes[0], position: { x: 5, y: 0 } }), ['moved:Repositioned 1 node']],
    [
      'two moved nodes',
      (s) => (s.graph.nodes = s.graph.nodes.map((n) => ({ ...n, position: { x: 9, y: 9 } }))),
      ['moved:Repositioned 2 nodes'],
    ],
    [
      'a connection kind change',
      (s) => (s.graph.connections = [{ ...handoff, kind: 'tool-link' }]),
      ['removed:Removed handoff from "Reader" to "Writer"', 'added:Added tool link from "Reader" to "Writer"'],
    ],
    [
      'a connection label (part of its identity)',
      (s) => (s.graph.connections = [{ ...handoff, label: 'L' }]),
      ['removed:Removed handoff from "Reader" to "Writer"', 'added:Added handoff from "Reader" to "Writer"'],
    ],
    ['only a connection id', (s) => (s.graph.connections = [{ ...handoff, id: 'c9' }]), []],
    [
      'a connection to an endpoint no node owns',
      (s) => s.graph.connections.push({ id: 'c2', outputId: 'ghost-out', inputId: 'b-in-in', kind: 'handoff' }),
      ['added:Added handoff from "ghost-out" to "Writer"'],
    ],
  ];

  it.each(cases)('reports %s', (_label, edit, expected) => {
    const after = structuredClone(base());
    edit(after);
    const lines = diffSpecs(base(), after).map((c) => `${c.kind}:${c.text}`);
    expect(lines).toEqual(expected);
    expect(specsEqual(base(), after)).toBe(expected.length === 0);
  });

  it('lists changes in order: workflow, removed nodes, added and changed nodes, connections, moves', () => {
    const after = structuredClone(base());
    after.name = 'New';
    after.graph.nodes = [{ ...node('b', 'Writer2'), position: { x: 1, y: 1 } }, node('c', 'Extra')];
    after.graph.connections = [];
    expect(diffSpecs(base(), after).map((c) => c.kind)).toEqual(['changed', 'removed', 'changed', 'added', 'removed', 'moved']);
  });

  it('gives each kind its icon', () => {
    const after = structuredClone(base());
    after.graph.nodes = [{ ...node('b', 'Writer'), position: { x: 1, y: 1 } }, node('c', 'New')];
    after.name = 'Renamed';
    const icons = Object.fromEntries(diffSpecs(base(), after).map((c) => [c.kind, c.icon]));
    expect(icons).toEqual({ changed: 'ti ti-pencil', removed: 'ti ti-minus', added: 'ti ti-plus', moved: 'ti ti-arrows-move' });
  });
});

describe('dataKeyLabel', () => {
  it.each([
    ['provider', 'model provider'],
    ['maxTokens', 'token limit'],
    ['skills', 'attached skills'],
    ['maxToolRounds', 'max tool rounds'],
    ['URLTemplate', 'urltemplate'],
    ['connectionId', 'connection id'],
    ['toString', 'to string'],
  ])('%s reads %s', (key, label) => expect(dataKeyLabel(key)).toBe(label));
});
